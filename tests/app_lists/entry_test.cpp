// Game entry, the results-record fetch, the play lock, the queued results, and the list
// records exactly as they are stored.
#include "lists_support.h"

#include "engine/gfx/stage.h"

namespace liststest {
namespace {

// Adds to ListsTest what a game entry needs: three scenes to move between and a GD descriptor for
// game 1 of "capitals". The tests call kex::FX functions, hand a reply to the call each one leaves
// in calls, then check the scene, the bus events and the stored records.
class EntryTest : public ListsTest {
protected:
    kex::GameQuizMod& q() { return kex::game_quiz_mod(); }
    // idGame and collection match the GD set in SetUp, and together they form the record name
    // "capitals1" used throughout. The tests advance the clock by 400 after an entry, past the
    // time of 300 given here.
    eng::SceneOptions entryOptions() {
        return {.effect = "slideDown",
                .time = 300,
                .params = Value::table({{"collection", "capitals"}, {"idGame", 1}, {"appscene", "start"},
                                        {"resultGame", "No-Game"}, {"lastGameScore", 0}, {"finish", false}})};
    }
    // The base set-up has to run first: it resets game_quiz_mod to a default value, so a GD set
    // before it would be lost.
    void SetUp() override {
        ListsTest::SetUp();
        auto& sm = h.stage().scenes();
        // Empty scenes are enough because only the current scene's name is checked. A scene that
        // an entry may go to has to be registered here under the exact name.
        for (const char* n : {"home", "newsplash", "scenes.menu.menu_view"})
            sm.registerScene(n, [] { return std::make_shared<eng::Scene>(); });
        sm.gotoScene("home");
        h.advance(50);
        q().GD = Value::table({{"idGame", 1}, {"collection", "capitals"}, {"game", "Capitals"}});
    }
    std::string current() { return h.stage().scenes().currentName(); }
};

TEST_F(EntryTest, AStoredRecordOpensTheGameHomeAtOnceWithoutACall) {
    // The record name is the collection followed by the game id with nothing between: "capitals"
    // and 1 give "capitals1".
    store["capitals1"] = R"({"level":3})";
    kex::FX::gameSplash(entryOptions());
    EXPECT_TRUE(calls.empty());
    h.advance(400);
    EXPECT_EQ(current(), "newsplash");
    EXPECT_EQ(q().results["level"], Value(3));
    EXPECT_TRUE(tree["GWS"]["capitals"].isString());
    // The game home screen's own fetch still reaches the entry's handlers, which only go.
    kex::FX::getLastGameRound(1, "capitals", 0);
    // A row carries the record as JSON text inside the reply, so it is decoded separately and can
    // fail even when the call succeeded. Level 4 here differs from the stored 3, so this is a row
    // with news in it.
    answerLast(ok(Value::array({Value::table({{"json", R"({"level":4})"}, {"timestamp", "T2"}})})));
    h.advance(400);
    EXPECT_EQ(current(), "newsplash");
    // Handling the event also takes the entry's handler off the bus, so a later fetch cannot move
    // the scene a second time.
    EXPECT_FALSE(kex::EVENT()->hasHandler("SAVEGAME"));
    for (const char* n : {"NOROUND_SERVER", "SAVEGAME", "BAD_SERVER"}) {
        bool listed = false;
        // Value arrays count from 1, so the loop runs from 1 up to and including length().
        for (int64_t i = 1; i <= kex::FX::mainDropList().length(); ++i) listed |= kex::FX::mainDropList()[i] == Value(n);
        EXPECT_TRUE(listed) << n;
    }
}

TEST_F(EntryTest, EntryWithoutAStoredRecordFollowsTheFetch) {
    // scene is where the player ends up once the reply is in, and toast says whether exactly one
    // message was shown. With no answer the entry stays on "home" and shows none.
    struct Case {
        const char* what;
        Value reply;
        const char* scene;
        bool toast;
    };
    const Case cases[] = {
        {"no row: a fresh record", ok(Value::array()), "newsplash", false},
        {"a row that decodes", ok(Value::array({Value::table({{"json", R"({"level":2})"}, {"timestamp", "T"}})})),
         "newsplash", false},
        {"a row that does not decode", ok(Value::array({Value::table({{"json", "{bad"}, {"timestamp", "T"}})})),
         "scenes.menu.menu_view", true},
        {"no answer", failure(), "home", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one stage. Without the return to "home", the last case would start on
        // the menu left by the undecodable row and its expected scene would mean nothing.
        h.stage().scenes().gotoScene("home");
        h.advance(400);
        // The "no row" case leaves a fresh "capitals1" behind. If it stayed, the next entry would
        // open from it without a call and the check for one call would fail.
        store.clear();
        toasts.clear();
        calls.clear();
        kex::FX::gameSplash(entryOptions());
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, "xApp_get_game_data");
        EXPECT_EQ(calls[0].mode, 0);
        answer(0, c.reply);
        h.advance(400);
        EXPECT_EQ(current(), c.scene);
        EXPECT_EQ(toasts.size(), c.toast ? 1u : 0u);
        // Takes off any entry handlers still waiting on the bus, so an event in one case cannot
        // run handlers of another.
        kex::FX::offEvents(kex::EVENT(), kex::FX::mainDropList());
    }
}

TEST_F(EntryTest, TheFetchHasFourOutcomes) {
    // All five outcomes are listened for, so the comparison with a single-element list below also
    // proves that no second event was emitted.
    listen({"NOROUND_SERVER", "SAVEGAME", "BAD_SERVER", "ERROR_NOSTATIC", "ERROR_YESSTATIC"});
    // The timestamp is not reset between cases, so their order matters: "no row" leaves T0, the
    // decoded row sets T1, the undecodable row's T9 is not taken, and both failures leave T1.
    tree.set("RESULTS_TS", Value::table({{"capitals", "T0"}}));
    struct Case {
        const char* what;
        const char* storedBefore;  // nullptr: none
        Value reply;
        const char* event;
        // "fresh" is a marker, not JSON: it selects the branch that checks a newly made record by
        // its level instead of by its whole text.
        const char* storedAfter;   // nullptr: none
        const char* ts;
    };
    const Case cases[] = {
        {"no row deletes the stored record and begins a fresh one", R"({"level":5})", ok(Value::array()),
         "NOROUND_SERVER", "fresh", "T0"},
        {"a row that decodes replaces the record whole", R"({"level":5})",
         ok(Value::array({Value::table({{"json", R"({"level":6})"}, {"timestamp", "T1"}})})), "SAVEGAME",
         R"({"level":6})", "T1"},
        {"a row that does not decode keeps the stored record", R"({"level":5})",
         ok(Value::array({Value::table({{"json", "{bad"}, {"timestamp", "T9"}})})), "BAD_SERVER", R"({"level":5})",
         "T1"},
        {"a failure with a stored record", R"({"level":5})", failure(), "ERROR_YESSTATIC", R"({"level":5})", "T1"},
        {"a failure without one", nullptr, failure(), "ERROR_NOSTATIC", nullptr, "T1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.clear();
        events.clear();
        if (c.storedBefore) store["capitals1"] = c.storedBefore;
        // Read before the fetch, because the reply may change it. The request must carry the
        // timestamp held when it was sent: the second case sends T0 and only then moves to T1.
        const Value tsSent = tree["RESULTS_TS"]["capitals"];
        kex::FX::getLastGameRound(1, "capitals", 0);
        EXPECT_EQ(calls.back().table["TS"], tsSent);
        EXPECT_EQ(calls.back().table["idGame"], Value(1));
        answerLast(c.reply);
        EXPECT_EQ(events, std::vector<std::string>{c.event});
        EXPECT_EQ(tree["RESULTS_TS"]["capitals"], Value(c.ts));
        if (!c.storedAfter) {
            EXPECT_EQ(store.count("capitals1"), 0u);
            // The case before left a level 5 record in results, so nil here shows that a failure
            // without a stored record also clears the one in memory.
            EXPECT_TRUE(q().results.isNil());
        } else if (std::string(c.storedAfter) == "fresh") {
            // The store alone could not show the deletion, since a fresh record is back under the
            // same name by now. The removed list keeps the trace.
            EXPECT_EQ(removed.back(), "capitals1");
            EXPECT_EQ(stored("capitals1")["level"], Value(1)) << "a fresh record, stored";
            EXPECT_EQ(q().results["level"], Value(1));
        } else {
            EXPECT_EQ(store["capitals1"], c.storedAfter);
            // The record in memory must agree with the stored one even after a bad row or a
            // failure, when level 5 is kept.
            EXPECT_EQ(eng::json::stringify(q().results), c.storedAfter);
        }
    }
}

// The device's record wins over the backend's while it is newer: during its game (the
// fetch answered late) and while it waits in "backups" to be sent. Either way nothing the
// player earned is replaced by an older record, nor deleted by an empty reply.
TEST_F(EntryTest, AFetchNeverReplacesARecordBeingPlayedOrWaitingToBeSent) {
    listen({"NOROUND_SERVER", "SAVEGAME", "BAD_SERVER", "ERROR_YESSTATIC", "ERROR_NOSTATIC"});
    const Value olderRow = ok(Value::array({Value::table({{"json", R"({"level":2})"}, {"timestamp", "T1"}})}));
    // During play the reply is dropped without an event. While the record is queued, SAVEGAME
    // follows even for an empty reply, so the entry goes on with the device's record and no fresh
    // one is begun.
    struct Case {
        const char* what;
        bool playing, queued;
        Value reply;
        std::vector<std::string> events;
    } cases[] = {
        {"an older row during the game", true, false, olderRow, {}},
        {"no row during the game", true, false, ok(Value::array()), {}},
        {"an older row while queued", false, true, olderRow, {"SAVEGAME"}},
        {"no row while queued", false, true, ok(Value::array()), {"SAVEGAME"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.clear();
        events.clear();
        store["capitals1"] = R"({"level":7})";
        // Memory and store both start at level 7, so a replacement of either by the row's level 2
        // would show.
        q().results = eng::json::parseOrNil(R"({"level":7})");
        q().playOn = c.playing;
        if (c.queued)
            store["backups"] = R"([{"level":7,"game":{"collection":"capitals","idGame":1},"last":{"timestamp":"S"}}])";
        kex::FX::getLastGameRound(1, "capitals", 0);
        answerLast(c.reply);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(store["capitals1"], R"({"level":7})");
        EXPECT_EQ(q().results["level"], Value(7));
        q().playOn = false;
    }
}

TEST_F(EntryTest, ThePlayLockIsRefusedOnlyByNOPLAY) {
    listen({"NOPLAY"});
    // Only an explicit NOPLAY result refuses the game. A reply without a result text, or a failed
    // call, emits nothing and so does not stop the player.
    struct Case {
        const char* what;
        Value reply;
        bool refused;
    };
    const Case cases[] = {
        {"NOPLAY", ok(Value::table({{"result", "NOPLAY"}})), true},
        {"OK", ok(Value::table({{"result", "OK"}})), false},
        {"an empty result", ok(Value::table()), false},
        {"a failure", failure(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        kex::FX::checkBlock(1);
        answerLast(c.reply);
        EXPECT_EQ(events.size(), c.refused ? 1u : 0u);
    }
    // The first of the four calls made in the loop, all sent while GD had no oneDeviceOnly field,
    // hence the 2 expected below.
    Value t = calls[0].table;
    EXPECT_EQ(calls[0].name, "xApp_get_block");
    EXPECT_EQ(t["gameOneDeviceOnly"], Value(2)) << "a descriptor without the setting";
    EXPECT_EQ(t["deviceID"], Value("device-abc"));
    q().GD.set("oneDeviceOnly", 1);
    kex::FX::checkBlock(1);
    EXPECT_EQ(calls.back().table["gameOneDeviceOnly"], Value(1));
    kex::FX::deleteBlock();
    EXPECT_EQ(calls.back().name, "xApp_delete_block");
    EXPECT_EQ(calls.back().table["idGame"], Value(1));
    // The field is spelled deviceId in this call but deviceID in xApp_get_block, so the two names
    // cannot be swapped.
    EXPECT_EQ(calls.back().table["deviceId"], Value("device-abc"));
}

// One saveBackup call starts the chain, and each reply that settles the head sends the next entry.
// With a, b and c queued, OK removes a, NotValid removes b, and the failure leaves c as the head.
TEST_F(EntryTest, QueuedResultsAreSentHeadFirstUntilAFailure) {
    store["backups"] = R"([{"game":{"collection":"a","idGame":1}},{"game":{"collection":"b","idGame":2}},
                           {"game":{"collection":"c","idGame":3}}])";
    store["b2"] = "{}";
    kex::FX::saveBackup();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "xApp_save_game_resultV2");
    EXPECT_EQ(calls[0].table["oneDeviceOnly"], Value(false));
    answer(0, ok("OK"));
    EXPECT_EQ(stored("backups").length(), 2);
    // This error settles the entry as OK does: it leaves the queue and the next one is sent. The
    // timeout from failure() instead keeps its entry for a later attempt.
    answer(1, Value::table({{"error", "NotValid"}}));
    EXPECT_EQ(store.count("b2"), 0u) << "NotValid drops the game's stored record";
    EXPECT_EQ(stored("backups").length(), 1);
    answer(2, failure());
    EXPECT_EQ(calls.size(), 3u) << "the first failure stops the sending";
    EXPECT_EQ(stored("backups")[1]["game"]["collection"], Value("c"));
}

// ---- the records as stored: names and values, written out by hand --------------------

TEST_F(EntryTest, EveryListRecordIsStoredUnderItsNameWithItsFields) {
    // Both languages need their folders, or they would be missing from flags and languages in the
    // descriptor below.
    install("capitals", {"en", "br"});
    kex::FX::getPlayerGamesTeams(0);
    answerLast(ok(json(R"({"games":[{"idGame":1,"idType":1,"collection":"capitals","game":"en||Capitals",
        "description":"d","icon":"capitals.png","iconPath":"","idGroup":1,"languages":"en,br","zovraCode":"",
        "isActive":1,"isLock":0,"isFixed":1,"oneDeviceOnly":2,"startGame":"s","endGame":"e","info":"i",
        "gtgame":"","gtdescription":0,"gtidGroup":"","gtcollection":"","gtlanguages":"","gtzovraCode":"",
        "gticon":"","gticonPath":""}],"groups":[{"idGroup":1,"groupTitle":"en||Geo","image":"g.png"}]})")));
    kex::FX::getMainMenu(0);
    answerLast(ok(json(R"([{"idLevel":1,"icon":"apps.png","tag":"Apps","gotoLevel":0,"title":"t","subtitle":"s"}])")));
    kex::FX::getTeams(0);
    answerLast(ok(json(R"([{"groupId":1,"groupTitle":"North Office"}])")));
    kex::FX::getBattles(0, 0);
    answerLast(ok(json(R"([{"idBattle":1,"idGame":1,"battleInfoImage":"i.jpg","battleIcon":"c.png",
        "battleListImage":"l.jpg","info":"x"}])")));
    // Asked for after the games list is in place, because the reply's rows hold only an id and a
    // collection, while appsTable holds the full descriptor.
    kex::FX::getLastGames(0);
    answerLast(ok(json(R"([{"idGame":1,"collection":"capitals"}])")));

    // The games reply after normalisation: the gt fields are gone, being empty or 0 they replaced
    // nothing, "en,br" became a map and the flags list, and default is the first code.
    const char* descriptor = R"({"default":"en","description":"d","endGame":"e","flags":["en","br"],
        "game":"en||Capitals","icon":"capitals.png","iconPath":"","idGame":1,"idGroup":1,"idType":1,"info":"i",
        "isActive":1,"isFixed":1,"isLock":0,"languages":{"br":"br","en":"en"},"oneDeviceOnly":2,
        "startGame":"s","zovraCode":"","collection":"capitals"})";
    const std::pair<const char*, std::string> golden[] = {
        {"player_app_games", std::string("[") + descriptor + "]"},
        {"player_games_groups", R"([{"idGroup":1,"groupTitle":"en||Geo","image":"g.png"}])"},
        {"menu_buttons", R"([{"idLevel":1,"icon":"apps.png","tag":"Apps","gotoLevel":0,"title":"t","subtitle":"s"}])"},
        {"player_teams", R"([{"groupId":1,"groupTitle":"North Office"}])"},
        {"battle_ranking", R"([{"idBattle":1,"idGame":1,"battleInfoImage":"i.jpg","battleIcon":"c.png",
            "battleListImage":"l.jpg","info":"x"}])"},
        {"gamesTable", R"({"1":"capitals"})"},
        {"appsTable", std::string(R"({"1":)") + descriptor + "}"},
    };
    for (const auto& [name, expected] : golden) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(store.count(name));
        // Compared as parsed JSON written back, so key order does not matter.
        EXPECT_EQ(eng::json::stringify(stored(name)), eng::json::stringify(json(expected)));
    }
    // The count is kept in the tree under the player's objectId, not in the per-player store.
    EXPECT_EQ(tree["obj5"]["totalGamesList"], Value(1));
}

}  // namespace
}  // namespace liststest
