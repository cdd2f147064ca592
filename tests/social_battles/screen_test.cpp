// The battle screen on the list-screen controller: its two requests at first and after a
// battle is chosen, the status colours, the ranking cache that an empty reply leaves
// alone, the info button that opens the note without choosing, and where home leads.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/globals.h"
#include "core/static.h"
#include "social/pop_note_battle.h"
#include "social/sc_battle_ranking.h"
#include "tests/social_battles/battles_support.h"

using btest::parse;
using eng::Value;
using kex::ScBattleRanking;

namespace {

// The tests count on this order and these fields: battle 1 (status 2) is the one selected at
// first, battle 2 (status 4) differs from it in team, game and dates so a request shows which
// battle it was built from, and battle 3 has a collection that is not a folder name. Row numbers
// in the group table start at 1, so row 2 is battle 2 here.
constexpr const char* kBattles = R"({"result": [
  {"idBattle": 1, "idGame": 1, "collection": "capitals", "idTeam": 1, "startDate": "2026-01-01 00:00:00",
   "endDate": "2036-12-31 23:59:59", "idStatus": 2, "battleListImage": "l1.jpg", "battleInfoImage": "i1.jpg",
   "battleIcon": "c1.png", "info": "Cup"},
  {"idBattle": 2, "idGame": 7, "collection": "capitals", "idTeam": 2, "startDate": "2025-03-01 00:00:00",
   "endDate": "2025-06-30 23:59:59", "idStatus": 4, "battleListImage": "l2.jpg", "battleInfoImage": "i2.jpg",
   "battleIcon": "c2.png", "info": "Sprint"},
  {"idBattle": 3, "idGame": 3, "collection": "../up", "idTeam": 1, "startDate": "2090-01-01 00:00:00",
   "endDate": "2090-01-31 23:59:59", "idStatus": 3, "battleListImage": "l3.jpg"}
]})";
// Two rows, so a table of 2 can be told from the empty reply's 0. The second row leaves out
// country, zovraType and team.
constexpr const char* kRanking = R"({"result": [
  {"name": "DIANA RIBEIRO", "playerId": 101, "country": "br", "zovraType": 7, "highscore": 118, "team": "en||North"},
  {"name": "Eduardo", "playerId": 102, "highscore": 96}
]})";

TEST(BattleStatus, ColoursByStatus) {
    // The status may come as a number or as text: 2 and "2" both give green. A nil status or a
    // text that is no number ends at red, the same as 1 and 4.
    struct Case {
        Value status;
        const char* colour;
    } cases[] = {{2, "green"}, {"2", "green"}, {3, "dodgerblue"}, {1, "red"}, {4, "red"}, {Value(), "red"}, {"x", "red"}};
    for (const Case& c : cases) EXPECT_EQ(ScBattleRanking::statusColour(c.status), c.colour) << c.status.asString();
}

// An unknown source gives an empty name, which leaves the screen where it is. A missing
// battlesource still leads to the menu in HomeGoesBackByBattlesource, so that default does not
// come from homeScene("").
TEST(BattleStatus, HomeLeadsWhereTheScreenCameFrom) {
    EXPECT_EQ(ScBattleRanking::homeScene("menu"), "scenes.menu.menu_view");
    EXPECT_EQ(ScBattleRanking::homeScene("newsplash"), "newsplash");
    EXPECT_EQ(ScBattleRanking::homeScene("elsewhere"), "");
    EXPECT_EQ(ScBattleRanking::homeScene(""), "");
}

class BattleScreen : public btest::BattlesFixture {
protected:
    // The template, the scene and both answers must be in place before open(), which sends the
    // first requests. copy_file without options fails on an existing target, so docs must not hold
    // the template yet.
    void SetUp() override {
        BattlesFixture::SetUp();
        const std::filesystem::path tpl = std::filesystem::path(docs) / "tpl";
        std::filesystem::create_directories(tpl);
        std::filesystem::copy_file(std::filesystem::path(KEX_SOURCE_DIR) / "localcloud/edition/kex/tpl" /
                                       ScBattleRanking::kTemplate,
                                   tpl / ScBattleRanking::kTemplate);
        harness.stage().scenes().registerScene(ScBattleRanking::kName, [] { return std::make_shared<ScBattleRanking>(); });
        kex::PLATFORM().set("imagesPath", "https://127.0.0.1:1/");
        // Replies are looked up by call name; a test that replaces an entry changes what later
        // requests get, not what the screen has already received.
        answers["xApp_get_battles"] = parse(kBattles);
        answers["xApp_get_battle_ranking"] = parse(kRanking);
    }
    // The slide takes 500 ms and the clock moves 600, so the screen is at rest before a test taps
    // fixed points. Gives null when the scene is not there, hence the checks in the callers.
    ScBattleRanking* open(Value params = Value::table({{"battlesource", "menu"}})) {
        harness.stage().scenes().gotoScene(ScBattleRanking::kName, {.effect = "slideUp", .time = 500, .params = params});
        harness.advance(600);
        return screen();
    }
    ScBattleRanking* screen() {
        return dynamic_cast<ScBattleRanking*>(harness.stage().scenes().getScene(ScBattleRanking::kName));
    }
    // Needs the screen to be open: screen() is used without a null check.
    eng::TableViewPtr table(const char* name) { return screen()->list()->table(name); }
    // The centre of a battle row's picture and of its info button, in content units.
    void tapBattle(size_t index, bool info = false) {
        // A failed ASSERT leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        // The tap points do not depend on the index; the row has to be scrolled into place first,
        // with a frame or so to settle.
        auto t = table(kex::lists::kGroupTable);
        ASSERT_TRUE(t->scrollToIndex(index, 0));
        harness.advance(20);
        // The button is tapped at (194, 96) and the picture at (120, 139), both in the same row.
        if (info) harness.tapAt(120 + 74, 64 + 32);
        else harness.tapAt(120, 64 + 75);
        harness.advance(20);
    }
    static bool same(const eng::Color& a, const eng::Color& b) {
        return std::abs(a.r - b.r) < 1e-6 && std::abs(a.g - b.g) < 1e-6 && std::abs(a.b - b.b) < 1e-6 &&
               std::abs(a.a - b.a) < 1e-6;
    }
    // Looks at direct children only. A null row or a row without a view also gives nullptr, so a
    // check that a child is absent passes for those too.
    static eng::DisplayPtr child(const eng::Row* r, const std::string& name) {
        for (size_t i = 0; r && r->view && i < r->view->numChildren(); ++i)
            if (r->view->child(i)->name == name) return r->view->child(i);
        return nullptr;
    }
};

TEST_F(BattleScreen, TheFirstRequestsCarryNoBattleAndLaterOnesTheChosenBattlesFields) {
    ScBattleRanking* s = open();
    ASSERT_TRUE(s && s->list()->alive());
    ASSERT_EQ(count("xApp_get_battles"), 1);
    ASSERT_EQ(count("xApp_get_battle_ranking"), 1);
    const Value first = last("xApp_get_battles")->table;
    EXPECT_EQ(first["playerId"].asNumber(), 42);
    EXPECT_EQ(first["idGame"].asNumber(), 0);
    // Expected values before a choice and after battle 2 is chosen. Team, dates and game change
    // with the battle; limit, playerId and hasTeam stay the same.
    struct Field {
        const char* name;
        Value first, chosen;
    } fields[] = {
        {"idTeam", 0, 2},
        {"startDate", "", "2025-03-01 00:00:00"},
        {"endDate", "", "2025-06-30 23:59:59"},
        {"limit", 50, 50},
        {"playerId", 42, 42},
        {"idGame", 0, 7},
        {"hasTeam", true, true},
    };
    // This request went out without a battle: idTeam is 0, not battle 1's 1, although battle 1 is
    // shown as selected afterwards.
    const Value ranking = last("xApp_get_battle_ranking")->table;
    for (const Field& f : fields) EXPECT_TRUE(eng::looseEquals(ranking[f.name], f.first)) << f.name;
    EXPECT_EQ(last("xApp_get_battle_ranking")->mode, 0);
    EXPECT_EQ(s->list()->groupStatus(), 1) << "battle 1 stands selected before any tap";

    ASSERT_NO_FATAL_FAILURE(tapBattle(2));
    EXPECT_EQ(s->list()->groupStatus(), 2);
    ASSERT_EQ(count("xApp_get_battle_ranking"), 2);
    for (const Field& f : fields)
        EXPECT_TRUE(eng::looseEquals(last("xApp_get_battle_ranking")->table[f.name], f.chosen)) << f.name;

    // A tap on the chosen battle asks for its ranking again.
    ASSERT_NO_FATAL_FAILURE(tapBattle(2));
    EXPECT_EQ(count("xApp_get_battle_ranking"), 3);

    // A refresh asks for the battles of that battle's game, then its ranking again.
    s->list()->refresh();
    harness.advance(20);
    EXPECT_EQ(last("xApp_get_battles")->table["idGame"].asNumber(), 7);
    EXPECT_EQ(count("xApp_get_battle_ranking"), 4);
    for (const Field& f : fields)
        EXPECT_TRUE(eng::looseEquals(last("xApp_get_battle_ranking")->table[f.name], f.chosen)) << f.name;
}

TEST_F(BattleScreen, TheSelectedBattleIsFilledWithItsStatusColourAndTheOthersGetAStrip) {
    open();
    auto t = table(kex::lists::kGroupTable);
    // Stops here on a wrong row count, since the rows are dereferenced below.
    ASSERT_EQ(t->numRows(), 3u);
    const eng::Color green = *kex::lists::namedColour("green");
    EXPECT_TRUE(same(t->row(1)->rowColorDefault, green));
    EXPECT_FALSE(child(t->row(1), "battleStrip"));
    auto strip = std::dynamic_pointer_cast<eng::Shape>(child(t->row(2), "battleStrip"));
    ASSERT_TRUE(strip);
    const eng::Color red = *kex::lists::namedColour("red");
    // Battle 2 has status 4, so its strip is red, at 0.6 opacity where the selected row has the
    // full colour.
    EXPECT_NEAR(strip->fill.color.r, red.r, 1e-6);
    EXPECT_NEAR(strip->fill.color.a, 0.6, 1e-6);
    // Missing list pictures wait for their files; a collection that is not a folder name
    // fetches nothing.
    EXPECT_EQ(screen()->list()->awaitedFiles(),
              (std::vector<std::string>{"games/capitals/images/battles/list/l1.jpg",
                                        "games/capitals/images/battles/list/l2.jpg"}));

    ASSERT_NO_FATAL_FAILURE(tapBattle(2));
    EXPECT_TRUE(same(t->row(1)->rowColorDefault, eng::Color{1, 1, 1, 1})) << "back to the template's colour";
    EXPECT_TRUE(child(t->row(1), "battleStrip"));
    EXPECT_TRUE(same(t->row(2)->rowColorDefault, red));
    EXPECT_FALSE(child(t->row(2), "battleStrip"));
}

TEST_F(BattleScreen, AnEmptyRankingIsShownButTheStoredOneStaysForLaterFailures) {
    ScBattleRanking* s = open();
    ASSERT_TRUE(s);
    EXPECT_EQ(table(kex::lists::kListTable)->numRows(), 2u);
    // The answer is still kRanking here, so this tap fetches two rows for battle 1 itself; the
    // request made by open() named no battle.
    ASSERT_NO_FATAL_FAILURE(tapBattle(1));  // battle 1 again: its ranking, now empty
    answers["xApp_get_battle_ranking"] = parse(R"({"result": []})");
    ASSERT_NO_FATAL_FAILURE(tapBattle(1));
    EXPECT_EQ(table(kex::lists::kListTable)->numRows(), 0u);
    answers["xApp_get_battle_ranking"] = parse(R"({"error": "Timed out", "errorCode": -1})");
    ASSERT_NO_FATAL_FAILURE(tapBattle(1));
    // Had the empty reply overwritten the store, this failure would show 0 rows.
    EXPECT_EQ(table(kex::lists::kListTable)->numRows(), 2u) << "the stored ranking";
    EXPECT_FALSE(toasts.empty());
}

TEST_F(BattleScreen, TheInfoButtonOfAnotherBattleOpensItsNoteAndChoosesNothing) {
    ScBattleRanking* s = open();
    ASSERT_TRUE(s);
    ASSERT_NO_FATAL_FAILURE(tapBattle(2, true));
    harness.advance(600);
    EXPECT_EQ(overlay(), kex::PopNoteBattle::kName);
    auto* note = dynamic_cast<kex::PopNoteBattle*>(harness.stage().scenes().getScene(kex::PopNoteBattle::kName));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->battleRow()["idBattle"].asNumber(), 2);
    // Battle 1 stays selected and the count stays at the one request from open().
    EXPECT_EQ(s->list()->groupStatus(), 1);
    EXPECT_EQ(count("xApp_get_battle_ranking"), 1);
    // While the note is up a tap on a battle changes nothing.
    s->touchBattle(parse(R"({"idBattle": 3, "idGame": 3})"), false);
    // An accepted tap would have made this 3 and sent a second ranking request.
    EXPECT_EQ(s->list()->groupStatus(), 1);
    EXPECT_EQ(count("xApp_get_battle_ranking"), 1);
}

TEST_F(BattleScreen, HomeGoesBackByBattlesource) {
    struct Case {
        Value params;
        const char* want;
    } cases[] = {
        {Value::table({{"battlesource", "menu"}, {"idGame", 0}}), "scenes.menu.menu_view"},
        {Value::table({{"battlesource", "newsplash"}, {"idGame", 3}, {"collection", "capitals"}}), "newsplash"},
        {Value::table({{"idGame", 0}}), "scenes.menu.menu_view"},
        {Value(), "scenes.menu.menu_view"},
        {Value::table({{"battlesource", "elsewhere"}}), ScBattleRanking::kName},
    };
    for (const Case& c : cases) {
        // Leaves the battle screen before the next case, as the last case ends on it and would
        // otherwise carry over.
        goTo("home");
        ScBattleRanking* s = open(c.params);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->list()->button("homeButton"));
        ASSERT_TRUE(harness.tap(s->list()->button("homeButton")->view));
        harness.advance(400);
        EXPECT_EQ(current(), c.want) << c.params["battlesource"].asString();
    }
}

}  // namespace
