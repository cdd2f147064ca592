#pragma once
// Fade and pop-up animations (module `app.code.effects`). All run on the current stage's
// transitions and the runtime's timers.

#include "engine/gfx/tween.h"

namespace kex::effects {

// Alpha 0 at once, then back up to its current value over 1000 ms after 300 ms.
eng::TweenId fadeIn(const eng::DisplayPtr& obj);
// Alpha down to 0 over 1000 ms after 300 ms.
eng::TweenId fadeOut(const eng::DisplayPtr& obj);
// Scale 0.5 at once; after 500 ms the pop-up sound (through AX.play, so the sound switch
// holds) and a scale tween to 1 over 1000 ms with an elastic ease-out. The first argument
// is ignored (callers pass their module table).
eng::TweenId goPopUp(const void* ignored, const eng::DisplayPtr& obj);

}  // namespace kex::effects
