// A demo player signs in on the real login screen: a fresh documents folder, the demo
// edition installed from the local cloud's bucket store, the e-mail and password typed
// into the fields, the login button tapped, the home screen reached, and the stored user
// and player record left as the next start reads them. A wrong password stays on the
// login screen with the edition's notice.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "app/app.h"
#include "app/globals.h"
#include "core/emake_player.h"
#include "core/static.h"
#include "engine/core/json.h"
#include "engine/gfx/testing/harness.h"
#include "localcloud/server/localcloud.h"
#include "tests/support/demo_app.h"
#include "scenes/splash/splash_view.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogin = "scenes.splash.splash_view";
constexpr const char* kHome = "scenes.menu.menu_view";

class DemoLogin : public kextest::DemoAppTest {
protected:
    const char* cloudTag() const override { return "demo_login"; }
    kex::SplashView* screen() { return loginScreen(); }
};

TEST_F(DemoLogin, AnaSignsInFromAFreshInstallAndIsStoredForTheNextStart) {
    const fs::path docs = root / "ana";
    start(docs);
    ASSERT_TRUE(reach(kLogin));
    h->advance(2500);  // the logos have faded in
    shot("login.png");
    EXPECT_TRUE(h->findText("Entrar"));

    ASSERT_NO_FATAL_FAILURE(signIn("Ana@Kex.Demo", "KexDemo1"));
    ASSERT_TRUE(reach(kHome));

    app->run([] {
        // The stored user: exactly these fields (the next start logs in with them).
        eng::Value u = kex::emake::loadUser();
        std::set<std::string> keys;
        for (const auto& [k, v] : *u.tableOrNull()) keys.insert(k.str());
        EXPECT_EQ(keys, (std::set<std::string>{"username", "name", "email", "password", "language", "objectId",
                                               "playerId", "info"}));
        EXPECT_EQ(u["username"].asString(), "ana@kex.demo");
        EXPECT_EQ(u["password"].asString(), "d266c9b7982a887e1572e7f1a236f8b9");
        EXPECT_EQ(u["objectId"].asString(), kex::FX::p(u["playerId"].asString() + "kex"));
        // The player record in the per-player store, named after the player.
        eng::Value p = kex::static_::load("player");
        ASSERT_TRUE(p.isTable());
        EXPECT_EQ(p["username"].asString(), "ana@kex.demo");
        EXPECT_EQ(p["password"].asString(), "d266c9b7982a887e1572e7f1a236f8b9");
        EXPECT_TRUE(eng::looseEquals(p["playerId"], u["playerId"]));
        EXPECT_EQ(kex::PLAYER()["loginType"].asString(), "email");
        ASSERT_TRUE(p["config"].isTable());
        EXPECT_EQ(p["config"]["language"].asString(), kex::language());
        EXPECT_EQ(p["objectId"].asString(), u["objectId"].asString());
    });
    app.reset();

    // The next start over the folder goes straight home with the stored user.
    start(docs);
    ASSERT_TRUE(reach(kHome));
}

TEST_F(DemoLogin, AWrongPasswordStaysOnTheLoginScreenWithTheNotice) {
    start(root / "wrong");
    ASSERT_TRUE(reach(kLogin));
    ASSERT_NO_FATAL_FAILURE(signIn("ana@kex.demo", "not-her-password"));
    kextest::paceUntil([&] { h->advance(eng::Runtime::kFrameMs); }, [&] { return !toasts.empty(); }, 10);
    ASSERT_EQ(toasts.size(), 1u);
    // The local backend confirms logins itself and gives a wrong password no row.
    EXPECT_EQ(toasts[0], "Please check the e-mail address");
    EXPECT_EQ(app->sceneName(), kLogin);
    app->run([] { EXPECT_TRUE(kex::dataTree()["U"].isNil()); });
    EXPECT_TRUE(screen()->loginButton()->isEnabled());
}

}  // namespace
