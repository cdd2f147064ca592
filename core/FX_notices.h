#pragma once
// Notices and periodic checks of the app-wide table FX: push notices and main-channel
// invitations filed in NT, the three repeating timers in TMX (invitation scan with the
// battle scan after it, player-active check, platform and content refresh), the notes and
// battle notices sent through the backend, the push subscription and tags, and the
// access key.
//
// Rules this module holds to, where the notices are outside input:
//   - ids are compared by the engine's one number rule (42 equals "42"): push and hub
//     deliver them both ways;
//   - each notice list keeps at most kMaxNotices entries, the oldest going first;
//   - picture names of battle rows are bare file names; a row naming anything else,
//     or a battle whose game is not offered, is left "new" and skipped;
//   - one scan opens at most one battle note;
//   - the player-active verdict checks "inactive" before the one-device rule, so an
//     inactive account is signed out even while its device is unclaimed;
//   - a player-active reply that comes back for a player who is no longer signed in is
//     dropped;
//   - an invitation addressed to player id 0 (no player) is never shown;
//   - the notice handlers are registered again before each filing when a one-shot
//     emission of the bus dropped them, so no invitation is lost to the once mark.
//
// The invitation bar and the battle note are screens of a higher floor: the bar hands
// its two operations in with setInvitationBar, and the note is opened by scene name.
//
// API summary:
//   kex::DidReceiveRemoteNotification(message, data, isActive)   the push receive handler
//   kex::notices::initPush(client, appId, sender)   starts the push client with the handler
//                                   above and keeps it for the subscription and the tags
//   kex::notices::registerHandlers() / unregisterHandlers()   the five handlers on EVENT
//   kex::notices::setInvitationBar(showMessage, showBar)
//   kex::notices::safePictureName(name)
//   kex::FX:: saveGameInvite, saveBattleNote, cancelGameInvite, publishNote, sendBattle,
//             SetSubscription, SendTags, pushTags, runKey, runAPI, isPlayerActive,
//             checkUpdates, checkGameInvites, checkGameBattles, startIsPlayerActiveTimer,
//             startTimerUpdates, startTimerInvites, killTMX, showBar

#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/value.h"

namespace eng {
class PushClient;
}

namespace kex {

void DidReceiveRemoteNotification(const std::string& message, const eng::Value& additionalData, bool isActive);

namespace notices {

inline constexpr int kTimerRuns = 100000;
inline constexpr double kBattleScanDelayMs = 2000;
inline constexpr double kDefaultPlayerPeriodMs = 300000;
inline constexpr double kDefaultUpdatesPeriodMs = 600000;
inline constexpr double kDefaultInvitesPeriodMs = 4000;
inline constexpr int64_t kMaxNotices = 200;
inline constexpr const char* kPlayScene = "newgame";
inline constexpr const char* kNoteBattleScene = "pop_note_battle";
inline constexpr const char* kLoginScene = "scenes.splash.splash_view";

// The push payload keys, in the order the first present one decides.
inline constexpr const char* kPayloadKeys[] = {"invitation", "battle",    "flashcard",     "smartnote",
                                               "smartcard",  "smartupdate", "actionSelected"};

void initPush(eng::PushClient& client, const std::string& appId, const std::string& sender);
void registerHandlers();
void unregisterHandlers();
void setInvitationBar(std::function<void(const eng::Value&)> showMessage, std::function<void()> showBar);
// A bare file name: not empty, no folder separator, not "." or "..", at most 200 bytes.
bool safePictureName(const eng::Value& name);

}  // namespace notices

namespace FX {

void saveGameInvite(const eng::Value& invitation);
void saveBattleNote(const eng::Value& battle);
void cancelGameInvite(const eng::Value& invitation);
void publishNote(const eng::Value& channel, const eng::Value& message);
void sendBattle(int mode = 0, eng::Value message = eng::Value());
void SetSubscription(bool on);
void SendTags();
// The tag record SendTags sends: every value a text.
eng::Value pushTags();
void runKey(const eng::Value& key);
void runAPI(const std::string& name);
void isPlayerActive();
void checkUpdates();
void checkGameInvites();
void checkGameBattles();
void startIsPlayerActiveTimer();
void startTimerUpdates();
void startTimerInvites();
// Cancels the three periodic timers kept in TMX and empties their slots.
void killTMX();
void showBar(const eng::Value& invitation);

}  // namespace FX

}  // namespace kex
