// The main road, as a person walks it: a fresh install against the whole local cloud, a
// demo player signs in on the login screen, taps a game of the home screen's last-games
// strip, plays six rounds on the play screen by tapping cards, sees the results, and the
// finished record is on the backend; then back through the game home to the home screen.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "app/globals.h"
#include "core/static.h"
#include "engine/core/json.h"
#include "engine/gfx/testing/harness.h"
#include "game/game_quiz_mod.h"
#include "game/newsplash.h"
#include "scenes/menu/menu_view.h"
#include "scenes/splash/splash_view.h"
#include "tests/support/demo_app.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogin = "scenes.splash.splash_view";
constexpr const char* kHome = "scenes.menu.menu_view";
constexpr const char* kAnaDigest = "d266c9b7982a887e1572e7f1a236f8b9";

class SoloGame : public kextest::DemoAppTest {
protected:
    const char* cloudTag() const override { return "solo_game"; }
    void SetUp() override {
        DemoAppTest::SetUp();
        if (!IsSkipped()) start(root / "ana");
    }
    kex::GameQuizMod& quiz() { return app->run([]() -> kex::GameQuizMod& { return kex::game_quiz_mod(); }); }
};

// What the backend holds of a player's game: its saved record, or nil.
eng::Value savedRecord(cloud::LocalCloud& lc, const std::string& idGame) {
    const cloud::CallResult login = lc.backend().call(
        "xApp_login_player", {{"username", "ana@kex.demo"}, {"password", kAnaDigest}});
    if (login.status != 200 || !login.body["result"].is_array() || login.body["result"].empty()) return {};
    const std::string token = login.body["result"][0].value("sessionToken", "");
    const cloud::CallResult saved = lc.backend().call("xApp_get_game_data", {{"idGame", std::stoll(idGame)}}, token);
    if (saved.status != 200 || saved.body["result"].empty()) return {};
    return eng::json::parseOrNil(saved.body["result"][0].value("json", ""));
}

TEST_F(SoloGame, SignInPlayFromTheStripOnlineThenOfflineAndTheQueuedRecordLeavesOnTheNextStart) {
    // Sign in as a person does: type into the fields and tap the button.
    ASSERT_TRUE(reach(kLogin));
    ASSERT_NO_FATAL_FAILURE(signIn("ana@kex.demo", "kexdemo1"));

    auto home = [&] { return dynamic_cast<kex::MenuView*>(h->stage().scenes().getScene(kHome)); };
    std::string key;
    // From the home screen's strip into the capitals quiz's game home.
    auto enterCapitals = [&] {
        ASSERT_TRUE(until([&] { return app->sceneName() == kHome && home() && home()->stripItems() > 0; }))
            << "stopped at " << app->sceneName();
        h->advance(1500);
        app->run([&] {
            const eng::Value table = kex::game_quiz_mod().gamesTable;
            if (!table.isTable()) return;
            for (const auto& [k, collection] : *table.tableOrNull())
                if (collection.asString() == "capitals") key = k.str();
        });
        ASSERT_FALSE(key.empty()) << "the capitals quiz is not on the strip";
        double x = 0, y = 0;
        ASSERT_TRUE(home()->stripPoint(key, x, y)) << "no strip item " << key;
        h->tapAt(x, y);
        ASSERT_TRUE(reach("newsplash"));
        h->advance(800);
    };
    // Play: r right, w wrong, t the countdown runs out; then the results screen.
    auto play = [&](const char* plan) {
        auto* splash = dynamic_cast<kex::NewSplashScene*>(h->stage().scenes().getScene("newsplash"));
        ASSERT_NE(splash, nullptr);
        ASSERT_TRUE(h->tap(splash->button("play")->view));
        ASSERT_TRUE(reach("newgame"));
        for (int round = 1; round <= 6; ++round) {
            ASSERT_TRUE(until([&] { return quiz().countdownTimer && !quiz().cardTouch.empty(); }, 40))
                << "round " << round << " never waited for an answer; state " << quiz().state;
            if (round == 1) shot("solo_game_round.png");
            const char what = plan[round - 1];
            if (what == 't') {
                h->advance(quiz().time * 1000 + 200);
                continue;
            }
            const int right = app->run([] { return kex::game_quiz_mod().rightSlot(); });
            const int slot = what == 'r' ? right : (right == 1 ? 2 : 1);
            ASSERT_TRUE(h->tap(quiz().backs[slot])) << "round " << round;
        }
        ASSERT_TRUE(reach("sceneresults"));
        h->advance(1500);
    };
    auto backHome = [&] {
        ASSERT_TRUE(h->tapName("goBack"));
        ASSERT_TRUE(reach("newsplash"));
        h->advance(800);
        auto* splash = dynamic_cast<kex::NewSplashScene*>(h->stage().scenes().getScene("newsplash"));
        ASSERT_TRUE(splash && splash->button("home"));
        ASSERT_TRUE(h->tap(splash->button("home")->view));
        ASSERT_TRUE(reach(kHome));
    };

    // Online: right, wrong, timeout, right, wrong, right.
    ASSERT_NO_FATAL_FAILURE(enterCapitals());
    shot("solo_game_home.png");
    {
        // The demo edition draws every picture the game home names; a misspelt name shows
        // the plain fallback instead.
        auto* splash = dynamic_cast<kex::NewSplashScene*>(h->stage().scenes().getScene("newsplash"));
        ASSERT_NE(splash, nullptr);
        for (const char* id : {"home", "play", "colleague", "ranking", "battles", "note", "info"}) {
            ASSERT_TRUE(splash->button(id)) << id;
            EXPECT_FALSE(splash->button(id)->usedFallback()) << id;
        }
    }
    ASSERT_NO_FATAL_FAILURE(play("rwtrwr"));
    shot("solo_game_results.png");
    // The results screen shows those rounds: three scored, three not.
    for (int r = 1; r <= 6; ++r) {
        auto score = std::dynamic_pointer_cast<eng::Text>(h->findByName("resultsScore" + std::to_string(r)));
        ASSERT_TRUE(score) << "round " << r;
        EXPECT_EQ(score->text() == "0", r == 2 || r == 3 || r == 5) << "round " << r << " shows " << score->text();
    }
    eng::Value online = savedRecord(*cloud.lc, key);
    ASSERT_TRUE(online.isTable()) << "the backend holds no record";
    const eng::Value rounds = online["last"]["round"];
    ASSERT_EQ(rounds.length(), 6);
    for (int r : {1, 4, 6}) EXPECT_GT(rounds[r]["pScore"].asNumber(), 0) << "round " << r;
    for (int r : {2, 3, 5}) EXPECT_EQ(rounds[r]["pScore"].asNumber(), 0) << "round " << r;
    app->run([] { EXPECT_EQ(kex::static_::load("backups").length(), 0) << "nothing waits to be sent"; });
    ASSERT_NO_FATAL_FAILURE(backHome());
    const std::string onlineStart = online["last"]["timestamp"].asString();
    app.reset();

    // Offline: the stored user goes home from the cache, the game is played, its record
    // cannot be sent and waits in "backups".
    cloud.lc->stop();
    start(root / "ana");
    ASSERT_NO_FATAL_FAILURE(enterCapitals());
    ASSERT_NO_FATAL_FAILURE(play("rrrrrr"));
    app->run([] { EXPECT_EQ(kex::static_::load("backups").length(), 1) << "the offline game waits to be sent"; });
    app.reset();

    // Online again: the next start's home screen sends it, and the queue empties.
    ASSERT_TRUE(cloud.restart());
    start(root / "ana");
    ASSERT_TRUE(until([&] { return app->sceneName() == kHome; }));
    ASSERT_TRUE(until([&] { return app->run([] { return kex::static_::load("backups").length() == 0; }); }))
        << "the queued record was not sent";
    eng::Value resent = savedRecord(*cloud.lc, key);
    ASSERT_TRUE(resent.isTable());
    EXPECT_NE(resent["last"]["timestamp"].asString(), onlineStart) << "the backend holds the offline game now";
    for (int r = 1; r <= 6; ++r) EXPECT_GT(resent["last"]["round"][r]["pScore"].asNumber(), 0) << "round " << r;
}

}  // namespace
