// A duel as two people play it: two whole apps on one virtual clock against the local
// cloud sign in, enter the same game, meet in one lobby channel, pair, play six rounds by
// tapping (one right for both, one wrong for both, one timeout for both, three apart), and
// both results screens and both records agree on the winner and the scores.
#include "tests/social_duel/duel_app_support.h"
#include "social/duel.h"
#include "core/msn.h"
#include "social/multiplayer.h"

#include <mutex>

#include <nlohmann/json.hpp>

using eng::Value;

namespace {

class DuelApp : public dueltest::DuelApps {
protected:
    const char* tag() const override { return "duel_app"; }
    // What the hub carries, as it carries it (on its own thread); set before any app connects.
    void watchHub() {
        cloud.lc->hub().on_message = [this](const std::string&, const nlohmann::json& m) {
            std::lock_guard<std::mutex> lock(seenLock);
            seen.push_back(m);
        };
    }
    std::mutex seenLock;
    std::vector<nlohmann::json> seen;
};

TEST_F(DuelApp, TwoAppsPairInTheLobbyPlaySixRoundsAndAgreeOnTheResult) {
    watchHub();
    ASSERT_NO_FATAL_FAILURE(bothHome());
    const std::string game = commonGame();
    ASSERT_FALSE(game.empty()) << "no game on both home strips";
    ASSERT_NO_FATAL_FAILURE(enterGame(0, game));
    ASSERT_NO_FATAL_FAILURE(enterGame(1, game));
    phones->advance(800);
    openDuel(0);
    phones->advance(2000);  // Ana waits in the lobby before Bruno comes
    openDuel(1);
    ASSERT_TRUE(until([&] { return quiz(0).lobbyStatus == "lobbyRoom" && quiz(1).lobbyStatus == "lobbyRoom"; }));
    phones->advance(500);
    shot(0, "duel_lobby_ana.png");
    shot(1, "duel_lobby_bruno.png");

    // Paired: one hosts, both in the host's room.
    ASSERT_TRUE(until([&] { return quiz(0).lobbyStatus == "gameRoom" && quiz(1).lobbyStatus == "gameRoom"; }))
        << quiz(0).lobbyStatus << " / " << quiz(1).lobbyStatus;
    EXPECT_EQ(quiz(0).gameRoom, quiz(1).gameRoom);
    EXPECT_NE(quiz(0).hosting, quiz(1).hosting);
    const size_t host = quiz(0).hosting == "Hosting" ? 0 : 1;
    EXPECT_EQ(quiz(host).gameRoom.substr(0, 32), quiz(host).player_objectId);
    // Each shows the other's card once the other's game status is in.
    ASSERT_TRUE(until([&] {
        return app(0).run([] { return kex::duel::state().partnerStatus; }) &&
               app(1).run([] { return kex::duel::state().partnerStatus; });
    }));
    phones->advance(100);
    shot(0, "duel_lobby_paired_ana.png");
    shot(1, "duel_lobby_paired_bruno.png");

    // Ana: right, wrong, timeout, right, right, wrong; Bruno: right, wrong, timeout, wrong, wrong, right.
    const std::array<const char*, 2> plans = {"rwtrrw", "rwtwwr"};
    ASSERT_NO_FATAL_FAILURE(playRounds(plans, [&](int round) {
        if (round == 4) {
            shot(0, "duel_round_ana.png");
            shot(1, "duel_round_bruno.png");
        }
    }));
    // Both play the same questions in the same slots.
    EXPECT_EQ(eng::json::stringify(quiz(0).results["game"]["list"]),
              eng::json::stringify(quiz(1).results["game"]["list"]));
    EXPECT_EQ(eng::json::stringify(quiz(0).shufleCard), eng::json::stringify(quiz(1).shufleCard));

    ASSERT_TRUE(until([&] { return app(0).sceneName() == "sceneresults" && app(1).sceneName() == "sceneresults"; }, 90))
        << app(0).sceneName() << " / " << app(1).sceneName();
    phones->advance(1500);
    shot(0, "duel_results_ana.png");
    shot(1, "duel_results_bruno.png");

    {
        // The list the host handed over, field by field: the six positions and the answer
        // orders as JSON texts, the level as text; then the guest's start and the acknowledgements.
        std::lock_guard<std::mutex> lock(seenLock);
        int gotLists = 0, starts = 0, acks = 0;
        for (const nlohmann::json& m : seen) {
            const std::string action = m.value("action", "");
            if (action == "got-list" && gotLists++ == 0) {
                EXPECT_EQ(m.value("player_objectId", ""), quiz(host).player_objectId);
                EXPECT_EQ(m.value("player_mode", ""), "Hosting");
                const Value list = eng::json::parseOrNil(m.value("list", ""));
                ASSERT_EQ(list.length(), 6) << m.dump();
                EXPECT_EQ(eng::json::stringify(list), eng::json::stringify(quiz(0).results["game"]["list"]));
                ASSERT_TRUE(m["player_level"].is_string()) << m.dump();
                const Value orders = eng::json::parseOrNil(m.value("shufle", ""));
                for (int r = 1; r <= 6; ++r) EXPECT_EQ(orders[std::to_string(r)].length(), 4) << m.dump();
                for (const char* f : {"key", "time", "score", "round", "channel", "player_friend_objectId"})
                    EXPECT_TRUE(m.contains(f)) << f;
            }
            starts += action == "start-game";
            if (action == "receive-key") {
                ++acks;
                EXPECT_TRUE(m["round"].is_string()) << m.dump();
            }
            if (action == "want_play") {
                EXPECT_EQ(m.value("deviceID", "x"), "");
            }
        }
        EXPECT_GE(gotLists, 1);
        EXPECT_GE(starts, 1);
        EXPECT_GE(acks, 12) << "each of the twelve answers acknowledged";
    }
    const Value a = lastResult(0), b = lastResult(1);
    ASSERT_TRUE(a.isTable() && b.isTable());
    const Value la = a["last"], lb = b["last"];
    EXPECT_TRUE(la["multiON"].truthy());
    EXPECT_GT(la["player"]["score"].asNumber(), 0);
    EXPECT_EQ(la["player"]["score"].asNumber(), lb["friend"]["score"].asNumber());
    EXPECT_EQ(la["friend"]["score"].asNumber(), lb["player"]["score"].asNumber());
    EXPECT_GT(la["player"]["score"].asNumber(), lb["player"]["score"].asNumber()) << "Ana answered more right";
    EXPECT_EQ(la["winner"].asInt(), 1);
    EXPECT_EQ(lb["winner"].asInt(), 0);
    for (int r = 1; r <= 6; ++r) {
        const Value ra = la["round"][r], rb = lb["round"][r];
        EXPECT_EQ(ra["pScore"].asNumber(), rb["fScore"].asNumber()) << "round " << r;
        EXPECT_EQ(ra["fScore"].asNumber(), rb["pScore"].asNumber()) << "round " << r;
        EXPECT_EQ(ra["pWinner"].asInt(), rb["fWinner"].asInt()) << "round " << r;
    }
    for (int r : {2, 3}) EXPECT_EQ(la["round"][r]["pScore"].asNumber() + lb["round"][r]["pScore"].asNumber(), 0);
    EXPECT_GT(la["round"][1]["pScore"].asNumber(), 0);
    EXPECT_GT(lb["round"][1]["pScore"].asNumber(), 0);

    // The backend holds both records, as they were stored.
    const int64_t idGame = quiz(0).GD["idGame"].asInt();
    ASSERT_TRUE(until([&] {
        return app(0).run([] { return kex::static_::load("backups").length() == 0; }) &&
               app(1).run([] { return kex::static_::load("backups").length() == 0; });
    }));
    const Value sa = dueltest::savedRecord(*cloud.lc, dueltest::kAna, idGame);
    const Value sb = dueltest::savedRecord(*cloud.lc, dueltest::kBruno, idGame);
    ASSERT_TRUE(sa.isTable()) << "the backend holds no record of Ana's";
    ASSERT_TRUE(sb.isTable()) << "the backend holds no record of Bruno's";
    EXPECT_EQ(sa["last"]["player"]["score"].asNumber(), la["player"]["score"].asNumber());
    EXPECT_EQ(sb["last"]["player"]["score"].asNumber(), lb["player"]["score"].asNumber());
    EXPECT_EQ(sa["last"]["winner"].asInt(), 1);
    EXPECT_EQ(sb["last"]["winner"].asInt(), 0);

    // Leaving the results, each closes its game room and is back on the main channel.
    for (size_t i : {0u, 1u}) {
        ASSERT_TRUE(app(i).run([] { return !kex::multiplayer().channel.empty(); })) << "app " << i;
        ASSERT_TRUE(h(i).tapName("goBack")) << "app " << i;
    }
    ASSERT_TRUE(until([&] { return app(0).sceneName() == "newsplash" && app(1).sceneName() == "newsplash"; }));
    for (size_t i : {0u, 1u}) {
        EXPECT_TRUE(app(i).run([] { return kex::multiplayer().channel.empty() && !kex::multiplayer().hub; }))
            << "app " << i << " still holds its game room";
        EXPECT_TRUE(app(i).run([] { return kex::MSN().hub != nullptr; })) << "app " << i;
    }
}

}  // namespace
