#include "core/sounds.h"
#include "app/context.h"

#include "app/globals.h"
#include "engine/io/files.h"
#include "utils/theme.h"

namespace kex {

// Never destroyed: what it holds (pictures, sounds) must not outlive the engine's own
// statics at exit.
Sounds& AX() { return ctx().get<Sounds>(); }
Sounds& sounds() { return AX(); }

namespace {
Sounds::Sound loadDoc(const std::string& folder, const std::string& file) {
    auto path = eng::fs::safeJoin(eng::fs::documentsDir(), folder + file);
    if (!path) return nullptr;
    return eng::audio::load(*path);
}
}  // namespace

void Sounds::init() {
    const std::string theme = "themes/" + appThemeName() + "/audio/";
    const std::string games = "games/audio/";
    menu_button = loadDoc(theme, "menu_button.mp3");
    back_button = loadDoc(theme, "back_button.mp3");
    popup = loadDoc(theme, "popup.mp3");
    clockSound2 = loadDoc(games, "clock2.mp3");
    clockSound1 = loadDoc(games, "clock1.mp3");
    rightSound = loadDoc(games, "right.mp3");
    wrongSound = loadDoc(games, "wrong.mp3");
    cardsSound = loadDoc(games, "sound1.caf");
    cardsOutSound = loadDoc(games, "sound2.caf");
    letterSound = loadDoc(games, "letter.mp3");
    inviteSound = loadDoc(games, "invite.mp3");
    sunriseSound = loadDoc(games, "melody.mp3");
    winner = loadDoc(games, "winner.mp3");
    loser = loadDoc(games, "loser.mp3");
    powerups = loadDoc(games, "powerups.mp3");
}

void Sounds::initGame(const std::string& collection) {
    // The collection comes from content data: a name that would leave the documents
    // folder loads nothing.
    start = loadDoc("games/" + collection + "/audio/", "start.mp3");
}

bool Sounds::soundOn() { return eng::looseEquals(PLAYER().path("config.sound"), eng::Value(1)); }

bool Sounds::play(const Sound& s) {
    if (!soundOn()) return false;
    if (player) player(s);
    return true;
}

}  // namespace kex
