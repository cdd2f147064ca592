// The game ranking overlay and the team-lobby picker on the list screen: the request
// fields and cache names as peers and stores rely on them (hand-written from what the
// screens must send), the ranking rows, the lobby tap into "newgame", the lobby key check,
// the fallbacks of a broken template, and the shipped templates against the screens.
#include "list_support.h"

#include "core/emake.h"
#include "engine/gfx/stage.h"
#include "social/pop_teams.h"
#include "social/sc_ranking.h"

namespace liststest {
namespace {

namespace lists = kex::lists;
namespace fs = std::filesystem;

// The demo edition's content, read only.
fs::path content() { return fs::path(KEX_BINARY_DIR) / "edition/content"; }

// A scene that records the parameters it was opened with.
struct Recorder : eng::Scene {
    // Stays nil until the scene is first shown, so a test that reads it too early compares against
    // nil rather than old data.
    eng::Value params;
    void show(const eng::SceneEvent& e) override {
        // Kept in the "will" phase, before the transition ends; the other phases leave the
        // recorded value alone.
        if (e.phase == "will") params = e.params;
    }
};

// Runs both screens as overlays over an empty "base" scene, on a private copy of the demo content.
// Because the templates are copied into the documents folder, a test may overwrite one without
// touching the built edition.
class ScreensTest : public ListScreenTest {
protected:
    // The scene factory hands out this same object, so a test can read the parameters here after
    // the scene has been opened.
    std::shared_ptr<Recorder> newgame = std::make_shared<Recorder>();

    void SetUp() override {
        ListScreenTest::SetUp();
        // GTEST_SKIP returns from SetUp at once, and the test body does not run either, so nothing
        // below needs to cope with missing content.
        if (!fs::is_directory(content() / "tpl")) GTEST_SKIP() << "the demo edition is not built";
        for (const char* dir : {"tpl", "images", "games/capitals"}) {
            fs::create_directories(fs::path(docs) / dir);
            fs::copy(content() / dir, fs::path(docs) / dir, fs::copy_options::recursive);
        }
        kex::GameQuizMod& q = kex::game_quiz_mod();
        // These records are shared by the whole program. They are assigned anew for each test, so
        // one that replaces GD does not change what the next one sees.
        q.GD = json(R"({"collection":"capitals","idGame":1,"game":"en||World Capitals||br||Capitais"})");
        q.text = json(R"({"ranking":"Ranking","playfriend":"Challenge","badges":{"3":{"name":"Skilled"}}})");
        q.info = json(R"({"interneterror":"No connection","level":"Level","challengelobbysub":"Pick a lobby"})");
        auto& sm = h.stage().scenes();
        sm.registerScene("base", [] { return std::make_shared<eng::Scene>(); });
        sm.registerScene("newgame", [this] { return newgame; });
        sm.registerScene(kex::ScRanking::kName, [] { return std::make_shared<kex::ScRanking>(); });
        sm.registerScene(kex::PopTeams::kName, [] { return std::make_shared<kex::PopTeams>(); });
        sm.gotoScene("base");
        h.advance(50);
    }
    template <class T>
    T* overlay(const char* name) {
        // The slide takes 300 ms and the clock then moves 400 ms, so the overlay stands still
        // before a test taps or reads it.
        h.stage().scenes().showOverlay(name, {.effect = "slideUp", .time = 300, .isModal = true});
        h.advance(400);
        // Gives null when the scene is missing or is not a T, which is why callers check the
        // result before using it.
        return dynamic_cast<T*>(h.stage().scenes().getScene(name));
    }
    // Searches from the newest call back, answered or not. The pointer leads into `calls`, so read
    // it before answering: an answer can make the screen record further calls.
    const Call* call(const std::string& name) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }
    size_t indexOf(const std::string& name) const {
        // Counts down without going below zero in an unsigned index: with three calls it visits 2,
        // 1, 0, and with none it never enters. The result is calls.size() when no unanswered call
        // has that name, which is not a valid index.
        for (size_t i = calls.size(); i-- > 0;)
            if (calls[i].name == name && !calls[i].answered) return i;
        return calls.size();
    }
};

// ---- golden: what the screens send and store -------------------------------------------

TEST_F(ScreensTest, TheRankingSendsTheTeamsAndRankingFieldsAndCachesPerGameAndTeam) {
    auto* r = overlay<kex::ScRanking>("sc_ranking");
    ASSERT_NE(r, nullptr);
    const Call* teams = call("xApp_get_game_teams");
    ASSERT_NE(teams, nullptr);
    EXPECT_EQ(teams->mode, 0);
    // The table is compared as text, so the field names, their types and the absence of extra
    // fields are all checked at once.
    EXPECT_EQ(eng::json::stringify(teams->table), R"({"idGame":1,"playerId":5})");
    // The ranking is requested after this answer, because it needs a team: the first entry's
    // idTeam, 7, turns up in the next request. The second entry has no title and is still stored.
    answer(indexOf("xApp_get_game_teams"), ok(json(R"([{"idTeam":7,"groupTitle":"North"},{"idTeam":8}])")));
    const Call* ranking = call("xApp_get_game_ranking");
    ASSERT_NE(ranking, nullptr);
    EXPECT_EQ(ranking->mode, 0);
    EXPECT_EQ(eng::json::stringify(ranking->table), R"({"hasTeam":true,"idGame":1,"idTeam":7,"limit":50,"playerId":5})");
    answer(indexOf("xApp_get_game_ranking"), ok(json(R"([{"name":"ana"}])")));
    EXPECT_EQ(stored("ranking_teams").length(), 2);
    // The cache name is built from idGame 1 and idTeam 7, so rankings of different games or teams
    // do not overwrite each other.
    EXPECT_EQ(stored("game_ranking.1.7").length(), 1);
}

TEST_F(ScreensTest, WithoutACurrentGameTheRankingAsksForGame0) {
    // This table has no idGame. The request must then carry the number 0 rather than drop the
    // field.
    kex::game_quiz_mod().GD = Value::table({{"collection", "capitals"}});
    overlay<kex::ScRanking>("sc_ranking");
    const Call* teams = call("xApp_get_game_teams");
    ASSERT_NE(teams, nullptr);
    EXPECT_EQ(eng::json::stringify(teams->table), R"({"idGame":0,"playerId":5})");
}

TEST_F(ScreensTest, ThePickerAsksForLobbiesAndATapOpensTheGameInTheLobby) {
    auto* p = overlay<kex::PopTeams>("pop_teams");
    ASSERT_NE(p, nullptr);
    const Call* lobbies = call("xApp_get_team_lobbies");
    ASSERT_NE(lobbies, nullptr);
    EXPECT_EQ(eng::json::stringify(lobbies->table), R"({"playerId":5})");
    // The first lobby is well formed. The second has a key with a marker inside it, and lacks obs
    // and flag.
    answer(indexOf("xApp_get_team_lobbies"),
           ok(json(R"([{"idTeam":1,"groupTitle":"en||North Office||br||Norte","obs":"en||Sales||br||Vendas",
                        "lobbyKey":"north","flag":"br.png"},
                       {"idTeam":2,"groupTitle":"Bad","lobbyKey":"x__JSON__START__y"}])")));
    // Both lobbies are stored, the refused one included: the key is checked when a row is tapped,
    // not when the reply arrives.
    EXPECT_EQ(stored("team_lobbies").length(), 2);
    h.advance(50);
    auto t = p->list()->table(lists::kGroupTable);
    ASSERT_TRUE(t && t->row(1) && t->row(1)->view);
    EXPECT_EQ(t->row(1)->rowColorDefault.a, 1) << "the picker highlights no row";
    // The row shows the English part of "en||North Office||br||Norte", while the stored reply
    // keeps the whole text.
    EXPECT_EQ(rowTexts(t, 1).front(), "North Office");
    // A lobby key that could break the hub's subscribe frame is not entered.
    // Rows of 46 from the table's top at 64.
    h.tapAt(240, 64 + 46 + 23);
    h.advance(400);
    // The refused tap leaves the picker open, which the next tap depends on.
    EXPECT_EQ(h.stage().scenes().currentName(), "base");
    // A refusal must also leave a trace: one of the list's diagnostics has to contain the
    // offending key.
    bool refused = false;
    for (const std::string& d : p->list()->diagnostics()) refused = refused || d.find("x__JSON__START__y") != std::string::npos;
    EXPECT_TRUE(refused);
    // Row 1 spans 64 to 110, so y 87 is its middle; the refused tap at 133 was the middle of row
    // 2, 110 to 156.
    h.tapAt(240, 64 + 23);
    h.advance(400);
    EXPECT_EQ(h.stage().scenes().currentName(), "newgame");
    // lobbyKey arrives as gameroom, and both texts are passed on with all their languages, not as
    // the row displayed them. The team id and the flag are not passed.
    EXPECT_EQ(eng::json::stringify(newgame->params),
              R"({"gameroom":"north","groupTitle":"en||North Office||br||Norte","multiON":true,"obs":"en||Sales||br||Vendas","source":"play"})");
}

TEST(PopTeamsRows, LobbyRowsAndTheChannelCheck) {
    // Maps each row field to the reply key it is read from; groupId, for example, is filled from
    // idTeam, and image from flag.
    const Value params = json(R"({"groupTitle":"groupTitle","obs":"obs","groupId":"idTeam","image":"flag","lobbyKey":"lobbyKey"})");
    // The reply has no title, idTeam or flag, so those three fall back to "", 1 and the globe
    // picture. teamImage is carried over although the mapping does not list it.
    const Value row = kex::PopTeams::lobbyRow(json(R"({"lobbyKey":"north","teamImage":"team_north.png"})"), params, 3);
    EXPECT_EQ(row["row"], Value(3));
    EXPECT_EQ(row["groupTitle"], Value(""));
    EXPECT_EQ(row["groupId"], Value(1));
    EXPECT_EQ(row["image"], Value("images/flags/globe.png"));
    EXPECT_EQ(row["lobbyKey"], Value("north"));
    EXPECT_EQ(row["teamImage"], Value("team_north.png"));
    // An empty key, a space, a marker, a slash and braces must each give nil, which means that the
    // lobby is not entered.
    for (const char* bad : {"", "a b", "x__JSON__END__", "room/../x", "{}"})
        EXPECT_TRUE(kex::PopTeams::playParams(Value::table({{"lobbyKey", bad}})).isNil()) << bad;
    // A number is refused, not turned into the text "7".
    EXPECT_TRUE(kex::PopTeams::playParams(Value::table({{"lobbyKey", 7}})).isNil()) << "not a text";
    // Guards against a check that is too strict: letters, a digit, a dot and a hyphen are all
    // allowed in a key.
    EXPECT_FALSE(kex::PopTeams::playParams(Value::table({{"lobbyKey", "north.lobby-2"}})).isNil());
}

// ---- ranking rows ------------------------------------------------------------------------

TEST(RankingRows, ValuesAndTheirDefaults) {
    const Value params = json(R"({"groupTitle":"name","groupId":"playerId","image":"image","countryImage":"country",
        "imageUrl":"imageUrl","profileimage":"profileimage","zovraType":"zovraType","highscore":"highscore","badge":"badge"})");
    // With an empty reply each field still gets a value, so drawing code need not test for missing
    // ones. The default badge is the text "1", while groupId is the number 1.
    const Value empty = kex::ScRanking::rankingRow(Value::table(), params, 1);
    EXPECT_EQ(eng::json::stringify(empty),
              R"({"badge":"1","country":"images/flags/eu.png","groupId":1,"highscore":"","image":"","imageUrl":"","level":"","name":"","profileimage":"image/circle.png","row":1,"team":"","zovraType":""})");
    // The name comes back with one space, capitalised words and trailing dots, and the country
    // code is put in lower case for the flag's path. A badge given as a number stays a number.
    const Value full = kex::ScRanking::rankingRow(
        json(R"({"name":"ANA  SOUZA","playerId":4,"country":"BR","badge":3,"level":2,"team":"x","highscore":900})"), params, 2);
    EXPECT_EQ(full["name"], Value("Ana Souza...")) << "the cleaned name replaces the row's name";
    EXPECT_EQ(full["country"], Value("images/flags/br.png"));
    EXPECT_EQ(full["badge"], Value(3));
    EXPECT_EQ(full["level"], Value(2));
}

TEST_F(ScreensTest, RankingRowsDrawPositionsFillsColoursTypeMarksAndBadges) {
    // Set before the overlay opens, so the first drawing of the rows already includes the type
    // marks.
    kex::PLATFORM().set("isZovra", true);
    auto* r = overlay<kex::ScRanking>("sc_ranking");
    ASSERT_NE(r, nullptr);
    answer(indexOf("xApp_get_game_teams"), ok(json(R"([{"idTeam":1,"groupTitle":"North"}])")));
    // Builds 50 entries, as many as the request's limit. Row 1 has type 10 and the others type 3,
    // to cover both kinds of type mark; the scores fall from 999 to 950.
    std::string rows = "[";
    for (int i = 1; i <= 50; ++i)
        rows += std::string(i > 1 ? "," : "") + R"({"name":"player )" + std::to_string(i) +
                R"(","zovraType":)" + (i == 1 ? "10" : "3") + R"(,"badge":3,"level":2,"highscore":)" +
                std::to_string(1000 - i) + R"(,"image":"images/avatars/1.png","team":"pt||Equipa||en||Team,Sales"})";
    rows += "]";
    answer(indexOf("xApp_get_game_ranking"), ok(json(rows)));
    h.advance(50);
    auto t = r->list()->table(lists::kListTable);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->numRows(), 50u) << "the reply shown as it comes, all 50";
    // Looks a text up by its name among the row's direct children. It gives null for a row that is
    // not drawn, a missing name or a child that is not a text.
    auto find = [&](size_t i, const char* name) -> std::shared_ptr<eng::Text> {
        eng::Row* row = t->row(i);
        if (!row || !row->view) return nullptr;
        for (size_t k = 0; k < row->view->numChildren(); ++k)
            if (row->view->child(k)->name == name) return std::dynamic_pointer_cast<eng::Text>(row->view->child(k));
        return nullptr;
    };
    ASSERT_TRUE(find(1, "rankPosition") && find(2, "rankPosition"));
    // The position comes from the row's place in the list; the reply has no such field.
    EXPECT_EQ(find(1, "rankPosition")->text(), "1");
    EXPECT_EQ(find(2, "rankName")->text(), "Player 2");
    // Takes the English part of the team text, though Portuguese comes first, and puts a space
    // after the comma.
    EXPECT_EQ(find(2, "rankTeams")->text(), "Team, Sales");
    EXPECT_EQ(find(2, "rankLevel")->text(), "Level 2");
    // Badge 3 is looked up under "3" in the badges set in SetUp, and "Level" before the number
    // comes from the info table there.
    EXPECT_EQ(find(2, "rankBadgeName")->text(), "Skilled");
    // Type 3 is shown as its number, but type 10 is shown as a question mark.
    EXPECT_EQ(find(1, "typeMarkText")->text(), "?");
    EXPECT_EQ(find(2, "typeMarkText")->text(), "3");
    // The first row's texts are white over the highlight; later rows take the template's.
    EXPECT_EQ(find(1, "rankName")->fill.color.g, 1);
    EXPECT_LT(find(2, "rankName")->fill.color.g, 1);
    const eng::Color whitesmoke = *lists::namedColour("whitesmoke");
    // One colour channel is enough here: whitesmoke is slightly below 1 in red, so it cannot be
    // mistaken for the white expected of row 3.
    EXPECT_FLOAT_EQ(t->row(2)->rowColorDefault.r, whitesmoke.r);
    const eng::Color over = *lists::namedColour("lightskyblue");
    EXPECT_FLOAT_EQ(t->row(1)->rowColorDefault.b, over.b);
    // A touch never shows a highlight of its own: row 1 keeps its fill, pressed or not, and
    // a later row stays white while pressed. Rows of 56 from the table's top at 64.
    EXPECT_FLOAT_EQ(t->row(3)->rowColorOver.r, 1);
    // Row 1 spans 64 to 120, so y 92 is its middle.
    h.tapAt(300, 64 + 28);
    h.advance(50);
    EXPECT_FLOAT_EQ(t->row(1)->rowColorDefault.b, over.b);
    EXPECT_FLOAT_EQ(t->row(1)->rowColorOver.b, over.b);
    EXPECT_FLOAT_EQ(t->row(2)->rowColorOver.r, whitesmoke.r);

    kex::PLATFORM().set("isZovra", false);
    // Draws the rows again on the open screen, so the platform flag has to be read at each drawing
    // and not once at opening.
    t->reloadData();
    h.advance(50);
    EXPECT_EQ(find(1, "typeMarkText"), nullptr) << "no type mark when the edition has none";
}

TEST_F(ScreensTest, TheLeaveButtonWaitsForTheTeamsAndHidesTheOverlay) {
    auto* r = overlay<kex::ScRanking>("sc_ranking");
    ASSERT_NE(r, nullptr);
    auto home = r->list()->button("homeButton");
    ASSERT_TRUE(home);
    // The button is disabled while the teams request is open, and the empty answer below is enough
    // to enable it: no team has to exist.
    EXPECT_FALSE(home->isEnabled());
    answer(indexOf("xApp_get_game_teams"), ok(json("[]")));
    EXPECT_TRUE(home->isEnabled());
    ASSERT_TRUE(h.tap(home->view));
    h.advance(400);
    // An empty overlay name means that none is showing; the scene below was never left.
    EXPECT_EQ(h.stage().scenes().overlayName(), "");
    EXPECT_EQ(h.stage().scenes().currentName(), "base");
}

TEST_F(ScreensTest, ABrokenTemplateLeavesAWayOutOfEitherScreen) {
    struct Case {
        const char* scene;
        const char* file;
        const char* button;
    };
    for (const Case& c : {Case{"sc_ranking", "tpl_ranking.json", "homeButton"},
                          Case{"pop_teams", "tpl_teams_lobby.json", "cancelButton"}}) {
        SCOPED_TRACE(c.scene);
        // The array and the object are never closed, so the text cannot be parsed as JSON. It
        // replaces the test's own copy of the template.
        write(std::string("tpl/") + c.file, "{\"groups\": [");
        // Drops calls from the setup and the previous case, so the check below concerns this
        // screen alone: without a template it must send nothing.
        calls.clear();
        h.stage().scenes().showOverlay(c.scene, {.isModal = true});
        h.advance(100);
        EXPECT_TRUE(calls.empty());
        // The template cannot supply this button, so the screen has to make one itself under the
        // same name.
        ASSERT_TRUE(h.tapName(c.button));
        h.advance(400);
        EXPECT_EQ(h.stage().scenes().overlayName(), "");
    }
}

TEST_F(ScreensTest, TheRankingHidesItsScrollBarsWhateverTheTemplateSays) {
    Value doc = kex::emake::loadTpl("tpl_ranking.json");
    ASSERT_TRUE(doc.isTable());
    // Lists in a Value count from 1, so the loop runs up to and including length(). Each table now
    // asks for a scroll bar, which the screen must override.
    for (int i = 1; i <= doc["tableView"].length(); ++i) doc["tableView"][i].set("hideScrollBar", false);
    write("tpl/tpl_ranking.json", eng::json::stringify(doc));
    // Opened after the file is written, because the template is read when the screen is set up.
    auto* r = overlay<kex::ScRanking>("sc_ranking");
    ASSERT_TRUE(r && r->list());
    for (const char* name : {lists::kGroupTable, lists::kListTable}) {
        auto t = r->list()->table(name);
        ASSERT_TRUE(t) << name;
        EXPECT_EQ(t->view->numChildren(), 1u) << name << ": the clip only, no scroll bar";
    }
}

// ---- the shipped templates -----------------------------------------------------------------

TEST_F(ScreensTest, TheShippedTemplatesFitTheirScreens) {
    // Checks names across the two sides: a template refers to functions and handlers by text, so a
    // misspelt one would compile and show up only when the screen runs.
    for (const lists::ScreenSpec& spec : {kex::ScRanking::screenSpec(), kex::PopTeams::screenSpec()}) {
        SCOPED_TRACE(spec.templateFile);
        const lists::Loaded l = lists::loadTemplate(spec);
        ASSERT_TRUE(l.tpl) << l.problem;
        EXPECT_NE(std::find(spec.groupsFunctions.begin(), spec.groupsFunctions.end(), l.tpl->groups),
                  spec.groupsFunctions.end());
        // A screen with a single table has no list function to compare.
        if (spec.twoTables) {
            EXPECT_NE(std::find(spec.listFunctions.begin(), spec.listFunctions.end(), l.tpl->list), spec.listFunctions.end());
        }
        for (const lists::ButtonSpec& b : l.tpl->buttons)
            EXPECT_NE(std::find(spec.handlers.begin(), spec.handlers.end(), b.onRelease), spec.handlers.end()) << b.name;
        for (const lists::TableSpec& t : l.tpl->tableView) {
            EXPECT_NE(std::find(spec.handlers.begin(), spec.handlers.end(), t.onRowRender), spec.handlers.end());
            EXPECT_NE(std::find(spec.handlers.begin(), spec.handlers.end(), t.onRowTouch), spec.handlers.end());
            // Both text styles must name a colour that the lists know; an unknown name gives an
            // empty result.
            for (const char* style : {"groupTitle", "obs"})
                EXPECT_TRUE(lists::namedColour(t.row.color(style))) << t.name << " " << style;
        }
        // spinnerButton is an index counted from 0, so it is checked against the size before it is
        // used; reordering a template's buttons can break it.
        ASSERT_LT(spec.spinnerButton, l.tpl->buttons.size());
        EXPECT_EQ(l.tpl->buttons[spec.spinnerButton].name, "refreshButton") << "the spinner turns where the reload stands";
    }
}

}  // namespace
}  // namespace liststest
