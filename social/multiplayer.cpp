#include "social/multiplayer.h"
#include "app/context.h"

#include "app/globals.h"
#include "game/game_quiz_mod.h"

namespace kex {

Multiplayer& multiplayer() { return ctx().get<Multiplayer>(); }

void Multiplayer::load() {
    loaded = true;
    game_quiz_mod().info = loadAppTextFile(language());
}

}  // namespace kex
