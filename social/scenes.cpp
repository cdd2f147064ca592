#include "social/scenes.h"

#include "social/pop_note_battle.h"

namespace kex {

std::vector<SceneEntry> socialScenes() { return {overlayEntry<PopNoteBattle>()}; }

}  // namespace kex
