// A challenge as two people make it: two whole apps on one virtual clock against the local
// cloud. Ana enters a game, asks to play with a colleague, opens the teams directory from
// the challenge entry screen and taps Bruno. Bruno's app gets the invitation both as a push
// notice and on the main channel and files it once; his invitation scan raises the bar
// over his home screen with Ana's card; he taps play, and both play the duel in the
// invitation's room to the results screen.
#include <atomic>

#include "core/FX_notices.h"
#include "core/lobby_dt.h"
#include "core/msn.h"
#include "engine/net/hub.h"
#include "engine/net/push.h"
#include "social/bar.h"
#include "social/sc_teams.h"
#include "social/scenelobby.h"
#include "tests/social_duel/duel_app_support.h"

using eng::Value;

namespace {

class InviteApp : public dueltest::DuelApps {
protected:
    const char* tag() const override { return "invite_app"; }

    // Counts what reaches Bruno's app by each road, then hands it on as before.
    void watchBruno() {
        app(1).run([this] {
            kex::Msn& m = kex::MSN();
            ASSERT_TRUE(m.hub) << "Bruno's home screen opened no main connection";
            auto before = m.hub->on_message;
            m.hub->on_message = [this, before](const Value& msg) {
                if (msg.isTable() && msg["action"].asString() == "invite") ++hubInvites;
                if (before) before(msg);
            };
        });
        eng::PushClient* push = app(1).push();
        ASSERT_TRUE(push);
        const nlohmann::json s = cloud.lc->settings();
        const std::string sender = s["oneSignal"][1].get<std::string>();
        app(1).run([this, push, sender] {
            push->init(push->appId(), sender, [this](const std::string& m, const Value& data, bool active) {
                if (data.isTable() && data["invitation"].isTable()) ++pushInvites;
                kex::DidReceiveRemoteNotification(m, data, active);
            });
        });
        ASSERT_TRUE(until([&] { return push->connected(); }));
    }
    Value invitesOf(size_t i) {
        return app(i).run([] { return kex::NT()["gameInvites"].deepCopy(); });
    }
    kex::SceneLobby* lobby() {
        return dynamic_cast<kex::SceneLobby*>(h(0).stage().scenes().getScene(kex::SceneLobby::kName));
    }
    kex::ScTeams* teams() {
        return dynamic_cast<kex::ScTeams*>(h(0).stage().scenes().getScene(kex::ScTeams::kName));
    }

    int pushInvites = 0, hubInvites = 0;
};

TEST_F(InviteApp, AnaChallengesBrunoFromTheTeamsDirectoryAndBothPlayTheDuelFromBrunosBar) {
    ASSERT_NO_FATAL_FAILURE(bothHome());
    ASSERT_NO_FATAL_FAILURE(watchBruno());
    const std::string game = commonGame();
    ASSERT_FALSE(game.empty()) << "no game on both home strips";
    ASSERT_NO_FATAL_FAILURE(enterGame(0, game));
    phones->advance(800);

    // Ana: play with a colleague, then the colleague button of the challenge entry screen.
    auto* splash = dynamic_cast<kex::NewSplashScene*>(h(0).stage().scenes().getScene("newsplash"));
    ASSERT_TRUE(splash && splash->button("colleague"));
    ASSERT_TRUE(h(0).tap(splash->button("colleague")->view));
    ASSERT_TRUE(until([&] { return app(0).sceneName() == kex::SceneLobby::kName; })) << app(0).sceneName();
    phones->advance(600);
    shot(0, "invite_scenelobby_ana.png");
    ASSERT_TRUE(lobby());
    ASSERT_TRUE(h(0).tap(lobby()->colleagueButton()->view));
    ASSERT_TRUE(until([&] { return app(0).sceneName() == kex::ScTeams::kName; })) << app(0).sceneName();

    // The directory in lobby mode: Ana's first team, without Ana, Bruno among its members.
    eng::TableViewPtr members;
    size_t brunoRow = 0;
    int64_t brunoId = 0;
    ASSERT_TRUE(until([&] {
        kex::ScTeams* t = teams();
        members = t && t->list() ? t->list()->table(kex::lists::kListTable) : nullptr;
        if (!members) return false;
        for (size_t r = 1; r <= members->numRows(); ++r)
            if (members->row(r)->params["name"].asString() == "Bruno Lima") {
                brunoRow = r;
                brunoId = members->row(r)->params["playerId"].asInt();
            }
        return brunoRow != 0;
    })) << "Bruno is not listed";
    ASSERT_TRUE(teams()->lobbyMode());
    const int64_t anaId = app(0).run([] { return kex::PLAYER()["playerId"].asInt(); });
    for (size_t r = 1; r <= members->numRows(); ++r) EXPECT_NE(members->row(r)->params["playerId"].asInt(), anaId);
    phones->advance(800);
    shot(0, "invite_teams_ana.png");

    const eng::Row* row = members->row(brunoRow);
    const eng::Bounds b = members->view->contentBounds();
    h(0).tapAt((b.xMin + b.xMax) / 2, b.yMin + row->top + row->height / 2 - members->contentOffset());
    ASSERT_TRUE(until([&] { return app(0).sceneName() == "newgame"; })) << app(0).sceneName();
    const Value sent = app(0).run([] { return kex::DT()["lastMessage"].deepCopy(); });
    ASSERT_EQ(sent["action"], Value("invite"));
    EXPECT_EQ(sent["player_friend_id"].asInt(), brunoId);
    EXPECT_EQ(sent["deviceID"], Value(""));
    const std::string room = sent["gameroom"].asString();
    EXPECT_EQ(room.rfind(std::to_string(anaId) + game, 0), 0u) << room;

    // Bruno's app: the invitation by both roads, filed once, and the bar over his home.
    ASSERT_TRUE(until([&] { return pushInvites >= 1 && hubInvites >= 1; })) << pushInvites << " / " << hubInvites;
    ASSERT_TRUE(until([&] { return app(1).run([] { return kex::bar::status() && kex::bar::armed(); }); }))
        << "no bar on Bruno's screen";
    EXPECT_EQ(app(1).sceneName(), dueltest::kHome);
    EXPECT_EQ(pushInvites, 1);
    EXPECT_EQ(hubInvites, 1);
    const Value filed = invitesOf(1);
    ASSERT_EQ(filed.length(), 1);
    EXPECT_EQ(filed[1]["id"], sent["id"]);
    EXPECT_EQ(filed[1]["status"], Value("show"));
    EXPECT_EQ(invitesOf(0).length(), 0);
    app(1).run([&] {
        EXPECT_EQ(kex::bar::message()["id"], sent["id"]);
        EXPECT_EQ(kex::bar::message()["player_name"], Value("Ana Souza"));
    });
    auto barText = [&](const char* name) {
        auto t = std::dynamic_pointer_cast<eng::Text>(h(1).findByName(name));
        return t ? t->text() : std::string("(none)");
    };
    EXPECT_EQ(barText("bar_name"), "Ana Souza");
    phones->advance(300);
    shot(1, "invite_bar_bruno.png");

    // Bruno plays: the lock, then the duel in Ana's room on both.
    ASSERT_TRUE(h(1).tapName("bar_play"));
    ASSERT_TRUE(until([&] { return app(1).sceneName() == "newgame"; })) << app(1).sceneName();
    EXPECT_EQ(app(1).run([] { return kex::lobby_dt().friendLobby["player_name"].asString(); }), "Ana Souza");
    EXPECT_FALSE(app(1).run([] { return kex::bar::status(); }));

    ASSERT_TRUE(until([&] { return quiz(0).lobbyStatus == "gameRoom" && quiz(1).lobbyStatus == "gameRoom"; }, 90))
        << quiz(0).lobbyStatus << " / " << quiz(1).lobbyStatus;
    EXPECT_EQ(quiz(0).gameRoom, quiz(1).gameRoom);
    const std::array<const char*, 2> plans = {"rrwtrw", "rwwtrr"};
    ASSERT_NO_FATAL_FAILURE(playRounds(plans, [&](int round) {
        if (round == 2) shot(1, "invite_duel_round_bruno.png");
    }));
    ASSERT_TRUE(until([&] { return app(0).sceneName() == "sceneresults" && app(1).sceneName() == "sceneresults"; }, 90))
        << app(0).sceneName() << " / " << app(1).sceneName();
    phones->advance(1500);
    shot(0, "invite_results_ana.png");
    shot(1, "invite_results_bruno.png");
    const Value a = lastResult(0)["last"], c = lastResult(1)["last"];
    EXPECT_TRUE(a["multiON"].truthy());
    EXPECT_EQ(a["player"]["score"].asNumber(), c["friend"]["score"].asNumber());
    EXPECT_EQ(a["friend"]["score"].asNumber(), c["player"]["score"].asNumber());
    EXPECT_EQ(invitesOf(1).length(), 1) << "nothing filed twice on the way";
}

}  // namespace

namespace {

class InviteCloud : public dueltest::DuelApps {
protected:
    const char* tag() const override { return "invite_cloud"; }
    std::string token(const dueltest::Person& p) {
        const cloud::CallResult login =
            cloud.lc->backend().call("xApp_login_player", {{"username", p.email}, {"password", p.md5}});
        return login.body["result"][0].value("sessionToken", "");
    }
};

TEST_F(InviteCloud, TheBackendListsTheMembersOfTheAskersOwnTeamsOnly) {
    cloud::Backend& b = cloud.lc->backend();
    const std::string ana = token(dueltest::kAna);
    ASSERT_FALSE(ana.empty());
    const cloud::CallResult teams = b.call("xApp_get_teams", nlohmann::json::object(), ana);
    ASSERT_EQ(teams.status, 200);
    ASSERT_FALSE(teams.body["result"].empty());
    for (const auto& t : teams.body["result"]) EXPECT_EQ(t["idTeam"], t["groupId"]);

    const cloud::CallResult north = b.call("xApp_get_team_members", {{"idTeam", 1}, {"showGhost", 2}}, ana);
    ASSERT_EQ(north.status, 200);
    const auto& rows = north.body["result"];
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    const auto& bruno = rows[1];
    EXPECT_EQ(bruno["name"], "Bruno Lima");
    EXPECT_EQ(bruno["email"], "bruno@kex.demo");
    EXPECT_EQ(bruno["image"], "images/avatars/5.png");
    EXPECT_EQ(bruno["countryImage"], "br.png");
    EXPECT_EQ(bruno["zovraType"], 7);
    EXPECT_EQ(bruno["objectId"].get<std::string>().size(), 32u);
    EXPECT_NE(bruno["team"].get<std::string>().find("South Office"), std::string::npos) << "both of Bruno's teams";
    EXPECT_FALSE(bruno.contains("password"));
    EXPECT_FALSE(bruno.contains("deviceID"));

    // Ana is not in the south office: no members for her there.
    const cloud::CallResult south = b.call("xApp_get_team_members", {{"idTeam", 2}}, ana);
    ASSERT_EQ(south.status, 200);
    EXPECT_TRUE(south.body["result"].empty());
}

}  // namespace
