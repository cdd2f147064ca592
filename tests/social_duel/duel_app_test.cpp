// A duel as two people play it: two whole apps on one virtual clock against the local
// cloud sign in, enter the same game, meet in one lobby channel, pair, play six rounds by
// tapping (one right for both, one wrong for both, one timeout for both, three apart), and
// both results screens and both records agree on the winner and the scores.
#include "tests/social_duel/duel_app_support.h"
#include "social/duel.h"

using eng::Value;

namespace {

class DuelApp : public dueltest::DuelApps {
protected:
    const char* tag() const override { return "duel_app"; }
};

TEST_F(DuelApp, TwoAppsPairInTheLobbyPlaySixRoundsAndAgreeOnTheResult) {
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
}

}  // namespace
