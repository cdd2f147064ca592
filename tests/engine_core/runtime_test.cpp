/*
 * Exercises eng::Runtime's timers, frames, clocks and random numbers. A runtime built with true
 * has a virtual clock that the tests move with advance or advanceFrame, so timer order and frame
 * counts can be stated exactly; one built with false follows the real clock. Callbacks write to
 * local counters and logs captured by reference, which the test reads once the advancing call has
 * returned. Delays and times are in milliseconds, while wall-clock values are in seconds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "engine/core/runtime.h"

using eng::Runtime;
using eng::TimerEvent;

TEST(Runtime, TimersFireInDueOrderBetweenFrames) {
    Runtime rt(true);
    std::vector<std::string> log;
    rt.performWithDelay(50, [&](const TimerEvent&) { log.push_back("b50"); });
    rt.performWithDelay(10, [&](const TimerEvent&) { log.push_back("a10"); });
    rt.performWithDelay(50, [&](const TimerEvent&) { log.push_back("c50"); });  // same due: creation order
    rt.advance(49);
    EXPECT_EQ(log, (std::vector<std::string>{"a10"}));
    // The clock now stands at exactly 50, which shows that a timer fires when its due time is
    // reached, not just when it is passed.
    rt.advance(1);
    EXPECT_EQ(log, (std::vector<std::string>{"a10", "b50", "c50"}));
    EXPECT_EQ(rt.timerCount(), 0u);
}

TEST(Runtime, FramesAtSixtyPerSecond) {
    Runtime rt(true);
    int frames = 0;
    double lastT = 0;
    rt.addFrameListener([&](double t) { ++frames; lastT = t; });
    rt.advance(1000);
    // The period is 1000/60, about 16.67 ms, so the sixtieth frame falls on the very end of the
    // span and must still be counted.
    EXPECT_EQ(frames, 60);
    EXPECT_NEAR(lastT, 1000.0, 1e-6);
}

TEST(Runtime, AdvancingAFrameRunsExactlyOneWhereverTheClockStands) {
    // From a frame's time, from between two (a test's advance(800)), from just short of
    // one: each call one frame, its time the next frame's, the timers due before it first.
    for (const double start : {0.0, 800.0, 1000.0 / 60.0 - 1e-10, 0.3}) {
        SCOPED_TRACE(start);
        Runtime rt(true);
        rt.advance(start);
        int frames = 0;
        double lastT = 0;
        rt.addFrameListener([&](double t) { ++frames; lastT = t; });
        int fired = 0;
        // A last argument of 0 makes the timer repeat without end.
        rt.performWithDelay(5, [&](const TimerEvent&) { ++fired; }, 0);
        const double period = 1000.0 / 60.0;
        // Many rounds let rounding errors add up: a clock a hair short of a frame's time could
        // otherwise run two frames in one call, or none.
        for (int i = 1; i <= 3000; ++i) {
            const double before = rt.now();
            rt.advanceFrame();
            ASSERT_EQ(frames, i);
            EXPECT_GT(lastT, before);
            EXPECT_LE(lastT, before + period + 1e-6);
        }
        // From a start at 0, 3000 frames last 50000 ms, which gives 10000 firings. One firing
        // either way is allowed because the span need not begin or end on a multiple of 5.
        EXPECT_NEAR(fired, (rt.now() - start) / 5, 1.0);
    }
}

TEST(Runtime, RepeatingTimerKeepsPhaseOverTenThousandPeriods) {
    Runtime rt(true);
    int count = 0;
    double worst = 0;
    rt.performWithDelay(7, [&](const TimerEvent& e) {
        ++count;
        EXPECT_EQ(e.count, count);
        // Compares each firing with a multiple of the period, not with the firing before it, so a
        // tiny error repeated in every period would add up and be seen.
        worst = std::max(worst, std::fabs(e.time - 7.0 * count));
        worst = std::max(worst, std::fabs(rt.now() - 7.0 * count));
    }, 0);
    rt.advance(70000);
    EXPECT_EQ(count, 10000);
    EXPECT_LT(worst, 1e-6);
}

TEST(Runtime, IterationCountCancelPauseResume) {
    Runtime rt(true);
    int fired = 0;
    auto id = rt.performWithDelay(100, [&](const TimerEvent&) { ++fired; }, 3);
    // The timer has fired at 100 and 200 and is next due at 300, so the pause at 250 leaves 50 ms
    // to run.
    rt.advance(250);
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(rt.pauseTimer(id));
    rt.advance(1000);
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(rt.resumeTimer(id));  // 50 ms were left at the pause
    rt.advance(49);
    EXPECT_EQ(fired, 2);
    rt.advance(1);
    EXPECT_EQ(fired, 3);
    // After its third and last firing the timer is gone, so cancelling it reports false.
    EXPECT_FALSE(rt.timerActive(id));
    EXPECT_FALSE(rt.cancelTimer(id));

    int other = 0;
    auto id2 = rt.performWithDelay(10, [&](const TimerEvent&) { ++other; }, 0);
    rt.advance(35);
    EXPECT_TRUE(rt.cancelTimer(id2));
    rt.advance(100);
    // It fired at 10, 20 and 30; the cancellation at 35 came before the firing due at 40.
    EXPECT_EQ(other, 3);
}

TEST(Runtime, TimerCancellingItselfAndListenersRemovedMidFrame) {
    Runtime rt(true);
    int fired = 0;
    // Declared ahead of the timer because the callback captures it by reference and needs the
    // value assigned afterwards.
    eng::TimerId id = 0;
    id = rt.performWithDelay(10, [&](const TimerEvent&) { ++fired; rt.cancelTimer(id); }, 0);
    rt.advance(100);
    EXPECT_EQ(fired, 1);

    int a = 0, b = 0;
    eng::ListenerId lb = 0;
    // In the first frame this listener removes the second before its turn, so b must stay 0 even
    // though both were registered when the frame began.
    rt.addFrameListener([&](double) { ++a; rt.removeFrameListener(lb); });
    lb = rt.addFrameListener([&](double) { ++b; });
    rt.advance(100);
    // 100 ms hold exactly six frame periods.
    EXPECT_EQ(a, 6);
    EXPECT_EQ(b, 0);
}

TEST(Runtime, PollersRunBeforeFrameListenersAndPostedWorkArrives) {
    Runtime rt(true);
    std::vector<std::string> order;
    // Registered in a different order from the one expected below, so the result reflects the
    // runtime's phases and not the order of these calls.
    rt.addFrameListener([&](double) { order.push_back("frame"); });
    rt.addPoller([&] { order.push_back("poll"); });
    rt.post([&] { order.push_back("posted"); });
    rt.setRenderHook([&] { order.push_back("render"); });
    rt.advance(eng::Runtime::kFrameMs);
    EXPECT_EQ(order, (std::vector<std::string>{"poll", "posted", "frame", "render"}));
}

TEST(Runtime, SystemEvents) {
    Runtime rt(true);
    std::vector<std::string> seen;
    auto id = rt.addSystemListener([&](const std::string& t) { seen.push_back(t); });
    rt.dispatchSystemEvent("applicationSuspend");
    rt.removeSystemListener(id);
    rt.dispatchSystemEvent("applicationResume");
    EXPECT_EQ(seen, (std::vector<std::string>{"applicationSuspend"}));
}

TEST(Runtime, WallClockFollowsTheVirtualClock) {
    Runtime rt(true);
    EXPECT_EQ(rt.wallTime(), static_cast<int64_t>(Runtime::kVirtualEpoch));
    rt.advance(2500);
    EXPECT_NEAR(rt.wallSeconds(), Runtime::kVirtualEpoch + 2.5, 1e-6);
    EXPECT_EQ(rt.wallTime(), static_cast<int64_t>(Runtime::kVirtualEpoch) + 2);  // whole seconds
    rt.setWallClock(86400.0 * 365);  // 1971-01-01 00:00:00 UTC
    rt.advance(1000);
    EXPECT_EQ(rt.wallTime(), 86400 * 365 + 1);
    // Only "197" is compared because the text is in local time: west of UTC the year is still
    // 1970.
    EXPECT_EQ(rt.localDateTime("%Y").substr(0, 3), "197");
    EXPECT_EQ(rt.localDateTime("").size(), 0u);

    Runtime real(false);
    double sys = static_cast<double>(std::time(nullptr));
    EXPECT_NEAR(real.wallSeconds(), sys, 2.0);
}

TEST(Runtime, RandomIsRepeatableAfterASeedAndStaysInRange) {
    Runtime rt(true);
    rt.seedRandom(42);
    std::vector<int64_t> first;
    bool sawLo = false, sawHi = false;
    for (int i = 0; i < 2000; ++i) {
        int64_t v = rt.randomInt(1, 1000);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 1000);
        if (i < 20) first.push_back(v);
        // Looks for draws within five of either end. The seed is fixed, so the outcome does not
        // vary from run to run.
        sawLo |= v <= 5;
        sawHi |= v >= 996;
    }
    EXPECT_TRUE(sawLo && sawHi);
    rt.seedRandom(42);
    for (int64_t v : first) EXPECT_EQ(rt.randomInt(1, 1000), v);
    EXPECT_EQ(rt.randomInt(7, 7), 7);
    // With the bounds reversed the first one is returned.
    EXPECT_EQ(rt.randomInt(9, 3), 9);
    double r = rt.random();
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
    // Two runtimes made at the same virtual moment draw the same numbers.
    Runtime a(true), b(true);
    EXPECT_EQ(a.randomInt(1, 1000000), b.randomInt(1, 1000000));
}

// A screen brought between frames (a network answer, a timer) is drawn when the loop
// comes round rather than at the next tick; asked inside a frame, or on the virtual
// clock, it changes nothing. The real clock's margins are wide (about 10 ms).
TEST(Runtime, FrameSoonStartsTheNextFrameBeforeItsTick) {
    // Needs the real clock. Frame 1 sets two timers; the one at 2 ms asks for a frame, so frame 2
    // comes before the second timer, which is due 2 ms ahead of the regular tick. Frame 3 then
    // ends run().
    Runtime rt(false);
    std::vector<std::string> seen;
    int frames = 0;
    rt.addFrameListener([&](double) {
        ++frames;
        seen.push_back("frame " + std::to_string(frames));
        if (frames == 1) {
            rt.frameSoon();  // inside a frame: nothing
            rt.performWithDelay(2, [&](const TimerEvent&) {
                seen.push_back("asked");
                rt.frameSoon();
            });
            rt.performWithDelay(Runtime::kFrameMs - 2, [&](const TimerEvent&) { seen.push_back("before the tick"); });
        }
        if (frames == 3) rt.quit(0);
    });
    rt.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"frame 1", "asked", "frame 2", "before the tick", "frame 3"}));

    Runtime virt(true);
    int vframes = 0;
    virt.addFrameListener([&](double) { ++vframes; });
    virt.performWithDelay(2, [&](const TimerEvent&) { virt.frameSoon(); });
    // Stops 1 ms short of the first tick, so a frame seen by now could only have come from the
    // frameSoon call.
    virt.advance(Runtime::kFrameMs - 1);
    EXPECT_EQ(vframes, 0) << "the virtual clock keeps to its ticks";
}
