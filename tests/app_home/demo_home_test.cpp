// The whole app against the local cloud: a demo player signs in on the login screen and
// the home screen shows the backend's menu and last games; the next start, with the cloud
// gone, shows them from the store; a result queued by an earlier offline game leaves the
// queue on the next show with the cloud back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/app.h"
#include "app/globals.h"
#include "app/strings.h"
#include "core/static.h"
#include "engine/gfx/testing/harness.h"
#include "game/game_quiz_mod.h"
#include "localcloud/server/localcloud.h"
#include "tests/support/demo_app.h"
#include "scenes/menu/menu_view.h"
#include "scenes/splash/splash_view.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogin = "scenes.splash.splash_view";
constexpr const char* kHome = "scenes.menu.menu_view";

class DemoHome : public kextest::DemoAppTest {
protected:
    const char* cloudTag() const override { return "demo_home"; }
    // A menu text of the demo edition in the player's language.
    std::string said(const char* text) {
        std::string out;
        app->run([&] { out = kex::FX::languageText(std::string_view(text), kex::language()); });
        return out;
    }
    kex::MenuView* home() { return dynamic_cast<kex::MenuView*>(h->stage().scenes().getScene(kHome)); }
    bool homeFilled() {
        kex::MenuView* m = app->sceneName() == kHome ? home() : nullptr;
        return m && m->menuShown() && m->stripItems() > 0;
    }
};

TEST_F(DemoHome, SignInShowsTheMenuAndLastGamesThenTheCacheShowsThemOfflineAndTheQueueLeaves) {
    const fs::path docs = root / "bruno";
    start(docs);
    ASSERT_TRUE(until([&] { return app->sceneName() == kLogin; }));
    ASSERT_NO_FATAL_FAILURE(signIn("bruno@kex.demo", "kexdemo2"));
    ASSERT_TRUE(until([&] { return homeFilled(); })) << "stopped at " << app->sceneName();
    h->advance(2000);  // the entrances are over
    EXPECT_TRUE(h->findText(said("en||Games||br||Jogos")));
    EXPECT_TRUE(h->findText(said("en||Teams||br||Equipes")));
    EXPECT_TRUE(h->findTextContaining("Powered By Quorvane V"));
    size_t strip = home()->stripItems();
    EXPECT_GE(strip, 2u);  // the fixed games and Bruno's earlier ones
    shot("home_level1.png");

    // Level 2 through the key that names it.
    ASSERT_TRUE(h->tapName("menuKey_Zovra"));
    h->advance(800);
    EXPECT_EQ(home()->currentLevel(), 2);
    EXPECT_TRUE(h->findText(said("en||Take the test||br||Fazer o teste")));
    shot("home_level2.png");

    // A game that could not be sent earlier waits in the queue.
    app->run([] {
        eng::Value d = kex::game_quiz_mod().appsTable;
        eng::Value record;
        for (const auto& [k, g] : *d.tableOrNull()) {
            record = eng::Value::table({{"collection", g["collection"]}, {"idGame", g["idGame"]}, {"score", 40}});
            break;
        }
        ASSERT_TRUE(record.isTable());
        kex::static_::save("backups", eng::Value::array({record}));
    });
    app.reset();

    // Offline: the stored user goes home and the lists come from the store.
    cloud.lc->stop();
    start(docs);
    ASSERT_TRUE(until([&] { return homeFilled(); })) << "stopped at " << app->sceneName();
    EXPECT_TRUE(h->findText(said("en||Games||br||Jogos")));
    EXPECT_EQ(home()->stripItems(), strip);
    app->run([] { EXPECT_EQ(kex::static_::load("backups").length(), 1); });
    shot("home_offline.png");
    app.reset();

    // Online again: the queued record is sent on the show and leaves the queue.
    ASSERT_TRUE(cloud.restart());
    start(docs);
    ASSERT_TRUE(until([&] { return homeFilled(); }));
    bool empty = false;
    ASSERT_TRUE(until([&] {
        app->run([&] { empty = kex::static_::load("backups").length() == 0; });
        if (!empty) h->advance(eng::Runtime::kFrameMs);
        return empty;
    }));
}

}  // namespace
