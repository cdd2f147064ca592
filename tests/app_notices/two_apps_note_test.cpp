// Two whole apps side by side on one clock against one local cloud: Ana sends Bruno a
// note, the backend hands it to the push relay, and Bruno's app files it once, whether
// his push client was connected when it was sent or not. Also the relay and the backend
// on their own: a notice waits for its device, and the backend refuses an inactive
// player or a foreign device itself.
#include <chrono>
#include <thread>

#include "app/app.h"
#include "core/FX_notices.h"
#include "core/emake_player.h"
#include "engine/net/push.h"
#include "social/bar.h"
#include "tests/support/edition_cloud.h"
#include "tests/app_startup/startup_support.h"

namespace fs = std::filesystem;
using eng::Value;

namespace {

struct Player {
    const char* username;
    const char* passwordMd5;
    const char* deviceId;
};
constexpr Player kAna{"ana@kex.demo", "d266c9b7982a887e1572e7f1a236f8b9", "device-ana-note"};
constexpr Player kBruno{"bruno@kex.demo", "462c236ac02fadc8ae78607b6a545910", "device-bruno-note"};

class TwoAppsNote : public ::testing::Test {
protected:
    void SetUp() override {
        if (!cloud.start("two_apps_note", false)) GTEST_SKIP() << cloud.skipReason();
        root = cloud.root;
        settings = cloud.settings;
        lc = cloud.lc.get();
        phones = std::make_unique<eng::testing::Phones>(2);
    }
    void TearDown() override {
        apps.clear();
        phones.reset();
    }

    kex::App& start(size_t i, const Player& p) {
        kex::AppSetup s;
        s.documentsDir = (root / p.deviceId).string();
        s.args = {"--settings", settings.string()};
        s.deviceOverrides = Value::table({{"deviceId", p.deviceId}});
        s.services.installer = std::make_shared<sutest::ScriptedInstaller>();
        s.services.toast = [this, i](const std::string& t) { toasts[i].push_back(t); };
        s.services.alerts = std::make_shared<kextest::FakeAlerts>();
        apps.push_back(std::make_unique<kex::App>((*phones)[i].runtime(), (*phones)[i].stage(), std::move(s)));
        apps.back()->start();
        return *apps.back();
    }
    // Frames on the shared clock, paced by the wall clock for the real peers.
    bool until(const std::function<bool()>& pred, int seconds = 20) {
        return kextest::paceUntil([&] { phones->advance(eng::Runtime::kFrameMs); }, pred, seconds);
    }
    // Signs in as the login screen does: login, take the row, record the device.
    int64_t signIn(kex::App& app, const Player& p) {
        Value reply;
        app.run([&] {
            kex::PLAYER().set("username", p.username);
            kex::PLAYER().set("password", p.passwordMd5);
            kex::SERVER().login([&](const Value& r) { reply = r; });
        });
        EXPECT_TRUE(until([&] { return !reply.isNil(); }));
        int64_t id = 0;
        app.run([&] {
            kex::emake::setupPlayer(reply["result"][1]);
            kex::FX::updatePlayerDevice();
            id = kex::PLAYER()["playerId"].asInt();
        });
        EXPECT_TRUE(until([&] { return app.run([] { return kex::globals::client()->pending() == 0; }); }));
        return id;
    }
    Value invitesOf(kex::App& app) {
        return app.run([] { return kex::NT()["gameInvites"]; });
    }

    kextest::EditionCloud cloud;
    fs::path root, settings;
    cloud::LocalCloud* lc = nullptr;
    std::unique_ptr<eng::testing::Phones> phones;
    std::vector<std::unique_ptr<kex::App>> apps;
    std::map<size_t, std::vector<std::string>> toasts;
};

}  // namespace

TEST_F(TwoAppsNote, ANoteFromOneAppIsFiledOnceByTheOtherThroughThePushRelay) {
    kex::App& ana = start(0, kAna);
    kex::App& bruno = start(1, kBruno);
    ASSERT_TRUE(until([&] { return ana.sceneName() == sutest::kSplash && bruno.sceneName() == sutest::kSplash; }));
    const int64_t anaId = signIn(ana, kAna);
    const int64_t brunoId = signIn(bruno, kBruno);
    ASSERT_GT(anaId, 0);
    ASSERT_GT(brunoId, 0);
    ASSERT_TRUE(bruno.push());
    ASSERT_TRUE(until([&] { return bruno.push()->connected(); }));

    // Bruno's tags reach the push service.
    bruno.run([] {
        kex::FX::SetSubscription(true);
        kex::FX::SendTags();
    });
    ASSERT_TRUE(until([&] { return lc->push().tags(kBruno.deviceId).value("name", "") == "Bruno Lima"; }));
    EXPECT_EQ(lc->push().tags(kBruno.deviceId).value("playerId", ""), std::to_string(brunoId));

    const std::string id = std::to_string(anaId) + "1767225600";
    Value message = Value::table({{"action", "invite"},
                                  {"id", id},
                                  {"playerId", anaId},
                                  {"player_name", "Ana Souza"},
                                  {"player_friend_id", brunoId},
                                  {"gameroom", std::to_string(anaId) + "capitals1767225600"},
                                  {"status", "new"}});
    ana.run([&] { kex::FX::publishNote(kex::DT()["channel"], message); });
    ASSERT_TRUE(until([&] { return invitesOf(bruno).length() == 1; })) << "the note never reached Bruno";
    until([] { return false; }, 1);  // a second copy would have arrived by now
    Value filed = invitesOf(bruno);
    ASSERT_EQ(filed.length(), 1);
    EXPECT_EQ(filed[1]["id"].asString(), id);
    EXPECT_EQ(filed[1]["status"].asString(), "new");
    EXPECT_EQ(filed[1]["player_name"].asString(), "Ana Souza");
    EXPECT_EQ(invitesOf(ana).length(), 0);
    EXPECT_TRUE(toasts[1].empty());  // a push arrival shows no toast

    // The same invitation from the main channel is dropped by its id.
    bruno.run([&] { kex::FX::saveGameInvite(message.deepCopy()); });
    EXPECT_EQ(invitesOf(bruno).length(), 1);

    // Bruno's next scan hands it to the invitation bar.
    bruno.run([] { kex::FX::checkGameInvites(); });
    bruno.run([&] {
        EXPECT_EQ(kex::NT()["gameInvites"][1]["status"].asString(), "show");
        EXPECT_TRUE(kex::DT()["barStatus"].truthy());
        EXPECT_EQ(kex::bar::message()["id"].asString(), id);
    });
    EXPECT_EQ(toasts[1], std::vector<std::string>{"GO Play"});
}

TEST_F(TwoAppsNote, ANoteSentWhileTheAddresseeIsOffArrivesWhenItsAppStarts) {
    kex::App& ana = start(0, kAna);
    ASSERT_TRUE(until([&] { return ana.sceneName() == sutest::kSplash; }));
    const int64_t anaId = signIn(ana, kAna);
    // Bruno's account is bound to his phone, which is off.
    cloud::CallResult login = lc->backend().call(
        "xApp_login_player", {{"username", kBruno.username}, {"password", kBruno.passwordMd5}});
    const std::string token = login.body["result"][0]["sessionToken"].get<std::string>();
    const int64_t brunoId = login.body["result"][0]["id"].get<int64_t>();
    ASSERT_EQ(lc->backend().call("xApp_update_player_device", {{"deviceID", kBruno.deviceId}}, token).status, 200);

    const std::string id = std::to_string(anaId) + "1767225700";
    ana.run([&] {
        kex::FX::publishNote("kex", Value::table({{"action", "invite"},
                                                   {"id", id},
                                                   {"playerId", anaId},
                                                   {"player_friend_id", brunoId}}));
    });
    ASSERT_TRUE(until([&] { return ana.run([] { return kex::globals::client()->pending() == 0; }); }));

    kex::App& bruno = start(1, kBruno);
    ASSERT_TRUE(until([&] { return invitesOf(bruno).length() == 1; })) << "the relay did not keep the notice";
    EXPECT_EQ(invitesOf(bruno)[1]["id"].asString(), id);
}

TEST_F(TwoAppsNote, TheBackendRefusesAnInactivePlayerAndAForeignDeviceItself) {
    cloud::Backend& b = lc->backend();
    cloud::CallResult login =
        b.call("xApp_login_player", {{"username", kAna.username}, {"password", kAna.passwordMd5}});
    const std::string token = login.body["result"][0]["sessionToken"].get<std::string>();
    const int64_t id = login.body["result"][0]["id"].get<int64_t>();
    const nlohmann::json mine = {{"deviceID", kAna.deviceId}, {"deviceId", kAna.deviceId}, {"idGame", 0}};
    const nlohmann::json other = {{"deviceID", "someone-else"}, {"deviceId", "someone-else"}, {"idGame", 0}};
    ASSERT_EQ(b.call("xApp_update_player_device", mine, token).status, 200);

    // Without the one-device rule any device may call.
    EXPECT_EQ(b.call("xApp_get_teams", other, token).status, 200);
    b.setOneDeviceOnly(true);
    EXPECT_EQ(b.call("xApp_get_teams", mine, token).status, 200);
    cloud::CallResult foreign = b.call("xApp_get_teams", other, token);
    EXPECT_EQ(foreign.status, 403);
    EXPECT_TRUE(foreign.body.contains("error"));
    EXPECT_EQ(b.call("xApp_update_player_device", other, token).status, 403);  // no claiming a bound account
    b.setOneDeviceOnly(false);

    b.setPlayerActive(id, 3);
    EXPECT_EQ(b.call("xApp_get_teams", mine, token).status, 403);
    EXPECT_EQ(b.call("xApp_send_noteV2", {{"message", {{"playerId", id}, {"player_friend_id", 2}}}}, token).status, 403);
    // The check itself still answers, so the app learns its verdict.
    cloud::CallResult check = b.call("xApp_player_active", mine, token);
    ASSERT_EQ(check.status, 200);
    EXPECT_EQ(check.body["result"][0]["active"], 3);
    b.setPlayerActive(id, 1);
    EXPECT_EQ(b.call("xApp_get_teams", mine, token).status, 200);
}
