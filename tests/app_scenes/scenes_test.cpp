// Every scene the main module registers, walked through create, show, hide and destroy
// on a headless stage: what a scene registers (timers, tweens, bus handlers, display
// objects on the stage and its top layer, overlays) it must take away again. The list is
// the main module's own, so a scene added to any folder's list is walked here too.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/globals.h"
#include "app/mainmodule.h"
#include "core/qarn.h"
#include "core/scene_list.h"
#include "core/sounds.h"
#include "engine/gfx/scene.h"
#include "engine/gfx/testing/harness.h"
#include "engine/gfx/tween.h"
#include "libs/Bruvant.h"
#include "tests/support/app_fixture.h"
#include "utils/screen.h"

namespace {

// What a walk must leave as it found it.
struct Residue {
    size_t timers = 0, frameListeners = 0, pollers = 0, tweens = 0, emitters = 0, busNames = 0, sceneViews = 0, topObjects = 0;
    std::string overlay;
    bool operator==(const Residue&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Residue& r) {
    return os << "{timers " << r.timers << ", frame listeners " << r.frameListeners << ", pollers " << r.pollers
              << ", tweens " << r.tweens << ", emitters " << r.emitters << ", names on EVENT "
              << r.busNames << ", scene-layer objects " << r.sceneViews << ", top-layer objects " << r.topObjects
              << ", overlay '" << r.overlay << "'}";
}

class SceneWalk : public ::testing::Test {
protected:
    eng::testing::Harness h{false};
    std::string docs = kextest::freshFolder("kex_scenes");

    void SetUp() override {
        // The records and the screen kit as the app has them when its first screen opens.
        kextest::freshGlobals(docs);
        // The screens' cloud calls stay unanswered: the walk checks what a screen leaves
        // behind, not where a reply would take it next.
        kex::services().call = [](const std::string&, eng::Value, int, kex::Services::Reply) {};
        kex::SX().load();
        kex::qarn().init();
        kex::AX().init();
        auto& sm = h.stage().scenes();
        kex::registerScenes(sm, kex::mainmodule::scenes());
        sm.registerScene("base", [] { return std::make_shared<eng::Scene>(); });
        sm.gotoScene("base");
        h.advance(100);
    }
    void TearDown() override { std::filesystem::remove_all(docs); }

    Residue residue() {
        Residue r;
        r.timers = h.runtime().timerCount();
        r.frameListeners = h.runtime().frameListenerCount();
        r.pollers = h.runtime().pollerCount();
        r.tweens = h.stage().transitions().running();
        r.emitters = kex::Bruvant::count();
        r.busNames = kex::EVENT()->eventNames().size();
        r.sceneViews = h.stage().scenesLayer()->numChildren();
        r.topObjects = h.stage().stageLayer()->numChildren();
        r.overlay = h.stage().scenes().overlayName();
        return r;
    }
};

TEST_F(SceneWalk, EveryRegisteredSceneLeavesNothingBehind) {
    const auto scenes = kex::mainmodule::scenes();
    ASSERT_FALSE(scenes.empty());
    auto& sm = h.stage().scenes();
    const Residue before = residue();
    for (const kex::SceneEntry& entry : scenes) {
        SCOPED_TRACE(entry.name);
        if (entry.overlay) {
            ASSERT_TRUE(sm.showOverlay(entry.name, {.effect = "slideDown", .time = 300, .isModal = true}));
            h.advance(400);
            EXPECT_EQ(sm.overlayName(), entry.name);
            ASSERT_TRUE(sm.getScene(entry.name));
            EXPECT_TRUE(sm.getScene(entry.name)->view->onStage());
            sm.hideOverlay(false, "slideDown", 300);
        } else {
            ASSERT_TRUE(sm.gotoScene(entry.name, {.effect = "fade", .time = 300}));
            h.advance(400);
            EXPECT_EQ(sm.currentName(), entry.name);
            ASSERT_TRUE(sm.getScene(entry.name));
            EXPECT_TRUE(sm.getScene(entry.name)->view->onStage());
            ASSERT_TRUE(sm.gotoScene("base", {.effect = "fade", .time = 300}));
            h.advance(400);
            EXPECT_TRUE(sm.removeScene(entry.name));
        }
        h.advance(400);
        EXPECT_EQ(sm.getScene(entry.name), nullptr) << "not destroyed";
        EXPECT_EQ(residue(), before);
    }
}

}  // namespace
