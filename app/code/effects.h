#pragma once
// Fade and pop-up animations (module `app.code.effects`).
//
// API summary (namespace kex::effects):
//   fadeIn(obj)        alpha 0 at once, then up to its current value over 1000 ms after 300 ms
//   fadeOut(obj)       alpha down to 0 over 1000 ms after 300 ms
//   goPopUp(_, obj)    scale 0.5 at once; after 500 ms the pop-up sound (through AX.play)
//                      and a scale tween to 1 over 1000 ms with an elastic ease-out
// All run on the current stage's transitions and the runtime's timers.

#include "engine/gfx/tween.h"

namespace kex::effects {

eng::TweenId fadeIn(const eng::DisplayPtr& obj);
eng::TweenId fadeOut(const eng::DisplayPtr& obj);
// The first argument is ignored (callers pass their module table).
eng::TweenId goPopUp(const void* ignored, const eng::DisplayPtr& obj);

}  // namespace kex::effects
