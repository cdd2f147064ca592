// The sound switch, the fade and pop-up effects and the frame-time measure.
#include <gtest/gtest.h>

#include "app/code/deltatime.h"
#include "app/code/effects.h"
#include "core/sounds.h"
#include "engine/gfx/testing/harness.h"
#include "util_support.h"

namespace {

// Checks sounds, visual effects and frame counting on a headless stage whose clock moves only when
// a test advances it. SetUp writes placeholder audio files and swaps the playing function for a
// counter, so a test learns whether a sound would have played without hearing it. The sound switch
// is read from the shared player's config, which tests change before triggering an effect.
class EffectsTest : public utiltest::UtilTest {
protected:
    eng::testing::Harness h{false};
    int played = 0;
    void SetUp() override {
        UtilTest::SetUp();
        // Any file loads as a (silent) sound handle on the dummy audio driver.
        utiltest::writeText("themes/default/audio/popup.mp3", "x");
        utiltest::writeText("games/audio/sound1.caf", "x");
        utiltest::writeText("games/capitals/audio/start.mp3", "x");
        // Starts from a fresh object so no sound loaded by an earlier test remains; the counter
        // and the files are in place before init loads.
        kex::AX() = kex::Sounds{};
        kex::AX().player = [this](const kex::Sounds::Sound&) {
            ++played;
            return 0;
        };
        kex::AX().init();
    }
};

TEST_F(EffectsTest, SoundsLoadFromTheirFoldersAndMissingOnesAreNothing) {
    EXPECT_TRUE(kex::AX().popup);
    EXPECT_TRUE(kex::AX().cardsSound);
    // No file was written for winner, while start has one but belongs to a game and stays empty
    // until initGame names it.
    EXPECT_FALSE(kex::AX().winner);
    EXPECT_FALSE(kex::AX().start);
    kex::AX().initGame("capitals");
    EXPECT_TRUE(kex::AX().start);
    // A name that climbs out of the games folder loads nothing, and the previous game's sound is
    // dropped too.
    kex::AX().initGame("../../x");
    EXPECT_FALSE(kex::AX().start);
    EXPECT_EQ(&kex::sounds(), &kex::AX());
}

TEST_F(EffectsTest, PlayFollowsTheSoundSwitch) {
    struct Case {
        eng::Value sound;
        int plays;
    };
    // The switch counts as on for the number 1 and the text "1"; zero and an unset value are
    // silent.
    for (const Case& c : {Case{1, 1}, Case{"1", 1}, Case{0, 0}, Case{eng::Value(), 0}}) {
        played = 0;
        kex::PLAYER()["config"].set("sound", c.sound);
        kex::AX().play(kex::AX().popup);
        EXPECT_EQ(played, c.plays) << c.sound.asString();
    }
}

TEST_F(EffectsTest, PopUpGrowsWithItsSoundAfterHalfASecond) {
    for (int sound : {1, 0}) {
        SCOPED_TRACE(sound);
        played = 0;
        kex::PLAYER()["config"].set("sound", sound);
        auto obj = eng::newRect(h.stage().root().get(), 0, 0, 10, 10);
        kex::effects::goPopUp(nullptr, obj);
        EXPECT_DOUBLE_EQ(obj->xScale, 0.5);
        EXPECT_DOUBLE_EQ(obj->yScale, 0.5);
        // Stops at 490 ms, just short of the half second; the next 20 ms cross it, and another
        // second covers the growth to full size.
        h.advance(490);
        EXPECT_EQ(played, 0);
        EXPECT_DOUBLE_EQ(obj->xScale, 0.5);
        h.advance(20);
        EXPECT_EQ(played, sound);
        h.advance(1000);
        EXPECT_DOUBLE_EQ(obj->xScale, 1);
        EXPECT_DOUBLE_EQ(obj->yScale, 1);
        obj->removeSelf();
    }
}

TEST_F(EffectsTest, FadesRunAfterTheirDelay) {
    auto in = eng::newRect(h.stage().root().get(), 0, 0, 10, 10);
    // A starting alpha other than 1 shows that fadeIn returns to the object's own value, not to
    // full opacity.
    in->alpha = 0.8;
    auto out = eng::newRect(h.stage().root().get(), 0, 0, 10, 10);
    kex::effects::fadeIn(in);
    kex::effects::fadeOut(out);
    EXPECT_DOUBLE_EQ(in->alpha, 0);  // hidden from the call on, not only after the delay
    h.advance(290);
    EXPECT_DOUBLE_EQ(in->alpha, 0);
    EXPECT_DOUBLE_EQ(out->alpha, 1);
    h.advance(1100);
    EXPECT_DOUBLE_EQ(in->alpha, 0.8);
    EXPECT_DOUBLE_EQ(out->alpha, 0);
}

TEST_F(EffectsTest, FrameTimeCountsFrames) {
    kex::deltatime::restart();
    EXPECT_EQ(kex::deltatime::getTime(), 0);  // also when the clock still reads 0
    h.advance(50);
    // 50 ms at 60 frames a second is 3 frames. The next reading gives 6 for 100 ms, not 9, since
    // each call measures from the one before.
    EXPECT_NEAR(kex::deltatime::getTime(), 3, 1e-9);
    h.advance(100);
    EXPECT_NEAR(kex::deltatime::getTime(), 6, 1e-9);
    kex::deltatime::restart();
    h.advance(30);
    // The first reading after a restart only sets the starting point, so the 30 ms already passed
    // do not count.
    EXPECT_EQ(kex::deltatime::getTime(), 0);
}

}  // namespace
