#pragma once
// The scenes of the account and home screens, as data for the main module's registration.

#include <vector>

#include "core/scene_list.h"

namespace kex {

// "scenes.splash.splash_view", "scenes.menu.menu_view", and the overlays "pop_internet",
// "sc_terms" and "pop_key".
std::vector<SceneEntry> scenesScenes();

}  // namespace kex
