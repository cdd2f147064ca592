/*
 * Checks the one shared partner record, friendLobby, that lobby_dt() hands out. The tests reset it
 * to defaults, then merge a partner's card into it and read back each group of fields. The record
 * outlives a single test, so the fixture puts a new LobbyDt in place before each one. A test that
 * needs defaults must call resetFriendLobby itself, because a new LobbyDt starts with an empty
 * table.
 */
#include <gtest/gtest.h>

#include "core/lobby_dt.h"

using eng::Value;
using kex::lobby_dt;

namespace {

class LobbyDtTest : public ::testing::Test {
protected:
    void SetUp() override { lobby_dt() = kex::LobbyDt{}; }
};

TEST_F(LobbyDtTest, ResetGivesTheDefaultsOfAnUnknownPartner) {
    EXPECT_TRUE(lobby_dt().friendLobby.isTable());
    EXPECT_EQ(lobby_dt().friendLobby.tableOrNull()->size(), 0u) << "empty until the first reset";
    lobby_dt().resetFriendLobby();
    const Value& fl = lobby_dt().friendLobby;
    EXPECT_EQ(fl["player_zovraType"].asNumber(), 10);
    for (const char* k : {"player_avatar", "player_badge", "player_level"}) EXPECT_EQ(fl[k].asNumber(), 1) << k;
    for (const char* k : {"playerId", "player_friend_id", "player_highscore"}) EXPECT_EQ(fl[k], Value(0)) << k;
    for (const char* k : {"action", "id", "game", "player_name", "channel", "localeLanguage", "deviceID"})
        EXPECT_EQ(fl[k], Value("")) << k;
    // The checks above name 14 fields (1 + 3 + 3 + 7); the size also catches a default added or
    // dropped among the others.
    EXPECT_EQ(fl.tableOrNull()->size(), 28u);
}

TEST_F(LobbyDtTest, ResetReplacesTheRecordSoReadersMustGoThroughTheModule) {
    lobby_dt().resetFriendLobby();
    // Copying a Value shares its table, so this handle still points at the record that the next
    // reset replaces.
    Value kept = lobby_dt().friendLobby;
    kept.set("player_name", "Old partner");
    lobby_dt().resetFriendLobby();
    EXPECT_FALSE(lobby_dt().friendLobby == kept);
    EXPECT_EQ(lobby_dt().friendLobby["player_name"], Value(""));
}

TEST_F(LobbyDtTest, SetFriendLobbyCopiesTheCardByTheFieldRules) {
    lobby_dt().resetFriendLobby();
    lobby_dt().friendLobby.set("action", "mine");
    lobby_dt().friendLobby.set("channel", "lobby-1");
    lobby_dt().friendLobby.set("localeLanguage", "pt");
    lobby_dt().friendLobby.set("unlisted", "stays");

    Value card = Value::table({
        {"action", "want_play"}, {"channel", "other"}, {"localeLanguage", "en"}, {"id", "abc"},
        {"player_objectId", "o9"}, {"player_avatar", 4}, {"player_zovraType", "7"}, {"player_level", 3},
        {"country", "BR"},
    });
    lobby_dt().setFriendLobby(card);
    const Value& fl = lobby_dt().friendLobby;

    EXPECT_EQ(fl["game"], Value("")) << "a card without game gives \"\"";
    EXPECT_EQ(fl["playerId"], Value(0)) << "a card without playerId gives 0";
    EXPECT_EQ(fl["id"], Value("")) << "id is emptied whatever the card holds";
    EXPECT_EQ(fl["action"], Value("mine"));
    EXPECT_EQ(fl["channel"], Value("lobby-1"));
    EXPECT_EQ(fl["localeLanguage"], Value("pt"));
    EXPECT_EQ(fl["unlisted"], Value("stays"));
    EXPECT_EQ(fl["player_objectId"], Value("o9"));
    EXPECT_EQ(fl["player_zovraType"], Value("7")) << "copied unchanged, text stays text";
    EXPECT_EQ(fl["country"], Value("BR"));
    // A copied field the card lacks becomes absent, not "".
    EXPECT_TRUE(fl["player_name"].isNil());
    // The reset had put 1 here, so nil shows that the merge overwrites with absence and does not
    // keep the old value.
    EXPECT_TRUE(fl["player_badge"].isNil());

    // The counterpart of the two defaults above: game and playerId are taken when the card has
    // them, and the id stays text.
    lobby_dt().setFriendLobby(Value::table({{"game", "quiz7"}, {"playerId", "12"}}));
    EXPECT_EQ(fl["game"], Value("quiz7"));
    EXPECT_EQ(fl["playerId"], Value("12"));
}

TEST_F(LobbyDtTest, ACardThatIsNotARecordLeavesThePartnerAsItWas) {
    lobby_dt().resetFriendLobby();
    lobby_dt().friendLobby.set("player_name", "Bia");
    // Nil, text and a number cover the card shapes that have no fields to read; none may clear the
    // name set before.
    for (const Value& bad : {Value(), Value("text"), Value(3)}) {
        lobby_dt().setFriendLobby(bad);
        EXPECT_EQ(lobby_dt().friendLobby["player_name"], Value("Bia"));
    }
}

}  // namespace
