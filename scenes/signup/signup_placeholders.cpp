#include "scenes/signup/signup_placeholders.h"

#include "app/globals.h"
#include "engine/gfx/stage.h"
#include "scenes/placeholder.h"

namespace kex {

namespace {

// A tap anywhere on the overlay closes it.
void closeOnTap(eng::Scene& scene, const char* prefix, eng::Paint background) {
    drawPlaceholder(scene.view.get(), scene.sceneName(), prefix, background);
    scene.view->addTapListener([](const eng::TapEvent&) {
        eng::Stage::current().scenes().hideOverlay(false, "slideDown", 300);
        return true;
    });
}

}  // namespace

void TermsPlaceholder::create(const eng::SceneEvent&) { closeOnTap(*this, "sc_terms", eng::Paint::rgb(0.2, 0.2, 0.3)); }

void TermsPlaceholder::hide(const eng::SceneEvent& e) {
    // Hide also runs for other phases; waiting for "did" emits the event once, after the overlay
    // has gone.
    if (e.phase == "did") EVENT()->emit("showkey");
}

void KeyPlaceholder::create(const eng::SceneEvent&) { closeOnTap(*this, "pop_key", eng::Paint::rgb(0.3, 0.2, 0.2)); }

void KeyPlaceholder::hide(const eng::SceneEvent& e) {
    // Without a parent there is no screen to resume.
    if (e.phase == "did" && e.parent) e.parent->call("resumeLogin");
}

}  // namespace kex
