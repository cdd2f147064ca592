/*
 * Starts fades and a pop-up on the current stage and returns the tween's id, or 0 with nothing
 * started when the object is null.
 */
#include "app/code/effects.h"

#include "core/sounds.h"
#include "engine/gfx/stage.h"

namespace kex::effects {

eng::TweenId fadeIn(const eng::DisplayPtr& obj) {
    if (!obj) return 0;
    // transitions.from sets alpha 0 now, so the object never shows during the delay.
    return eng::Stage::current().transitions().from(obj, {{"alpha", 0}}, {.time = 1000, .delay = 300});
}

eng::TweenId fadeOut(const eng::DisplayPtr& obj) {
    if (!obj) return 0;
    return eng::Stage::current().transitions().to(obj, {{"alpha", 0}}, {.time = 1000, .delay = 300});
}

// The sound's timer and the tween's delay are both 500 ms, so the sound falls as the object begins
// to grow.
eng::TweenId goPopUp(const void*, const eng::DisplayPtr& obj) {
    if (!obj) return 0;
    obj->xScale = 0.5;
    obj->yScale = 0.5;
    eng::Stage::current().runtime().performWithDelay(500, [](const eng::TimerEvent&) { AX().play(AX().popup); });
    return eng::Stage::current().transitions().to(
        obj, {{"xScale", 1}, {"yScale", 1}}, {.time = 1000, .delay = 500, .ease = eng::easing::outElastic});
}

}  // namespace kex::effects
