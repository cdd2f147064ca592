// The rows the demo players' lists read: games the backend locks, cannot ship or retired,
// menus on two levels, and earlier games until a player has played here.

#include <gtest/gtest.h>

#include "tests/localcloud/cloud_support.h"

using namespace cloudtest;

namespace {

// Runs the cloud on the demo edition, logs in as a demo player and reads that player's games, menu
// and earlier games with the session token from the login. Order matters near the end: the seeded
// earlier games are checked before a result is saved, because saving one takes their place. The
// inner block destroys the cloud before its folder is removed.
TEST(ListsSeed, TheDemoPlayersListsCarryEveryCaseTheAppReads) {
    fs::path root = tempDir("lists_seed");
    {
        cloud::LocalCloudOptions o = options(root);
        // Replaces the small edition that options() has just written under root.
        o.contentDir = fs::path(KEX_SOURCE_DIR) / "localcloud/edition/kex";  // the demo edition's catalogue
        cloud::LocalCloud lc(o);
        ASSERT_TRUE(lc.start()) << lc.lastError();
        Caller caller(lc, lc.backendPort(), lc.apiKey());
        Reply login = caller.call("xApp_login_player", {{"app", "kex"}, {"idApp", 1}, {"username", "carla@kex.demo"},
                                                        {"password", "ad852484df159c598b31b5028adcca8b"}});
        ASSERT_EQ(login.status, 200);
        const std::string token = login.body["result"][0].value("sessionToken", "");
        ASSERT_FALSE(token.empty());

        Reply games = caller.call("xApp_get_player_games_teams", {{"playerId", 3}}, token);
        ASSERT_EQ(games.status, 200);
        // Pairs of isLock and isActive. A missing field becomes -1, so it cannot pass for one of
        // the expected cases.
        std::set<std::pair<int, int>> lockAndActive;
        for (const json& g : games.body["result"]["games"])
            lockAndActive.insert({g.value("isLock", -1), g.value("isActive", -1)});
        EXPECT_TRUE(lockAndActive.count({1, 1})) << "a game the backend locks";
        EXPECT_TRUE(lockAndActive.count({0, 3})) << "a stand-by game whose package is in no bucket";
        EXPECT_TRUE(lockAndActive.count({0, 2})) << "a retired game";

        Reply menu = caller.call("xApp_get_active_menu", {{"playerId", 3}}, token);
        std::set<int> levels;
        // Repeated levels collapse into one; an entry without a level would add 0 and break the
        // comparison.
        for (const json& m : menu.body["result"]) levels.insert(m.value("idLevel", 0));
        EXPECT_EQ(levels, (std::set<int>{1, 2}));

        Reply last = caller.call("xApp_get_last_games", {{"limit", 12}}, token);
        // Compared as a whole, so the order counts too: game 2 before game 4.
        EXPECT_EQ(last.body["result"], json::parse(R"([{"idGame":2,"collection":"shapes"},{"idGame":4,"collection":"shapes"}])"));
        Reply one = caller.call("xApp_get_last_games", {{"limit", 1}}, token);
        EXPECT_EQ(one.body["result"].size(), 1u) << "the limit holds for seeded rows too";

        // Once the player has played here, the list is what was played.
        caller.call("xApp_save_game_resultV2", {{"collection", "capitals"}, {"game", {{"idGame", 1}}}, {"deviceId", "d"}},
                    token);
        Reply after = caller.call("xApp_get_last_games", {{"limit", 12}}, token);
        // Exactly one row: the seeded games are gone, not listed after the played one.
        EXPECT_EQ(after.body["result"], json::parse(R"([{"idGame":1,"collection":"capitals"}])"));
    }
    // With the error code given, a cleanup that fails does not throw.
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
