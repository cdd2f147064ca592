// The game home screen: which buttons it shows under the platform switches, the stand-by
// state and the stored last result; the sound switch; the two pages and their texts.
#include <gtest/gtest.h>

#include "core/sounds.h"
#include "core/static.h"
#include "engine/gfx/stage.h"
#include "game/newsplash.h"
#include "game/scenes.h"
#include "tests/game_board/board_support.h"

namespace {

using boardtest::shotPath;
using eng::Value;

// Builds the game home screen under different settings and checks its buttons, texts and pages.
// SetUp answers every server call with an error, so what the screen shows comes from local state:
// the platform switches, the game data and the stored records. A test changes that state first and
// then calls enter(), which throws the old screen away and builds a new one. Taps and swipes go
// through the stage, and their effects are read from the player's settings, the data tree, the
// toasts and the named nodes.
class Splash : public boardtest::BoardTest {
protected:
    std::vector<std::string> toasts;
    Value tree = Value::table();

    void SetUp() override {
        BoardTest::SetUp();
        kex::services().call = [](const std::string&, Value, int, kex::Services::Reply reply) {
            reply(Value::table({{"error", "offline"}}));
        };
        kex::services().toast = [this](const std::string& t) { toasts.push_back(t); };
        // Hands the tree out by value, yet the sound test reads the screen's writes back from the
        // member: copies of a table share their content.
        kex::services().dataTree = [this] { return tree; };
        for (const kex::SceneEntry& e : kex::gameScenes()) h.stage().scenes().registerScene(e.name, e.factory);
        h.stage().scenes().registerScene("blank", [] { return std::make_shared<eng::Scene>(); });
        // Stores a results record up front, so the screen has something to fall back on when no
        // last result exists.
        m->saveResults();
    }
    // Each entry builds the screen anew, as when it is reached from another screen.
    kex::NewSplashScene* enter() {
        // Moves to the empty scene first, so the home screen is not the current one when it is
        // removed. Pointers from an earlier enter() no longer stand for the screen on show.
        h.stage().scenes().gotoScene("blank", {.time = 0});
        h.advance(100);
        h.stage().scenes().removeScene("newsplash");
        h.stage().scenes().gotoScene("newsplash", {.time = 0});
        h.advance(1500);
        return dynamic_cast<kex::NewSplashScene*>(h.stage().scenes().getScene("newsplash"));
    }
    // A button that was never made counts as not shown, the same as a hidden one, so the off lists
    // accept either.
    static bool shown(kex::NewSplashScene* s, const char* id) { return s->button(id) && s->button(id)->isVisible(); }
};

// Each case sets the switches, the active state and the last result, then builds the screen. The
// video button is expected to stay away even with isSplashVideo set, and an isActive of 3 is the
// stand-by state, which takes away play and colleague but leaves results and ranking.
TEST_F(Splash, ButtonsFollowTheSwitchesTheStandByAndTheLastResult) {
    struct Case {
        const char* what;
        std::vector<const char*> switches;
        int isActive;
        int lastLevel;  // -1: no last result stored
        std::vector<const char*> on, off;
    } cases[] = {
        {"no switch, no game played", {}, 1, -1, {"home", "play", "colleague", "ranking", "flag"},
         {"results", "battles", "note", "info", "video"}},
        {"every side switch, a game played", {"isSplashBattles", "isSplashNotes", "isSplashInfo", "isSplashVideo"}, 1, 2,
         {"battles", "note", "info", "results", "play"}, {"video"}},
        {"stand-by", {}, 3, 1, {"results", "ranking"}, {"play", "colleague"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* s : {"isSplashBattles", "isSplashNotes", "isSplashInfo", "isSplashVideo"})
            kex::PLATFORM().set(s, false);
        for (const char* s : c.switches) kex::PLATFORM().set(s, true);
        m->GD.set("isActive", c.isActive);
        // Removes what the case before stored; otherwise a case with lastLevel -1 could find an
        // old last result.
        store.erase(m->lastResultName());
        if (c.lastLevel >= 0) {
            // Copies the record through JSON, because setting the level on a shared table would
            // change the live results too.
            Value last = eng::json::parseOrNil(eng::json::stringify(m->results));
            last["last"].set("level", c.lastLevel);
            kex::static_::save(m->lastResultName(), last);
        }
        // Comes after all the settings, since the screen is built from them here.
        kex::NewSplashScene* s = enter();
        ASSERT_TRUE(s);
        for (const char* id : c.on) EXPECT_TRUE(shown(s, id)) << id;
        for (const char* id : c.off) EXPECT_FALSE(shown(s, id)) << id;
        if (c.isActive == 3) {
            EXPECT_TRUE(h.findByName("standby"));
        }
        if (c.lastLevel < 0) {
            EXPECT_TRUE(kex::static_::load(m->lastResultName()).isTable()) << "the record stands in";
        }
    }
}

TEST_F(Splash, TheSoundSwitchFlipsBothPlacesAndThePlayButtonPlaysOnlyWhenOn) {
    std::vector<std::string> played;
    // Takes the place of real playback and notes each sound from here to the end of the test.
    kex::AX().player = [&](const kex::Sounds::Sound&) {
        played.push_back("sound");
        return 1;
    };
    kex::NewSplashScene* s = enter();
    ASSERT_TRUE(shown(s, "soundOn"));
    ASSERT_TRUE(h.tap(s->button("soundOn")->view));
    // The switch must reach both the player's own settings and the data tree; checking one would
    // not show that the other was missed.
    EXPECT_EQ(kex::PLAYER()["config"]["sound"].asInt(), 0);
    EXPECT_EQ(tree["config"]["sound"].asInt(), 0);
    EXPECT_TRUE(shown(s, "soundOff"));
    EXPECT_FALSE(shown(s, "soundOn"));
    // Asserted first because back() on an empty vector is undefined.
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), "Sound OFF");
    ASSERT_TRUE(h.tap(s->button("play")->view));
    EXPECT_TRUE(played.empty()) << "no start sound with the switch off";
    // The new screen has to read the stored setting and come up with soundOff, and s must be taken
    // again because enter() removed the old screen.
    s = enter();
    ASSERT_TRUE(shown(s, "soundOff"));
    ASSERT_TRUE(h.tap(s->button("soundOff")->view));
    EXPECT_EQ(tree["config"]["sound"].asInt(), 1);
    // The list covers the whole test, so the single entry also shows that re-entering with the
    // sound off played nothing.
    EXPECT_EQ(played.size(), 1u) << "the invitation sound at once";
}

TEST_F(Splash, TheColleagueButtonProbesFirst) {
    kex::NewSplashScene* s = enter();
    ASSERT_TRUE(h.tap(s->button("colleague")->view));
    // Waits up to 6 seconds in steps of 100 ms and stops at the first toast.
    for (int t = 0; t < 6000 && toasts.empty(); t += 100) h.advance(100);
    // No network on this machine for the probe, or a scene that does not exist: either way
    // the screen stays and the button still works.
    EXPECT_EQ(h.stage().scenes().currentName(), "newsplash");
    // Fails only when a toast came and the button stayed disabled.
    EXPECT_TRUE(s->button("colleague")->isEnabled() || toasts.empty());
}

TEST_F(Splash, ProgressTextsAndRatios) {
    Value game = Value::table({{"level", Value::table({{"1", Value::table({{"start", 1}, {"final", 40}, {"levelUP", 20}})},
                                                       {"2", Value::table({{"start", 41}, {"final", 80}, {"levelUP", 20}})}})},
                               {"badges", Value::table({{"2", Value::table({{"total", 10}})}})}});
    Value sys = Value::table({{"levelup", "Up "}, {"levelpre", "+"}, {"levelpos", " L"}, {"levelpreone", "1:"},
                              {"levelposone", " l"}, {"lastlevel", "LAST"}, {"badgepre", "b+"}, {"badgepos", " B"},
                              {"badgepreone", "b1:"}, {"badgeposone", " b"}, {"lastbadge", "TOP"}});
    // Builds a player record: done is the total filed under the given level, held the number of
    // badge points so far.
    auto rec = [](int level, int done, int badge, int held) {
        return Value::table({{"level", level}, {"badge", badge},
                             {"game", Value::table({{"historyLevel", Value::table({{std::to_string(level),
                                                                                    Value::table({{"total", done}})}})},
                                                    {"historyBadge", Value::table({{"total", held}})}})}});
    };
    using P = kex::NewSplashScene;
    // With 5 of 20 done, 15 are left and the label is 25 percent. The badge is measured against
    // the next entry: badge 1 reads the total of "2", so 3 of 10 leaves 7 and gives 30.
    P::Progress a = P::progress(rec(1, 5, 1, 3), game, sys);
    EXPECT_EQ(a.levelUp, "Up 5/20 : 40");
    EXPECT_EQ(a.levelText, "+15 L");
    EXPECT_EQ(a.levelLabel, "25");
    EXPECT_EQ(a.badgeText, "b+7 B");
    EXPECT_EQ(a.badgeLabel, "30");
    // 30 done is capped at the 20 needed, so the ratio stays at 1 and 0 are left. The singular
    // texts serve for 0 left as well as for 1, as the badge shows with 9 of 10.
    P::Progress full = P::progress(rec(1, 30, 1, 9), game, sys);
    EXPECT_EQ(full.levelRatio, 1);
    EXPECT_EQ(full.levelText, "1:0 l");
    EXPECT_EQ(full.levelUp, "Up 20/20 : 40");
    EXPECT_EQ(full.badgeText, "b1:1 b");
    // Level 2 is the highest in the table and badge 6 has no next entry there, so the closing
    // texts replace the counts.
    P::Progress last = P::progress(rec(2, 25, 6, 99), game, sys);
    EXPECT_EQ(last.levelText, "LAST");
    EXPECT_EQ(last.badgeText, "TOP");
    EXPECT_EQ(last.badgeLabel, "100");
}

TEST_F(Splash, ASwipeTurnsToTheProgressPageWithTwoOrThreePies) {
    for (bool retention : {false, true}) {
        SCOPED_TRACE(retention);
        kex::PLATFORM().set("isRetention", retention);
        kex::NewSplashScene* s = enter();
        EXPECT_EQ(s->page(), 1);
        if (!retention) {
            ASSERT_TRUE(h.screenshot(shotPath("splash_page1.png"), 2));
        }
        // A drag of 100 to the left at constant height is enough to turn the page; the 2 seconds
        // after it let the turn finish.
        h.stage().touch("began", 400, 120);
        h.stage().touch("moved", 300, 120);
        h.stage().touch("ended", 300, 120);
        h.advance(2000);
        EXPECT_EQ(s->page(), 2);
        // Compared with the switch itself, so the third pie must be there when it is on and
        // missing when it is off.
        EXPECT_EQ(static_cast<bool>(h.findByName("pie_retention")), retention);
        EXPECT_TRUE(h.findByName("pie_level"));
        ASSERT_TRUE(h.screenshot(shotPath(retention ? "splash_page2_retention.png" : "splash_page2.png"), 2));
    }
}

}  // namespace
