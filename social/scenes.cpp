#include "social/scenes.h"

namespace kex {

std::vector<SceneEntry> socialScenes() { return {}; }

}  // namespace kex
