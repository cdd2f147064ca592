#pragma once
// The app's sound effects and the sound switch (module `sounds`, held in AX).
//
// Every sound is loaded from the documents folder: the theme's "themes/<appTheme>/audio/",
// the games' "games/audio/" and a game's "games/<collection>/audio/". A missing file loads
// as nothing, and playing nothing is a no-op.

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

    // What plays a sound; a test replaces it.
    std::function<int(const Sound&)> player = [](const Sound& s) { return eng::audio::play(s); };

    // The fifteen shared sounds, from the theme in force at the call.
    void init();
    // The game's `start` sound.
    void initGame(const std::string& collection);
    // Plays once when the sound switch is on; true when the sound was handed on.
    bool play(const Sound& s);
    // Whether the sound switch is on (PLAYER.config.sound is 1).
    static bool soundOn();
};

Sounds& AX();
// The same object as AX.
Sounds& sounds();

}  // namespace kex
