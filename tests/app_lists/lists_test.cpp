// The player's lists cached in the per-player store: the getters, the games normalisation,
// the two game tables, the last-games throttle and the rule that the latest request's
// reply wins.
#include "lists_support.h"

namespace liststest {
namespace {

// ---- normalisation ----------------------------------------------------------------

TEST_F(ListsTest, GtOverridesReplaceOnlyWhenSetAndAreAlwaysRemoved) {
    // An override counts as set unless it is absent, an empty text or the number 0. The text "0"
    // is set, so it replaces "Plain", and a number such as 7 keeps its type.
    struct Case {
        const char* what;
        Value gt;
        Value expected;
    };
    const Case cases[] = {
        {"absent", Value(), "Plain"},
        {"empty text", "", "Plain"},
        {"number 0", 0, "Plain"},
        {"text 0", "0", "0"},
        {"a text", "Other", "Other"},
        {"a number", 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value d = Value::table({{"game", "Plain"}, {"collection", "a"}, {"languages", "en"}});
        if (!c.gt.isNil()) d.set("gtgame", c.gt);
        // The array holds the same table as d, and normaliseGames changes it in place, which is
        // why d can be checked afterwards.
        Value games = Value::array({d});
        kex::FX::normaliseGames(games);
        EXPECT_EQ(d["game"], c.expected);
        EXPECT_TRUE(d["gtgame"].isNil()) << "the gt field goes whether it was used or not";
    }
}

TEST_F(ListsTest, EveryGtPairIsHonouredAndTheCollectionOverrideDecidesTheFileChecks) {
    // Only "real" has a package. Had the file checks used the original "missing", the result would
    // carry isLock 2 and have no "en" among its languages.
    install("real", {"en"});
    Value d = json(R"({"game":"g","description":"d","idGroup":1,"collection":"missing","languages":"pt",
        "zovraCode":"z","icon":"i.png","iconPath":"p",
        "gtgame":"G","gtdescription":"D","gtidGroup":2,"gtcollection":"real","gtlanguages":"en",
        "gtzovraCode":"Z","gticon":"I.png","gticonPath":"P"})");
    kex::FX::normaliseGames(Value::array({d}));
    EXPECT_EQ(eng::json::stringify(d), eng::json::stringify(json(R"({"game":"G","description":"D","idGroup":2,
        "collection":"real","languages":{"en":"en"},"zovraCode":"Z","icon":"I.png","iconPath":"P",
        "default":"en","flags":["en"]})")));
}

TEST_F(ListsTest, TheLanguageListKeepsInstalledCodesInOrderAndTheFirstSentAsDefault) {
    // flags follows the order sent, not the order installed: "pt,en,es" with es and pt present
    // gives pt, es. default is the first code sent even when its folder is absent, so with only en
    // installed it is still pt.
    struct Case {
        const char* sent;
        std::vector<const char*> installed;
        const char* flags;
        const char* languages;
        const char* def;
    };
    const Case cases[] = {
        {"pt,en,es", {"en"}, R"(["en"])", R"({"en":"en"})", "pt"},
        {"pt,en,es", {"es", "pt"}, R"(["pt","es"])", R"({"es":"es","pt":"pt"})", "pt"},
        // Codes are not trimmed: " en" names a folder that is not there.
        {"pt, en", {"en", "pt"}, R"(["pt"])", R"({"pt":"pt"})", "pt"},
        {"en", {}, "[]", "{}", "en"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        // A new collection for each case, so language folders written for an earlier one do not
        // count as installed.
        const std::string coll = "lang" + std::to_string(++n);
        install(coll);
        // install takes its languages as an initializer_list, which a vector cannot be passed as,
        // so the folders are written here.
        for (const char* l : c.installed) write("games/" + coll + "/data/" + l + "/questions.json", "[]");
        Value d = Value::table({{"collection", coll}, {"languages", c.sent}});
        kex::FX::normaliseGames(Value::array({d}));
        EXPECT_EQ(eng::json::stringify(d["flags"]), c.flags);
        EXPECT_EQ(eng::json::stringify(d["languages"]), c.languages);
        EXPECT_EQ(d["default"], Value(c.def));
    }
}

TEST_F(ListsTest, AMissingOrRefusedPackageIsMarkedIsLock2) {
    // Of the four descriptors only "here" keeps its isLock of 0. A missing package, a name that
    // leads out of the games folder and an empty name all end at 2, whether isLock was 0, 1 or
    // absent before.
    install("here");
    Value games = json(R"([{"collection":"here","languages":"en","isLock":0},
        {"collection":"gone","languages":"en","isLock":0},
        {"collection":"../outside","languages":"en","isLock":1},
        {"collection":"","languages":"en"}])");
    kex::FX::normaliseGames(games);
    EXPECT_EQ(games[1]["isLock"], Value(0));
    for (int i = 2; i <= 4; ++i) EXPECT_EQ(games[i]["isLock"], Value(2)) << i;
}

// ---- getters ----------------------------------------------------------------------

TEST_F(ListsTest, EachGetterSendsItsFunctionStoresItsListAndEmitsOnlyOnSuccess) {
    struct Case {
        // The lambdas give the getters one signature, since getBattles takes a game id between the
        // mode and the event. store is the record's name and member is the field of DT that holds
        // the same list.
        const char* function;
        std::function<void(int, const std::string&)> get;
        const char* store;
        const char* member;
    };
    const Case cases[] = {
        {"xApp_get_active_menu", [](int m, const std::string& e) { kex::FX::getMainMenu(m, e); }, "menu_buttons",
         "menuButtons"},
        {"xApp_get_teams", [](int m, const std::string& e) { kex::FX::getTeams(m, e); }, "player_teams",
         "playerTeams"},
        {"xApp_get_battle_rank", [](int m, const std::string& e) { kex::FX::getBattles(m, 0, e); },
         "battle_ranking", "battles"},
    };
    listen({"done"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        calls.clear();
        events.clear();
        store[c.store] = R"([{"cached":1}])";
        // Taken before the request so that the failure below can be shown to leave the list in
        // memory as it was, not only the stored one.
        Value cached = kex::DT()[c.member];

        // Cache first: mode 0, no event; a failure keeps the stored copy.
        c.get(0, "");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, c.function);
        EXPECT_EQ(calls[0].mode, 0);
        EXPECT_EQ(calls[0].table["playerId"], Value(5));
        answer(0, failure());
        EXPECT_EQ(store[c.store], R"([{"cached":1}])");
        EXPECT_EQ(kex::DT()[c.member], cached);

        // Nothing stored: mode 2 with an event, which follows the list into place.
        store.erase(c.store);
        c.get(2, "done");
        EXPECT_EQ(calls[1].mode, 2);
        // The request is still open here, so the event must not come before the reply has been
        // stored.
        EXPECT_TRUE(events.empty());
        answer(1, ok(json(R"([{"row":1},{"row":2}])")));
        EXPECT_EQ(store[c.store], R"([{"row":1},{"row":2}])");
        EXPECT_EQ(kex::DT()[c.member].length(), 2);
        EXPECT_EQ(events, std::vector<std::string>{"done"});

        // A success without a list is taken as a failure.
        c.get(0, "done");
        // The reply has a result, but it is a text and not a list. The two rows from before stay,
        // and the event count stays at 1.
        answerLast(ok("nothing"));
        EXPECT_EQ(store[c.store], R"([{"row":1},{"row":2}])");
        EXPECT_EQ(events.size(), 1u);
    }
}

TEST_F(ListsTest, BattlesAreAskedForOneGameOrForAll) {
    kex::FX::getBattles(0, 3);
    kex::FX::getBattles(0, Value());
    // A nil game id is sent as 0, which asks for the battles of all games.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].table["idGame"], Value(3));
    EXPECT_EQ(calls[1].table["idGame"], Value(0));
}

TEST_F(ListsTest, GamesAndGroupsAreNormalisedStoredAndAnnounced) {
    install("capitals", {"en"});
    listen({"getPlayerGamesTeams_OK"});
    kex::FX::getPlayerGamesTeams(2, "getPlayerGamesTeams_OK");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "xApp_get_player_games_teams");
    answer(0, ok(json(R"({"games":[{"idGame":1,"collection":"capitals","languages":"en,br","gtgame":""},
                                   {"idGame":2,"collection":"shapes","languages":"en"}],
                          "groups":[{"idGroup":1}]})")));
    EXPECT_EQ(events, std::vector<std::string>{"getPlayerGamesTeams_OK"});
    Value games = kex::DT()["games"];
    EXPECT_TRUE(games[1]["gtgame"].isNil());
    EXPECT_EQ(games[2]["isLock"], Value(2));
    // The list is normalised before it is saved, so the stored copy already carries the mark for
    // "shapes", which has no package.
    EXPECT_EQ(stored("player_app_games")[2]["isLock"], Value(2));
    EXPECT_EQ(store["player_games_groups"], R"([{"idGroup":1}])");
}

TEST_F(ListsTest, AnOlderReplyArrivingLastIsDropped) {
    listen({"getTeams_OK"});
    kex::FX::getTeams(0, "getTeams_OK");
    kex::FX::getTeams(0, "getTeams_OK");
    ASSERT_EQ(calls.size(), 2u);
    // The second request is answered first. When the reply to the first one then arrives it is out
    // of date, and neither the list, the store nor the bus may see it.
    answer(1, ok(json(R"([{"team":"new"}])")));
    answer(0, ok(json(R"([{"team":"old"}])")));
    EXPECT_EQ(kex::DT()["playerTeams"][1]["team"], Value("new"));
    EXPECT_EQ(store["player_teams"], R"([{"team":"new"}])");
    EXPECT_EQ(events.size(), 1u) << "the dropped reply emits nothing";

    // The same for the last games: the later request's tables stand.
    kex::DT().set("games", json(R"([{"idGame":1,"isActive":1},{"idGame":2,"isActive":1}])"));
    kex::FX::getLastGames(0);
    // Empties the throttle times, so the second request does not depend on them.
    kex::TEMPO() = Value::table();
    kex::FX::getLastGames(0);
    ASSERT_EQ(calls.size(), 4u);
    // Calls 0 and 1 were the team requests, so 3 is the later last-games request and 2 the earlier
    // one, whose reply must be dropped.
    answer(3, ok(json(R"([{"idGame":2,"collection":"b"}])")));
    answer(2, ok(json(R"([{"idGame":1,"collection":"a"}])")));
    EXPECT_EQ(eng::json::stringify(kex::game_quiz_mod().gamesTable), R"({"2":"b"})");
}

// ---- last games ---------------------------------------------------------------------

TEST_F(ListsTest, TheTwoTablesFollowOfferFixedAndPlayedGames) {
    // Games 1 and 3 have packages. 1 enters the strip as fixed, 3 and 5 as played. 2 is fixed but
    // has no package, 4 has isActive 2 and is not offered although fixed and played, and 9 is not
    // in the games list.
    install("fixedHere");
    install("played");
    kex::DT().set("games", json(R"([
        {"idGame":1,"collection":"fixedHere","isActive":1,"isFixed":1},
        {"idGame":2,"collection":"fixedGone","isActive":3,"isFixed":1},
        {"idGame":3,"collection":"played","isActive":1,"isFixed":0},
        {"idGame":4,"collection":"retired","isActive":2,"isFixed":1},
        {"idGame":5,"collection":"notHere","isActive":"3","isFixed":0}])"));
    listen({"go_games_list"});
    // The callback is run directly here, without getLastGames to name the event, so the test names
    // it.
    kex::FX::emitEvent() = "go_games_list";
    // Game 3 comes twice, once with its id as text. Both land on the key "3", so the total is 3
    // and not 4.
    kex::FX::callbackLastGames(ok(json(R"([{"idGame":3,"collection":"played"},{"idGame":4,"collection":"retired"},
        {"idGame":"3","collection":"played"},{"idGame":5,"collection":"notHere"},{"idGame":9,"collection":"x"}])")));
    kex::GameQuizMod& q = kex::game_quiz_mod();
    EXPECT_EQ(eng::json::stringify(q.gamesTable), R"({"1":"fixedHere","3":"played","5":"notHere"})");
    EXPECT_EQ(q.totalGamesList, Value(3));
    EXPECT_EQ(tree["obj5"]["totalGamesList"], Value(3));
    EXPECT_TRUE(q.appsTable["4"].isNil()) << "a game not offered";
    EXPECT_EQ(q.appsTable["2"]["isLock"], Value(2)) << "fixed without its package: out of the strip";
    EXPECT_EQ(q.appsTable["5"]["isLock"], Value(2)) << "played without its package: in the strip, marked";
    EXPECT_TRUE(q.appsTable["3"]["isLock"].isNil());
    EXPECT_EQ(events, std::vector<std::string>{"go_games_list"});
    EXPECT_EQ(store["gamesTable"], R"({"1":"fixedHere","3":"played","5":"notHere"})");
    // The mark is set before the table is saved, so it is still there when the table is loaded
    // again.
    EXPECT_EQ(stored("appsTable")["5"]["isLock"], Value(2));
}

TEST_F(ListsTest, IsLock2ShowsThroughBothTablesUntilOneIsLoadedAgain) {
    kex::DT().set("games", json(R"([{"idGame":7,"collection":"gone","isActive":1,"isFixed":1}])"));
    // With no played games only the fixed one is considered. Its package is missing, so it gets
    // isLock 2 in the descriptor that the games list and appsTable share.
    kex::FX::callbackLastGames(ok(Value::array()));
    Value viaApps = kex::game_quiz_mod().appsTable["7"];
    EXPECT_EQ(kex::DT()["games"][1], viaApps) << "the very descriptor, not a copy";
    EXPECT_EQ(kex::DT()["games"][1]["isLock"], Value(2));
    viaApps.set("isLock", 1);
    EXPECT_EQ(kex::DT()["games"][1]["isLock"], Value(1));
    // Loaded from the store, the two are copies again.
    store["player_app_games"] = eng::json::stringify(kex::DT()["games"]);
    kex::FX::getLastGames(0);
    // The games list was saved with isLock 1. Since loading parses a new table, the 0 written here
    // reaches only the appsTable side and the list still reads 1.
    kex::game_quiz_mod().appsTable["7"].set("isLock", 0);
    EXPECT_EQ(kex::DT()["games"][1]["isLock"], Value(1));
}

TEST_F(ListsTest, AFailedLastGamesCallFallsBackToTheStoredTables) {
    listen({"go_games_list"});
    // Nothing stored: the toast, no event.
    kex::FX::getLastGames(2, "go_games_list");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mode, 2);
    EXPECT_EQ(calls[0].table["limit"], Value(12));
    // With no tables to fall back on there is nothing to show, so the event is held back and the
    // player gets a message instead.
    answer(0, failure());
    EXPECT_EQ(toasts, std::vector<std::string>{"NO INTERNET!!!"});
    EXPECT_TRUE(events.empty());
    // Stored tables: they stay in force and the event follows.
    store["gamesTable"] = R"({"1":"a"})";
    store["appsTable"] = R"({"1":{"idGame":1}})";
    // The total is not part of the stored tables. It is read back from the tree, under the
    // player's objectId.
    tree["obj5"].set("totalGamesList", 1);
    kex::FX::emitEvent() = "go_games_list";
    kex::FX::callbackLastGames(failure());
    EXPECT_EQ(eng::json::stringify(kex::game_quiz_mod().gamesTable), R"({"1":"a"})");
    EXPECT_EQ(kex::game_quiz_mod().totalGamesList, Value(1));
    EXPECT_EQ(events, std::vector<std::string>{"go_games_list"});
}

TEST_F(ListsTest, TheLastGamesThrottleRunsOnTheClock) {
    // Both tables must be stored, because without them the throttle is not applied and every step
    // would make a call.
    store["gamesTable"] = R"({"1":"a"})";
    store["appsTable"] = R"({"1":{"idGame":1}})";
    listen({"go_games_list"});
    struct Step {
        const char* what;
        std::function<void()> before;
        bool calls;
    };
    const double start = h.runtime().wallSeconds();
    // The steps build on each other. The first call starts the wait; at exactly 3600 seconds it
    // still holds and at 3601 it is over. That call starts a new wait, which "just after" runs
    // into, and setting the stored time to 0 ends it early.
    const Step steps[] = {
        {"first call of the run", [] {}, true},
        {"at once again", [] {}, false},
        {"an hour on", [&] { h.runtime().setWallClock(start + 3600); }, false},
        {"an hour and a second on", [&] { h.runtime().setWallClock(start + 3601); }, true},
        {"just after", [] {}, false},
        {"a game's results were sent", [] { kex::TEMPO().set(kex::FX::lastGamesThrottleKey(), 0); }, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.before();
        const size_t before = calls.size();
        events.clear();
        kex::FX::getLastGames(0, "go_games_list");
        EXPECT_EQ(calls.size() - before, s.calls ? 1u : 0u);
        // A throttled request has no reply to wait for, so its event comes during the call itself.
        // The others are answered with an empty list so that no request stays open between steps.
        if (!s.calls) EXPECT_EQ(events, std::vector<std::string>{"go_games_list"}) << "emitted at once";
        else answerLast(ok(Value::array()));
    }
    // The key is the function's name followed by the player's objectId, so each player has a
    // separate wait.
    EXPECT_EQ(kex::FX::lastGamesThrottleKey(), "xApp_get_last_gamesobj5");
    // Neither table stored: it calls whatever the throttle says.
    store.clear();
    const size_t before = calls.size();
    // The last step has just started a new wait, so a call here can only come from the tables
    // being absent.
    kex::FX::getLastGames(0);
    EXPECT_EQ(calls.size(), before + 1);
}

TEST_F(ListsTest, TheLastEventNamedIsTheOneBothRepliesEmit) {
    kex::DT().set("games", Value::array());
    listen({"A", "B"});
    kex::FX::getLastGames(0, "A");
    ASSERT_EQ(calls.size(), 1u);
    // The event name sits in one shared place and is read when the reply arrives, not when the
    // request is sent. Overwriting "A" while the call is open therefore makes its reply emit "B".
    kex::FX::emitEvent() = "B";
    answer(0, ok(Value::array()));
    EXPECT_EQ(events, std::vector<std::string>{"B"});
}

}  // namespace
}  // namespace liststest
