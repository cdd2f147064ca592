/*
 * Fills the scene with the theme background, a button and an empty badge group, and turns a
 * completed press into a move to the menu. The press has no flag of its own: the pressed picture's
 * visibility is the state that the touch phases set and the release reads.
 */
#include "core/scenemaster.h"

#include "core/overload.h"
#include "core/qarn.h"
#include "engine/gfx/stage.h"

namespace kex {

void ScenemasterScene::create(const eng::SceneEvent&) {
    view->insert(qarn().sceneBack());
    const double x = 32 + qarn().offsetX, y = 32 + qarn().offsetY;
    // A two-picture button: the pressed picture shows while the finger is down.
    button = overload::displayImageGr(view.get(), "images/buttons/games_button.png", 42, 42);
    buttonPressed = overload::displayImageGr(view.get(), "images/buttons/games_press.png", 42, 42);
    for (const auto& b : {button, buttonPressed}) {
        b->x = x;
        b->y = y;
    }
    button->name = "games_button";
    buttonPressed->isVisible = false;
    // The button owns its listener, so a strong capture of the button would keep it alive through
    // itself.
    std::weak_ptr<eng::Image> normal = button, pressed = buttonPressed;
    button->addTouchListener([normal, pressed](const eng::TouchEvent& ev) {
        auto n = normal.lock();
        auto p = pressed.lock();
        if (!n || !p) return false;
        if (ev.phase == "began") {
            // With the focus set, the touch keeps coming here after the finger slides off the
            // button.
            eng::Stage::current().setFocus(n, ev.id);
            p->isVisible = true;
        } else if (ev.phase == "moved") {
            p->isVisible = n->contentBounds().contains(ev.x, ev.y);
        } else if (ev.phase == "ended" || ev.phase == "cancelled") {
            eng::Stage::current().setFocus(nullptr, ev.id);
            // Read before the picture is hidden, as it tells whether the finger was last over the
            // button.
            const bool inside = p->isVisible;
            p->isVisible = false;
            if (ev.phase == "ended" && inside)
                eng::Stage::current().scenes().gotoScene(
                    "scenes.menu.menu_view",
                    {.effect = "slideDown", .time = 300, .params = eng::Value::table({{"config", "menu"}})});
        }
        return true;
    });
    // The badge row is the shared one of the game screens; this scene keeps a place for it.
    badges = eng::newGroup(view.get());
    badges->name = "badges";
}

void ScenemasterScene::show(const eng::SceneEvent& e) {
    // By "did" the transition is over, so the scene that was left is no longer needed on screen.
    if (e.phase == "did") eng::Stage::current().scenes().removeHidden();
}

}  // namespace kex
