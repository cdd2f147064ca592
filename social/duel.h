#pragma once
// A duel over the hub: the lobby handshake ("rollcall", "present", "get", "want_play") that
// pairs two players of a lobby channel and picks host and game room by their random
// numbers, the game-room messages ("game-status", "get-list", "got-list", "start-game",
// "key", "receive-key", "giveup"), and the play screen's duel states (makeDuelMoves).
//
// State lives in the quiz session of game_quiz_mod (lobbyRoom, gameRoom, hosting,
// lobbyStatus, foundPlayer, the partner fields, keys, friend.play, playHistory, killFriend,
// timex) and in the module's own DuelState.
//
// Rules held beyond the messages' own:
//   - game-room messages count only from the paired partner's player_objectId, addressed
//     to the player; key, round, time, score, list, answer orders and level are bounded to
//     what a game allows, and a message out of bounds is dropped unanswered;
//   - room names pass FX::channelNameAllowed before they are subscribed;
//   - deviceID goes out as "";
//   - equal random numbers draw again (after kMaxTies ties the higher object id hosts);
//     magic numbers compare as numbers;
//   - in a lobby of more than two a player pairs with one partner: "get" is taken only
//     while unpaired or from the partner found, and a card only when addressed to it;
//   - lost messages do not strand a pair: an unpaired player calls the roll again every
//     kRollCallAgainMs, a paired one asks its partner again every kResendMs, a player whose
//     partner's card does not come joins the agreed room after kJoinAnywayMs, the
//     game-status is sent every kResendMs until the list is agreed, the guest asks for the
//     list and the host offers it again every kResendMs until the other side answers;
//   - a lobby that pairs nobody ends after kLobbyBoundMs with the overtime alert;
//   - every answer, a timeout's included, is re-sent every kResendMs until acknowledged.

#include <memory>
#include <string>

#include "core/partner_moves.h"
#include "engine/core/runtime.h"
#include "engine/core/value.h"
#include "engine/ui/native.h"

namespace kex::duel {

inline constexpr double kResendMs = 3000;
inline constexpr double kRollCallAgainMs = 6000;
inline constexpr double kJoinAnywayMs = 7000;
inline constexpr double kLobbyBoundMs = 120000;
inline constexpr int kRounds = 6;
inline constexpr int64_t kMaxLevel = 20;
inline constexpr int kMaxTies = 3;

// What the duel keeps besides the quiz session.
struct DuelState {
    bool gotGet = false;         // the partner's "get" has been taken: role and room known
    bool cardSent = false;       // the want-play card has gone out this lobby
    bool joined = false;         // join_a_game ran this lobby
    bool partnerStatus = false;  // the partner's game-status has been taken
    bool listAgreed = false;     // "got-list" taken (guest) or "start-game" taken (host)
    bool listSent = false;       // the host has drawn and offered the list
    eng::Value gotList;          // the host's "got-list" payload, sent again as it stands
    double partnerNumber = 0;    // the partner's random number as last taken
    int ties = 0;                // equal numbers met this lobby
    eng::TimerId lobbyTimer = 0, retryTimer = 0, statusTimer = 0, joinTimer = 0, listTimer = 0,
                 boundTimer = 0;
    eng::AlertId alert = 0;
    void stopTimers();
};
DuelState& state();

// ---- lobby ----------------------------------------------------------------------------
void initLobby();
void lobby_callback(const eng::Value& message);
void send_message_lobby(const std::string& action);
void publish_my_details();
void join_a_game(const std::string& room);
void leaveLobby(const std::string& room);
void leaveGameRoom(const std::string& room = "");

// ---- game room ------------------------------------------------------------------------
struct DuelFields {
    std::string list;             // JSON text of the six question positions
    std::string level = "1";
    eng::Value shufle;            // JSON text of the answer orders, or an empty table
    int key = 0;
    double time = 0;
    double score = 0;
    std::string round;            // "" = the current round
};
void send_message(const std::string& action, const DuelFields& fields = {});
void sendGameStatus();
void gameCallBack(const eng::Value& message);
void sendPlayKey(int slot, double time, int winner);
void sendAgain();
// Whether a game-room message comes from the paired partner and is addressed to the player.
bool fromPartner(const eng::Value& message);
// The round of a message as "1" to "6", or "" when it is not a whole number in that range.
std::string boundedRound(const eng::Value& round);
// Whether key, time and score of a "key" message are what a round of `time` seconds allows.
bool boundedKey(const eng::Value& message, double roundTime);
// The give-up alert's title for an app language.
std::string giveUpTitle(const std::string& language);

// ---- the play screen's duel ------------------------------------------------------------
std::unique_ptr<PartnerMoves> makeDuelMoves();

}  // namespace kex::duel
