#include "game/scenes.h"

#include "game/newupdate.h"

namespace kex {

std::vector<SceneEntry> gameScenes() { return {sceneEntry<NewUpdateScene>()}; }

}  // namespace kex
