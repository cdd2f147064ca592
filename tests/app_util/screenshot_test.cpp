// A theme background with the level ring and a masked profile picture, drawn headless
// and checked at chosen points.
#include <gtest/gtest.h>

#include "core/emake.h"
#include "core/qarn.h"
#include "engine/gfx/testing/harness.h"
#include "libs/Torvil.h"
#include "util_support.h"
#include "utils/screen.h"

namespace {

class ScreenshotTest : public utiltest::UtilTest {
protected:
    eng::testing::Harness h{true, 960, 640};
    void SetUp() override {
        UtilTest::SetUp();
        kex::SX().load();
        kex::qarn().init();
    }
};

void expectNear(const eng::testing::Rgba& got, int r, int g, int b, const char* where, int tol = 32) {
    EXPECT_NEAR(got.r, r, tol) << where;
    EXPECT_NEAR(got.g, g, tol) << where;
    EXPECT_NEAR(got.b, b, tol) << where;
}

TEST_F(ScreenshotTest, ThemeBackgroundRingAndMaskedPicture) {
    utiltest::writePicture("themes/default/images/backgrounds/background.png", 48, 32, 20, 40, 160);
    utiltest::writeJson("themes/default/template/app.json",
                        eng::Value::table({
                            {"background", eng::Value::table({{"image", "images/backgrounds/background.png"}})},
                            {"top", eng::Value::table({{"height", 40}, {"color", eng::Value::table({{"r", 250}, {"g", 200}, {"b", "0"}})}})},
                        }));
    utiltest::writePicture("images/avatars/1.png", 16, 16, 230, 20, 20);
    kex::PLAYER().set("image", "images/avatars/1.png");
    kex::DT().set("isZovra", false);

    const eng::GroupPtr& root = h.stage().scenesLayer();
    root->insert(kex::qarn().sceneBack());
    // Half a level: dots from the top clockwise to the bottom, on the right side only.
    eng::GroupPtr ring = kex::Torvil.create(60, 180, 8, {0, 1, 0, 1}, {1, 1, 1, 1}, 6, {0, 0, 0, 0}, {1, 1, 1, 1});
    root->insert(ring);
    ring->x = 200;
    ring->y = 180;
    root->insert(kex::emake::profileImage());
    h.advance(20);

    const auto ringCentre = ring->child(0)->localToContent(0, 0);
    expectNear(h.pixel(20, 200), 20, 40, 160, "background");
    expectNear(h.pixel(20, 20), 250, 200, 0, "top band");
    expectNear(h.pixel(ringCentre.x, ringCentre.y), 20, 40, 160, "transparent ring fill");
    expectNear(h.pixel(ringCentre.x + 60, ringCentre.y), 255, 255, 255, "dot 90 on the right");
    expectNear(h.pixel(ringCentre.x - 60, ringCentre.y), 0, 255, 0, "the ring's green brush stroke on the left, no dot");
    // The picture shows inside the circular mask and not at its square corners.
    expectNear(h.pixel(432, 48), 230, 20, 20, "picture centre");
    expectNear(h.pixel(432 + 36, 48 + 36), 20, 40, 160, "outside the mask");

    const std::string out = std::string(KEX_BINARY_DIR) + "/app_util_background.png";
    EXPECT_TRUE(h.screenshot(out, 1));
}

}  // namespace
