#pragma once
// The signed-in player: the emake functions that fill, store and forget PLAYER, and the
// backend call that records the player's device.
//
// The stored user is the data tree's "U": FX::en of the JSON of {username, name, email,
// password, language, objectId, playerId, info}. The stored player record is the whole
// PLAYER in the per-player store under "player" (its file name has no version code, so it
// outlives app updates).
//
// PLAYER.config stays the DT.config record: loadPlayer replaces PLAYER whole from the
// stored copy, and then links `config` back to DT.config (taking only the stored
// language), so the sound and notification switches are one record as everywhere else.

#include <stdexcept>
#include <string>

#include "engine/core/value.h"

namespace kex {

namespace emake {

struct NoStoredUser : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// MD5 hex of the id in decimal followed by appName.
std::string objectIdFor(const eng::Value& playerId);

// Takes over a backend player row; only after a confirmed login.
void setupPlayer(const eng::Value& row);
// objectId, the eight flag keys and the player's subtree.
void createPlayer();
// Writes "U" from PLAYER.
void createUser();
// Throws NoStoredUser when "U" is absent or does not decipher or decode.
eng::Value loadUser();
// Sets PLAYER.config.language to the current language, then stores PLAYER as "player".
void savePlayer();
// From the stored "player" of PLAYER.playerId; false, PLAYER untouched, when there is
// none or it does not open.
bool loadPlayer();
// objectId again, the subtree, lastId and loginType.
void maker();
// Stops the timers (FX::killTMX, core/FX_notices.h), makes a new PLAYER, removes "U" and
// drops the session token, so a later player never sends this one's session.
void resetUser();
// startStatus "soft" with a stored user, "hard" without.
void init();

}  // namespace emake

namespace FX {

void updatePlayerDevice();

}  // namespace FX

}  // namespace kex
