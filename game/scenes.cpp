/*
 * Builds the list of the quiz scenes, one entry per scene class, for the caller to register.
 */
#include "game/scenes.h"

#include "game/newgame.h"
#include "game/newsplash.h"
#include "game/newupdate.h"
#include "game/sceneresults.h"

namespace kex {

std::vector<SceneEntry> gameScenes() {
    return {sceneEntry<NewUpdateScene>(), sceneEntry<NewSplashScene>(), sceneEntry<NewGameScene>(),
            sceneEntry<SceneResults>()};
}

}  // namespace kex
