#include "social/multiplayer.h"

#include "app/context.h"

namespace kex {

Multiplayer& multiplayer() { return ctx().get<Multiplayer>(); }

void Multiplayer::load() { loaded = true; }

}  // namespace kex
