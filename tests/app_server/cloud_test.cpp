// The three direct calls and the probe against the local cloud's own backend, over
// TLS, reached only through the settings file the cloud writes.

#include "app/server.h"
#include "localcloud/server/localcloud.h"
#include "server_support.h"

using eng::Value;

namespace {

// Each test gets its own cloud, with data and settings file inside the fixture's private folder,
// so no player carries over from one test to the next.
class CloudTest : public srvtest::AppFixture {
protected:
    std::unique_ptr<cloud::LocalCloud> lc;

    void SetUp() override {
        AppFixture::SetUp();
        cloud::LocalCloudOptions o;
        o.dataDir = docs + "/cloud";
        o.withBucketStore = false;
        lc = std::make_unique<cloud::LocalCloud>(o);
        ASSERT_TRUE(lc->start()) << lc->lastError();
        const std::string file = docs + "/settings.json";
        ASSERT_TRUE(lc->writeSettings(file));
        ASSERT_TRUE(kex::settings::load(file).ok);
        // The globals are made again over the record the settings changed.
        kex::initGlobals(kex::deviceInfo());
        kex::setupGlobals();
        kex::FX::resetPLAYER();
        kex::globals::reset();
        // The client is made last, after the reset and once the loaded settings have given the
        // record this cloud's address.
        ASSERT_NE(kex::globals::setupClient(rt), nullptr);
    }
    void TearDown() override {
        // The client goes before the server it talks to, and the base comes last because it
        // deletes the folder holding the cloud's data.
        kex::globals::reset();
        if (lc) lc->stop();
        lc.reset();
        kex::settings::reset();
        AppFixture::TearDown();
    }

    // Turns a callback call into a blocking one by running frames until the reply is no longer
    // nil. After 8 seconds without one it records a failure and returns nil, and the test goes on.
    Value call(void (kex::Server::*fn)(kex::Server::Callback)) {
        Value reply;
        (kex::SERVER().*fn)([&](const Value& r) { reply = r; });
        EXPECT_TRUE(pump([&] { return !reply.isNil(); }, 8000));
        return reply;
    }
};

TEST_F(CloudTest, SignUpLogInUpdateAndTheSessionsEnd) {
    ASSERT_EQ(kex::globals::record().appId, lc->settings()["appId"].get<std::string>());
    // p shares its table with PLAYER(), which is where createPlayer finds these fields, as it
    // takes only a callback.
    Value p = kex::PLAYER();
    p.set("username", "new.colleague@firm.example");
    p.set("email", "new.colleague@firm.example");
    p.set("password", eng::crypto::md5Hex("pass-1"));
    p.set("name", "New Colleague");
    p.set("avatar", 2);

    Value created = call(&kex::Server::createPlayer);
    ASSERT_TRUE(created["error"].isNil()) << eng::json::stringify(created);
    const int64_t id = created["result"]["insert_id"].asInt();
    EXPECT_GT(id, 0);
    // The image path was never set here: createPlayer derives it from the avatar number, 2 giving
    // 2.png.
    EXPECT_EQ(kex::PLAYER()["image"].asString(), "images/avatars/2.png");

    // The same username again must be refused with an error code, not make a second player.
    Value again = call(&kex::Server::createPlayer);
    EXPECT_EQ(again["errorCode"].asInt(), 1062);

    Value login = call(&kex::Server::login);
    ASSERT_TRUE(login["error"].isNil()) << eng::json::stringify(login);
    // Value lists count from 1, so this is the first row.
    EXPECT_EQ(login["result"][1]["id"].asInt(), id);

    kex::PLAYER().set("playerId", id);
    kex::PLAYER().set("name", "Renamed");
    Value updated = call(&kex::Server::updatePlayer);
    EXPECT_TRUE(updated["error"].isNil()) << eng::json::stringify(updated);

    // Once the stored user is reset the session is gone; the update is refused.
    kex::globals::resetSession();
    Value refused = call(&kex::Server::updatePlayer);
    EXPECT_FALSE(refused["error"].isNil());
}

TEST_F(CloudTest, TheProbeReachesTheCloudsBackend) {
    EXPECT_EQ(kex::probeTarget().port, lc->backendPort());
    // done is kept apart from online so that an offline answer also ends the wait.
    bool done = false, online = false;
    kex::FX::testCall([&](bool on) {
        done = true;
        online = on;
    });
    ASSERT_TRUE(pump([&] { return done; }, 3000));
    EXPECT_TRUE(online);
    EXPECT_EQ(kex::isNet(), 1);
}

}  // namespace
