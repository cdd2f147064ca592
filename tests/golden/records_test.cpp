// Golden: the fresh results record and the friend lobby, as stored and as sent.
#include <gtest/gtest.h>

#include "core/lobby_dt.h"
#include "tests/game/game_support.h"
#include "tests/golden/golden_support.h"

using eng::Value;
using golden::fixture;
using golden::toJson;

namespace {

class GoldenResults : public kextest::GameTest {
protected:
    std::string firstSaved;
    void SetUp() override {
        GameTest::SetUp();
        const golden::json given = fixture("results_fresh.json")["given"];
        kex::PLAYER() = eng::json::parseOrNil(given["player"].dump());
        kex::DEVICE() = Value::table({{"deviceId", given["deviceId"].get<std::string>()}});
        kex::language() = given["language"].get<std::string>();
        m.GD = eng::json::parseOrNil(given["descriptor"].dump());
        auto save = kex::services().saveRecord;
        kex::services().saveRecord = [this, save](const std::string& name, const Value& v) {
            if (firstSaved.empty() && name == "quiz7") firstSaved = eng::json::stringify(v);
            save(name, v);
        };
    }
};

// A first game creates the record with exactly these fields and values, stores it at once,
// then fills the last game's player and (solo) friend.
TEST_F(GoldenResults, AFreshRecordHoldsExactlyTheFieldsOfItsCreation) {
    const golden::json f = fixture("results_fresh.json");
    openGame();  // entered with no parameters: source "none"
    ASSERT_FALSE(firstSaved.empty()) << "stored under collection + game id at creation";
    const golden::json stored = golden::json::parse(firstSaved);
    EXPECT_EQ(golden::differences(f["created"], stored, {"game.list"}), "") << "the record as created and stored";
    EXPECT_TRUE(!stored["game"].contains("list") || stored["game"]["list"].is_array() || stored["game"]["list"].is_object());

    const golden::json now = toJson(m.results);
    EXPECT_EQ(golden::differences(f["lastPlayer"], now["last"]["player"]), "") << "last.player as filled";
    EXPECT_EQ(golden::differences(f["lastFriend"], now["last"]["friend"]), "") << "last.friend from the reset lobby";
    EXPECT_EQ(golden::differences(f["created"], now, {"game.list", "last.player", "last.friend"}), "")
        << "the rest of the record in memory";
}

// The reset lobby, and which fields a partner's want-play card copies into it.
TEST(GoldenFriendLobby, ResetValuesAndTheFieldsACardCopies) {
    const golden::json f = fixture("friend_lobby.json");
    kex::LobbyDt lobby;
    lobby.resetFriendLobby();
    EXPECT_EQ(golden::differences(f["reset"], toJson(lobby.friendLobby)), "") << "the reset record";

    // A card holding every field of the table, each with a value of its own.
    Value card = Value::table();
    for (auto it = f["reset"].begin(); it != f["reset"].end(); ++it) card.set(it.key(), "card-" + it.key());
    lobby.setFriendLobby(card);
    const golden::json after = toJson(lobby.friendLobby);
    for (const auto& k : f["copied"]) {
        const std::string key = k.get<std::string>();
        EXPECT_EQ(after.value(key, golden::json()), "card-" + key) << key << " is copied";
    }
    for (const auto& k : f["notCopied"]) {
        const std::string key = k.get<std::string>();
        EXPECT_EQ(after.value(key, golden::json()), f["reset"][key]) << key << " stays as it was";
    }
    for (const auto& k : f["emptied"]) EXPECT_EQ(after.value(k.get<std::string>(), golden::json()), "") << k;
    EXPECT_EQ(f["copied"].size() + f["notCopied"].size() + f["emptied"].size(), f["reset"].size())
        << "the fixture names every field once";

    // A card that lacks every field: copied ones go absent, except those with a fallback.
    lobby.resetFriendLobby();
    lobby.setFriendLobby(Value::table({{"unrelated", 1}}));
    const golden::json bare = toJson(lobby.friendLobby);
    for (const auto& k : f["copied"]) {
        const std::string key = k.get<std::string>();
        if (f["whenMissing"].contains(key)) EXPECT_EQ(bare.value(key, golden::json()), f["whenMissing"][key]) << key;
        else EXPECT_FALSE(bare.contains(key)) << key << " goes absent when the card lacks it";
    }
}

}  // namespace
