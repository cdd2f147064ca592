#pragma once
// The app-wide function table FX: the player's lists cached in the per-player store, the
// two game tables derived from them, the entry into a game's home screen with its results
// record in place, and the backend's play lock.
//
// Lists (each held in memory for the run and stored whole under its name):
//   getPlayerGamesTeams(mode, event)   "xApp_get_player_games_teams" -> DT.games ("player_app_games",
//                                      normalised) and DT.game_groups ("player_games_groups")
//   getMainMenu(mode, event)           "xApp_get_active_menu"  -> DT.menuButtons ("menu_buttons")
//   getTeams(mode, event)              "xApp_get_teams"        -> DT.playerTeams ("player_teams")
//   getBattles(mode, idGame, event)    "xApp_get_battle_rank"  -> DT.battles ("battle_ranking")
//   getLastGames(mode, event)          stored lists first; "xApp_get_last_games" {limit 12} at most
//                                      once an hour per player per run (TEMPO), or at once when
//                                      neither table is stored; the reply to callbackLastGames
//   callbackLastGames(reply)           game_quiz_mod.appsTable / gamesTable / totalGamesList
// A getter emits its event on EVENT only after a success, and only when one is named; the
// last-games pair also emits it when it falls back to the stored tables. A failure leaves
// the stored copy in force. When a second request of one list is sent before the first
// is answered, only the reply to the latest request is taken: an older reply arriving
// last is dropped, so it can never overwrite a newer list.
//
// appsTable holds the very descriptors of DT.games (not copies), so an isLock 2 set
// through one shows in the other until either is loaded again from the store.
//
// Game entry:
//   gameSplash(options)                the current game (game_quiz_mod.GD) to "newsplash": at once
//                                      with its stored results record, else after the fetch
//   getLastGameRound(idGame, collection, mode)   "xApp_get_game_data"; emits NOROUND_SERVER,
//                                      SAVEGAME, BAD_SERVER, ERROR_NOSTATIC or ERROR_YESSTATIC
//   removeStaticGameCollection(name)   deletes that results record; clears game_quiz_mod.results
//   checkBlock(idGame)                 "xApp_get_block"; a refusal emits NOPLAY
//   deleteBlock()                      "xApp_delete_block" for the current game
//   saveBackup()                       sends the stored queue "backups", head first
//
// Collections and rows name folders of the documents folder; a name that would lead out
// of it counts as a package that is not installed.

#include <string>

#include "engine/core/value.h"
#include "engine/gfx/scene.h"

namespace kex::FX {

// Scene names game entry goes to.
inline constexpr const char* kGameHomeScene = "newsplash";
inline constexpr const char* kHomeScene = "scenes.menu.menu_view";

// Seconds between two last-games calls of one player in one run.
inline constexpr double kLastGamesPeriod = 3600;
inline constexpr int kLastGamesLimit = 12;

void getPlayerGamesTeams(int mode = 0, const std::string& event = "");
void getMainMenu(int mode = 0, const std::string& event = "");
void getTeams(int mode = 0, const std::string& event = "");
void getBattles(int mode = 0, const eng::Value& idGame = 0, const std::string& event = "");
void getLastGames(int mode = 0, const std::string& event = "");
void callbackLastGames(const eng::Value& reply);

// The "gt" overrides, the language list and the missing-package mark of every descriptor
// of the list, in place.
void normaliseGames(const eng::Value& games);
// The key of the last-games throttle for the signed-in player.
std::string lastGamesThrottleKey();

void gameSplash(const eng::SceneOptions& options);
void getLastGameRound(const eng::Value& idGame, const std::string& collection, int mode);
void removeStaticGameCollection(const std::string& name);
// The results record of a saved-results row (its `json` decoded), or nil when it does not
// decode to a record.
eng::Value decodeResultsRow(const eng::Value& row);
void checkBlock(const eng::Value& idGame);
void deleteBlock();
void saveBackup();

// The bus event the next last-games reply emits ("" for none).
std::string& emitEvent();
// The main module's list of bus names to drop; game entry adds its three names to it.
// The main module puts its own list here when it loads.
eng::Value& mainDropList();

}  // namespace kex::FX
