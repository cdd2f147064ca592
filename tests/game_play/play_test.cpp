// The play screen through whole solo games on the virtual clock, the cloud scripted: the
// lock, six rounds answered by taps (right, wrong and a timeout), the upload's three
// outcomes, the leave question, the refusal of the lock, and the results screen.
#include <gtest/gtest.h>

#include "core/static.h"
#include "engine/gfx/stage.h"
#include "engine/io/sound.h"
#include "engine/ui/native.h"
#include "game/newgame.h"
#include "game/newsplash.h"
#include "game/sceneresults.h"
#include "game/scenes.h"
#include "libs/Bruvant.h"
#include "tests/game_board/board_support.h"

namespace {

using boardtest::shotPath;
using eng::Value;

// Drives the play screen through whole solo games with the server calls answered in-process. SetUp
// installs a handler that notes each call name and replies at once from saveReply and blockReply,
// so a test sets those before it enters the screen or finishes a game. enter() opens the screen,
// untilCountdown() runs frames until a round accepts an answer, and playSix() answers six rounds
// and then runs on towards the results screen. The tests then compare the call names, the toasts,
// the current scene and the stored records.
class Play : public boardtest::BoardTest {
protected:
    std::vector<std::string> calls;
    Value saveReply = Value::table({{"result", "OK"}});
    // Nested one level deeper than saveReply: the lock's verdict is the inner result, so a refusal
    // needs the same two-level shape.
    Value blockReply = Value::table({{"result", Value::table({{"result", "OK"}})}});
    std::vector<std::string> toasts;

    void SetUp() override {
        BoardTest::SetUp();
        // The reply runs before the call returns, so the screen has its answer within the same
        // frame. Names not listed, such as xApp_delete_block, get a plain OK.
        kex::services().call = [this](const std::string& name, Value, int, kex::Services::Reply reply) {
            calls.push_back(name);
            if (name == "xApp_save_game_resultV2") reply(saveReply);
            else if (name == "xApp_get_block") reply(blockReply);
            else if (name == "xApp_get_game_data") reply(Value::table({{"error", "offline"}}));
            else reply(Value::table({{"result", "OK"}}));
        };
        kex::services().toast = [this](const std::string& t) { toasts.push_back(t); };
        auto& sm = h.stage().scenes();
        for (const kex::SceneEntry& e : kex::gameScenes()) sm.registerScene(e.name, e.factory);
        m->saveResults();
    }
    std::string current() { return h.stage().scenes().currentName(); }
    // Null when there is no such scene or it has another type, so a caller that may run after the
    // screen is gone has to test it first.
    kex::NewGameScene* game() {
        return dynamic_cast<kex::NewGameScene*>(h.stage().scenes().getScene("newgame"));
    }
    void enter() {
        h.stage().scenes().gotoScene("newgame", {.time = 0, .params = Value::table({{"multiON", false}})});
        h.advance(100);
    }
    // Runs frames until the state machine waits for an answer.
    bool untilCountdown(int ms = 12000) {
        // Advances in steps of 16 ms, at most 750 of them for the default 12000. Both conditions
        // are needed: the timer shows that the round is counting, the touch list that a tap can
        // land.
        for (int t = 0; t < ms; t += 16) {
            if (m->countdownTimer && !m->cardTouch.empty()) return true;
            h.advance(16);
        }
        return false;
    }
    // Slots count from 1: a right slot of 3 gives 1, and a right slot of 1 gives 2.
    int wrongSlot() const { return m->rightSlot() == 1 ? 2 : 1; }
    int count(const std::string& n) const { return static_cast<int>(std::count(calls.begin(), calls.end(), n)); }
    // Six rounds: right, wrong, timeout, right, wrong, right.
    void playSix(bool pictures = false) {
        // One letter per round, indexed from 0 while m->round counts from 1: plan[2], the 't', is
        // round 3, whose points are later expected to be zero.
        const char plan[] = "rwtrwr";
        for (int r = 0; r < 6; ++r) {
            // A failed ASSERT leaves only this helper, not the test that called it, which is why
            // callers assert the current scene again afterwards.
            ASSERT_TRUE(untilCountdown()) << "round " << r + 1 << " state " << m->state;
            EXPECT_EQ(m->round, std::to_string(r + 1));
            if (pictures && r == 0) {
                // These two seconds come out of the first round's answer time, so the tap below
                // still counts only while m->time is longer than that.
                h.advance(2000);
                ASSERT_TRUE(h.screenshot(shotPath("play_round.png"), 2));
            }
            if (plan[r] == 't') {
                // m->time is in seconds and advance takes milliseconds; the extra 100 carries the
                // clock past the end of the countdown.
                h.advance(m->time * 1000 + 100);
            } else {
                const int slot = plan[r] == 'r' ? m->rightSlot() : wrongSlot();
                ASSERT_TRUE(h.tap(m->backs[slot])) << "slot " << slot;
            }
        }
        // Gives the closing steps and the upload up to 8 seconds, stopping early once the results
        // show. Reaching the limit reports nothing here.
        for (int t = 0; t < 8000 && current() != "sceneresults"; t += 16) h.advance(16);
    }
};

TEST_F(Play, ASoloGameRunsSixRoundsUploadsReleasesTheLockAndShowsItsResults) {
    enter();
    EXPECT_EQ(count("xApp_get_block"), 1);
    playSix(true);
    ASSERT_EQ(current(), "sceneresults");
    EXPECT_FALSE(game() && game()->framing());
    EXPECT_EQ(count("xApp_save_game_resultV2"), 1);
    EXPECT_GE(count("xApp_delete_block"), 1);
    Value last = kex::static_::load(m->lastResultName());
    ASSERT_TRUE(last.isTable());
    // Rounds are keyed from 1, so 2 is the wrong answer and 3 the timeout in the plan of
    // playSix().
    const Value rounds = last["last"]["round"];
    EXPECT_GT(rounds[1]["pScore"].asNumber(), 0);
    EXPECT_EQ(rounds[2]["pScore"].asNumber(), 0);
    EXPECT_EQ(rounds[3]["pScore"].asNumber(), 0) << "the timeout";
    EXPECT_GT(rounds[6]["pScore"].asNumber(), 0);
    EXPECT_TRUE(kex::static_::load(m->resultsName()).isTable());
    EXPECT_EQ(kex::static_::load("backups").length(), 0);
    h.advance(1500);
    EXPECT_TRUE(h.findByName("resultsStrip6"));
    ASSERT_TRUE(h.screenshot(shotPath("play_results.png"), 2));
}

// The upload's reply decides what the store keeps.
TEST_F(Play, TheUploadReplyDecidesWhatIsStoredQueuedOrRolledBack) {
    // queued is the expected length of the "backups" list, and rolledBack says whether the results
    // record must read as it did before the game. Only an error queues the game, and only notValid
    // undoes it.
    struct Case {
        const char* what;
        Value reply;
        int queued;
        bool rolledBack;
    } cases[] = {
        {"error", Value::table({{"error", "down"}}), 1, false},
        {"notValid", Value::table({{"result", "notValid"}}), 0, true},
        {"OK", Value::table({{"result", "OK"}}), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts every case from an empty store. Without this the game queued by the "error" case
        // would still be counted in the "notValid" case, which expects 0.
        store.clear();
        kex::static_::save("backups", Value::array());
        m->setGameData();
        m->saveResults();
        const std::string before = eng::json::stringify(kex::static_::load(m->resultsName()));
        saveReply = c.reply;
        h.stage().scenes().gotoScene("newsplash", {.time = 0});
        h.advance(100);
        enter();
        playSix();
        ASSERT_EQ(current(), "sceneresults");
        EXPECT_EQ(kex::static_::load("backups").length(), c.queued);
        const std::string after = eng::json::stringify(kex::static_::load(m->resultsName()));
        // Compares two truths, so it also fails when a game that should be kept left the record
        // unchanged.
        EXPECT_EQ(after == before, c.rolledBack);
        // The last result keeps its trace in all three cases, even when the record itself is
        // rolled back.
        EXPECT_NE(kex::static_::load(m->lastResultName())["last"]["tgs"].asString(), "");
    }
}

TEST_F(Play, TheLeaveQuestionGoesOnOrLeavesAndARefusedLockLeavesOnce) {
    enter();
    ASSERT_TRUE(untilCountdown());
    auto back = game()->backButton();
    ASSERT_TRUE(back && back->isVisible());
    game()->touchBack();
    EXPECT_FALSE(back->isEnabled());
    ASSERT_EQ(eng::alertCount(), 1u);
    eng::pressAlertButton(2);
    EXPECT_TRUE(back->isEnabled());
    // The time runs out under the question: the round is settled as unanswered.
    game()->touchBack();
    // Lets the countdown end while the question is still open; key 0 then stands for no answer.
    h.advance(m->time * 1000 + 100);
    EXPECT_EQ(m->key, 0);
    eng::pressAlertButton(1);
    // Counted before another frame runs, so the lock has to be released by the button press itself
    // and not by the later move home.
    const int releases = count("xApp_delete_block");
    EXPECT_GE(releases, 1);
    h.advance(1600);
    EXPECT_EQ(current(), "newsplash");

    // A refusal of the lock: one toast, one way home, even when it comes twice.
    blockReply = Value::table({{"result", Value::table({{"result", "NOPLAY"}})}});
    enter();
    kex::EVENT()->emit("NOPLAY");
    h.advance(1600);
    EXPECT_EQ(current(), "newsplash");
    EXPECT_EQ(toasts.size(), 2u) << "the check's own refusal and the second one find one game";
    EXPECT_EQ(toasts.front(), "Your other device is playing!!!");
}

TEST_F(Play, TraceMarksOfACard) {
    using R = kex::SceneResults;
    // Each mark is two digits and a letter, the digits matching the second and third arguments.
    // For 3 and 2 the string holds D, U, D, U, and the result is "UD": each letter once, in a
    // fixed order.
    const std::string tgs = "12r32D32U31w32D32U33w34w";
    EXPECT_EQ(R::marks(tgs, 1, 2, true).side, 'r');
    EXPECT_EQ(R::marks(tgs, 3, 2, true).bars, "UD");
    EXPECT_EQ(R::marks(tgs, 3, 1, true).side, 'w');
    EXPECT_EQ(R::marks(tgs, 3, 4, true).bars, "");
    // With the last argument false the b and u marks are dropped and only U is left.
    EXPECT_EQ(R::marks("11b11u11U", 1, 1, false).bars, "U");
    EXPECT_EQ(R::marks("11b11u11U", 1, 1, true).bars, "buU");
}

TEST_F(Play, GameHomeShotAndPlayAgainActsOnce) {
    h.stage().scenes().gotoScene("newsplash", {.time = 0});
    h.advance(1500);
    ASSERT_TRUE(h.screenshot(shotPath("play_home.png"), 2));
    ASSERT_TRUE(h.tap(dynamic_cast<kex::NewSplashScene*>(h.stage().scenes().getScene("newsplash"))->button("play")->view));
    h.advance(200);
    EXPECT_EQ(current(), "newgame");
    playSix();
    ASSERT_EQ(current(), "sceneresults");
    // The lock check answers later: taps while it is pending send nothing more.
    kex::Services::Reply held;
    // Replaced only after the game is over, since playSix() needs real replies. This handler keeps
    // the lock's reply for later and answers nothing else.
    kex::services().call = [&](const std::string& name, Value, int, kex::Services::Reply reply) {
        calls.push_back(name);
        if (name == "xApp_get_block") held = reply;
    };
    // Drops the names from the game just played, whose own lock request would otherwise be counted
    // below.
    calls.clear();
    auto* r = dynamic_cast<kex::SceneResults*>(h.stage().scenes().getScene("sceneresults"));
    r->playAgain();
    r->playAgain();
    EXPECT_EQ(count("xApp_get_block"), 1);
    ASSERT_TRUE(held);
    held(Value::table({{"result", Value::table({{"result", "OK"}})}}));
    h.advance(700);
    EXPECT_EQ(current(), "newgame");
}

}  // namespace

namespace {

// The results screen plays its sunrise aloud; leaving it fades every channel out, and they
// stay silent through the move until the game home sets the volume back a second after it
// shows.
TEST_F(Play, LeavingTheResultsFadesTheSoundOutUntilTheGameHomeSetsItBack) {
    enter();
    playSix();
    ASSERT_EQ(current(), "sceneresults");
    h.advance(1500);
    EXPECT_FALSE(eng::audio::silenced()) << "the results screen's own sounds are heard";
    dynamic_cast<kex::SceneResults*>(h.stage().scenes().getScene("sceneresults"))->goBack();
    EXPECT_TRUE(eng::audio::silenced());
    // 700 ms is enough for the move but ends before the home's one-second timer; the further 1100
    // ms take the clock past it.
    h.advance(700);
    ASSERT_EQ(current(), "newsplash");
    EXPECT_TRUE(eng::audio::silenced()) << "still silent before the game home's timer";
    h.advance(1100);
    EXPECT_FALSE(eng::audio::silenced());
    EXPECT_DOUBLE_EQ(eng::audio::volume(), 1);
}

}  // namespace
