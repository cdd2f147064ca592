#pragma once
// The friend lobby: the one record of the player on the other side of the
// coming or running duel. The screens that start a duel write it, the duel
// screens and the results record read it, and a solo game resets it.
//
// Readers must always go through lobby_dt.friendLobby and never keep the table
// itself: a reset replaces the record whole, so a kept table would be stale.

#include "engine/core/value.h"

namespace kex {

struct LobbyDt {
    // Empty when the module loads; lives for the whole run.
    eng::Value friendLobby = eng::Value::table();

    // Replaces friendLobby by a new record holding the reset values.
    void resetFriendLobby();
    // Copies the partner's want-play card (a hub message) into the record in
    // force. A copied field the message lacks becomes absent; `game` and
    // `playerId` get "" and 0 instead; `id` is emptied; `action`, `channel` and
    // `localeLanguage` are left as they were, as is every field not listed.
    void setFriendLobby(const eng::Value& message);
};

LobbyDt& lobby_dt();

}  // namespace kex
