// The signed-in player's records: objectId and flag keys, taking over a backend row, the
// stored user and the stored player record, and forgetting the user.
#include "tests/app_startup/startup_support.h"

#include "app/globals.h"
#include "core/emake_player.h"
#include "engine/io/crypto.h"

using namespace sutest;

// Runs the signed-in player's record code inside a whole app started headless against the local
// cloud. Each test begins on the splash scene, feeds backend rows to setupPlayer, then reads the
// results back from the shared PLAYER and dataTree globals. Loading and forgetting are checked
// against what setupPlayer stored, so that call comes first wherever a test needs a stored user or
// player record. The last test signs in over the network and waits on the virtual clock for the
// answers.
class PlayerTest : public StartupFixture {
protected:
    void SetUp() override {
        StartupFixture::SetUp();
        // A skip raised in the base SetUp only returns from that function, so without this check
        // the app would be started with no local cloud behind it.
        if (IsSkipped()) return;
        startApp(Cloud::get().online());
        ASSERT_TRUE(reachScene(kSplash));
    }
    eng::Value row(int id, const char* lang) {
        return eng::Value::table({{"id", id},
                                  {"username", "p" + std::to_string(id) + "@kex.demo"},
                                  {"name", "P"},
                                  {"email", "p@kex.demo"},
                                  {"language", lang},
                                  {"avatar", 3},
                                  {"active", 1}});
    }
};

TEST_F(PlayerTest, ObjectIdAndFlagKeysFollowThePlayerIdAndEdition) {
    kex::PLAYER().set("playerId", 123);
    kex::emake::createPlayer();
    // The object id is the digest of the player id followed by "kex"; the flag keys put one letter
    // in front of that digest.
    const std::string expected = eng::crypto::md5Hex("123kex");
    EXPECT_EQ(kex::PLAYER()["objectId"].asString(), expected);
    EXPECT_EQ(kex::PLAYER()["fgames"].asString(), "G" + expected);
    EXPECT_EQ(kex::PLAYER()["fplayer"].asString(), "U" + expected);
    EXPECT_EQ(kex::dataTree()["G" + expected], eng::Value(false));
    EXPECT_TRUE(kex::dataTree()["P" + expected].isNil());  // fplatform is not a tree key
    EXPECT_TRUE(kex::dataTree()[expected].isTable());
    // The same id as a numeric text hashes alike.
    EXPECT_EQ(kex::emake::objectIdFor("123"), expected);
}

TEST_F(PlayerTest, SetupPlayerTakesTheRowWithItsFallbacks) {
    kex::PLAYER().set("password", "digest");
    // "xx" is not an offered language. The row is held in a variable so the change setupPlayer
    // makes to it can be read afterwards.
    eng::Value r = row(7, "xx");
    kex::emake::setupPlayer(r);
    EXPECT_EQ(kex::PLAYER()["language"].asString(), "en");  // the platform's default
    EXPECT_EQ(r["language"].asString(), "en");            // and the row follows
    EXPECT_EQ(kex::language(), "en");
    EXPECT_EQ(kex::PLAYER()["info"].asString(), "");
    EXPECT_EQ(kex::PLAYER()["refObjectID"].asString(), "");
    EXPECT_TRUE(kex::PLAYER()["image"].isNil());  // absent in the row, absent here
    EXPECT_EQ(kex::PLAYER()["password"].asString(), "digest");
    // The cache key hashes the bare id, without the suffix that goes into the object id.
    EXPECT_EQ(kex::CACHE_KEY(), eng::crypto::md5Hex("7"));
    EXPECT_EQ(kex::startStatus(), "hard");
    EXPECT_EQ(kex::PLAYER()["lastId"].asString(), kex::emake::objectIdFor(7));

    eng::Value user = kex::emake::loadUser();
    EXPECT_EQ(user["username"].asString(), "p7@kex.demo");
    EXPECT_EQ(user["password"].asString(), "digest");
    EXPECT_EQ(user["info"].asString(), "");
    // The stored user is enciphered: nothing of it reads in clear.
    EXPECT_EQ(kex::dataTree()["U"].asString().find("p7@kex.demo"), std::string::npos);

    // A language the platform offers is kept.
    kex::emake::setupPlayer(row(8, "br"));
    EXPECT_EQ(kex::PLAYER()["language"].asString(), "br");
    EXPECT_EQ(kex::LANGUAGE(), "br");
}

TEST_F(PlayerTest, ASecondPlayerKeepsTheFirstPlayersSubtree) {
    kex::emake::setupPlayer(row(7, "en"));
    const std::string first = kex::PLAYER()["objectId"].asString();
    // A marker in the first player's subtree, which would vanish if the second setup rebuilt or
    // cleared the tree.
    kex::dataTree()[first].set("games", "kept");
    kex::emake::setupPlayer(row(8, "en"));
    EXPECT_EQ(kex::dataTree()[first]["games"].asString(), "kept");
    EXPECT_TRUE(kex::dataTree()[kex::PLAYER()["objectId"].asString()].isTable());
}

TEST_F(PlayerTest, ResetUserForgetsTheUserButKeepsThePlayerFile) {
    kex::emake::setupPlayer(row(7, "en"));
    const std::string file = kex::static_::playerFilePath("player");
    ASSERT_TRUE(fs::exists(file));
    auto& rt = harness->runtime();
    kex::TMX().set("startPlayerActive", static_cast<double>(rt.performWithDelay(1000, [](auto&) {}, 0)));
    kex::TMX().set("startTimerInvites", static_cast<double>(rt.performWithDelay(4000, [](auto&) {}, 0)));
    // Counted once both timers exist. No time is advanced before the check below, so a drop of two
    // can only come from resetUser cancelling them by the handles kept in TMX.
    size_t timers = rt.timerCount();
    kex::globals::client()->setSessionToken("token-of-7");

    kex::emake::resetUser();
    EXPECT_TRUE(kex::dataTree()["U"].isNil());
    EXPECT_EQ(kex::PLAYER()["playerId"].asNumber(), 0);
    EXPECT_EQ(rt.timerCount(), timers - 2);
    EXPECT_TRUE(kex::TMX()["startPlayerActive"].isNil());
    EXPECT_EQ(kex::globals::client()->sessionToken(), "");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_THROW(kex::emake::loadUser(), kex::emake::NoStoredUser);
    kex::emake::init();
    EXPECT_EQ(kex::startStatus(), "hard");
}

TEST_F(PlayerTest, AGarbledStoredUserIsNoStoredUser) {
    // Three ways to fail before any record appears: text that is not base64, valid base64 of
    // something never enciphered, and a value that is not text.
    for (eng::Value garbled : {eng::Value("not base64 at all!"), eng::Value(eng::crypto::base64Encode("plain")),
                               eng::Value(42)}) {
        kex::dataTree().set("U", garbled);
        EXPECT_THROW(kex::emake::loadUser(), kex::emake::NoStoredUser) << garbled.asString();
    }
    // Enciphered but not a record.
    kex::dataTree().set("U", kex::FX::en("[1,2]"));
    EXPECT_THROW(kex::emake::loadUser(), kex::emake::NoStoredUser);
}

TEST_F(PlayerTest, LoadPlayerRelinksTheSwitchesToTheSharedConfig) {
    kex::emake::setupPlayer(row(7, "br"));
    // Leaves only the id in memory, so the username found after loadPlayer must have come from the
    // stored record.
    kex::PLAYER() = eng::Value::table({{"playerId", 7}});
    ASSERT_TRUE(kex::emake::loadPlayer());
    EXPECT_EQ(kex::PLAYER()["username"].asString(), "p7@kex.demo");
    // Compares table pointers, not contents: an equal copy would fail, because later changes to
    // the switches must show on both sides.
    EXPECT_TRUE(kex::PLAYER()["config"].tableOrNull() == kex::DT()["config"].tableOrNull());
    EXPECT_EQ(kex::language(), "br");
    // No record was stored for id 99, so loading reports false and leaves the current player as it
    // was.
    kex::PLAYER().set("playerId", 99);
    EXPECT_FALSE(kex::emake::loadPlayer());
    EXPECT_EQ(kex::PLAYER()["playerId"].asNumber(), 99);
}

TEST_F(PlayerTest, UpdatePlayerDeviceReachesTheBackend) {
    // Sign in for real so the device call carries a session.
    kex::PLAYER().set("username", "bruno@kex.demo");
    kex::PLAYER().set("password", "46cc9ad0b02267b07dad827a27f49c3b");
    eng::Value reply;
    kex::SERVER().login([&](const eng::Value& r) { reply = r; });
    // The callback writes to a local variable, so the test waits for the reply here; asserting
    // also keeps the lines below from reading an empty one.
    ASSERT_TRUE(runUntil([&] { return !reply.isNil(); }));
    kex::emake::setupPlayer(reply["result"][1]);
    kex::FX::updatePlayerDevice();
    // Read before any further frame runs, while the request is still in flight. Without this
    // count, the wait for zero would also pass if nothing had been sent.
    size_t before = kex::globals::client()->pending();
    EXPECT_GE(before, 1u);
    ASSERT_TRUE(runUntil([&] { return kex::globals::client()->pending() == 0; }));
    EXPECT_TRUE(alerts->shown.empty());
}
