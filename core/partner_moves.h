#pragma once
// The play screen and the source of the partner's moves meet here, on the core floor, so
// that the quiz floor (the screen) and the social floor (the duel over the hub) never
// include each other. Solo play runs with the plain PartnerMoves below; the social floor
// puts a factory of its duel source into duelPartnerSource() when its module loads, and
// the play screen takes one from there for a game opened with multiON.

#include <functional>
#include <memory>
#include <string>

namespace kex {

// What the play screen does for a partner source.
class PlayScreen {
public:
    virtual ~PlayScreen() = default;
    // Shows and enables the back button, or hides it.
    virtual void showBack(bool on) = 0;
    // The settled round's slide: back button hidden, round scored, cards out, then "next".
    virtual void slideOn() = 0;
    // Stops the countdown and the partner's ring.
    virtual void stopClocks() = 0;
};

// Where the partner's moves come from. Solo play has none; a duel plugs in its hub here,
// so that both modes run the one state machine of the play screen.
class PartnerMoves {
public:
    virtual ~PartnerMoves() = default;
    virtual bool duel() const { return false; }
    // The screen that runs the game; set before the screen shows.
    virtual void attach(PlayScreen*) {}
    // The state the screen enters after show: the level splash, or a duel's lobby.
    virtual std::string firstState() const { return "level"; }
    // Per-frame checks of a running game (overtime, the partner's arrival).
    virtual void frame() {}
    // States the screen does not know (the duel's lobby and waiting steps); true if taken.
    virtual bool perform(const std::string&) { return false; }
    // The player's answer of the round (slot 0: the time ran out).
    virtual void answered(int /*slot*/, bool /*right*/) {}
    // The duel's game room; solo play has none, so it never equals the lobby channel.
    virtual std::string gameRoom() const { return ""; }
    // The player leaves a game in progress.
    virtual void leave() {}
    // The screen goes or the game is over; no timer may outlive it.
    virtual void stop() {}
};

using PartnerFactory = std::function<std::unique_ptr<PartnerMoves>()>;

// The app's factory of duel sources; empty until the social floor loads.
PartnerFactory& duelPartnerSource();

// Leaves the given game room ("" for the session's) and joins the main channel again; the
// results screen calls it when the player leaves after a game, solo or duel. Empty until
// the social floor loads.
using RoomLeaver = std::function<void(const std::string& room)>;
RoomLeaver& gameRoomLeaver();

}  // namespace kex
