/*
 * Passes each entry's name and factory to the scene manager; the overlay flag plays no part here.
 */
#include "core/scene_list.h"

#include "core/scenemaster.h"

namespace kex {

void registerScenes(eng::SceneManager& sm, const std::vector<SceneEntry>& scenes) {
    for (const SceneEntry& s : scenes) sm.registerScene(s.name, s.factory);
}

std::vector<SceneEntry> coreScenes() {
    return {sceneEntry<ScenemasterScene>()};
}

}  // namespace kex
