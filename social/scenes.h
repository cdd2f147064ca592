#pragma once
// The scenes of social play, as data for the main module's registration: a screen of
// this folder is registered, and walked by the scene test, by standing in this list.

#include <vector>

#include "core/scene_list.h"

namespace kex {

std::vector<SceneEntry> socialScenes();

}  // namespace kex
