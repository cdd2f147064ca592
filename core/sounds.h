#pragma once
// The app's sound effects and the sound switch (module `sounds`, held in AX).
//
// Every sound is loaded from the documents folder: the theme's "themes/<appTheme>/audio/",
// the games' "games/audio/" and a game's "games/<collection>/audio/". A missing file loads
// as nothing, and playing nothing is a no-op.
//
// API summary (namespace kex):
//   AX.init()                 the fifteen shared sounds (theme in force at the call)
//   AX.initGame(collection)   the game's `start` sound
//   AX.play(sound)            plays once when PLAYER.config.sound is 1; true when it was handed on
//   AX.player                 what plays a sound (eng::audio::play unless a test replaces it)
//   sounds                    the same object as AX

#include <functional>
#include <string>

#include "engine/io/sound.h"

namespace kex {

struct Sounds {
    using Sound = eng::audio::Sound;
    Sound menu_button, back_button, popup;
    Sound clockSound2, clockSound1, rightSound, wrongSound, cardsSound, cardsOutSound, letterSound, inviteSound,
        sunriseSound, winner, loser, powerups;
    Sound start;

    std::function<int(const Sound&)> player = [](const Sound& s) { return eng::audio::play(s); };

    void init();
    void initGame(const std::string& collection);
    bool play(const Sound& s);
    // Whether the sound switch is on (PLAYER.config.sound is 1).
    static bool soundOn();
};

Sounds& AX();
Sounds& sounds();

}  // namespace kex
