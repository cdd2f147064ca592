// The two-table list screen controller: template loading (good, malformed and hostile
// files), the layout maths and defaults, the bus-event sequence with the spinner, toasts and
// cache fallbacks, the selection rule, the latest-request rule, the per-group cache and the
// shared row pieces.
#include "list_support.h"

#include "engine/gfx/stage.h"

namespace liststest {
namespace {

namespace lists = kex::lists;

// ---- layout maths and defaults --------------------------------------------------------

TEST(ListLayout, OffsetsMoveButtonsAndTablesByTheLetterboxOffsets) {
    // "+" adds the offset and "-" subtracts it; an empty or unknown sign leaves the value alone.
    // With an offset of -20, 100 becomes 80 or 120.
    struct Case {
        const char* sign;
        double offset;
        double expected;
    };
    // x 100 with an offset of -20 (a wider screen).
    const Case cases[] = {{"+", -20, 80}, {"-", -20, 120}, {"", -20, 100}, {"abc", -20, 100}, {"+", 0, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sign);
        EXPECT_EQ(lists::shifted(100, c.sign, c.offset), c.expected);
        lists::ButtonSpec b;
        b.x = 100;
        b.y = 100;
        b.offsetX = c.sign;
        // A vertical offset of -7 is passed as well, but the spec has no offsetY sign, so y must
        // stay at 100.
        const lists::Point p = lists::buttonCentre(b, c.offset, -7);
        EXPECT_EQ(p.x, c.expected);
        EXPECT_EQ(p.y, 100) << "a button without offsetY stays at its y";
    }
    lists::TableSpec t;
    t.left = 10;
    t.top = 64;
    t.width = 200;
    t.height = 256;
    t.offsetX = "+";
    t.offsetY = "-";
    t.wOffsetX = "+";
    t.hOffsetY = "+";
    // Traced with -20 across and -10 down: left 10 - 20 = -10, top 64 + 10 = 74 because of the
    // "-", width 200 - 20 = 180, height 256 - 2 * 10 = 236.
    const lists::Frame f = lists::tableFrame(t, -20, -10);
    EXPECT_EQ(f.left, -10);
    EXPECT_EQ(f.top, 74);
    EXPECT_EQ(f.width, 180) << "the width takes the horizontal offset once";
    EXPECT_EQ(f.height, 236) << "the height takes twice the vertical offset";
    // The opposite sign turns the same doubled offset round: 256 + 20 = 276.
    t.hOffsetY = "-";
    EXPECT_EQ(lists::tableFrame(t, -20, -10).height, 276);
}

TEST(ListLayout, TableDefaultsAndTheWhiteBackgroundFallback) {
    lists::ScreenSpec spec;
    // With twoTables off a template may hold the group table alone, and groupEntry says at which
    // place in tableView it stands, counted from 0.
    spec.twoTables = false;
    spec.groupEntry = 0;
    const lists::Loaded l = lists::parseTemplate(
        json(R"({"groups":"f","tableView":[{"name":"groupTable","backgroundColor":"no-such-colour"}]})"), spec);
    ASSERT_TRUE(l.tpl) << l.problem;
    const lists::TableSpec& t = l.tpl->tableView[0];
    // The template names none of these, so the values come from the parser: lines, background and
    // zero padding, with the scroll bar hidden.
    EXPECT_FALSE(t.noLines);
    EXPECT_FALSE(t.hideBackground);
    EXPECT_TRUE(t.hideScrollBar);
    EXPECT_EQ(t.topPadding, 0);
    EXPECT_EQ(t.bottomPadding, 0);
    struct Case {
        const char* name;
        eng::Color expected;
    };
    // An unknown or empty colour name gives opaque white instead of an error; a known name is used
    // as it is.
    const Case cases[] = {{"no-such-colour", {1, 1, 1, 1}}, {"", {1, 1, 1, 1}}, {"black", {0, 0, 0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lists::TableSpec s;
        s.backgroundColor = c.name;
        const eng::Color got = lists::tableBackground(s);
        EXPECT_FLOAT_EQ(got.r, c.expected.r);
        EXPECT_FLOAT_EQ(got.g, c.expected.g);
        EXPECT_FLOAT_EQ(got.b, c.expected.b);
    }
}

// ---- template loading -------------------------------------------------------------------

TEST_F(ListScreenTest, AMissingMalformedOrHostileTemplateShowsTheFallbackAndCallsNothing) {
    // A function name of 400 characters, well formed as JSON, so the length is what gets it
    // refused.
    const std::string longName(400, 'x');
    // Twenty small buttons in a template whose functions and tables are otherwise in order, so the
    // number of buttons is the sole reason to refuse it.
    std::string manyButtons = R"({"groups":"fn_groups","list":"fn_list","buttons":[)";
    for (int i = 0; i < 20; ++i) manyButtons += std::string(i ? "," : "") + R"({"name":"b"})";
    manyButtons += R"(],"tableView":[{"name":"listTable"},{"name":"groupTable"}]})";
    struct Case {
        const char* what;
        std::string text;  // "" writes no file
    };
    // The rows after the JSON and array cases each spoil one thing in an otherwise usable
    // template. The list table must come first and the group table second, as the swapped case
    // shows.
    const std::vector<Case> cases = {
        {"missing file", ""},
        {"not JSON", "{\"groups\": "},
        {"an array", "[1, 2]"},
        {"no tables", R"({"groups":"fn_groups","list":"fn_list"})"},
        {"tables swapped", R"({"groups":"fn_groups","list":"fn_list","tableView":[{"name":"groupTable"},{"name":"listTable"}]})"},
        {"one table only", R"({"groups":"fn_groups","list":"fn_list","tableView":[{"name":"listTable"}]})"},
        {"groups not a text", R"({"groups":{"a":1},"list":"fn_list","tableView":[{"name":"listTable"},{"name":"groupTable"}]})"},
        {"a very long text", R"({"groups":")" + longName + R"(","list":"fn_list","tableView":[{"name":"listTable"},{"name":"groupTable"}]})"},
        {"a huge size", R"({"groups":"fn_groups","list":"fn_list","tableView":[{"name":"listTable","width":1e300},{"name":"groupTable"}]})"},
        {"a text for a number", R"({"groups":"fn_groups","list":"fn_list","tableView":[{"name":"listTable","top":"64"},{"name":"groupTable"}]})"},
        {"a zero row height", R"({"groups":"fn_groups","list":"fn_list","tableView":[{"name":"listTable","row":{"rowHeight":0}},{"name":"groupTable"}]})"},
        {"too many buttons", manyButtons},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole folder goes on each pass; otherwise the file of an earlier case could stand in
        // for a missing one.
        std::filesystem::remove_all(std::filesystem::path(docs) / "tpl");
        if (!c.text.empty()) write("tpl/tpl_test.json", c.text);
        calls.clear();
        int fallbacks = 0;
        lists::Hooks hooks;
        // Counts how often the screen hands over to its owner's fallback drawing, which must be
        // exactly once for each bad template.
        hooks.fallback = [&](lists::ListScreen&, eng::Group*) { ++fallbacks; };
        auto s = lists::ListScreen::make(twoTableSpec(), hooks);
        EXPECT_FALSE(s->build(view.get(), "T", "S"));
        EXPECT_EQ(fallbacks, 1);
        EXPECT_EQ(s->tpl(), nullptr);
        ASSERT_FALSE(s->diagnostics().empty());
        EXPECT_NE(s->diagnostics().front().find("cannot be used"), std::string::npos) << s->diagnostics().front();
        // A refused template must not have started a cloud request, not even when its function
        // names were fine.
        EXPECT_TRUE(calls.empty());
        s->leave();
    }
}

// The template is valid but names a function outside the screen's allowed ones. The refusal is
// handled like a failed request: the spinner ends, the cached groups stand in, and the entries of
// the first cached group, idTeam 3, are asked for.
TEST_F(ListScreenTest, AFunctionNameTheScreenDoesNotCallIsRefusedAndTheScreenStillSettles) {
    std::string tpl = kTwoTables;
    // 9 is the length of "fn_groups"; only its first occurrence is replaced, so the entries
    // function keeps its allowed name.
    tpl.replace(tpl.find("fn_groups"), 9, "xApp_delete_player");
    store["cache_groups"] = R"([{"idTeam":3,"groupTitle":"Cached"}])";
    auto s = open(tpl);
    EXPECT_TRUE(calls.empty());
    // The refusal is settled on a later turn, so nothing has been called right after opening and
    // the checks need this step.
    h.advance(20);
    bool refused = false;
    for (const std::string& d : s->diagnostics()) refused = refused || d.find("xApp_delete_player") != std::string::npos;
    EXPECT_TRUE(refused);
    EXPECT_FALSE(s->spinner()->isVisible) << "the spinner stops";
    EXPECT_EQ(s->groups().length(), 1) << "the cached list stands in";
    ASSERT_EQ(calls.size(), 1u) << "the entries call (an allowed name) is made for the first cached group";
    EXPECT_EQ(calls[0].name, "fn_list");
    EXPECT_EQ(calls[0].table["idTeam"], Value(3));
}

TEST_F(ListScreenTest, AButtonOrTableNamingNoHandlerOfTheScreenDoesNothing) {
    std::string tpl = kTwoTables;
    // 14 counts the quotes too, so the handler's name is exchanged as a whole JSON text.
    tpl.replace(tpl.find("\"touchRefresh\""), 14, "\"touchLaunch\"");
    auto s = open(tpl);
    // Both loads are answered first, because the refresh button is hidden while the groups are
    // loading and a tap then would prove nothing.
    answer(0, ok(json(R"([{"idTeam":1}])")));
    answerLast(ok(json("[]")));
    const size_t before = calls.size();
    ASSERT_TRUE(s->button("refreshButton"));
    h.advance(20);
    h.tap(s->button("refreshButton")->view);
    h.advance(20);
    EXPECT_EQ(calls.size(), before);
}

// ---- the event sequence -----------------------------------------------------------------

TEST_F(ListScreenTest, TheEventSequenceOnSuccessFailureWithCacheAndFailureWithoutCache) {
    // Drives one full load per case, groups then entries, and checks what is on at each stage:
    // controls locked while waiting, released after the groups reply, the list in force stored.
    struct Case {
        const char* what;
        const char* cachedGroups;  // nullptr: nothing stored
        bool groupsFail;
        int64_t groups;            // groups shown
        size_t toasts;
    };
    const Case cases[] = {
        {"success", nullptr, false, 2, 0},
        {"failure with cache", R"([{"idTeam":4,"groupTitle":"Old"}])", true, 1, 1},
        {"failure without cache", nullptr, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's recorders are shared by all passes, so each starts from empty ones.
        store.clear();
        calls.clear();
        toasts.clear();
        events.clear();
        if (c.cachedGroups) store["cache_groups"] = c.cachedGroups;
        auto s = open(kTwoTables);
        ASSERT_EQ(calls.size(), 1u);
        // Seen before any reply, so these two events belong to opening the screen and not to its
        // data.
        EXPECT_EQ(events, (std::vector<std::string>{"start", "refresh"}));
        EXPECT_TRUE(s->spinner()->isVisible);
        EXPECT_FALSE(s->button("refreshButton")->isVisible());
        EXPECT_FALSE(s->button("homeButton")->isEnabled());
        answer(0, c.groupsFail ? failure() : ok(json(R"([{"idTeam":7,"groupTitle":"A"},{"idTeam":9}])")));
        EXPECT_EQ(s->groups().length(), c.groups);
        EXPECT_FALSE(s->spinner()->isVisible);
        EXPECT_TRUE(s->button("refreshButton")->isVisible());
        EXPECT_TRUE(s->button("homeButton")->isEnabled());
        EXPECT_TRUE(stored("cache_groups").isTable()) << "the list in force is stored, [] included";
        // The failed case without a cache stores an empty list, 0 long; the failed case with one
        // stores the cached group again.
        EXPECT_EQ(stored("cache_groups").length(), c.groups);
        ASSERT_EQ(calls.size(), 2u) << "the entries call follows in every case";
        answer(1, c.groupsFail ? failure() : ok(json(R"([{"name":"ana"}])")));
        // The groups and the entries request each report their own failure, so a failing case
        // gives 1 * 2 = 2 toasts and success gives none.
        EXPECT_EQ(toasts.size(), c.toasts * 2);
        if (!toasts.empty()) {
            EXPECT_EQ(toasts[0], "No connection");
        }
        ASSERT_GE(events.size(), 5u);
        // The place of the last event is fixed, while the two checked below may come anywhere
        // before it.
        EXPECT_EQ(events.back(), "refreshList");
        EXPECT_NE(std::find(events.begin(), events.end(), "refreshGroup"), events.end());
        EXPECT_NE(std::find(events.begin(), events.end(), "list_refresh"), events.end());
        s->leave();
    }
}

TEST_F(ListScreenTest, TheSpinnerTurnsEightDegreesEvery50msWhileTheGroupsLoad) {
    auto s = open(kTwoTables);
    h.advance(200);
    // Four steps of 8 degrees in 200 ms make 32; the tolerance of 8.1 allows for one step early or
    // late at the edge.
    EXPECT_NEAR(s->spinner()->rotation, 32, 8.1);
    answer(0, ok(json("[]")));
    // The angle is read once the reply has come and must not move in the next 200 ms, which shows
    // that the timer has stopped and the spinner isn't merely hidden.
    const double at = s->spinner()->rotation;
    h.advance(200);
    EXPECT_EQ(s->spinner()->rotation, at);
    s->refresh();
    EXPECT_EQ(s->spinner()->rotation, 0) << "a refresh starts it again at 0";
}

TEST_F(ListScreenTest, TheFirstSelectionIsTheFirstGroupsIdTeamOr9999) {
    struct Case {
        const char* what;
        const char* groups;
        int64_t selection;
    };
    // Only the first group is looked at: in the last case the second has idTeam 9, yet the
    // selection is 9999. An id given as the text "12" is sent as the number 12.
    const Case cases[] = {
        {"first group's idTeam", R"([{"idTeam":7},{"idTeam":9}])", 7},
        {"idTeam as text", R"([{"idTeam":"12"}])", 12},
        {"empty list", "[]", 9999},
        {"first without idTeam", R"([{"name":"x"},{"idTeam":9}])", 9999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        auto s = open(kTwoTables);
        answer(0, ok(json(c.groups)));
        ASSERT_EQ(calls.size(), 2u) << "the entries call is made whatever the selection";
        EXPECT_EQ(calls[1].table["idTeam"], Value(static_cast<double>(c.selection)));
        EXPECT_EQ(s->groupStatus(), c.selection);
        s->leave();
    }
}

// Calls by index: 0 groups, 1 entries of 7, 2 entries of 9 after the tap, 3 groups again, 4
// entries once more.
TEST_F(ListScreenTest, TapsSelectAnotherGroupOnlyAndARefreshKeepsTheSelection) {
    auto s = open(kTwoTables);
    answer(0, ok(json(R"([{"idTeam":7,"groupTitle":"A"},{"idTeam":9,"groupTitle":"B"}])")));
    answer(1, ok(json("[]")));
    EXPECT_FALSE(s->select(7)) << "the selected group starts no call";
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(s->select(9));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].table["idTeam"], Value(9));
    answer(2, ok(json("[]")));
    s->refresh();
    answer(3, ok(json(R"([{"idTeam":7},{"idTeam":9}])")));
    ASSERT_EQ(calls.size(), 5u);
    // Group 7 is still first in the reloaded list, so 9 here can only come from the selection made
    // before the refresh.
    EXPECT_EQ(calls[4].table["idTeam"], Value(9)) << "a reload shows the chosen group again";
}

TEST_F(ListScreenTest, TheSelectedGroupRowIsDarkenedAndOthersKeepTheirColour) {
    auto s = open(kTwoTables);
    answer(0, ok(json(R"([{"idTeam":7,"groupTitle":"A"},{"idTeam":9,"groupTitle":"B"}])")));
    h.advance(20);
    auto t = s->table(lists::kGroupTable);
    ASSERT_TRUE(t && t->row(1) && t->row(2));
    // The selected row is black at an alpha of 0.2; the other row keeps its opaque default colour.
    EXPECT_NEAR(t->row(1)->rowColorDefault.a, 0.2, 1e-6);
    EXPECT_EQ(t->row(1)->rowColorDefault.r, 0);
    EXPECT_EQ(t->row(2)->rowColorDefault.a, 1);
    // The entries request this starts is never answered, so the highlight is seen to move without
    // waiting for the reply.
    s->select(9);
    h.advance(20);
    EXPECT_EQ(t->row(1)->rowColorDefault.a, 1) << "the highlight moves";
    EXPECT_NEAR(t->row(2)->rowColorDefault.a, 0.2, 1e-6);
    EXPECT_EQ(rowTexts(t, 2).front(), "B");
}

// ---- late replies and the per-group cache ------------------------------------------------

TEST_F(ListScreenTest, AnOlderReplyArrivingLastIsDroppedAndNotCached) {
    auto s = open(kTwoTables);
    // One request per group ends up open at once: calls 1, 2 and 3 belong to groups 1, 2 and 3,
    // and the last one is the only one still wanted.
    answer(0, ok(json(R"([{"idTeam":1},{"idTeam":2},{"idTeam":3}])")));
    // calls[1] is group 1's entries; taps on 2 then 3 while it is out.
    s->select(2);
    s->select(3);
    ASSERT_EQ(calls.size(), 4u);
    // Answered newest first, so each older reply arrives when the wanted list is already on the
    // screen and could overwrite it.
    answer(3, ok(json(R"([{"name":"three"}])")));
    answer(2, ok(json(R"([{"name":"two"}])")));
    answer(1, ok(json(R"([{"name":"one"}])")));
    // Lists are indexed from 1, so this is the first and only entry.
    EXPECT_EQ(s->list()[1]["name"], Value("three"));
    EXPECT_EQ(s->table(lists::kListTable)->numRows(), 1u);
    EXPECT_TRUE(stored("cache_list.2").isNil()) << "a dropped reply is not cached";
    EXPECT_TRUE(stored("cache_list.1").isNil());
    EXPECT_EQ(stored("cache_list.3")[1]["name"], Value("three"));
    // The same for the groups table: two refreshes, the first answered last.
    s->refresh();
    s->refresh();
    // Taken before answering: the accepted groups reply starts an entries call of its own, which
    // would shift an index counted from the end.
    const size_t n = calls.size();
    answer(n - 1, ok(json(R"([{"idTeam":8}])")));
    // The older refresh brings two groups, the newer one brought one; a length of 1 afterwards
    // shows that the older reply was dropped.
    answer(n - 2, ok(json(R"([{"idTeam":6},{"idTeam":5}])")));
    EXPECT_EQ(s->groups().length(), 1);
    EXPECT_EQ(stored("cache_groups").length(), 1);
}

TEST_F(ListScreenTest, OfflineAGroupNeverShowsAnotherGroupsListAsItsOwn) {
    auto s = open(kTwoTables);
    answer(0, ok(json(R"([{"idTeam":1},{"idTeam":2}])")));
    // Stored under group 1's own key, which is what the last part of the test falls back on.
    answer(1, ok(json(R"([{"name":"one"},{"name":"uno"}])")));
    s->select(2);
    // The failure finds nothing under group 2's key, so an empty list is shown and stored there.
    answerLast(failure());
    EXPECT_EQ(s->list().length(), 0) << "group 2 has nothing cached: an empty list, not group 1's";
    EXPECT_TRUE(stored("cache_list.2").isTable());
    s->select(1);
    answerLast(failure());
    EXPECT_EQ(s->list().length(), 2) << "group 1's own cached list";
    EXPECT_EQ(s->table(lists::kListTable)->numRows(), 2u);
}

// With cacheEmptyList off an empty reply is shown but not stored. Calls 0 and 1 fill the cache
// with one entry, 2 and 3 bring an empty list that must leave it alone, and after 4 the failing 5
// shows the kept entry.
TEST_F(ListScreenTest, ABattleLikeScreenKeepsAnEmptyEntriesReplyOutOfTheCache) {
    lists::ScreenSpec spec = twoTableSpec();
    spec.cacheEmptyList = false;
    spec.firstSelection = 1;
    auto s = open(kTwoTables, spec);
    answer(0, ok(json(R"([{"idTeam":1}])")));
    answer(1, ok(json(R"([{"name":"one"}])")));
    s->refresh();
    answer(2, ok(json(R"([{"idTeam":1}])")));
    answer(3, ok(json("[]")));
    EXPECT_EQ(stored("cache_list.1").length(), 1);
    s->refresh();
    answer(4, ok(json(R"([{"idTeam":1}])")));
    answer(5, failure());
    EXPECT_EQ(s->list().length(), 1) << "the last non-empty list stays available offline";
}

// The reply is delivered to a screen that has been left: it may not start the entries call, write
// to the store or emit further events.
TEST_F(ListScreenTest, RepliesAfterTheScreenHasGoneChangeNothing) {
    auto s = open(kTwoTables);
    s->leave();
    answer(0, ok(json(R"([{"idTeam":1}])")));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"start", "refresh"}));
}

// ---- the shared row pieces ----------------------------------------------------------------

TEST(ListRows, TheNameFormatter) {
    struct Case {
        std::string in, out;
    };
    // 10 + 1 + 10 + 1 + 8 bytes: exactly the limit, so the name is kept whole and gets no dots.
    const std::string thirty = "abcdefghij abcdefghij abcdefgh";                 // 30 bytes
    const std::string thirtyFive = "ABCDEFGHIJ ABCDEFGHIJ ABCDEFGHIJ ABC";        // 36 bytes
    // 29 ASCII bytes then "é" (2 bytes): the cut at 30 falls inside it and moves back.
    const std::string cutInside = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xC3\xA9z";
    // Words are rebuilt with one space between them and a capital first letter. Dots are expected
    // when the result differs in length from the input, not just after a cut: "ana  maria" has 10
    // bytes and comes back with 9. In the cut case 29 letters stay, because half a character would
    // be broken UTF-8.
    const Case cases[] = {
        {thirty, "Abcdefghij Abcdefghij Abcdefgh"},
        {thirtyFive, "Abcdefghij Abcdefghij Abcdefgh..."},
        {"ana  maria", "Ana Maria..."},
        {"ana ", "Ana..."},
        {"JOS\xC3\x89", "Jos\xC3\x89"},  // only A-Z are lower-cased
        {cutInside, "Aaaaaaaaaaaaaaaaaaaaaaaaaaaaa..."},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(lists::listName(c.in), c.out);
    }
}

TEST(ListRows, TypeMarksFlagsTeamsAndPictureNames) {
    const struct {
        Value in;
        const char* out;
    } marks[] = {{1, "1"}, {9, "9"}, {"3", "3"}, {10, "?"}, {"10", "?"}, {"abc", "?"}, {Value(), "?"}, {0, "?"}, {3.5, "?"}};
    // Whole numbers from 1 to 9 have a mark, as number or as text; the question mark covers zero,
    // 10, fractions, words and nil.
    for (const auto& c : marks) EXPECT_EQ(lists::typeMark(c.in), c.out) << c.in.asString();

    // A group without a usable flag gets the globe and a country without one the eu flag. Country
    // codes are lower-cased and get their .png here, whereas a group's flag already is a file
    // name.
    EXPECT_EQ(lists::groupFlag(Value()), "images/flags/globe.png");
    EXPECT_EQ(lists::groupFlag("br.png"), "images/flags/br.png");
    EXPECT_EQ(lists::groupFlag("../../secret.png"), "images/flags/globe.png");
    EXPECT_EQ(lists::countryFlag("BR"), "images/flags/br.png");
    EXPECT_EQ(lists::countryFlag(Value()), "images/flags/eu.png");
    EXPECT_EQ(lists::countryFlag("../x"), "images/flags/eu.png");

    // A bare name is one that can't leave its folder: separators of either kind, "..", a drive
    // colon and the empty text are refused.
    for (const char* bad : {"", "a/b.png", "..", "../a.png", "a\\b.png", "/etc/passwd", "c:x.png"})
        EXPECT_FALSE(lists::bareName(Value(bad))) << bad;
    // 129 characters are too long for a picture name even when each one is harmless.
    EXPECT_FALSE(lists::bareName(Value(std::string(129, 'a'))));
    EXPECT_TRUE(lists::bareName(Value("team_north.png")));
    EXPECT_FALSE(lists::bareName(Value(3)));

    // The part for the asked language is taken, here "Team,Sales", and its comma gets a space
    // after it.
    EXPECT_EQ(lists::teamNames("pt||Equipa||en||Team,Sales", "en"), "Team, Sales");
    EXPECT_EQ(lists::teamNames(Value(), "en"), "");
}

TEST(ListRows, RankingFillsByPositionAtDrawingAndAfterATouch) {
    lists::RowSpec row;
    row.colorDefault = "khaki";
    row.colorOver = "black";
    // Arguments are the position, the row's colours and whether the row was touched. Position 1
    // takes colorOver, here black, touched or not.
    const eng::Color over = lists::rankingFill(1, row, false);
    EXPECT_EQ(over.r, 0);
    const eng::Color ws = lists::rankingFill(2, row, true);
    EXPECT_NEAR(ws.r, 245.0 / 255, 1e-3);
    // An untouched later row takes the template's colorDefault; the same row after a touch turns
    // white, as checked next.
    const eng::Color third = lists::rankingFill(3, row, false);
    EXPECT_NEAR(third.r, lists::namedColour("khaki")->r, 1e-6);
    EXPECT_EQ(lists::rankingFill(3, row, true).r, 1) << "a touched later row is white";
    EXPECT_EQ(lists::rankingFill(1, row, true).r, 0) << "a touch never moves the highlight";
}

TEST_F(ListScreenTest, AGroupRowShowsItsFlagOrItsTeamPictureOnceThatHasArrived) {
    kex::PLATFORM().set("imagesPath", "https://img.example/");
    auto s = open(kTwoTables);
    // One row has a flag and no picture, the other a picture and no flag, so the second has to
    // show the globe until its file arrives.
    answer(0, ok(json(R"([{"idTeam":1,"groupTitle":"en||North||br||Norte","flag":"br.png"},
                         {"idTeam":2,"groupTitle":"South","teamImage":"team_s.png"}])")));
    h.advance(20);
    auto t = s->table(lists::kGroupTable);
    ASSERT_TRUE(t && t->row(2));
    EXPECT_EQ(t->row(1)->params["image"], Value("images/flags/br.png"));
    EXPECT_TRUE(t->row(1)->params["imageUrl"].isNil()) << "no team picture, no address";
    EXPECT_EQ(t->row(2)->params["image"], Value("images/flags/globe.png"));
    // The address is imagesPath, then the fixed teams folder, then the file name from the record.
    EXPECT_EQ(t->row(2)->params["imageUrl"], Value("https://img.example/images/app/teams/team_s.png"));
    EXPECT_EQ(rowTexts(t, 1).front(), "North") << "the title in the current language";
    // Only the row with a team picture waits for a file.
    EXPECT_EQ(s->awaitedFiles(), (std::vector<std::string>{"team_s.png"}));
    // A refresh drops what the rows waited for.
    s->refresh();
    EXPECT_TRUE(s->awaitedFiles().empty());
}

TEST_F(ListScreenTest, EveryRowWaitingForOnePictureIsFilledWhenItArrives) {
    auto s = open(kTwoTables);
    int filled = 0;
    // Two waiters under one name: the second must be added to the first, not take its place.
    s->awaitFile("p.png", [&] { ++filled; }, false);
    s->awaitFile("p.png", [&] { ++filled; }, false);
    // The file's name is also the event's name, so emitting it here plays the part of a finished
    // download.
    kex::EVENT()->emit("p.png");
    EXPECT_EQ(filled, 2);
    kex::EVENT()->emit("p.png");
    EXPECT_EQ(filled, 2) << "one-shot";
}

}  // namespace
}  // namespace liststest
