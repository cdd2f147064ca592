// The backend's check of uploaded results records: a last game that could not have been
// played, or a standing lower than the one saved, gets "notValid" and is not stored.

#include <gtest/gtest.h>

#include "tests/localcloud/cloud_support.h"

using namespace cloudtest;

namespace {

// Uploads a row of results records as one signed-in player and compares each reply with the
// expected one, then reads back what was stored. Two small builders make the round and record
// JSON. The cases share one session and their order matters, since an accepted record sets the
// standing for the later ones: 30 from the first makes 29 too low, and 45 from the last must be
// what remains.
json roundOf(double pTime, double pScore, double fTime = 0, double fScore = 0) {
    return {{"pTime", pTime}, {"pScore", pScore}, {"fTime", fTime}, {"fScore", fScore}};
}

json recordWith(double highscore, json rounds) {
    return {{"collection", "capitals"}, {"game", {{"idGame", 1}}}, {"highscore", highscore},
            {"last", {{"round", std::move(rounds)}}}};
}

TEST(ResultsCheck, ImplausibleGamesAndLoweredStandingsAreNotValid) {
    fs::path root = tempDir("results_check");
    {
        // The enclosing block destroys the cloud before its folder is removed.
        cloud::LocalCloudOptions o = options(root);
        // Written before the start; the limits in the cases below depend on these 20 seconds.
        writeFile(o.contentDir / "games/capitals/data/game.json", R"({"time": 20})");
        cloud::LocalCloud lc(o);
        ASSERT_TRUE(lc.start()) << lc.lastError();
        Caller caller(lc, lc.backendPort(), lc.apiKey());
        Reply in = caller.call("xApp_login_player", {{"app", "kex"}, {"idApp", 1}, {"username", "carla@kex.demo"},
                                                     {"password", "ad852484df159c598b31b5028adcca8b"}});
        ASSERT_TRUE(in.body["result"].is_array() && !in.body["result"].empty()) << "kexdemo3";
        const std::string token = in.body["result"][0].value("sessionToken", "");
        auto save = [&](const json& record) { return caller.call("xApp_save_game_resultV2", record, token).body["result"]; };
        struct Case {
            const char* name;
            json record;
            const char* reply;
        };
        // The game's own file gives 20 seconds a round.
        const Case cases[] = {
            {"a played game", recordWith(30, json::array({roundOf(12, 24, 3, 3), roundOf(0, 0, 20, 40)})), "OK"},
            {"more seconds than a round has", recordWith(40, json::array({roundOf(21, 21)})), "notValid"},
            {"more points than doubled seconds", recordWith(40, json::array({roundOf(5, 11)})), "notValid"},
            {"a partner's negative seconds", recordWith(40, json::array({roundOf(5, 5, -1, 0)})), "notValid"},
            {"seven rounds", recordWith(40, json::array({roundOf(1, 1), roundOf(1, 1), roundOf(1, 1), roundOf(1, 1),
                                                         roundOf(1, 1), roundOf(1, 1), roundOf(1, 1)})),
             "notValid"},
            {"a highscore below the saved one", recordWith(29, json::array()), "notValid"},
            {"a later game", recordWith(45, json::array({roundOf(15, 15)})), "OK"},
        };
        // The accepted first game sits right on the limits: 12 s for 24 points and 20 s for 40.
        // The refused ones pass them by one: 21 s against 20, or 11 points where 5 s allow 10.
        for (const Case& c : cases) EXPECT_EQ(save(c.record), json(c.reply)) << c.name;
        json rows = caller.call("xApp_get_game_data", {{"idGame", 1}}, token).body["result"];
        // Two records were accepted but one row is expected: the later save of a game replaces the
        // earlier. The assert also guards rows[0].
        ASSERT_EQ(rows.size(), 1u);
        // The row carries the record as JSON text, so it is parsed once more.
        EXPECT_EQ(json::parse(rows[0]["json"].get<std::string>())["highscore"], 45) << "only valid records are kept";
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
