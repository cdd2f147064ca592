#pragma once
// A placeholder screen: its scene name on a plain background, so a run and a
// screenshot tell where the start-up ended.

#include <string>

#include "engine/gfx/display.h"

namespace kex {

// Fills `view` with the name; `prefix` names the two objects ("<prefix>_background",
// "<prefix>_title") for tests.
void drawPlaceholder(eng::Group* view, const std::string& sceneName, const std::string& prefix, eng::Paint background);

}  // namespace kex
