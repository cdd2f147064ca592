// Push notices and main-channel invitations filed in NT, and the invitation scan.
#include "engine/core/json.h"
#include "notices_support.h"

using eng::Value;
using ntest::NoticesFixture;

namespace {

Value parse(const std::string& json) { return eng::json::parseOrNil(json); }

// Looks the list up on each call, because tests replace NT or the list inside it and a value kept
// earlier could go stale. The result shares its table with NT: the cancel test below pushes
// through invites() and the code under test sees the entries.
Value invites() { return kex::NT()["gameInvites"]; }
Value battles() { return kex::NT()["gameBattles"]; }

std::vector<std::string> statuses() {
    std::vector<std::string> out;
    // Lists count from 1, so the loop includes length() itself and runs zero times on an empty
    // list.
    for (int64_t i = 1; i <= invites().length(); ++i) out.push_back(invites()[i]["status"].asString());
    return out;
}

}  // namespace

class PushHandler : public NoticesFixture {};

TEST_F(PushHandler, TheFirstPresentKeyOfTheListDecidesWithItsDefaults) {
    struct Case {
        const char* payload;
        // Expected list lengths once the push is handled; NT is dropped before each row, so
        // nothing carries over.
        int invites, battles;
        const char* alertTitle;  // nullptr: no alert
        const char* alertMessage;
    };
    // Rank follows the handler's order, not the order in the text: the first row writes battle
    // before invitation, yet only the invitation is filed. Flashcard beside smartnote gives no
    // alert, so flashcard decides there, while smartcard beside smartnote still lets the alert
    // through. A smartnote that is empty or no record falls back to both default texts, whereas an
    // invitation that is no record is not filed at all.
    const Case cases[] = {
        {R"({"battle":{"idBattle":1},"invitation":{"id":"a1"}})", 1, 0, nullptr, nullptr},
        {R"({"smartnote":{"title":"T"},"battle":{"idBattle":1}})", 0, 1, nullptr, nullptr},
        {R"({"flashcard":{"x":1},"battle":{"idBattle":2}})", 0, 1, nullptr, nullptr},
        {R"({"flashcard":{"x":1},"smartnote":{"title":"T"}})", 0, 0, nullptr, nullptr},
        {R"({"smartnote":{}})", 0, 0, "SmartNote", "No Message"},
        {R"({"smartnote":"not a record"})", 0, 0, "SmartNote", "No Message"},
        {R"({"smartcard":1,"smartnote":{"title":"Hello","message":"Team meeting"}})", 0, 0, "Hello", "Team meeting"},
        {R"({"smartcard":1,"smartupdate":1,"actionSelected":"x"})", 0, 0, nullptr, nullptr},
        {R"({"invitation":"not a record"})", 0, 0, nullptr, nullptr},
        {R"({})", 0, 0, nullptr, nullptr},
        {R"("no data record")", 0, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        kex::NT() = Value();  // a missing NT is made with its five lists
        alerts->shown.clear();
        const Value payload = parse(c.payload);
        kex::DidReceiveRemoteNotification("ignored", payload, true);
        // The row holding a bare string is not a table, so whether NT gets made is left open for
        // it. Its counts below must still read 0, even through a nil NT.
        if (payload.isTable()) {
            ASSERT_TRUE(kex::NT().isTable());
            for (const char* list : {"gameInvites", "gameBattles", "gameSmartNotes", "appflashCards", "appSmartCards"})
                EXPECT_TRUE(kex::NT()[list].isTable()) << list;
        }
        EXPECT_EQ(invites().length(), c.invites);
        EXPECT_EQ(battles().length(), c.battles);
        // The payloads carry no status, so "new" can only have been stamped by the handler.
        if (c.invites) {
            EXPECT_EQ(invites()[1]["status"].asString(), "new");
        }
        if (c.battles) {
            EXPECT_EQ(battles()[1]["status"].asString(), "new");
        }
        if (c.alertTitle) {
            // Must stop the test on a mismatch, since the next lines index shown[0].
            ASSERT_EQ(alerts->shown.size(), 1u);
            EXPECT_EQ(alerts->shown[0].title, c.alertTitle);
            EXPECT_EQ(alerts->shown[0].message, c.alertMessage);
            EXPECT_EQ(alerts->shown[0].buttons, std::vector<std::string>{"OK"});
        } else {
            EXPECT_TRUE(alerts->shown.empty());
        }
    }
    // The loop clears alerts but not toasts, so this one check covers all rows.
    EXPECT_TRUE(toasts.empty());  // a push arrival shows no toast
}

TEST_F(PushHandler, NoDataRecordChangesNothing) {
    // Text without a record, and false as the last argument where the other tests pass true.
    kex::DidReceiveRemoteNotification("text only", Value(), false);
    EXPECT_EQ(invites().length(), 0);
    EXPECT_TRUE(alerts->shown.empty());
}

class Filing : public NoticesFixture {};

TEST_F(Filing, OneInvitationByPushAndByHubIsListedOnceWhicheverComesFirst) {
    // Push first, then the hub with the id as a number: dropped, no toast.
    kex::DidReceiveRemoteNotification("", parse(R"({"invitation":{"id":"421700000001","player_name":"Ana"}})"), true);
    // The id needs more than 32 bits (421700000001 against 4294967295), so number and text match
    // only if the conversion keeps every digit.
    kex::FX::saveGameInvite(parse(R"({"id":421700000001,"player_name":"Ana","status":"new"})"));
    EXPECT_EQ(invites().length(), 1);
    EXPECT_TRUE(toasts.empty());

    // Hub first: filed with the arrival toast; the push copy after it is dropped.
    kex::FX::saveGameInvite(parse(R"({"id":"431700000002","player_name":"Bruno","status":"new"})"));
    ASSERT_EQ(invites().length(), 2);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], "Invitation from Bruno");
    kex::DidReceiveRemoteNotification("", parse(R"({"invitation":{"id":431700000002}})"), true);
    EXPECT_EQ(invites().length(), 2);

    // A duplicate of the first entry, not only of the last, is dropped too.
    kex::FX::saveGameInvite(parse(R"({"id":"421700000001","player_name":"Ana"})"));
    kex::DidReceiveRemoteNotification("", parse(R"({"invitation":{"id":"421700000001"}})"), true);
    EXPECT_EQ(invites().length(), 2);
    // Still the single toast from Bruno's arrival: a dropped duplicate must not announce itself.
    EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(Filing, AOneShotEmissionOfTheBusDoesNotLoseLaterInvitations) {
    // A once on EVENT makes the next emission one-shot for every receiver, the filing's
    // own handler among them.
    kex::EVENT()->once("someScreenEvent", [](const Value&, const kex::Bruvant::Args&) {});
    // This save uses up the one-shot emission. The second invitation and the battle arrive only if
    // the filing's handler survives it or is put back.
    kex::FX::saveGameInvite(parse(R"({"id":"1","player_name":"A"})"));
    kex::FX::saveGameInvite(parse(R"({"id":"2","player_name":"B"})"));
    kex::FX::saveBattleNote(parse(R"({"idBattle":1})"));
    EXPECT_EQ(invites().length(), 2);
    EXPECT_EQ(battles().length(), 1);
}

TEST_F(Filing, TheOtherNoticeEventsAppendToTheirListsAndCancelRemovesEveryCopy) {
    // Emitted straight on the bus to the handlers SetUp registered. The lists are read without
    // advancing the clock, so filing has to finish within emit.
    kex::EVENT()->emit("insertFlasCard", parse(R"({"f":1})"));
    kex::EVENT()->emit("insertSmartCard", parse(R"({"s":1})"));
    kex::EVENT()->emit("insertSmartNote", parse(R"({"n":1})"));
    EXPECT_EQ(kex::NT()["appflashCards"].length(), 1);
    EXPECT_EQ(kex::NT()["appSmartCards"].length(), 1);
    EXPECT_EQ(kex::NT()["gameSmartNotes"].length(), 1);
    // Checked before insertBattle, which does add a toast.
    EXPECT_EQ(toasts.size(), 0u);

    kex::EVENT()->emit("insertBattle", parse(R"({"idBattle":3})"));
    EXPECT_EQ(toasts.back(), "Received New Battle");

    // Pushed directly into the list, because saveGameInvite would drop the second "7" as a
    // duplicate. Cancelling with the number 7 must match the text ids at positions 1 and 3, and
    // the list must close up so that "8" moves from 2 to 1.
    for (const char* id : {"7", "8", "7"}) invites().push(Value::table({{"id", id}}));
    kex::FX::cancelGameInvite(parse(R"({"id":7})"));
    ASSERT_EQ(invites().length(), 1);
    EXPECT_EQ(invites()[1]["id"].asString(), "8");
}

TEST_F(Filing, ListsAreBounded) {
    // Five more than the cap, so battles 1 to 5 fall out and 6 becomes the first entry.
    for (int i = 1; i <= kex::notices::kMaxNotices + 5; ++i)
        kex::DidReceiveRemoteNotification("", Value::table({{"battle", Value::table({{"idBattle", i}})}}), true);
    EXPECT_EQ(battles().length(), kex::notices::kMaxNotices);
    EXPECT_EQ(battles()[1]["idBattle"].asInt(), 6);  // the oldest went first
}

class InvitationScan : public NoticesFixture {};

// The player id is 42, set in SetUp. All rows share one fixture, so each sets list, bar flag and
// scene again before scanning.
TEST_F(InvitationScan, MarksShowsAndWaitsAsTheListAndTheScreenSay) {
    struct Case {
        const char* name;
        const char* list;  // entries {status, player_friend_id}
        bool barUp;
        const char* scene;
        // Expected status of each entry after the scan, in list order.
        std::vector<std::string> after;
        // Counts from 1 like the lists, which leaves 0 free to mean none.
        int shownIndex;  // 0: nothing shown
    };
    // In the first row, 7 is not 42 and turns notme, the second entry turns show, and the third
    // would qualify too but stays new because the scan stops at its first match. " 42" with its
    // blank must still equal 42, while 421 guards against matching on leading digits. In the row
    // without a match, an entry already at show for 42 also ends notme: only new qualifies.
    const Case cases[] = {
        {"first new for me is shown; before it notme; after it untouched",
         R"([{"status":"new","player_friend_id":7},{"status":"new","player_friend_id":42},{"status":"new","player_friend_id":"42"}])",
         false, "home", {"notme", "show", "new"}, 2},
        {"an id as text equals the player id as a number",
         R"([{"status":"new","player_friend_id":" 42"}])", false, "home", {"show"}, 1},
        {"the bar is up: nothing changes",
         R"([{"status":"new","player_friend_id":7},{"status":"new","player_friend_id":42}])", true, "home",
         {"new", "new"}, 0},
        {"the play screen is current: nothing changes",
         R"([{"status":"new","player_friend_id":42}])", false, "newgame", {"new"}, 0},
        {"no entry qualifies: every one ends notme, cancel and playied too",
         R"([{"status":"new","player_friend_id":7},{"status":"cancel","player_friend_id":42},{"status":"playied","player_friend_id":42},{"status":"show","player_friend_id":42}])",
         false, "home", {"notme", "notme", "notme", "notme"}, 0},
        {"an invitation to another number is never shown",
         R"([{"status":"new","player_friend_id":421}])", false, "home", {"notme"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kex::NT().set("gameInvites", parse(c.list));
        kex::DT().set("barStatus", c.barUp);
        // Runs the clock 20 ms so the scene change is done before the scan looks at the current
        // scene.
        goTo(c.scene);
        barMessages.clear();
        toasts.clear();
        // Calls pile up over the rows, so the check below compares with this count instead of
        // zero.
        const int before = count("xApp_get_battle_rank");

        kex::FX::checkGameInvites();
        EXPECT_EQ(statuses(), c.after);
        if (c.shownIndex) {
            ASSERT_EQ(barMessages.size(), 1u);
            EXPECT_EQ(barMessages[0], invites()[c.shownIndex]);  // the entry itself, not a copy
            EXPECT_EQ(toasts, std::vector<std::string>{"GO Play"});
            // Rows that show something start with the flag false, so the scan must have raised it;
            // the fixture's second bar callback does that.
            EXPECT_TRUE(kex::DT()["barStatus"].truthy());
        } else {
            EXPECT_TRUE(barMessages.empty());
            EXPECT_TRUE(toasts.empty());
        }
        // The battle scan follows 2000 ms later whatever the scan did (no battle list
        // yet, so it asks for one).
        harness.advance(1990);
        // Brackets the delay: nothing at 1990 ms, then exactly one call by 2010 ms. Letting it
        // fire here also keeps it from being counted in the next row.
        EXPECT_EQ(count("xApp_get_battle_rank"), before);
        harness.advance(20);
        EXPECT_EQ(count("xApp_get_battle_rank"), before + 1);
    }
}

TEST_F(InvitationScan, TheSecondInvitationWaitsUntilTheBarIsDown) {
    kex::NT().set("gameInvites", parse(R"([{"id":"1","status":"new","player_friend_id":42},
                                             {"id":"2","status":"new","player_friend_id":42}])"));
    kex::FX::checkGameInvites();
    kex::FX::checkGameInvites();  // the bar is up
    ASSERT_EQ(barMessages.size(), 1u);
    // Lowered by hand, as the recorder standing in for the bar only ever raises the flag.
    kex::DT().set("barStatus", false);
    kex::FX::checkGameInvites();
    ASSERT_EQ(barMessages.size(), 2u);
    EXPECT_EQ(barMessages[1]["id"].asString(), "2");
    // On the third scan the first entry is at show, no longer new, so it turns notme on the way to
    // the second.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"notme", "show"}));
}

TEST_F(InvitationScan, NoPlayerSignedInShowsNothing) {
    kex::PLAYER().set("playerId", 0);
    // Addressed to 0 on purpose: a bare comparison would find it equal to the player id 0, which
    // has to count as nobody.
    kex::NT().set("gameInvites", parse(R"([{"status":"new","player_friend_id":0}])"));
    kex::FX::checkGameInvites();
    EXPECT_TRUE(barMessages.empty());
}
