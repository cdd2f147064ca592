#pragma once
// Screens declared as data. Each folder that has scenes exports them as one list of
// {name, factory}; the main module registers every list on the app's scene manager, and
// the scene-walk test takes the same lists, so a scene added to a list is registered and
// walked without anyone else naming it.

#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/scene.h"

namespace kex {

struct SceneEntry {
    std::string name;
    eng::SceneManager::Factory factory;
    // Shown with showOverlay over another scene rather than gone to.
    bool overlay = false;
};

// The entry of a scene class with a static kName, made by its default constructor.
template <class T>
SceneEntry sceneEntry(bool overlay = false) {
    return {T::kName, [] { return std::make_shared<T>(); }, overlay};
}
template <class T>
SceneEntry overlayEntry() {
    return sceneEntry<T>(true);
}

void registerScenes(eng::SceneManager& sm, const std::vector<SceneEntry>& scenes);

// The scenes of core: "scenemaster".
std::vector<SceneEntry> coreScenes();

}  // namespace kex
