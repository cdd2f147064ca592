// The start-up chain, the whole app headless on the virtual clock against the local
// cloud's backend: first starts online and offline, starts from the cached record, and
// what the stored user's login does with each kind of reply.
#include "tests/app_startup/startup_support.h"

#include <ostream>

#include "app/globals.h"
#include "app/server.h"
#include "core/emake_player.h"
#include "engine/gfx/scene.h"
#include "engine/io/crypto.h"
#include "game/game_quiz_mod.h"

using namespace sutest;

namespace {

const char* kAnaDigest = "d266c9b7982a887e1572e7f1a236f8b9";  // md5("kexdemo1")

// What the login screen does after a good login: the backend's row becomes the player.
void signInAna() {
    kex::PLAYER().set("username", "ana@kex.demo");
    kex::PLAYER().set("password", kAnaDigest);
}

}  // namespace

class ChainTest : public StartupFixture {
protected:
    // A documents folder as a finished earlier run leaves it: the platform record cached,
    // the installed-package map stored, Ana signed in (stored user and player record).
    void prepareCachedFolder(bool withUser = true) {
        startApp(Cloud::get().online());
        ASSERT_TRUE(reachScene(kSplash));
        if (withUser) {
            signInAna();
            eng::Value reply;
            kex::SERVER().login([&](const eng::Value& r) { reply = r; });
            ASSERT_TRUE(runUntil([&] { return !reply.isNil(); }));
            ASSERT_TRUE(reply["result"][1].isTable()) << eng::json::stringify(reply);
            kex::emake::setupPlayer(reply["result"][1]);
            playerFile = kex::static_::playerFileName("player");
        }
        stopApp();
    }
    // The stored player record's file name, named after the player signed in.
    std::string playerFile;
};

TEST_F(ChainTest, FirstStartOfflineShowsOnlyTheRetryAlertUntilTheBackendAnswers) {
    startApp(Cloud::get().offline());
    ASSERT_TRUE(runUntil([&] { return alerts->standing() == 1; }));
    // The first fetch fails unseen; the second stands behind the one alert.
    EXPECT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].buttons.size(), 1u);
    EXPECT_FALSE(kex::setupScreenVisible());
    EXPECT_EQ(kex::mainmodule::setupRuns(), 0);
    EXPECT_EQ(app->sceneName(), "");

    // Each OK sends again; while the backend is away the alert comes back.
    for (size_t i = 1; i <= 2; ++i) {
        ASSERT_TRUE(alerts->press(0));
        ASSERT_TRUE(runUntil([&] { return alerts->standing() == 1; }));
        EXPECT_EQ(alerts->shown.size(), i + 1);
        EXPECT_EQ(kex::mainmodule::setupRuns(), 0);
    }

    // The backend comes back: the next OK succeeds and runs "setup" once.
    auto cfg = kex::globals::client()->config();
    cfg.endpoint = Cloud::get().settings()["appId"].get<std::string>();
    kex::globals::client()->setup(cfg);
    ASSERT_TRUE(alerts->press(0));
    ASSERT_TRUE(reachScene(kSplash));
    EXPECT_EQ(kex::mainmodule::setupRuns(), 1);
    EXPECT_EQ(installer->replies, 1);
    EXPECT_EQ(alerts->standing(), 0u);
    EXPECT_EQ(installer->installModes, std::vector<int>{2});
}

TEST_F(ChainTest, BothFetchRepliesSucceedAndSetupRunsOnce) {
    startApp(Cloud::get().online());
    ASSERT_TRUE(reachScene(kSplash));
    ASSERT_TRUE(runUntil([&] { return installer->replies == 2; }));
    harness->advance(500);
    EXPECT_EQ(installer->fetches, 2);
    EXPECT_EQ(kex::mainmodule::setupRuns(), 1);
    EXPECT_EQ(installer->inits, 1);
    EXPECT_FALSE(kex::EVENT()->hasHandler("setup"));
    EXPECT_TRUE(alerts->shown.empty());
    // The shipped zips were offered once under "Setup", and the marker was stored.
    EXPECT_FALSE(installer->unzipped.empty());
    EXPECT_EQ(installer->unzipTitle, "Setup");
    EXPECT_TRUE(kex::static_::loadP("unzip").isTable());
    // No map yet: install mode 2, and the setup screen went away only at the end.
    EXPECT_EQ(installer->installModes, std::vector<int>{2});
    EXPECT_FALSE(kex::setupScreenVisible());
    EXPECT_TRUE(kex::dataTree()["PLX" + kex::APP_PLATFORM()["versionCode"].asString()].truthy());
    EXPECT_EQ(kex::startStatus(), "hard");
}

TEST_F(ChainTest, TheConnectionNoticeOpensOverTheCurrentScreen) {
    startApp(Cloud::get().online());
    ASSERT_TRUE(reachScene(kSplash));
    kex::FX::popInternet("pop_key");
    EXPECT_TRUE(runUntil([&] { return harness->stage().scenes().overlayName() == "pop_internet"; }, 2000));
}

TEST_F(ChainTest, CachedRecordOfflineRunsTheChainAtOnceAndOpensHomeSoft) {
    prepareCachedFolder();
    startApp(Cloud::get().offline());
    // The chain started inside loading: set-up ran before any frame.
    EXPECT_EQ(kex::mainmodule::setupRuns(), 1);
    EXPECT_TRUE(kex::msnX() != nullptr);
    EXPECT_EQ(kex::PLATFORM()["appName"].asString(), "kex");
    ASSERT_TRUE(reachScene(kMenu));
    EXPECT_EQ(installer->installModes, std::vector<int>{0});
    EXPECT_EQ(kex::startStatus(), "soft");
    EXPECT_TRUE(alerts->shown.empty());  // both fetches fail unseen
    EXPECT_EQ(kex::PLAYER()["username"].asString(), "ana@kex.demo");
    EXPECT_FALSE(kex::dataTree()["U"].isNil());
    // The packages shipped with the app are not unzipped a second time.
    EXPECT_TRUE(installer->unzipped.empty());
}

TEST_F(ChainTest, CachedRecordOnlineKeepsTheSetupScreenUntilTheInstallEnds) {
    prepareCachedFolder();
    startApp(Cloud::get().online());
    installer->autoFinish = false;
    EXPECT_EQ(kex::mainmodule::setupRuns(), 1);
    eng::Value cachedRecord = kex::PLATFORM();
    ASSERT_TRUE(runUntil([&] { return installer->waiting; }));
    EXPECT_EQ(installer->installModes, std::vector<int>{2});
    // Fresh replies meanwhile replace the record in force; set-up does not run again.
    ASSERT_TRUE(runUntil([&] { return installer->replies == 2; }));
    harness->advance(1000);
    EXPECT_TRUE(kex::setupScreenVisible());
    EXPECT_EQ(app->sceneName(), "");
    EXPECT_EQ(kex::mainmodule::setupRuns(), 1);
    EXPECT_FALSE(kex::PLATFORM().tableOrNull() == cachedRecord.tableOrNull());
    // The installer's progress reaches the screen by either way of writing it.
    kex::setSetupTitle("Loading");
    kex::setSetupTxt("[ 3/7 ] 45%");
    EXPECT_TRUE(harness->findText("[ 3/7 ] 45%"));
    kex::TX().set("setupTitle", "Install");
    harness->advance(50);
    EXPECT_TRUE(harness->findText("Install"));
    EXPECT_TRUE(harness->findByName("setupImage"));
    installer->finish();
    EXPECT_FALSE(kex::setupScreenVisible());
    ASSERT_TRUE(reachScene(kMenu));
    EXPECT_EQ(kex::startStatus(), "hard");
    EXPECT_EQ(kex::PLAYER()["name"].asString(), "Ana Souza");
    // Main's drop list went off EVENT at "gotoMenu".
    EXPECT_FALSE(kex::EVENT()->hasHandler("install_did"));
}

TEST_F(ChainTest, StoredUserWithoutPlayerRecordIsNoStoredUser) {
    prepareCachedFolder();
    // The player record's file is gone; the stored user remains.
    ASSERT_FALSE(playerFile.empty());
    ASSERT_TRUE(fs::remove(docs / playerFile));
    startApp(Cloud::get().online());
    ASSERT_TRUE(reachScene(kSplash));
    EXPECT_EQ(kex::PLAYER()["playerId"].asNumber(), 0);
}

TEST_F(ChainTest, AndroidNeverUnzipsTheShippedPackages) {
    harness = std::make_unique<eng::testing::Harness>();
    installer = std::make_shared<ScriptedInstaller>();
    kex::AppSetup setup;
    setup.documentsDir = docs.string();
    setup.args = {"--settings", Cloud::get().online()};
    setup.deviceOverrides = eng::Value::table({{"platformName", "Android"}});
    setup.services.installer = installer;
    app = std::make_unique<kex::App>(harness->runtime(), harness->stage(), std::move(setup));
    app->start();
    ASSERT_TRUE(reachScene(kSplash));
    EXPECT_TRUE(installer->unzipped.empty());
    EXPECT_TRUE(kex::static_::loadP("unzip").isNil());
}

// The stored user's login, each kind of reply, from a folder with Ana stored.
struct LoginCase {
    const char* what;
    std::function<eng::Value()> reply;
    const char* scene;
    bool userKept;
    bool toast;
    const char* startStatus;
};
// Name the case by its description in test listings.
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.what; }


class LoginOutcomeTest : public ChainTest, public ::testing::WithParamInterface<LoginCase> {};

eng::Value anaRow(std::function<void(eng::Value&)> edit) {
    eng::Value row = eng::Value::table({{"id", 1},
                                        {"username", "ana@kex.demo"},
                                        {"password", kAnaDigest},
                                        {"name", "Ana Souza"},
                                        {"email", "ana@kex.demo"},
                                        {"language", "en"},
                                        {"active", 1}});
    edit(row);
    return eng::Value::table({{"result", eng::Value::array({row})}});
}

TEST_P(LoginOutcomeTest, EndsWhereTheReplySays) {
    const LoginCase& c = GetParam();
    prepareCachedFolder();
    eng::Value reply = c.reply();
    startApp(Cloud::get().online(), [reply](kex::Services& s) {
        s.login = [reply](std::function<void(const eng::Value&)> done) {
            eng::Runtime::current().post([done, reply] { done(reply); });
        };
    });
    ASSERT_TRUE(reachScene(c.scene)) << c.what;
    EXPECT_EQ(!kex::dataTree()["U"].isNil(), c.userKept) << c.what;
    EXPECT_EQ(!toasts.empty(), c.toast) << c.what;
    if (c.toast) {
        EXPECT_EQ(toasts[0], "Player Inactive");
    }
    EXPECT_EQ(kex::startStatus(), c.startStatus) << c.what;
    if (!c.userKept) {
        EXPECT_EQ(kex::PLAYER()["playerId"].asNumber(), 0) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LoginOutcomeTest,
    ::testing::Values(
        LoginCase{"inactive", [] { return anaRow([](eng::Value& r) { r.set("active", "0"); }); }, kSplash, false, true,
                  "hard"},
        LoginCase{"password changed elsewhere",
                  [] { return anaRow([](eng::Value& r) { r.set("password", "0123456789abcdef0123456789abcdef"); }); },
                  kSplash, false, false, "hard"},
        LoginCase{"empty result", [] { return eng::Value::table({{"result", eng::Value::array()}}); }, kSplash,
                  false, false, "hard"},
        LoginCase{"success without a result row", [] { return eng::Value::table({{"done", true}}); }, kSplash,
                  false, false, "hard"},
        LoginCase{"another user name",
                  [] { return anaRow([](eng::Value& r) { r.set("username", "bruno@kex.demo"); }); }, kSplash, false,
                  false, "hard"},
        LoginCase{"confirmed", [] { return anaRow([](eng::Value&) {}); }, kMenu, true, false, "hard"},
        LoginCase{"network error",
                  [] { return eng::Value::table({{"error", "Timed out"}, {"errorCode", -1}}); }, kMenu, true, false,
                  "soft"}),
    [](const ::testing::TestParamInfo<LoginCase>& i) {
        std::string n = i.param.what;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(ChainTest, SetupNeverWritesSecretsToTheDiagnostics) {
    std::string captured;
    deviceOverrides = eng::Value::table({{"environment", "simulator"}});
    eng::log::setSink([&](std::string_view l) { captured += std::string(l) + "\n"; });
    startApp(Cloud::get().online());
    bool reached = reachScene(kSplash);
    eng::log::setSink(nullptr);
    eng::log::setEnabled(false);
    ASSERT_TRUE(reached);
    EXPECT_NE(captured.find("<redacted>"), std::string::npos);
    for (const char* secret : {"S3RVER", "kex-demo-store-phrase-7f3a9c21"})
        EXPECT_EQ(captured.find(secret), std::string::npos) << secret;
}

TEST_F(ChainTest, SystemEventsAreMappedAndSuspendReachesThePlayScreen) {
    startApp(Cloud::get().online());
    ASSERT_TRUE(reachScene(kSplash));
    kex::game_quiz_mod().applicationSuspend = false;
    harness->runtime().dispatchSystemEvent("applicationResume");
    EXPECT_EQ(kex::DT()["onSystemEvent"].asString(), "applicationResume");
    harness->runtime().dispatchSystemEvent("somethingElse");
    EXPECT_EQ(kex::DT()["onSystemEvent"].asString(), "");
    EXPECT_FALSE(kex::game_quiz_mod().applicationSuspend);
    harness->runtime().dispatchSystemEvent("applicationSuspend");
    EXPECT_EQ(kex::DT()["onSystemEvent"].asString(), "applicationSuspend");
    EXPECT_TRUE(kex::game_quiz_mod().applicationSuspend);
}
