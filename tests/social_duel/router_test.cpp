// The room connection's router, the identity stamp of every room message, the main-channel
// actions with their replies, and the user details message, each pinned by fields written
// out by hand.
#include <gtest/gtest.h>

#include "core/FX_notices.h"
#include "tests/social_duel/duel_support.h"

using eng::Value;

namespace {

// The fixture puts two players on one hub. The signed-in player is added first, so its messages
// carry sender index 0. Anything that reads or changes the kex globals runs inside me->run, and
// the tests judge the outcome by what lands in hub.sent or by the globals read back the same way.
// The second player sends nothing itself; only its object id is used, as the sender of messages
// the tests write by hand.
class Router : public ::testing::Test {
protected:
    void SetUp() override {
        me = &hub.add(42, "Ana Souza");
        other = &hub.add(7, "Bruno Lima");
        // These values are what the stamp and details tests expect field by field, so a change
        // here has to be repeated there. The profileimage is left empty on purpose: the messages
        // then carry the object id followed by ".jpg" instead.
        me->run([] {
            kex::PLAYER().set("info", "Sales");
            kex::PLAYER().set("image", "profile.jpg");
            kex::PLAYER().set("profileimage", "");
            kex::PLAYER().set("imageUrl", "https://img.example/ana.jpg");
            kex::PLAYER().set("avatar", 3);
            kex::PLAYER().set("zovraType", 4);
            kex::PLAYER().set("country", "br");
            kex::NT().set("gameInvites", Value::array());
            kex::notices::registerHandlers();
        });
    }
    void TearDown() override {
        me->run([] { kex::notices::unregisterHandlers(); });
    }
    // Hands one message to the signed-in player's main-channel actions.
    void onMain(const Value& m) {
        // The trip through JSON text gives the handler a fresh table, as a message off the wire
        // would be. Whatever the handler writes into it does not reach the caller's value, so a
        // test that wants to see such a mark has to call callback_main directly.
        me->run([&] { kex::multiplayer().callback_main(eng::json::parseOrNil(eng::json::stringify(m))); });
    }
    Value invites() { return me->run([] { return kex::NT()["gameInvites"]; }); }
    std::vector<dueltest::Sent> sentFromMe() {
        std::vector<dueltest::Sent> out;
        // The index is the sender's place on the hub, and 0 is the signed-in player. Both
        // connections are included; the main field of an entry tells them apart.
        for (auto& s : hub.sent)
            if (s.from == 0) out.push_back(s);
        return out;
    }

    dueltest::Hub hub;
    dueltest::Phone* me = nullptr;
    dueltest::Phone* other = nullptr;
};

TEST_F(Router, EachChannelNameGoesToItsOwnHandler) {
    // The lobby rows depend on this state: lobbyRoom equals the channel of the second row, and
    // foundPlayer is empty while the status is "lobbyRoom". Without the matching name that row
    // would count as a game room message and get no answer.
    me->run([] {
        kex::game_quiz_mod().lobbyRoom = "42capitals1767225600";
        kex::game_quiz_mod().lobbyStatus = "lobbyRoom";
        kex::game_quiz_mod().foundPlayer = "";
    });
    struct Case {
        const char* channel;
        const char* action;
        const char* expect;  // what the player sends in answer
    } cases[] = {
        // The main channel's name on the room connection is a main-channel message.
        {"kex", "rollCall", "replyRollCall"},
        // The lobby channel's is the lobby handshake's.
        {"42capitals1767225600", "rollcall", "present"},
        // Anything else is the game room's: a lobby action there is nobody's.
        {"someroom700", "rollcall", nullptr},
        {"someroom700", "rollCall", nullptr},
    };
    // The action names "rollCall" and "rollcall" differ only in case and belong to different
    // handlers. Both spellings are tried on the game room's channel, so silence there shows that
    // the channel picks the handler before the action is looked at.
    for (const Case& c : cases) {
        // The list grows over the whole test, so it is emptied for each row; otherwise the second
        // row would find two messages where it expects one.
        hub.sent.clear();
        Value m = Value::table({{"action", c.action}, {"channel", c.channel}, {"player_objectId", other->objectId}});
        me->run([&] { kex::multiplayer().route(m); });
        auto out = sentFromMe();
        if (!c.expect) {
            EXPECT_TRUE(out.empty()) << c.channel << " " << c.action;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.channel << " " << c.action;
        EXPECT_EQ(out[0].message["action"].asString(), c.expect) << c.channel;
    }
}

TEST_F(Router, TheIdentityStampOverwritesWhatTheCallerSet) {
    me->run([] {
        kex::multiplayer().subscribe("room1");
        // Four of the five fields given here are ones the stamp owns, and only "action" is the
        // caller's to choose. The channel too comes from publish's first argument, so "elsewhere"
        // must not survive.
        kex::multiplayer().publish("room1", Value::table({{"action", "x"},
                                                          {"player_objectId", "forged"},
                                                          {"player_name", "Somebody"},
                                                          {"player_Id", 1},
                                                          {"channel", "elsewhere"}}));
    });
    ASSERT_EQ(hub.sent.size(), 1u);
    const Value m = hub.sent[0].message;
    // Written from the player record, by hand.
    EXPECT_EQ(m["channel"].asString(), "room1");
    EXPECT_EQ(m["player_objectId"].asString(), me->objectId);
    EXPECT_EQ(m["player_name"].asString(), "Ana Souza");
    EXPECT_EQ(m["player_Id"].asInt(), 42);
    EXPECT_EQ(m["player_info"].asString(), "Sales");
    EXPECT_EQ(m["player_image"].asString(), "profile.jpg");
    EXPECT_EQ(m["player_profileimage"].asString(), me->objectId + ".jpg");
    EXPECT_EQ(m["player_imageUrl"].asString(), "https://img.example/ana.jpg");
    EXPECT_EQ(m["player_avatar"].asInt(), 3);
    EXPECT_EQ(m["player_zovraType"].asInt(), 4);
    EXPECT_EQ(m["action"].asString(), "x");
    // The count catches a field that was added or left behind: the channel, nine player fields and
    // the caller's action make 11.
    EXPECT_EQ(m.tableOrNull()->size(), 11u) << eng::json::stringify(m);

    // The main connection stamps nothing but the channel.
    hub.sent.clear();
    // This message carries a player_name but no player_objectId, so both halves show: a given
    // field stays as it is and an absent one is not filled in.
    me->run([] { kex::MSN().publish("kex", Value::table({{"action", "invite"}, {"player_name", "as given"}})); });
    ASSERT_EQ(hub.sent.size(), 1u);
    EXPECT_EQ(hub.sent[0].message["channel"].asString(), "kex");
    EXPECT_EQ(hub.sent[0].message["player_name"].asString(), "as given");
    EXPECT_TRUE(hub.sent[0].message["player_objectId"].isNil());
}

// The two makers differ in three places. setUserDetails gives badge and level 1 and adds an id, 25
// fields in all; setUserDetailsCall gives badge and level 0 and no id, which leaves 24.
TEST_F(Router, UserDetailsCarryTheirFieldsWithBadgeAndLevelByMaker) {
    Value withId = me->run([] { return kex::FX::setUserDetails("here", true); });
    Value call = me->run([] { return kex::FX::setUserDetailsCall("rollCall", false); });
    // The id ends in whole seconds of the phone's own clock, and the cast cuts the fraction:
    // 1234.9 becomes 1234. Reading another clock here would make the expected id differ.
    const std::string now = std::to_string(static_cast<int64_t>(me->harness.runtime().wallSeconds()));
    const Value expected = Value::table({
        {"action", "here"},
        {"player_objectId", me->objectId},
        {"player_id", 42},
        {"player_name", "Ana Souza"},
        {"player_info", "Sales"},
        {"player_image", "profile.jpg"},
        {"player_profileimage", me->objectId + ".jpg"},
        {"player_imageUrl", "https://img.example/ana.jpg"},
        {"player_avatar", 3},
        {"player_zovraType", 4},
        {"player_badge", 1},
        {"player_level", 1},
        {"player_friend_objectId", 0},
        {"player_friend_id", 0},
        {"player_friend_name", ""},
        {"player_friend_highscore", 0},
        {"player_highscore", 0},
        {"country", "br"},
        {"game", ""},
        {"gameroom", ""},
        {"obs", ""},
        {"channel", "kex"},
        {"player_group", ""},
        {"source", ""},
        {"id", me->objectId + now},
    });
    // Comparing the JSON text checks names, values and types in one go: a player_id of "42"
    // instead of 42 fails, and so does one field too many.
    EXPECT_EQ(eng::json::stringify(withId), eng::json::stringify(expected));
    EXPECT_EQ(call["player_badge"].asInt(), 0);
    EXPECT_EQ(call["player_level"].asInt(), 0);
    EXPECT_TRUE(call["id"].isNil());
    EXPECT_EQ(call.tableOrNull()->size(), 24u);
    // The callback's answer is what the call returns.
    Value back = me->run([] {
        return kex::FX::setUserDetailsCall("x", false, [](Value m) { return m["action"]; });
    });
    EXPECT_EQ(back.asString(), "x");
}

TEST_F(Router, MainChannelActionsActOnlyWhenTheirConditionHolds) {
    // The rows below keep pointers into these strings through c_str(), so both must outlive the
    // table and stay unchanged while it is in use.
    const std::string mine = me->objectId, theirs = other->objectId;
    struct Case {
        const char* what;
        Value message;
        const char* reply;       // the action sent back on the main channel, or none
        const char* replyTo;     // its player_friend_objectId
        // The list is emptied before each row, so this is 0 or 1 for that row alone. Only a reply
        // from another player adds an entry, whoever the reply was addressed to.
        int onlineUsers;         // DT.onlineUsers afterwards
    } cases[] = {
        {"a roll call of another player is answered, addressed to it",
         Value::table({{"action", "rollCall"}, {"player_objectId", theirs}}), "replyRollCall", theirs.c_str(), 0},
        {"the player's own roll call coming back gets no reply",
         Value::table({{"action", "rollCall"}, {"player_objectId", mine}}), nullptr, nullptr, 0},
        {"a reply of another player is kept, even addressed to someone else",
         Value::table({{"action", "replyRollCall"}, {"player_objectId", theirs}, {"player_friend_objectId", "zzz"}}),
         nullptr, nullptr, 1},
        {"the player's own reply is not kept",
         Value::table({{"action", "replyRollCall"}, {"player_objectId", mine}}), nullptr, nullptr, 0},
        {"a presence question addressed to the player is answered",
         Value::table({{"action", "here"}, {"player_objectId", theirs}, {"player_friend_objectId", mine}}), "replyHere",
         theirs.c_str(), 0},
        {"one addressed to someone else is not",
         Value::table({{"action", "here"}, {"player_objectId", theirs}, {"player_friend_objectId", "zzz"}}), nullptr,
         nullptr, 0},
        {"an action nobody knows changes nothing",
         Value::table({{"action", "dance"}, {"player_objectId", theirs}, {"player_friend_objectId", mine}}), nullptr,
         nullptr, 0},
    };
    for (Case& c : cases) {
        hub.sent.clear();
        me->run([] { kex::DT().set("onlineUsers", Value::array()); });
        onMain(c.message);
        auto out = sentFromMe();
        // A null reply means that nothing at all may be sent. Otherwise exactly one message is
        // expected, on the main connection and addressed to the player who asked, which is why
        // replyTo is their object id and not the signed-in player's.
        if (c.reply) {
            ASSERT_EQ(out.size(), 1u) << c.what;
            EXPECT_TRUE(out[0].main) << c.what;
            EXPECT_EQ(out[0].channel, "kex") << c.what;
            EXPECT_EQ(out[0].message["action"].asString(), c.reply) << c.what;
            EXPECT_EQ(out[0].message["player_friend_objectId"].asString(), c.replyTo) << c.what;
            EXPECT_FALSE(out[0].message["id"].isNil()) << c.what;
        } else {
            EXPECT_TRUE(out.empty()) << c.what;
        }
        EXPECT_EQ(me->run([] { return kex::DT()["onlineUsers"].length(); }), c.onlineUsers) << c.what;
    }
    // "replyHere" addressed to the player is marked and answered by nothing.
    Value replyHere = Value::table({{"action", "replyHere"}, {"player_objectId", theirs}, {"player_friend_objectId", mine}});
    hub.sent.clear();
    // The message is handed over directly and not through onMain, because the status is looked for
    // in this very table; onMain would have marked its own copy.
    me->run([&] { kex::multiplayer().callback_main(replyHere); });
    EXPECT_EQ(replyHere["status"].asString(), "replyHere");
    EXPECT_TRUE(sentFromMe().empty());
}

TEST_F(Router, InvitationsAreFiledCancelledAndMarkedByTheirInviterOnly) {
    const Value invite = Value::table({{"action", "invite"},
                                       {"id", "71767225600"},
                                       {"player_objectId", other->objectId},
                                       {"player_friend_id", 42},
                                       {"gameroom", "7capitals1767225600"}});
    // Addressed to another player id: not filed.
    Value notMine = invite.deepCopy();
    notMine.set("player_friend_id", 43);
    onMain(notMine);
    EXPECT_EQ(invites().length(), 0);
    // Addressed to the player: filed once, "new", however often it comes.
    onMain(invite);
    // The second arrival has the same id, so it must neither add an entry nor change the first
    // one.
    onMain(invite);
    ASSERT_EQ(invites().length(), 1);
    // The list counts from 1, so index 1 is its first and only entry.
    EXPECT_EQ(invites()[1]["status"].asString(), "new");

    // A cancel from somebody who is not the inviter changes nothing.
    onMain(Value::table({{"action", "cancel"}, {"id", "71767225600"}, {"player_friend_id", 42}, {"player_objectId", "x"}}));
    // Both the id and the friend id matched in that cancel. Only the sender's object id differed,
    // so the inviter check alone has to refuse it.
    EXPECT_EQ(invites()[1]["status"].asString(), "new");
    // For an id that is not listed nothing changes, and "playied" still answers.
    hub.sent.clear();
    onMain(Value::table(
        {{"action", "playied"}, {"id", "999"}, {"player_friend_id", 42}, {"player_objectId", other->objectId}}));
    EXPECT_EQ(invites()[1]["status"].asString(), "new");
    auto out = sentFromMe();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message["action"].asString(), "playied");
    EXPECT_EQ(out[0].message["player_friend_objectId"].asString(), other->objectId);
    // The inviter's own cancel and playied mark the listed invitation.
    onMain(Value::table(
        {{"action", "cancel"}, {"id", "71767225600"}, {"player_friend_id", 42}, {"player_objectId", other->objectId}}));
    EXPECT_EQ(invites()[1]["status"].asString(), "cancel");
    // The id comes as a number and the friend id as text here, the reverse of how the invitation
    // was filed, and both must still match. The id is also larger than 32 bits can hold. The new
    // status replaces "cancel", so a cancelled entry can still change.
    onMain(Value::table(
        {{"action", "playied"}, {"id", 71767225600}, {"player_friend_id", "42"}, {"player_objectId", other->objectId}}));
    EXPECT_EQ(invites()[1]["status"].asString(), "playied");
}

// Each name goes through the check itself and through subscribe, which has to agree with it. The
// edges are an empty name, 100 characters against 101, and one underscore against two in a row:
// "training-lobby_1" passes and "a__b" does not. Spaces, slashes, colons, line ends and letters
// beyond ASCII are refused.
TEST_F(Router, ChannelNamesFromOutsideAreCheckedBeforeTheyAreSubscribed) {
    struct Case {
        std::string name;
        bool allowed;
    } cases[] = {
        {"42capitals1767225600", true},
        {"d266c9b7982a887e1572e7f1a236f8b9700", true},
        {"tovk.training-lobby_1", true},
        {"", false},
        {std::string(101, 'a'), false},
        {std::string(100, 'a'), true},
        {"room__JSON__END__", false},
        {"a__b", false},
        {"room__ENDSUBSCRIBE__x", false},
        {"room one", false},
        {"room/../x", false},
        {"sala:1", false},
        {"sala\n", false},
        {"s\xc3\xa1la", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kex::FX::channelNameAllowed(c.name), c.allowed) << c.name;
        const bool subscribed = me->run([&] { return kex::multiplayer().subscribe(c.name); });
        EXPECT_EQ(subscribed, c.allowed) << c.name;
        if (c.allowed) {
            EXPECT_EQ(me->run([] { return kex::multiplayer().channel; }), c.name);
        }
    }
}

TEST_F(Router, LeavingARoomClosesItAndRenewsTheMainConnection) {
    me->run([] {
        kex::FX::connectMain();
        kex::multiplayer().subscribe("lobby1");
        kex::multiplayer().subscribe("room2");
    });
    EXPECT_EQ(me->run([] { return kex::multiplayer().channel; }), "room2");
    // Subscribing to a second room does not drop the first: channel names the latest one, while
    // channels holds both.
    EXPECT_EQ(me->run([] { return kex::multiplayer().channels.length(); }), 2);
    me->run([] {
        // The name is blanked first so that finding "kex" again can only come from unsubscribe
        // renewing the main connection, not from the earlier connectMain.
        kex::MSN().channel = "";
        kex::multiplayer().unsubscribe();
    });
    EXPECT_EQ(me->run([] { return kex::multiplayer().channel; }), "");
    EXPECT_EQ(me->run([] { return kex::MSN().channel; }), "kex");
    // The room's roll call goes out on the room connection under the main channel's name.
    hub.sent.clear();
    me->run([] {
        kex::multiplayer().subscribe("lobby1");
        kex::multiplayer().rollCall("");
    });
    auto out = sentFromMe();
    ASSERT_EQ(out.size(), 1u);
    // The message travels on the room connection although its channel field says "kex". On the
    // receiving side the router goes by that field, so it is handled as a main-channel roll call,
    // as the first row of the channel test shows.
    EXPECT_FALSE(out[0].main);
    EXPECT_EQ(out[0].message["channel"].asString(), "kex");
    EXPECT_EQ(out[0].message["action"].asString(), "rollCall");
    EXPECT_EQ(out[0].message["group"].asString(), "");
    EXPECT_EQ(out[0].message["player_badge"].asInt(), 0);
}

}  // namespace
