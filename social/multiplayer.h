#pragma once
// The hub module of real-time play, held in the global `multiplayer`. Loading it puts
// the app texts of the current language into game_quiz_mod.info, which the start-up's
// login reads for its toast; the duel and roll-call members come with the hub screens.
//
// API summary: kex::multiplayer.load(), kex::multiplayer.loaded

namespace kex {

struct Multiplayer {
    bool loaded = false;
    void load();
};
Multiplayer& multiplayer();

}  // namespace kex
