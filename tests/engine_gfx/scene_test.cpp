/*
 * Drives a SceneManager through scene changes, overlays, effects and removals, and compares the
 * order of the scenes' events with an expected log. The fixture registers factories whose scenes
 * write name, event and phase into one shared log; a test may register a name again to replace its
 * factory. Time moves only when a test advances the Runtime that the Stage was built on, so a
 * change with an effect can be examined halfway. Tests often clear the log after their
 * preparation, so that the expected list holds just the part in question.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/gfx/scene.h"
#include "engine/gfx/stage.h"

using namespace eng;
using Log = std::vector<std::string>;

class SceneTest : public ::testing::Test {
protected:
    // The order of these members matters: the stage is built on the runtime, and the manager
    // reference is taken from the stage. Destruction runs the other way, so the stage goes before
    // its runtime.
    Runtime rt{true};
    Stage stage{rt};
    SceneManager& sm = stage.scenes();
    Log log;
    // Counts runs of the factories made by add(). A view that is created again for an existing
    // scene does not raise it.
    int made = 0;

    // Registers a scene that logs all its events. The optional extra runs after the event is
    // logged, so whatever it requests appears later in the log than the event that caused it.
    void add(const std::string& name, std::function<void(Scene&, const SceneEvent&)> extra = nullptr) {
        // Name and extra are captured by value because the factory runs long after add() has
        // returned.
        sm.registerScene(name, [this, name, extra] {
            ++made;
            auto s = std::make_shared<Scene>();
            auto rec = [this, name, extra](Scene& sc, const SceneEvent& e) {
                // Events without a phase are logged as "a.create", those with one as
                // "a.show.will".
                log.push_back(name + "." + e.name + (e.phase.empty() ? "" : "." + e.phase));
                if (extra) extra(sc, e);
            };
            s->onCreate = rec;
            s->onShow = rec;
            s->onHide = rec;
            s->onDestroy = rec;
            return s;
        });
    }
    // Only factories are registered here; a scene is not made until it is first needed, so made
    // stays at 0.
    void SetUp() override {
        add("a");
        add("b");
        add("o");
    }
};

TEST_F(SceneTest, GotoOrderOldHidesBeforeNewIsCreated) {
    sm.gotoScene("a");
    // Without an effect the whole change is finished before gotoScene() returns.
    EXPECT_EQ(log, (Log{"a.create", "a.show.will", "a.show.did"}));
    log.clear();
    SceneOptions opt;
    opt.effect = "slideUp";
    opt.time = 300;
    opt.params = Value::table({{"from", "a"}});
    Value seen;
    sm.getScene("a");  // loaded
    // Replaces the factory from SetUp with one that also keeps the params as the create event sees
    // them.
    sm.registerScene("b", [this, &seen] {
        auto s = std::make_shared<Scene>();
        s->onCreate = [this, &seen](Scene&, const SceneEvent& e) {
            log.push_back("b.create");
            seen = e.params["from"];
        };
        s->onShow = [this](Scene&, const SceneEvent& e) { log.push_back("b.show." + e.phase); };
        return s;
    });
    sm.gotoScene("b", opt);
    // With an effect the call returns midway: the new scene is already current and visible to the
    // manager, while both "did" phases wait for the effect to end.
    EXPECT_EQ(log, (Log{"a.hide.will", "b.create", "b.show.will"}));
    EXPECT_EQ(seen.asString(), "a");
    EXPECT_EQ(sm.currentName(), "b");
    EXPECT_EQ(sm.previousName(), "a");
    // One millisecond short of the 300, nothing further may be logged; the next millisecond
    // completes the change.
    rt.advance(299);
    EXPECT_EQ(log.size(), 3u);
    rt.advance(1);
    EXPECT_EQ(log, (Log{"a.hide.will", "b.create", "b.show.will", "a.hide.did", "b.show.did"}));
    // Recycling is off, so the old scene keeps its view, merely hidden.
    EXPECT_FALSE(sm.getScene("a")->view->isVisible);
    EXPECT_DOUBLE_EQ(sm.getScene("b")->view->y, 0);
}

TEST_F(SceneTest, RecycleDestroysTheOldViewAndRevisitCreatesAgain) {
    sm.recycleOnSceneChange = true;
    sm.gotoScene("a");
    sm.gotoScene("b");
    log.clear();
    sm.gotoScene("a");
    // The old view is destroyed between its hide.did and the new scene's show.did. "a" is created
    // again because its own view was destroyed when it was left.
    EXPECT_EQ(log, (Log{"b.hide.will", "a.create", "a.show.will", "b.hide.did", "b.destroy", "a.show.did"}));
    EXPECT_EQ(made, 2);  // scene objects stay; only views go
}

TEST_F(SceneTest, OverlayReachesParentAndHides) {
    add("p", [](Scene& s, const SceneEvent& e) {
        if (e.name == "create") s.defineMethod("enableButtons", [](const Value& v) { return Value(v.asNumber() + 1); });
    });
    sm.gotoScene("p");
    log.clear();
    Value got;
    sm.registerScene("o", [this, &got] {
        auto s = std::make_shared<Scene>();
        s->onCreate = [this](Scene&, const SceneEvent&) { log.push_back("o.create"); };
        s->onShow = [this](Scene&, const SceneEvent& e) { log.push_back("o.show." + e.phase); };
        s->onHide = [this, &got](Scene& self, const SceneEvent& e) {
            log.push_back("o.hide." + e.phase);
            // Called in the "will" phase, while the overlay still has its parent: 41 goes in and
            // the parent's method returns 42.
            if (e.phase == "will") got = self.parent()->call("enableButtons", 41);
        };
        s->onDestroy = [this](Scene&, const SceneEvent&) { log.push_back("o.destroy"); };
        return s;
    });
    SceneOptions opt;
    opt.isModal = true;
    opt.effect = "slideDown";
    opt.time = 500;
    sm.showOverlay("o", opt);
    EXPECT_EQ(sm.overlayName(), "o");
    rt.advance(500);
    EXPECT_EQ(log, (Log{"o.create", "o.show.will", "o.show.did"}));
    EXPECT_EQ(sm.getScene("o")->parent(), sm.getScene("p"));
    // With false the scene object goes along with its view, which is why getScene("o") is null at
    // the end.
    sm.hideOverlay(false, "slideUp", 300);
    rt.advance(300);
    EXPECT_EQ(log, (Log{"o.create", "o.show.will", "o.show.did", "o.hide.will", "o.hide.did", "o.destroy"}));
    EXPECT_DOUBLE_EQ(got.asNumber(), 42);
    EXPECT_EQ(sm.overlayName(), "");
    EXPECT_EQ(sm.getScene("o"), nullptr);
}

TEST_F(SceneTest, ModalOverlayTakesTouchesMeantForTheSceneBelow) {
    int below = 0;
    add("p", [&below](Scene& s, const SceneEvent& e) {
        if (e.name != "create") return;
        // Covers the whole 480 by 320 content, so a touch anywhere on the scene counts.
        auto r = newRect(s.view.get(), 240, 160, 480, 320);
        r->addTouchListener([&below](const TouchEvent&) {
            ++below;
            return true;
        });
    });
    sm.gotoScene("p");
    stage.touch("began", 100, 100);
    stage.touch("ended", 100, 100);
    // One call for "began" and one for "ended".
    EXPECT_EQ(below, 2);
    SceneOptions opt;
    opt.isModal = true;
    opt.time = 0;
    sm.showOverlay("o", opt);
    stage.touch("began", 100, 100);
    // The overlay's own view is empty, so it is the modal setting that stops the touch, not an
    // object lying in the way.
    EXPECT_EQ(below, 2);
    sm.hideOverlay();
    stage.touch("began", 100, 100);
    EXPECT_EQ(below, 3);
}

TEST_F(SceneTest, GotoWhileAnOverlayIsUpHidesItFirst) {
    sm.gotoScene("a");
    sm.showOverlay("o");
    log.clear();
    sm.gotoScene("b");
    // The overlay is taken down completely, destroy included, before the scene below hears that it
    // is leaving.
    EXPECT_EQ(log, (Log{"o.hide.will", "o.hide.did", "o.destroy", "a.hide.will", "b.create", "b.show.will", "a.hide.did",
                        "b.show.did"}));
}

TEST_F(SceneTest, RemoveHiddenAndRemoveScene) {
    sm.gotoScene("a");
    sm.gotoScene("b");
    sm.gotoScene("o");
    log.clear();
    EXPECT_FALSE(sm.removeScene("o"));  // on screen
    sm.removeScene("a", true);          // recycle only: the scene object stays
    EXPECT_EQ(log, (Log{"a.destroy"}));
    EXPECT_NE(sm.getScene("a"), nullptr);
    EXPECT_EQ(sm.getScene("a")->view, nullptr);
    log.clear();
    // Removes the scene objects of both "a" and "b", but only "b" still has a view and so only it
    // logs a destroy.
    sm.removeHidden();
    EXPECT_EQ(log, (Log{"b.destroy"}));  // a has no view left to destroy
    EXPECT_EQ(sm.getScene("a"), nullptr);
    EXPECT_EQ(sm.getScene("b"), nullptr);
    EXPECT_NE(sm.getScene("o"), nullptr);
    log.clear();
    int before = made;
    sm.gotoScene("a");
    EXPECT_EQ(made, before + 1);
    // Entry 0 is the hide of "o". The removed scene starts over with a new object from its factory
    // and a new create event.
    EXPECT_EQ(log.at(1), "a.create");
}

TEST_F(SceneTest, ChangesRequestedInsideAPhaseWaitForTheSafePoint) {
    // "a" removes hidden scenes once shown and jumps on to "b" from its create.
    add("a", [this](Scene&, const SceneEvent& e) {
        // Asked for in the middle of its own creation, the jump has to wait: "a" still gets both
        // of its show phases before it is told to hide.
        if (e.name == "create") sm.gotoScene("b");
        if (e.name == "show" && e.phase == "did") sm.removeHidden();
    });
    sm.gotoScene("a");
    EXPECT_EQ(log, (Log{"a.create", "a.show.will", "a.show.did", "a.hide.will", "b.create", "b.show.will", "a.hide.did",
                        "b.show.did", "a.destroy"}));
    EXPECT_EQ(sm.currentName(), "b");
    // Queued in request order: the jump to b first, then removeHidden, which finds a hidden.
    EXPECT_EQ(sm.getScene("a"), nullptr);
}

TEST_F(SceneTest, RequestsDuringAnEffectQueueInOrder) {
    sm.gotoScene("a");
    SceneOptions fade;
    fade.effect = "fade";
    fade.time = 400;
    sm.gotoScene("b", fade);
    sm.gotoScene("a");  // queued behind the running change
    // The name changes when the change begins, not when its effect ends.
    EXPECT_EQ(sm.currentName(), "b");
    // The queued change has no effect of its own, so it runs to its end within the same advance
    // that finishes the fade.
    rt.advance(400);
    EXPECT_EQ(sm.currentName(), "a");
    EXPECT_EQ(sm.previousName(), "b");
}

TEST_F(SceneTest, EveryEffectEndsWithViewsInPlace) {
    const char* effects[] = {"fade", "crossFade", "slideLeft", "slideRight", "slideUp", "slideDown", "fromLeft",
                             "fromRight", "fromTop", "fromBottom", "zoomOutIn", "zoomOutInFade", "zoomInOut",
                             "zoomInOutFade", "noSuchEffect"};
    // Alternates the target, because going to the scene that is already current does nothing and
    // would leave the effect untested.
    bool toB = true;
    sm.gotoScene("a");
    for (const char* e : effects) {
        SceneOptions o;
        o.effect = e;
        o.time = 200;
        sm.gotoScene(toB ? "b" : "a", o);
        // The first step stops halfway, so the effect really moves the views; the second passes
        // the end at 220 of 200 ms. An unknown effect name must finish the change like any other.
        rt.advance(100);
        rt.advance(120);
        auto* cur = sm.getScene(sm.currentName());
        ASSERT_NE(cur, nullptr) << e;
        EXPECT_FALSE(sm.busy()) << e;
        EXPECT_DOUBLE_EQ(cur->view->x, 0) << e;
        EXPECT_DOUBLE_EQ(cur->view->y, 0) << e;
        EXPECT_DOUBLE_EQ(cur->view->alpha, 1) << e;
        EXPECT_DOUBLE_EQ(cur->view->xScale, 1) << e;
        EXPECT_TRUE(cur->view->isVisible) << e;
        toB = !toB;
    }
    EXPECT_FALSE(sm.gotoScene("nowhere"));
}

TEST_F(SceneTest, GoingToTheSceneShownAsOverlayMakesItTheScene) {
    sm.gotoScene("a");
    sm.showOverlay("o");
    // The overlay becomes the scene itself: it keeps a view on the stage and no longer counts as
    // an overlay.
    sm.gotoScene("o");
    EXPECT_EQ(sm.currentName(), "o");
    EXPECT_EQ(sm.overlayName(), "");
    ASSERT_NE(sm.getScene("o"), nullptr);
    EXPECT_NE(sm.getScene("o")->view, nullptr);
    EXPECT_TRUE(sm.getScene("o")->view->onStage());
    sm.gotoScene("o");  // already current: nothing happens
    EXPECT_EQ(sm.previousName(), "a");
}

TEST(SceneLifetime, StageGoneDuringAnEffectLeavesNoTimerBehind) {
    // Outside the block, so the runtime survives the stage that was using its timers.
    Runtime rt(true);
    {
        Stage stage(rt);
        stage.scenes().registerScene("a", [] { return std::make_shared<Scene>(); });
        stage.scenes().registerScene("b", [] { return std::make_shared<Scene>(); });
        stage.scenes().gotoScene("a");
        SceneOptions o;
        o.effect = "fade";
        o.time = 500;
        stage.scenes().gotoScene("b", o);
    }
    // A timer left over from the unfinished fade would call into a destroyed manager when the time
    // below runs past its 500 ms.
    EXPECT_EQ(rt.timerCount(), 0u);
    rt.advance(1000);
}

TEST_F(SceneTest, AChangeAskedForByATouchListenerWaitsForTheDispatchToEnd) {
    // Declared before add() since the callbacks capture it by reference and run later, during the
    // test.
    ShapePtr button;
    add("m", [&](Scene& s, const SceneEvent& e) {
        if (e.name != "create") return;
        button = newRect(s.view.get(), 240, 160, 100, 40);
        button->addTouchListener([&](const TouchEvent& t) {
            if (t.phase != "ended") return false;
            sm.gotoScene("b");
            // Logged after the request, and "m" is still current: the scene holding the button is
            // not taken away while its listener runs. The change then completes before touch()
            // returns, as no time is advanced here.
            log.push_back(std::string("listener done, current ") + sm.currentName());
            return true;
        });
    });
    sm.gotoScene("m");
    log.clear();
    stage.touch("began", 240, 160);
    stage.touch("ended", 240, 160);
    EXPECT_EQ(log, (Log{"listener done, current m", "m.hide.will", "b.create", "b.show.will", "m.hide.did", "b.show.did"}));
    EXPECT_EQ(sm.currentName(), "b");
}

TEST_F(SceneTest, OverlayEffectsMoveTheWayTheirNamesSay) {
    struct Row {
        const char* effect;
        bool hiding;
        double sx, sy;  // sign of the overlay's offset halfway through
    } rows[] = {
        {"slideDown", false, 0, -1},  {"slideUp", false, 0, 1},    {"slideLeft", false, 1, 0},
        {"fromRight", false, 1, 0},   {"fromTop", false, 0, -1},   {"slideDown", true, 0, 1},
        {"slideUp", true, 0, -1},     {"slideRight", true, 1, 0},  {"fromRight", true, 1, 0},
        {"fromLeft", true, -1, 0},    {"fromBottom", true, 0, 1},
    };
    sm.gotoScene("a");
    for (auto& r : rows) {
        SceneOptions o;
        // For a hiding row the overlay is shown at once and without an effect, so the offset
        // measured later comes from the hiding alone.
        o.time = r.hiding ? 0 : 400;
        o.effect = r.hiding ? "" : r.effect;
        sm.showOverlay("o", o);
        if (r.hiding) sm.hideOverlay(false, r.effect, 400);
        // Halfway through the 400 ms. A shown "slideDown" is still above its place, so y is
        // negative; a hiding one is already below it, so y is positive.
        rt.advance(200);
        Scene* ov = sm.getScene("o");
        ASSERT_NE(ov, nullptr) << r.effect;
        // Offsets of up to one unit count as none, so the axis that should stand still is not
        // failed by a tiny remainder.
        auto sign = [](double v) { return v > 1 ? 1.0 : v < -1 ? -1.0 : 0.0; };
        EXPECT_EQ(sign(ov->view->x), r.sx) << r.effect << (r.hiding ? " hiding" : "");
        EXPECT_EQ(sign(ov->view->y), r.sy) << r.effect << (r.hiding ? " hiding" : "");
        rt.advance(250);
        // A shown overlay must be taken down here so that the next row starts with none; the
        // hiding rows have done so already.
        if (!r.hiding) sm.hideOverlay();
        EXPECT_EQ(sm.overlayName(), "") << r.effect;
    }
}

TEST_F(SceneTest, OnlyTheScreenThatLeavesIsDrawnFromAPictureOfItselfAndOnlyWhileItLeaves) {
    sm.gotoScene("a");
    SceneOptions o;
    o.effect = "slideUp";
    o.time = 200;
    sm.gotoScene("b", o);
    rt.advance(100);
    // Read halfway through the 200 ms effect, the only time at which the leaving view should be
    // drawn from its picture.
    EXPECT_TRUE(sm.getScene("a")->view->keepPicture) << "leaving";
    EXPECT_FALSE(sm.getScene("b")->view->keepPicture) << "coming in";
    rt.advance(120);
    EXPECT_FALSE(sm.getScene("a")->view->keepPicture) << "gone";
    EXPECT_FALSE(sm.getScene("b")->view->keepPicture) << "arrived";

    sm.showOverlay("o", o);
    rt.advance(220);
    EXPECT_FALSE(sm.getScene("o")->view->keepPicture) << "an overlay shown";
    // Passing true keeps the scene object, unlike the false used when the overlay is to be removed
    // altogether.
    sm.hideOverlay(true, "slideDown", 200);
    rt.advance(100);
    EXPECT_TRUE(sm.getScene("o")->view->keepPicture) << "an overlay leaving";
    EXPECT_FALSE(sm.getScene("b")->view->keepPicture) << "the screen under it";
    rt.advance(120);
    EXPECT_EQ(sm.overlayName(), "");
}

TEST_F(SceneTest, AScreenMadeAheadIsCreatedOnceHiddenAndShownByItsGoto) {
    sm.gotoScene("a");
    log.clear();
    ASSERT_TRUE(sm.loadScene("b", Value::table({{"source", "play"}})));
    // Loading ahead runs create alone: no show phase, a hidden view, and the current scene
    // untouched.
    EXPECT_EQ(log, (Log{"b.create"}));
    EXPECT_FALSE(sm.getScene("b")->view->isVisible);
    EXPECT_EQ(sm.currentName(), "a");
    EXPECT_TRUE(sm.loadScene("b"));  // made already: nothing runs again
    EXPECT_EQ(log.size(), 1u);
    // A refusal, unlike the repeated load of "b" above, which returns true because that scene is
    // ready and waiting.
    EXPECT_FALSE(sm.loadScene("a")) << "the scene on screen";
    EXPECT_FALSE(sm.loadScene("nowhere"));
    sm.gotoScene("b", {.effect = "slideUp", .time = 300});
    // "o" is registered and could be made at another time; it is the running slide that causes the
    // refusal.
    EXPECT_FALSE(sm.loadScene("o")) << "a change under way";
    rt.advance(300);
    // In an ordinary change b.create would come after a.hide.will. Here it is logged once, before
    // it, so the goto used the view made ahead.
    EXPECT_EQ(log, (Log{"b.create", "a.hide.will", "b.show.will", "a.hide.did", "b.show.did"}));
    EXPECT_TRUE(sm.getScene("b")->view->isVisible);
    EXPECT_EQ(sm.currentName(), "b");
}
