#pragma once
// The scenes of the quiz game, as data for the main module's registration.

#include <vector>

#include "core/scene_list.h"

namespace kex {

// "newupdate", "newsplash", "newgame", "sceneresults".
std::vector<SceneEntry> gameScenes();

}  // namespace kex
