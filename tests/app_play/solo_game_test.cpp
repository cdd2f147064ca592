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
#include "tests/support/edition_cloud.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogin = "scenes.splash.splash_view";
constexpr const char* kHome = "scenes.menu.menu_view";
constexpr const char* kAnaDigest = "d266c9b7982a887e1572e7f1a236f8b9";

class SoloGame : public ::testing::Test {
protected:
    void SetUp() override {
        if (!cloud.start("solo_game")) GTEST_SKIP() << cloud.skipReason();
        h = std::make_unique<eng::testing::Harness>();
        kex::AppSetup s;
        s.documentsDir = (cloud.root / "ana").string();
        s.args = {"--settings", cloud.settings.string()};
        s.services.toast = [this](const std::string& t) { toasts.push_back(t); };
        app = std::make_unique<kex::App>(h->runtime(), h->stage(), std::move(s));
        app->start();
    }
    void TearDown() override {
        app.reset();
        h.reset();
    }
    bool until(const std::function<bool()>& done, double seconds = 30) {
        return kextest::paceUntil([&] { h->advance(eng::Runtime::kFrameMs); }, done, seconds);
    }
    bool reach(const std::string& scene) {
        if (until([&] { return app->sceneName() == scene; })) return true;
        ADD_FAILURE() << "stopped at '" << app->sceneName() << "' on the way to '" << scene << "'";
        return false;
    }
    void shot(const std::string& name) {
        const fs::path p = fs::path(KEX_BINARY_DIR) / "screenshots" / name;
        fs::create_directories(p.parent_path());
        EXPECT_TRUE(h->screenshot(p.string()));
    }
    kex::GameQuizMod& quiz() { return app->run([]() -> kex::GameQuizMod& { return kex::game_quiz_mod(); }); }

    kextest::EditionCloud cloud;
    std::unique_ptr<eng::testing::Harness> h;
    std::unique_ptr<kex::App> app;
    std::vector<std::string> toasts;
};

TEST_F(SoloGame, SignInPickAGameFromTheStripPlaySixRoundsAndTheRecordReachesTheBackend) {
    // Sign in as a person does: type into the fields and tap the button.
    ASSERT_TRUE(reach(kLogin));
    auto* login = dynamic_cast<kex::SplashView*>(h->stage().scenes().getScene(kLogin));
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(h->tap(login->emailField()->view));
    login->emailField()->typeText("ana@kex.demo");
    ASSERT_TRUE(h->tap(login->passwordField()->view));
    login->passwordField()->typeText("kexdemo1");
    ASSERT_TRUE(h->tap(login->loginButton()->view));

    // The home screen fills its strip from the backend; pick the capitals quiz on it.
    auto home = [&] { return dynamic_cast<kex::MenuView*>(h->stage().scenes().getScene(kHome)); };
    ASSERT_TRUE(until([&] { return app->sceneName() == kHome && home() && home()->stripItems() > 0; }))
        << "stopped at " << app->sceneName();
    h->advance(1500);
    std::string key;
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
    shot("solo_game_home.png");

    // Play: six rounds, each answered right by a tap on its card.
    auto* splash = dynamic_cast<kex::NewSplashScene*>(h->stage().scenes().getScene("newsplash"));
    ASSERT_NE(splash, nullptr);
    ASSERT_TRUE(splash->button("play"));
    ASSERT_TRUE(h->tap(splash->button("play")->view));
    ASSERT_TRUE(reach("newgame"));
    for (int round = 1; round <= 6; ++round) {
        ASSERT_TRUE(until([&] { return quiz().countdownTimer && !quiz().cardTouch.empty(); }, 40))
            << "round " << round << " never waited for an answer; state " << quiz().state;
        if (round == 1) shot("solo_game_round.png");
        const int slot = app->run([] { return kex::game_quiz_mod().rightSlot(); });
        ASSERT_TRUE(h->tap(quiz().backs[slot])) << "round " << round;
    }
    ASSERT_TRUE(reach("sceneresults"));
    h->advance(1500);
    shot("solo_game_results.png");

    // The finished record is the backend's now, six rounds of it.
    const std::string idGame = key;
    const cloud::CallResult login1 = cloud.lc->backend().call(
        "xApp_login_player", {{"username", "ana@kex.demo"}, {"password", kAnaDigest}});
    ASSERT_EQ(login1.status, 200);
    const std::string token = login1.body["result"][0].value("sessionToken", "");
    ASSERT_FALSE(token.empty());
    const cloud::CallResult saved =
        cloud.lc->backend().call("xApp_get_game_data", {{"idGame", std::stoll(idGame)}}, token);
    ASSERT_EQ(saved.status, 200);
    ASSERT_EQ(saved.body["result"].size(), 1u) << saved.body.dump();
    const eng::Value record = eng::json::parseOrNil(saved.body["result"][0].value("json", ""));
    ASSERT_TRUE(record.isTable());
    EXPECT_EQ(record["last"]["round"].length(), 6);
    EXPECT_GT(record["highscore"].asNumber(), 0);
    app->run([] { EXPECT_EQ(kex::static_::load("backups").length(), 0) << "nothing waits to be sent"; });

    // And back: results, game home, home.
    ASSERT_TRUE(h->tapName("goBack"));
    ASSERT_TRUE(reach("newsplash"));
    h->advance(800);
    ASSERT_TRUE(splash = dynamic_cast<kex::NewSplashScene*>(h->stage().scenes().getScene("newsplash")));
    ASSERT_TRUE(splash->button("home"));
    ASSERT_TRUE(h->tap(splash->button("home")->view));
    ASSERT_TRUE(reach(kHome));
}

}  // namespace
