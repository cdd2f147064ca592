// The shared screen kit of the quiz module on the virtual clock: the pager's swipe and
// page turns, the bullets and galleries, the level menus, the card flips, the pie, the
// dim layer and bottom band, ORIGIN, the marker bars and the level listing; and pictures
// of a pager and of a level menu.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/globals.h"
#include "app/services.h"
#include "core/qarn_widgets.h"
#include "engine/core/json.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/testing/harness.h"
#include "engine/gfx/tween.h"
#include "engine/io/files.h"
#include "game/game_quiz_mod.h"
#include "tests/support/app_fixture.h"
#include "utils/screen.h"

namespace {

using eng::Value;

// The demo edition's pictures, read only.
std::string contentDocs() { return std::string(KEX_BINARY_DIR) + "/edition/content"; }

// Gives each test a headless stage with its own clock, fresh globals and a newly built quiz
// module. Nothing moves between calls of h.advance, so timings are checked by summing the
// advances. The helpers feed the pager touches by calling sceneEvent directly; only the menu test
// taps through the stage.
class KitTest : public ::testing::Test {
protected:
    eng::testing::Harness h;
    // Declared after h because it is built from h's runtime; members are destroyed in reverse
    // order, so the scope ends before the harness does.
    eng::Runtime::Scope scope{h.runtime()};
    kex::GameQuizMod* m = nullptr;

    // The screen metrics are loaded before the module is rebuilt, since the module takes ORIGIN
    // from them when it is constructed. The rebuilt module is assigned into the same global
    // object, so m stays valid.
    void SetUp() override {
        kextest::freshGlobals(contentDocs());
        kex::SX().load();
        kex::game_quiz_mod() = kex::GameQuizMod{};
        m = &kex::game_quiz_mod();
        m->group = eng::newGroup(h.stage().scenesLayer().get());
        m->games_collection_IMAGES = "games/capitals/images/";
        kex::language() = "en";
    }

    // The pager's state: status is the current page counted from 1, initial and final are the page
    // limits, and dX is the last recorded drag. Each call makes a new table, so two calls give two
    // independent states.
    Value slide(int pages, int status = 1) {
        return Value::table({{"status", status}, {"dX", 0}, {"initial", 1}, {"final", pages}, {"bulletPos", 290}});
    }
    eng::TouchEvent touch(const char* phase, double x, double xStart) {
        eng::TouchEvent e;
        e.phase = phase;
        e.x = x;
        e.xStart = xStart;
        return e;
    }
    // A drag of dx units and its end.
    Value swipe(Value s, double dx) {
        // "moved" only records the drag in dX; "ended" decides on the turn. The state has to be
        // handed from one call to the next.
        s = m->sceneEvent(touch("moved", 200 + dx, 200), s);
        return m->sceneEvent(touch("ended", 200 + dx, 200), s);
    }
    // Page number of the first visible bullet, or 0 when none is visible, as in a pager of one
    // page, which has no bullets.
    int visibleBullet() const {
        for (size_t i = 0; i < m->bullets.size(); ++i)
            if (m->bullets[i]->isVisible) return static_cast<int>(i) + 1;
        return 0;
    }
};

// A drag to the right goes back a page and one to the left goes forward. Exactly 20 units is not
// enough, 21 is. The first and last pages hold even for a drag of 40.
TEST_F(KitTest, SwipesTurnAPageOnlyPastTwentyUnitsAndWithinThePages) {
    struct Case {
        int status;
        double dx;
        int expected;
    };
    const Case cases[] = {
        {2, 20, 2}, {2, -20, 2}, {2, 21, 1}, {2, -21, 3},
        {1, 40, 1},   // right on the first page
        {3, -40, 3},  // left on the last page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " by " + std::to_string(c.dx));
        // A new pager for each case, so the bullets start at the case's own page and not where the
        // previous case left them.
        m->createSlide(slide(3, c.status));
        Value s = swipe(slide(3, c.status), c.dx);
        EXPECT_EQ(s["status"], Value(c.expected));
        EXPECT_EQ(visibleBullet(), c.expected) << "the bullets follow only a turn";
        EXPECT_EQ(s["dX"], Value(c.dx));
    }
}

TEST_F(KitTest, ATouchAfterASwipeTurnsAgainSinceTheDragIsStillRecorded) {
    m->createSlide(slide(3));
    Value s = swipe(slide(3), -30);
    ASSERT_EQ(s["status"], Value(2));
    // Began and ended without a move: dX is never cleared.
    s = m->sceneEvent(touch("began", 100, 100), s);
    // Start and end are both at 100, so the touch itself has no distance; the turn to page 3 comes
    // from the -30 still held in dX.
    s = m->sceneEvent(touch("ended", 100, 100), s);
    EXPECT_EQ(s["status"], Value(3));
    s = m->sceneEvent(touch("ended", 100, 100), s);
    EXPECT_EQ(s["status"], Value(3)) << "no page beyond the last";
}

TEST_F(KitTest, APageTurnMovesTheThreeLayersAtTheirOwnSpeedsAndEases) {
    m->createSlide(slide(2));
    m->setSlide(1);
    // setPoint gives the layers' x for a page. Page 2 lies one screen width to the left of page 1,
    // so going forward moves the layers to smaller x.
    const double from = m->setPoint(1), to = m->setPoint(2);
    ASSERT_EQ(to, m->ORIGIN - kex::SX().WIDTH);
    swipe(slide(2), -50);
    // Layers are counted from 1 here and in the messages, while screens is indexed from 0: x(4)
    // reads screens[3].
    auto x = [&](int layer) { return m->screens[layer - 1]->x; };
    auto at = [&](eng::Ease e, double t) { return from + (to - from) * e(t); };
    h.advance(250);
    // Each layer is half-way through its own time at its own checkpoint.
    EXPECT_NEAR(x(2), at(eng::easing::outExpo, 0.5), 12);
    // Layer 3 takes 1000 ms, so 250 ms is a quarter of its way; layer 2 takes 500 and layer 4
    // takes 1500. The tolerance of 12 leaves room for the clock advancing in frames.
    EXPECT_NEAR(x(3), at(eng::easing::inOutExpo, 0.25), 12);
    EXPECT_NEAR(x(4), at(eng::easing::inOutElastic, 250.0 / 1500), 12);
    // The sums of the advances are 510, 1010 and 1510 ms, each just past the end of one layer. At
    // the first two the next slower layer must still be on its way.
    h.advance(260);
    EXPECT_EQ(x(2), to);
    EXPECT_NE(x(3), to);
    h.advance(500);
    EXPECT_EQ(x(3), to);
    EXPECT_NE(x(4), to);
    h.advance(500);
    EXPECT_EQ(x(4), to);
    EXPECT_EQ(x(1), 0) << "the background layer never moves";
    EXPECT_EQ(x(5), 0) << "nor the bullets' layer";

    // Back a page: the middle layer eases elastically.
    swipe(slide(2, 2), 50);
    // The turn back runs from `to` to `from`. Only layer 3 is sampled, because its ease differs
    // with the direction: inOutExpo forward, inOutElastic back.
    h.advance(250);
    EXPECT_NEAR(x(3), to + (from - to) * eng::easing::inOutElastic(0.25), 12);
}

TEST_F(KitTest, BulletsAndGalleriesHaveThePagesTheirCountsGive) {
    m->createSlide(slide(1));
    EXPECT_TRUE(m->bullets.empty()) << "a pager of one page";
    m->createSlide(slide(2, 2));
    ASSERT_EQ(m->bullets.size(), 2u);
    EXPECT_EQ(m->bullets[1]->x - m->bullets[0]->x, 22);
    EXPECT_EQ(visibleBullet(), 2);
    EXPECT_EQ(m->bullets[0]->width(), 14);

    struct Case {
        int entries, pages;
    };
    // The page counts fit entries / 9 rounded to the nearest whole: 14 / 9 = 1.56 gives 2, 10 / 9
    // = 1.11 gives 1 and 4 / 9 = 0.44 gives none. Running 4 right after 27 also shows that the
    // earlier pages are removed and not added to.
    for (const Case c : {Case{27, 3}, Case{4, 0}, Case{10, 1}, Case{14, 2}}) {
        SCOPED_TRACE(c.entries);
        Value list = Value::array();
        for (int i = 0; i < c.entries; ++i) list.push(i);
        m->setFriends(list);
        EXPECT_EQ(m->s["final"], Value(c.pages));
        EXPECT_EQ(m->screens[3]->numChildren(), static_cast<size_t>(c.pages));
        EXPECT_EQ(m->bullets.size(), c.pages > 1 ? static_cast<size_t>(c.pages) : 0u);
        if (c.pages > 1) {
            // The gallery places its bullets itself: their centre is at 288, not at the bulletPos
            // of 290 that slide() gives.
            eng::Bounds b = m->bullets[0]->parent()->contentBounds();
            EXPECT_NEAR((b.yMin + b.yMax) / 2, 288, 0.01);
        }
        if (c.pages >= 1) {
            auto page = std::static_pointer_cast<eng::Group>(m->screens[3]->child(0));
            EXPECT_EQ(page->numChildren(), 18u) << "nine pictures, nine labels";
        }
    }
}

// setMenu sorts the rows into one group a level, keyed by the level as text, and keeps each row's
// data on its key. The rows alternate between levels 1 and 2 to show that placing follows the
// whole list and not the place within a level.
TEST_F(KitTest, LevelMenusAreBuiltFromTheMenuRows) {
    kex::DT().set("menuButtons", eng::json::parseOrNil(R"([
        {"idLevel":1,"icon":"apps.png","tag":"Apps","gotoLevel":0,"title":"en||Games||br||Jogos","subtitle":"s"},
        {"idLevel":2,"icon":"back.png","tag":"Back","title":"Back","subtitle":""},
        {"idLevel":1,"icon":"zovra.png","tag":"Zovra","gotoLevel":2,"title":"br||Tipos||en||Types","subtitle":""},
        {"idLevel":2,"icon":"test.png","tag":"PlayTest","gotoLevel":0,"title":"Test","subtitle":""}])"));
    kex::DT().set("playerTeams", Value::array({Value::table({{"groupId", 1}})}));
    m->createSlide(slide(1));
    m->setMenu();
    ASSERT_EQ(m->grMenu.size(), 2u);
    auto& one = *m->grMenu["1"];
    auto& two = *m->grMenu["2"];
    ASSERT_EQ(one.keys.size(), 2u);
    ASSERT_EQ(two.keys.size(), 2u);
    // Placed by their place in the whole list: rows 1 and 3 of level 1 stand 116 apart.
    EXPECT_EQ(one.keys[1]->x - one.keys[0]->x, 116);
    EXPECT_EQ(one.keys[1]->userData["gotoLevel"], Value(2));
    EXPECT_EQ(two.keys[0]->userData["tag"], Value("Back"));
    EXPECT_EQ(two.keys[0]->userData["gotoLevel"], Value(0)) << "absent gotoLevel";
    EXPECT_EQ(two.keys[0]->xScale, 0.8);
    EXPECT_EQ(two.keys[1]->xScale, 1);
    EXPECT_FALSE(one.isVisible);
    // setMenu writes the chosen text back into the shared rows. "br||Tipos||en||Types" becomes
    // "Types", so the language is found by its tag and not by being first. Value arrays count from
    // 1: this is the third row.
    EXPECT_EQ(kex::DT()["menuButtons"][3]["title"], Value("Types")) << "the rows get their text in the language";
    EXPECT_EQ(m->player_teams, kex::DT()["playerTeams"]);
    // The menu layer starts at half size and has grown to full size and opacity by 650 ms.
    EXPECT_EQ(m->screens[2]->xScale, 0.5);
    h.advance(650);
    EXPECT_EQ(m->screens[2]->xScale, 1);
    EXPECT_EQ(m->screens[2]->alpha, 1);

    // Shown: the home screen's handler gets the key's touch.
    std::vector<std::string> touched;
    // Set after setMenu has built the keys and still reached by the tap, so the keys look the
    // handler up when touched. Only "ended" is recorded, which leaves one entry for a tap of
    // several phases.
    m->menuTouch = [&](const eng::TouchEvent& e) {
        if (e.phase == "ended") touched.push_back(e.target->userData["tag"].asString());
        return true;
    };
    m->showMenu(1);
    EXPECT_TRUE(one.isVisible);
    h.advance(50);
    ASSERT_TRUE(h.tap(one.keys[1]));
    EXPECT_EQ(touched, std::vector<std::string>{"Zovra"});
    // Hiding shrinks the menu first and clears isVisible at the end: it is still visible after 100
    // ms and gone by 300, left at a scale of 0.01.
    m->hideMenu(1);
    h.advance(100);
    EXPECT_TRUE(one.isVisible);
    h.advance(200);
    EXPECT_FALSE(one.isVisible);
    EXPECT_NEAR(one.xScale, 0.01, 1e-9);
    m->showMenu(7);  // no such level: nothing
    m->hideMenu(7);
}

// The rows hold two different levels, 1 and 3, so menus "1" and "2" are made. Menu "2" matches no
// row and stays empty, and the row of level 3 gets no menu.
TEST_F(KitTest, LevelsAreNumberedByTheirCountSoAGapDropsRows) {
    kex::DT().set("menuButtons", eng::json::parseOrNil(R"([
        {"idLevel":1,"icon":"a.png","tag":"A"},{"idLevel":3,"icon":"b.png","tag":"B"}])"));
    m->createSlide(slide(1));
    m->setMenu();
    ASSERT_EQ(m->grMenu.size(), 2u);
    EXPECT_EQ(m->grMenu["1"]->keys.size(), 1u);
    EXPECT_EQ(m->grMenu["2"]->keys.size(), 0u);
    // count() and not [], because [] would add the missing key to the map.
    EXPECT_EQ(m->grMenu.count("3"), 0u);
    kex::DT().set("menuButtons", Value::array());
    // Emptied by hand, so a menu found afterwards could only come from this call.
    m->grMenu.clear();
    m->setMenu();
    EXPECT_TRUE(m->grMenu.empty()) << "no rows, no menus";
}

// A flip has two halves of 500 ms: the front folds away, then the back opens. With the delay of
// 2000 the halves meet at 2500 ms and the flip is over at 3000, where the completion runs.
TEST_F(KitTest, FlipsMoveTheCornersThroughTheirPosesOnTime) {
    const double w = 234, hgt = 98;
    auto front = eng::newRect(m->group.get(), 0, 0, w, hgt);
    auto back = eng::newRect(m->group.get(), 0, 0, w, hgt);
    // The x offsets of plus and minus w / 2 (117) bring all four corners onto the card's middle
    // line, so it has no width left. The y offsets of 49 also draw one of its two edges to a
    // point: the edge of corners 3 and 4 here, that of corners 1 and 2 in leftAway.
    const eng::CornerOffsets rightAway{w / 2, 0, w / 2, 0, -w / 2, -hgt / 2, -w / 2, hgt / 2};
    const eng::CornerOffsets leftAway{w / 2, hgt / 2, w / 2, -hgt / 2, -w / 2, 0, -w / 2, 0};
    auto same = [](const eng::CornerOffsets& a, const eng::CornerOffsets& b) {
        const double pa[] = {a.x1, a.y1, a.x2, a.y2, a.x3, a.y3, a.x4, a.y4};
        const double pb[] = {b.x1, b.y1, b.x2, b.y2, b.x3, b.y3, b.x4, b.y4};
        for (int i = 0; i < 8; ++i)
            if (std::abs(pa[i] - pb[i]) > 1e-6) return false;
        return true;
    };
    int done = 0;
    // Bent beforehand, so the flat() check after flipA shows that the flip resets the corners it
    // finds.
    front->path.x1 = 5;
    m->flipA(front, back, 100, 120, w, hgt, 500, 2000, [&] { ++done; });
    EXPECT_EQ(front->x, 100);
    EXPECT_EQ(back->y, 120);
    EXPECT_TRUE(front->path.flat());
    EXPECT_TRUE(same(back->path, leftAway));
    h.advance(1990);
    EXPECT_TRUE(front->path.flat()) << "flat for the delay";
    h.advance(260);  // 2.25 s: turning away
    EXPECT_FALSE(front->path.flat());
    EXPECT_FALSE(same(front->path, rightAway));
    EXPECT_TRUE(same(back->path, leftAway)) << "only one side is open at a time";
    h.advance(290);  // 2.54 s, two frames into the second half
    EXPECT_TRUE(same(front->path, rightAway));
    EXPECT_FALSE(same(back->path, leftAway));
    EXPECT_EQ(done, 0);
    h.advance(470);  // 3.01 s
    EXPECT_TRUE(back->path.flat());
    EXPECT_EQ(done, 1);
    h.advance(1000);
    EXPECT_EQ(done, 1) << "the completion runs once";

    // Back again with the same arguments: the back turns away, the front comes back flat.
    m->flipB(front, back, 100, 120, w, hgt, 500, 0);
    // flipB puts the front into its folded pose at once, before any time passes. Without a delay
    // both halves fit into the 1010 ms below.
    EXPECT_TRUE(same(front->path, leftAway));
    h.advance(1010);
    EXPECT_TRUE(front->path.flat());
    EXPECT_TRUE(same(back->path, rightAway));
}

// The 4100 ms after each pie let its turning finish, so the rotation can be compared exactly with
// the degrees asked for.
TEST_F(KitTest, PieBandDimLayerAndPicture) {
    auto pie = m->pie(0, 50, "orange", "0");
    h.advance(4100);
    bool label = false;
    for (size_t i = 0; i < pie->numChildren(); ++i) {
        auto t = std::dynamic_pointer_cast<eng::Text>(pie->child(i));
        if (t) label = t->text() == "0%" && t->y == 20;
        if (pie->child(i)->name == "pieCenter") {
            EXPECT_EQ(pie->child(i)->rotation, 0);
        }
    }
    EXPECT_TRUE(label);
    // 216 degrees is 60% of 360; the angle and the label are separate arguments and the caller
    // keeps them in step.
    auto turning = m->pie(216, 40, "blue", "60");
    h.advance(4100);
    for (size_t i = 0; i < turning->numChildren(); ++i)
        if (turning->child(i)->name == "pieCenter") {
            EXPECT_EQ(turning->child(i)->rotation, 216);
        }

    auto dim = m->setScreenBlack();
    ASSERT_EQ(dim->numChildren(), 1u);
    // transp points at the rectangle of the layer made last; the opacity is 0.9 unless the caller
    // passes another.
    EXPECT_EQ(m->transp, dim->child(0));
    EXPECT_FLOAT_EQ(m->transp->fill.color.a, 0.9f);
    EXPECT_EQ(m->transp->width(), kex::SX().WIDTH);
    EXPECT_FLOAT_EQ(m->setScreenBlack(0.95)->child(0)->fill.color.a, 0.95f);

    // Negative offsets stand for a screen larger than the 480-wide area. The band starts at -30
    // and is 480 + 2 * 30 = 540 wide, so it reaches 30 past both sides.
    kex::SX().offsetX = -30;
    kex::SX().offsetY = -10;
    auto band = m->setBottom()->child(0);
    eng::Bounds b = band->contentBounds();
    EXPECT_EQ(b.xMin, -30);
    EXPECT_EQ(b.yMin, 260);
    EXPECT_EQ(b.width(), 540);
    EXPECT_EQ(b.height(), 100);

    // "profile.jpg" as the image means that the picture is taken from profileimage, masked and 100
    // wide. Any avatar path in its place is drawn 80 wide.
    kex::PLAYER().set("image", "profile.jpg");
    kex::PLAYER().set("profileimage", "images/avatars/2.png");
    auto photo = m->profileImage()->child(0);
    EXPECT_EQ(photo->width(), 100);
    EXPECT_TRUE(photo->mask());
    kex::PLAYER().set("image", "images/avatars/3.png");
    EXPECT_EQ(m->profileImage()->child(0)->width(), 80);
}

TEST_F(KitTest, OriginComesFromTheFirstMetricSet) {
    eng::DisplayMetrics dm;
    dm.actualContentWidth = 560;
    dm.screenOriginX = -40;
    dm.safeLeft = 20;
    dm.safeRight = 30;
    kex::SX().compute(dm);
    // Constructed after compute, so it takes ORIGIN from these metrics: -20 + 40 - 15 = 5.
    kex::GameQuizMod fresh;
    // originX (-40 + 20) - offsetX (-40) - rightInset / 2 (15)
    EXPECT_EQ(fresh.ORIGIN, 5);
    // Loading the widgets replaces the metrics in SX. ORIGIN was worked out at construction and
    // doesn't follow, so the order of the two matters.
    kex::qarn_widgets().load(dm);
    EXPECT_EQ(kex::SX().originX, -40) << "the second set";
    EXPECT_EQ(fresh.ORIGIN, 5);
}

TEST_F(KitTest, MarkerBarsAreTheBoardsRegisteredObjects) {
    kex::PLATFORM().set("isBlueYellow", true);
    auto bar = eng::newRect(m->group.get(), 0, 0, 10, 10);
    bar->isVisible = false;
    m->upWrong["9"] = bar;
    // q1 holds a credit at level 1 and offset 1 selects q1. Answering it wrong on card 1 takes
    // that credit away, which is what shows the bar under key "9".
    m->results = Value::table({{"game", Value::table({{"wrongs", Value::array()},
        {"wrongX", Value::table({{"total", Value::table()}})}, {"historyBadge", Value::table()},
        {"historyLevel", Value::table({{"1", Value::table({{"total", 1}, {"q1", 1}})}})}})}, {"last", Value::table()}});
    m->QUESTIONS = Value::array({Value::table({{"question", "q1"}})});
    m->offset = 1;
    m->level = "1";
    m->setQuestionWrong(1);
    EXPECT_TRUE(bar->isVisible) << "a level credit lost on the picked card";
}

// Entry "10", the last level here, decides everything: when it is missing, levels 10 to 20 are
// added with a total of 0; when it is there, nothing is touched, so a second call keeps earned
// credits.
TEST_F(KitTest, LevelStatusAddsTheUpperLevelsOnlyWhenMissing) {
    m->results = Value::table({{"game", Value::table({{"historyLevel", Value::table({{"1", Value::table({{"total", 2}})}})}})}});
    m->startLevel = Value::table({{"1", 1}});
    m->finalLevel = Value::table({{"1", 10}});
    m->levelStatus();
    for (int l = 10; l <= 20; ++l) EXPECT_EQ(m->results["game"]["historyLevel"][std::to_string(l)]["total"], Value(0));
    m->results["game"]["historyLevel"]["12"].set("total", 4);
    // A gap above level 10, to show that only entry 10 is looked at and later ones are not filled
    // in one by one.
    m->results["game"]["historyLevel"].set("13", Value());
    m->levelStatus();
    EXPECT_EQ(m->results["game"]["historyLevel"]["12"]["total"], Value(4));
    EXPECT_TRUE(m->results["game"]["historyLevel"]["13"].isNil()) << "entry 10 present: nothing added";
}

// ---- pictures, looked at ------------------------------------------------------------------

std::string shotPath(const char* name) {
    // getenv gives null when the variable is not set; the pictures then go to the system's
    // temporary folder.
    const char* dir = std::getenv("KEX_SHOTS");
    return std::string(dir ? dir : std::filesystem::temp_directory_path().string()) + "/" + name;
}

TEST_F(KitTest, PictureOfAPagerOfTwoPagesWithItsBottomBand) {
    Value s = slide(2);
    s.set("mainBack", "themes/default/images/backgrounds/background.jpg");
    m->createSlide(s);
    m->setSlide(1);
    for (int p = 1; p <= 2; ++p) {
        // Pages belong in layer 4, which moves with a turn. The band and the pie below go into
        // layer 5, which stays still, so they remain in place while the pages pass.
        auto page = eng::newGroup(m->screens[3].get());
        page->x = m->setPointSlide(p);
        auto card = eng::newRoundedRect(page.get(), 240, 130, 300, 150, 12);
        card->fill = p == 1 ? eng::Paint::rgb(0.2, 0.5, 0.8) : eng::Paint::rgb(0.8, 0.4, 0.2);
        eng::TextOptions o;
        o.text = "Page " + std::to_string(p);
        o.x = 240;
        o.y = 130;
        o.fontSize = 24;
        auto t = eng::newText(page.get(), o);
        t->anchorX = 0.5;
        (void)t;
    }
    auto band = m->setBottom();
    m->screens[4]->insert(band);
    auto pie = m->pie(216, 50, "orange", "60");
    pie->x = 60;
    pie->y = 285;
    m->screens[4]->insert(pie);
    h.advance(100);
    // The returned state is dropped, yet s shows page 2 below: copies of a Value share one table,
    // so sceneEvent's changes reach s. The 2000 ms that follow outlast the slowest layer's 1500.
    swipe(s, -60);
    h.advance(2000);
    EXPECT_EQ(s["status"], Value(2));
    EXPECT_TRUE(h.findText("Page 2"));
    ASSERT_TRUE(h.screenshot(shotPath("kit_pager.png"), 2));
}

TEST_F(KitTest, PictureOfALevelMenu) {
    kex::DT().set("menuButtons", eng::json::parseOrNil(R"([
        {"idLevel":1,"icon":"apps.png","tag":"Apps","gotoLevel":0,"title":"en||Games","subtitle":"en||All games"},
        {"idLevel":1,"icon":"friends.png","tag":"Friends","gotoLevel":0,"title":"Teams","subtitle":"Colleagues"},
        {"idLevel":1,"icon":"battle.png","tag":"Battle","gotoLevel":0,"title":"Battles","subtitle":"Team contests"},
        {"idLevel":1,"icon":"zovra.png","tag":"Zovra","gotoLevel":2,"title":"Types","subtitle":"Personality"},
        {"idLevel":1,"icon":"info.png","tag":"Info","gotoLevel":0,"title":"About","subtitle":"This app"},
        {"idLevel":2,"icon":"back.png","tag":"Back","gotoLevel":0,"title":"Back","subtitle":""}])"));
    Value s = slide(1);
    s.set("mainBack", "themes/default/images/backgrounds/background.jpg");
    m->createSlide(s);
    m->setMenu();
    m->showMenu(1);
    // Past the 650 ms in which the menu layer grows, so the picture shows it at full size.
    h.advance(700);
    EXPECT_TRUE(h.findText("Games"));
    EXPECT_FALSE(h.findText("Back")) << "level 2 stays hidden";
    ASSERT_TRUE(h.screenshot(shotPath("kit_menu.png"), 2));
}

}  // namespace
