#pragma once
// The hub module of real-time play, held in the app's `multiplayer`: the room connection
// (its client is the app's `hub`) on one duel's lobby or game-room channel at a time, the
// identity stamp of every message it sends, the router of what arrives on it, and the
// main-channel actions that the main connection (MSN) hands it.
//
// The main module loads it at "setup"; loading takes the hub's address in force then, puts
// callback_main behind the main connection and the duel source behind the play screen.
//
// Router, for each message of the room connection: `channel` naming the main channel goes
// to callback_main, naming the duel's lobby channel to duel::lobby_callback, anything else
// to duel::gameCallBack.
//
// Main-channel actions (callback_main), the first that matches acts:
//   "rollCall"       from another player: answered with "replyRollCall" addressed to it
//   "replyRollCall"  from another player: kept in DT.onlineUsers
//   "here"           addressed to the player: answered with "replyHere"
//   "replyHere"      addressed to the player: marked, nothing more
//   "invite"         player_friend_id is the player's id: filed as a new invitation
//   "cancel"         the same: the inviter's listed invitation of that id gets "cancel"
//   "playied"        the same: ... gets "playied", and a "playied" reply goes out
// Every other message is ignored.

#include <functional>
#include <memory>
#include <string>

#include "engine/core/value.h"

namespace eng {
class HubClient;
}

namespace kex {

struct Multiplayer {
    bool loaded = false;
    std::string host;  // the platform record's `gs` at load
    int port = 0;
    std::shared_ptr<eng::HubClient> hub;
    std::string channel;                          // the room connection's channel; "" none
    eng::Value channels = eng::Value::array();    // every channel subscribed this run
    bool statusMain = false, statusLobby = false, statusGame = false;
    // When set, what publish would send goes here instead of the hub (tests, recorders).
    std::function<void(const std::string& channel, const eng::Value& message)> wire;

    void load();
    // Opens the room connection on the channel with the router, closing the one it
    // replaces; false (nothing opened) for a refused name.
    bool subscribe(const std::string& channel);
    // The identity stamp, then the room connection; false when it cannot go.
    bool publish(const std::string& channel, eng::Value message);
    // Closes the room connection and renews the main one.
    void unsubscribe(const std::string& channel = "");
    // A "rollCall" user details message with `group`, on the room connection.
    void rollCall(const std::string& group = "");
    void route(const eng::Value& message);
    void callback_main(const eng::Value& message);
};
Multiplayer& multiplayer();

// The identity stamp, written over whatever the message held.
void stampIdentity(eng::Value& message, const std::string& channel);

// The main-channel actions one by one (callback_main picks one); each tests its own
// condition and does nothing when it fails.
namespace mainchannel {
void rollCall(const eng::Value& message);
void replyRollCall(const eng::Value& message);
void here(const eng::Value& message);
void replyHere(const eng::Value& message);
void invite(const eng::Value& message);
void cancel(const eng::Value& message);
void playied(const eng::Value& message);
// Whether the message comes from the signed-in player itself.
bool fromMe(const eng::Value& message);
// Whether the message is addressed (player_friend_objectId) to the signed-in player.
bool toMe(const eng::Value& message);
// Whether its player_friend_id is the signed-in player's id (never for id 0).
bool forMyId(const eng::Value& message);
// DT.onlineUsers keeps at most this many replies; the oldest go first.
inline constexpr int64_t kMaxOnlineUsers = 500;
}  // namespace mainchannel

}  // namespace kex
