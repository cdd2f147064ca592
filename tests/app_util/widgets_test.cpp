// The older pager of qarn_widgets, its icon row, and the scenemaster scene.
#include <gtest/gtest.h>

#include "core/qarn.h"
#include "core/qarn_widgets.h"
#include "core/scene_list.h"
#include "engine/gfx/scene.h"
#include "engine/gfx/testing/harness.h"
#include "util_support.h"
#include "utils/screen.h"

namespace {

class WidgetsTest : public utiltest::UtilTest {
protected:
    eng::testing::Harness h{false, 960, 640};
    void SetUp() override {
        UtilTest::SetUp();
        // The widgets record is global and outlives a test, so it is replaced before load().
        // Otherwise it would keep layers and bullets built on an earlier test's stage.
        kex::qarn_widgets() = kex::QarnWidgets{};
        kex::qarn_widgets().load();
        kex::qarn().init();
    }
};

// The pager works on the distance x - xStart, so a negative result is a drag to the left, towards
// the next page.
eng::TouchEvent touch(const char* phase, double x, double xStart) {
    eng::TouchEvent e;
    e.phase = phase;
    e.x = x;
    e.xStart = xStart;
    return e;
}

TEST_F(WidgetsTest, PagerBulletsAndSwipes) {
    auto& w = kex::qarn_widgets();
    w.group = eng::newGroup(h.stage().root().get());
    eng::Value slide = eng::Value::table({{"status", 1}, {"dX", 0}, {"final", 3}, {"bulletPos", 290},
                                          {"mainBack", "x.jpg"}, {"background", eng::Value::array({1, 2})}});
    w.createSlide(slide);
    // The pager has five layers, while the two backgrounds and three bullets follow from the
    // slide's own values.
    ASSERT_EQ(w.screens.size(), 5u);
    EXPECT_EQ(w.group->numChildren(), 5u);
    ASSERT_TRUE(w.mainBack);
    ASSERT_EQ(w.background.size(), 2u);
    // The second background waits one screen to the right: 240 + 480 = 720.
    EXPECT_DOUBLE_EQ(w.background[1]->x, 240 + kex::SX().WIDTH);
    ASSERT_EQ(w.bullets.size(), 3u);
    EXPECT_TRUE(w.bullets[0]->isVisible);
    EXPECT_FALSE(w.bullets[1]->isVisible);
    EXPECT_DOUBLE_EQ(w.bullets[1]->x, 28);

    // The bullet row sits in the last layer and takes its height from bulletPos.
    EXPECT_DOUBLE_EQ(w.screens[4]->child(0)->y, 290);
}

TEST_F(WidgetsTest, SwipeTable) {
    auto& w = kex::qarn_widgets();
    eng::Value slide = eng::Value::table({{"status", 1}, {"dX", 0}, {"final", 2}, {"bulletPos", 290}});
    w.createSlide(slide);
    struct Step {
        double dx;
        int status;
    };
    // The steps build on each other, since slide carries the page along. A turn needs more than 20
    // units: -20 stays and -21 turns. Page 2 is the last, so -40 changes nothing, and on page 1
    // neither does a drag of 30 to the right.
    for (Step s : {Step{-20, 1}, Step{-21, 2}, Step{-40, 2}, Step{20, 2}, Step{21, 1}, Step{30, 1}}) {
        slide = w.sceneEvent(touch("moved", 100 + s.dx, 100), slide);
        slide = w.sceneEvent(touch("ended", 100 + s.dx, 100), slide);
        EXPECT_EQ(slide["status"].asNumber(), s.status) << "drag " << s.dx;
        EXPECT_TRUE(w.bullets[static_cast<size_t>(s.status - 1)]->isVisible);
    }
    // The layers glide to their place, so positions are read only after the movement has had time
    // to end.
    h.advance(1600);
    EXPECT_NEAR(w.screens[3]->x, w.setPoint(1), 1e-9);
    // Layers 2 to 4 go to the page's point after a turn.
    slide = w.sceneEvent(touch("moved", 0, 100), slide);
    slide = w.sceneEvent(touch("ended", 0, 100), slide);
    h.advance(1600);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(w.screens[static_cast<size_t>(i)]->x, w.setPoint(2), 1e-9);
}

TEST_F(WidgetsTest, ConfigButtonsPlacesOnAndOffIcons) {
    auto& w = kex::qarn_widgets();
    eng::GroupPtr g = w.configButtons(eng::Value::table({
        {"path", "images/icons/"}, {"size", 40}, {"xSpan", 50}, {"ySpan", 0},
        {"icons", eng::Value::table({{"a", eng::Value::table({{"image", "a.png"}})}, {"b", eng::Value::table({{"image", "b.png"}})}})},
    }));
    // Two icons, each with an on and an off picture, make four children. Each pair shares its key
    // in iconOn and iconOff.
    EXPECT_EQ(g->numChildren(), 4u);
    ASSERT_TRUE(w.iconOn.count("b") && w.iconOff.count("b"));
    EXPECT_DOUBLE_EQ(w.iconOn["b"]->x - w.iconOn["a"]->x, 50);
    EXPECT_FALSE(w.iconOff["a"]->isVisible);
    EXPECT_DOUBLE_EQ(w.iconOff["a"]->alpha, 0.5);
}

TEST_F(WidgetsTest, ScenemasterButtonGoesHome) {
    auto& sm = h.stage().scenes();
    kex::registerScenes(sm, kex::coreScenes());
    eng::Value seen;
    // A stub scene takes the menu's name, so the test needs no real menu and can record the
    // parameters passed to it.
    sm.registerScene("scenes.menu.menu_view", [&seen] {
        auto s = std::make_shared<eng::Scene>();
        s->onShow = [&seen](eng::Scene&, const eng::SceneEvent& e) {
            // Show events come in phases; recording only at "did" means that the scene was really
            // shown.
            if (e.phase == "did") seen = e.params;
        };
        return s;
    });
    sm.gotoScene("scenemaster");
    // The scene change has to finish before the button can be found and tapped.
    h.advance(600);
    ASSERT_TRUE(h.tapName("games_button"));
    h.advance(400);
    EXPECT_EQ(sm.currentName(), "scenes.menu.menu_view");
    EXPECT_EQ(seen["config"].asString(), "menu");
}

}  // namespace
