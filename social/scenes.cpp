/*
 * Builds the registration list of social play: each scene class becomes one entry, through
 * overlayEntry for three of them and sceneEntry for the others.
 */
#include "social/scenes.h"

#include "social/pop_note_battle.h"
#include "social/pop_teams.h"
#include "social/sc_battle_ranking.h"
#include "social/sc_ranking.h"
#include "social/sc_teams.h"
#include "social/scenelobby.h"

namespace kex {

std::vector<SceneEntry> socialScenes() {
    return {overlayEntry<PopNoteBattle>(), sceneEntry<ScBattleRanking>(), overlayEntry<PopTeams>(),
            overlayEntry<ScRanking>(), sceneEntry<SceneLobby>(), sceneEntry<ScTeams>()};
}

}  // namespace kex
