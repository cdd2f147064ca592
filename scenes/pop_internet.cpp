/*
 * Builds a modal notice with two buttons and hands the player's answer to the scene below. A press
 * goes through choose, which stores the choice and starts the slide-out; the report waits for the
 * "did" phase of hide, when the overlay is gone. choice_ links these steps: 0 means unanswered,
 * and show sets it back to 0 so that the notice can be used again.
 */
#include "scenes/pop_internet.h"

#include "app/globals.h"
#include "app/server.h"
#include "core/sounds.h"
#include "engine/gfx/stage.h"

namespace kex {

namespace {

eng::ButtonPtr button(eng::Group* parent, const char* label, double x, std::function<void()> onRelease) {
    eng::ButtonOptions o;
    o.id = label;
    o.x = x;
    o.y = 210;
    o.width = 120;
    o.height = 36;
    o.label = label;
    o.fontSize = 16;
    o.labelColorDefault = {1, 1, 1, 1};
    o.labelColorOver = {1, 1, 1, 0.6f};
    o.cornerRadius = 8;
    o.fillDefault = {0.2f, 0.45f, 0.8f, 1};
    o.fillOver = {0.15f, 0.34f, 0.6f, 1};
    o.onRelease = [onRelease = std::move(onRelease)](const eng::ButtonEvent&) {
        onRelease();
        return true;
    };
    auto b = eng::newButton(parent, std::move(o));
    // Tests and screenshots find the label by the button's name.
    for (const auto& c : b->view->children())
        if (dynamic_cast<eng::Text*>(c.get())) c->name = std::string(label) + ".label";
    return b;
}

}  // namespace

void PopInternet::create(const eng::SceneEvent&) {
    eng::Group* g = view.get();
    if (!g) return;
    auto dim = eng::newRect(g, 240, 160, 480, 320);
    dim->name = "dim";
    dim->setFillColor(0, 0, 0, 0.9);
    // The dim layer takes every touch, so nothing under the notice reacts.
    dim->addTapListener([](const eng::TapEvent&) { return true; });
    auto panel = eng::newRoundedRect(g, 240, 160, 340, 180, 12);
    panel->name = "panel";
    panel->setFillColor(1, 1, 1);

    auto t = eng::newText(g, {.text = kTitle, .x = 240, .y = 95, .fontSize = 20, .align = "center"});
    t->name = "title";
    t->setFillColor(0, 0, 0);
    auto m = eng::newText(g, {.text = kMessage, .x = 240, .y = 145, .width = 300, .fontSize = 14, .align = "center"});
    m->name = "message";
    m->setFillColor(0, 0, 0);

    cancel_ = button(g, kCancel, 165, [this] { choose(2); });
    test_ = button(g, kTest, 315, [this] { choose(1); });
}

void PopInternet::show(const eng::SceneEvent& e) {
    if (e.phase == "will") {
        choice_ = 0;
        // The tag is kept from the show parameters because hide has to return it with the choice.
        tag_ = e.params["tag"];
    } else if (e.phase == "did") {
        AX().play(AX().inviteSound);
    }
}

void PopInternet::choose(int choice) {
    // The overlay takes 300 ms to slide away, so a second press can still arrive; the first choice
    // stands.
    if (choice_ != 0) return;
    choice_ = choice;
    if (choice == 1) FX::test();
    eng::Stage::current().scenes().hideOverlay(false, "slideDown", 300);
}

void PopInternet::hide(const eng::SceneEvent& e) {
    // With choice_ still 0 something other than a button closed the notice, and the scene below
    // hears nothing.
    if (e.phase != "did" || choice_ == 0) return;
    // popUP is set before the call, so the method internet already finds the new choice there.
    popUP() = choice_;
    eng::Value args = eng::Value::table();
    args.set(1, choice_);
    args.set(2, tag_);
    if (eng::Scene* below = parent()) below->call("internet", args);
}

void PopInternet::destroy(const eng::SceneEvent&) {
    cancel_.reset();
    test_.reset();
}

}  // namespace kex
