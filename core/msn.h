#pragma once
// The main-channel hub connection, held in MSN. At start-up it is only loaded; the home
// screen's first show in a run connects it (FX::connectMain).
//
// What the channel brings goes to `onMessage`; until the social floor puts its own router
// there, an invitation addressed to the signed-in player is filed as a new invitation
// (FX::saveGameInvite) and everything else is dropped. A frame that is not a table never
// reaches it.

#include <functional>
#include <memory>

#include "engine/core/value.h"

namespace eng {
class HubClient;
}

namespace kex {

struct Msn {
    bool loaded = false;
    std::shared_ptr<eng::HubClient> hub;
    std::function<void(const eng::Value& message)> onMessage;
    void load();
};
Msn& MSN();

namespace FX {
// Subscribes the main connection (the platform record's `gs`, port 1337 or the settings'
// hubPort) to DT.channel;
// a second call while connected does nothing. False when there is no runtime or the
// channel name is refused.
bool connectMain();
// The router in use until another is set: files an "invite" whose player_friend_id is the
// signed-in player's id.
void fileMainMessage(const eng::Value& message);
}  // namespace FX

}  // namespace kex
