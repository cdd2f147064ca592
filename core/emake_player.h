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
//
// API summary (namespace kex::emake):
//   objectIdFor(playerId)   MD5 hex of the id in decimal followed by appName
//   setupPlayer(row)        takes over a backend player row (after a confirmed login)
//   createPlayer()          objectId, the eight flag keys, the player's subtree
//   createUser()            writes "U" from PLAYER
//   loadUser()              the stored user record; throws NoStoredUser when "U" is absent
//                           or does not decipher or decode
//   savePlayer()            PLAYER.config.language = language; PLAYER to the store as "player"
//   loadPlayer()            PLAYER from the stored "player" of PLAYER.playerId; false (PLAYER
//                           untouched) when there is none or it does not open
//   maker()                 objectId again, the subtree, lastId, loginType
//   resetUser()             FX::killTMX, FX::resetPLAYER, "U" removed, session token dropped
//   init()                  startStatus "soft" with a stored user, "hard" without
// and kex::FX::updatePlayerDevice(), kex::FX::killTMX().

#include <stdexcept>
#include <string>

#include "engine/core/value.h"

namespace kex {

namespace emake {

struct NoStoredUser : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string objectIdFor(const eng::Value& playerId);

void setupPlayer(const eng::Value& row);
void createPlayer();
void createUser();
eng::Value loadUser();
void savePlayer();
bool loadPlayer();
void maker();
void resetUser();
void init();

}  // namespace emake

namespace FX {

void updatePlayerDevice();
// Cancels the three periodic timers kept in TMX and empties their slots.
void killTMX();

}  // namespace FX

}  // namespace kex
