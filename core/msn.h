#pragma once
// The main-channel hub connection, held in MSN. At start-up it is only loaded (it takes the
// hub's address of the platform record in force then); the home screen's first show in a
// run connects it (FX::connectMain), and each room left renews it.
//
// What the channel brings goes to `onMessage`; until the social floor puts its main-channel
// actions there, an invitation addressed to the signed-in player is filed as a new
// invitation (FX::saveGameInvite) and everything else is dropped. A frame that is not a
// table never reaches it.
//
// Also here, for both hub connections: the user details message (the app's presence on the
// main channel) and the check every channel name passes before it is subscribed.

#include <functional>
#include <memory>
#include <string>

#include "engine/core/value.h"

namespace eng {
class HubClient;
}

namespace kex {

struct Msn {
    bool loaded = false;
    std::string host;  // the platform record's `gs` at load
    int port = 0;
    std::shared_ptr<eng::HubClient> hub;
    std::string channel;  // the channel subscribed now; "" when none
    std::function<void(const eng::Value& message)> onMessage;
    // When set, what publish would send goes here instead of the hub (tests, recorders).
    std::function<void(const std::string& channel, const eng::Value& message)> wire;

    void load();
    // Opens the main connection on the channel, closing the one it replaces; every
    // message on it goes to `handler` (or `onMessage` when handler is empty). False when
    // the name is refused or there is no runtime.
    bool subscribe(const std::string& channel, std::function<void(const eng::Value&)> handler = {});
    // Sets message.channel and sends it on the main connection; false when it cannot go.
    bool publish(const std::string& channel, eng::Value message);
    // Closes the main connection.
    void unsubscribe(const std::string& channel = "");
};
Msn& MSN();

namespace FX {
// MSN.subscribe(DT.channel, the main-channel handler): a connection in use is replaced.
bool connectMain();
// The router in use until another is set: files an "invite" whose player_friend_id is the
// signed-in player's id.
void fileMainMessage(const eng::Value& message);
// The user details message with `action`, badge and level 1; `id` only when withId.
eng::Value setUserDetails(const std::string& action, bool withId);
// The same with badge and level 0, handed to callback; returns what the callback returns
// (the message itself when there is no callback).
eng::Value setUserDetailsCall(const std::string& action, bool withId,
                              const std::function<eng::Value(eng::Value)>& callback = {});
// The hub's host and port: the platform record's `gs` as loaded, port 1337 unless the
// settings' hubPort moves it.
std::string hubHost();
int hubPort();
// A channel name that came from outside (a peer's invitation, the backend's lobby key, a
// peer's object id in a game room) may be subscribed only when it is 1 to 100 letters,
// digits, ".", "_" or "-", with no "__": nothing in it can break the subscribe frame.
bool channelNameAllowed(const std::string& channel);
}  // namespace FX

}  // namespace kex
