#pragma once
// The hub module of real-time play, held in the app's `multiplayer`. The main module
// loads it at "setup".

namespace kex {

struct Multiplayer {
    bool loaded = false;
    void load();
};
Multiplayer& multiplayer();

}  // namespace kex
