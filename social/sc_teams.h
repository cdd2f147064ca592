#pragma once
// The teams directory "sc_teams": the player's teams and the members of the selected team,
// on the list-screen template "tpl_teams.json". Two modes, fixed for one visit by the scene
// parameter `source`:
//   directory ("" : the home menu's "Friends") a tap on a member changes nothing;
//   lobby     ("lobby": the challenge entry screen) the player's own row is left out, and
//             a tap on a member is the colleague challenge.
//
// Colleague challenge, for the tapped member: one clock reading in whole seconds makes the
// invitation id (player id, time) and the game room (player id, collection, time); the
// friend lobby is reset and filled with the colleague; the invitation message is kept as
// DT.lastMessage and sent as a note (FX::publishNote) and on the main channel
// (MSN.publish); 500 ms later the play screen opens in the game room. One challenge per
// visit: later taps on members are ignored, so no second invitation repeats the id.
//
// Where the two descriptions of the challenge differ, the receiving side decides what the
// message carries: a member without a player id is addressed as 0 (no app files it), the
// friend lobby's country is "globe" and its type 10 when the member has none; the message
// never carries the inviter's device id (its `deviceID` is "").

#include <string>

#include "core/list_screen.h"
#include "engine/core/runtime.h"
#include "engine/core/value.h"
#include "engine/gfx/scene.h"
#include "engine/ui/button.h"

namespace kex {

class ScTeams : public eng::Scene {
public:
    static constexpr const char* kName = "sc_teams";
    static constexpr const char* kTemplate = "tpl_teams.json";
    static constexpr const char* kTeamsFunction = "xApp_get_teams";
    static constexpr const char* kMembersFunction = "xApp_get_team_members";
    static constexpr const char* kPlayScene = "newgame";
    static constexpr double kPlayDelayMs = 500;

    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;
    void destroy(const eng::SceneEvent& e) override;

    const lists::ListScreenPtr& list() const { return list_; }
    bool lobbyMode() const { return source_ == "lobby"; }
    // Whether a colleague challenge has been made on this visit.
    bool challenged() const { return challenged_; }

    static lists::ScreenSpec screenSpec();
    // The members request: idTeam, and showGhost once a team has been tapped.
    static eng::Value membersRequest(int64_t selection, const eng::Value& showGhost);
    // The values of a member row from a backend record by the template's field map.
    static eng::Value memberRow(const eng::Value& record, const eng::Value& params, size_t pos);
    // Whether the key button shows: hidden on Android when keyAndroid is false, elsewhere
    // when keyIOS is false (the boolean; any other value leaves it).
    static bool keyButtonShown(const eng::Value& platform, const std::string& platformName);

    // The challenge's identifiers from a clock reading in whole seconds.
    struct Ids {
        std::string id, gameroom;
    };
    static Ids challengeIds(const eng::Value& playerId, const std::string& collection, int64_t seconds);
    // The friend lobby and the invitation message for a member row (its values as
    // memberRow made them), from PLAYER, the current game and the quiz module's standing.
    static void fillFriendLobby(const eng::Value& member, const Ids& ids);
    static eng::Value invitation(const eng::Value& member, const Ids& ids);
    // The whole challenge: records, both sends, and the play screen 500 ms later.
    void challenge(const eng::Value& member);

private:
    void readSource(const eng::SceneEvent& e);
    void drawMember(lists::ListScreen& s, eng::RowEvent& e);
    void touchMember(lists::ListScreen& s, eng::RowEvent& e);
    void leave();
    lists::ListScreenPtr list_;
    std::string source_;
    eng::Value showGhost_;  // nil until a team is tapped
    bool challenged_ = false;
    eng::TimerId playTimer_ = 0;
    eng::ButtonPtr fallbackBack_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kex
