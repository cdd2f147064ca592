#pragma once
// The team-lobby picker "pop_teams": a modal overlay over the challenge entry screen with
// one table of the team lobbies the backend offers the player (template
// "tpl_teams_lobby.json", request {playerId}). A tap on a lobby opens the play screen
// "newgame" in that lobby's hub channel (slideUp, 300 ms) with {multiON true, gameroom =
// lobbyKey, groupTitle and obs as received, source "play"}. It has no close of its own.
//
// A lobbyKey passes the hub's channel-name check before it reaches "newgame"; a lobby whose
// key fails it is not entered. With a template that cannot be used, the overlay shows a
// cancel button so the player is not left on a dead end.

#include <string>

#include "core/list_screen.h"
#include "engine/core/value.h"
#include "engine/gfx/scene.h"
#include "engine/ui/button.h"

namespace kex {

class PopTeams : public eng::Scene {
public:
    static constexpr const char* kName = "pop_teams";
    static constexpr const char* kTemplate = "tpl_teams_lobby.json";
    static constexpr const char* kLobbiesFunction = "xApp_get_team_lobbies";

    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;
    void destroy(const eng::SceneEvent& e) override;

    const lists::ListScreenPtr& list() const { return list_; }

    static lists::ScreenSpec screenSpec();
    // A lobby row's values: the standard group row and its lobbyKey.
    static eng::Value lobbyRow(const eng::Value& record, const eng::Value& params, size_t pos);
    // The parameters "newgame" gets for a lobby row; nil when its lobbyKey may not be
    // subscribed.
    static eng::Value playParams(const eng::Value& row);

private:
    void choose(const eng::Value& row);
    lists::ListScreenPtr list_;
    eng::ButtonPtr fallbackCancel_;
    bool chosen_ = false;
};

}  // namespace kex
