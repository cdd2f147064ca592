#pragma once
// The engine gallery: one screen with every kind of display object, a lane per ease, and an
// overlay that slides in after half a second.
//
//   kex::gallery::open(stage);   registers the gallery's scenes and goes to the first
//
// Fixed places (content units) that tests read back:
//   background (0.12, 0.14, 0.20) everywhere nothing else is, e.g. at (470, 120)
//   red rectangle centred at (50, 70), green rounded rectangle at (130, 70),
//   blue circle with a yellow ring at (210, 70), checker picture at (370, 70),
//   magenta snapshot at (160, 160), the overlay's panel (0.95, 0.6, 0.1) at (400, 280)
//   once it has slid in (500 ms + 400 ms).

#include "engine/gfx/stage.h"

namespace kex::gallery {

void registerScenes(eng::SceneManager& sm);
void open(eng::Stage& stage);

}  // namespace kex::gallery
