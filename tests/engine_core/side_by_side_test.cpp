// Two runtimes in one process, as two phones of a duel in one test.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/core/runtime_setting.h"

using eng::Runtime;
using eng::RuntimeSetting;
using eng::TimerEvent;

TEST(SideBySide, AdvancingTogetherKeepsTheClocksWithinAFrame) {
    Runtime a(true), b(true);
    b.advance(5);  // one phone started a little later than the other
    double worst = 0;
    auto watch = [&](double) { worst = std::max(worst, std::fabs((a.now() - b.now()) - (-5))); };
    a.addFrameListener(watch);
    b.addFrameListener(watch);
    Runtime::advanceTogether({&a, &b}, 1000);
    EXPECT_DOUBLE_EQ(a.now(), 1000);
    EXPECT_NEAR(b.now(), 1005, 1e-9);
    EXPECT_LE(worst, Runtime::kFrameMs + 1e-9);
    EXPECT_EQ(a.frameCount(), 60u);
    EXPECT_EQ(b.frameCount(), 60u);
}

TEST(SideBySide, AdvanceTogetherUntilStopsWhenThePredicateHoldsOrTimeIsUp) {
    Runtime a(true), b(true);
    bool sent = false, seen = false;
    // A message from a to b arrives on b's next frame, as over the hub.
    a.performWithDelay(100, [&](const TimerEvent&) { sent = true; });
    b.addFrameListener([&](double) { seen = seen || sent; });
    EXPECT_TRUE(Runtime::advanceTogetherUntil({&a, &b}, [&] { return seen; }, 1000, false));
    EXPECT_LE(b.now(), 100 + 2 * Runtime::kFrameMs);
    EXPECT_FALSE(Runtime::advanceTogetherUntil({&a, &b}, [] { return false; }, 200, false));
    EXPECT_GE(a.now(), 300);
    EXPECT_LT(std::fabs(a.now() - b.now()), Runtime::kFrameMs);
}

TEST(SideBySide, EachRuntimesWorkSeesItselfAsCurrentEvenNested) {
    Runtime a(true), b(true);
    std::vector<std::string> seen;
    auto who = [&] { return &Runtime::current() == &a ? std::string("a") : std::string("b"); };
    b.performWithDelay(10, [&](const TimerEvent&) { seen.push_back("b timer:" + who()); });
    b.post([&] { seen.push_back("b posted:" + who()); });
    a.performWithDelay(20, [&](const TimerEvent&) {
        seen.push_back("a timer:" + who());
        b.advance(20);  // b is driven from inside a's work
        seen.push_back("a after:" + who());
    });
    a.addSystemListener([&](const std::string&) { seen.push_back("a event:" + who()); });
    EXPECT_EQ(who(), "b");  // outside any work: the one made last
    a.advance(30);
    a.dispatchSystemEvent("applicationResume");
    EXPECT_EQ(seen, (std::vector<std::string>{"a timer:a", "b timer:b", "b posted:b", "a after:a", "a event:a"}));
    {
        Runtime::Scope scope(a);
        EXPECT_EQ(who(), "a");
    }
    EXPECT_EQ(who(), "b");
}

TEST(SideBySide, SettingsAreEachRuntimesOwnOverTheProcessDefault) {
    RuntimeSetting<struct TestTag, std::string> setting{"default"};
    setting.set("outside");  // no runtime lives: the process's default
    EXPECT_EQ(setting.get(), "outside");
    auto a = std::make_unique<Runtime>(true);
    Runtime b(true);
    EXPECT_EQ(setting.get(*a), "outside");
    setting.set(*a, "a's");
    {
        Runtime::Scope scope(b);
        setting.set("b's");
    }
    EXPECT_EQ(setting.get(*a), "a's");
    EXPECT_EQ(setting.get(), "b's");  // b is current: made last
    {
        Runtime::Scope scope(*a);
        EXPECT_EQ(setting.get(), "a's");
    }
    a.reset();
    Runtime c(true);
    EXPECT_EQ(setting.get(c), "outside");  // a new runtime starts from the default
}

TEST(SideBySide, LocalStateGoesWithItsRuntimeInReverseOrderUnderItsScope) {
    std::vector<std::string> gone;
    struct First {
        std::vector<std::string>* log = nullptr;
        const Runtime* owner = nullptr;
        ~First() {
            if (log) log->push_back(&Runtime::current() == owner ? "first, scoped" : "first, elsewhere");
        }
    };
    struct Second {
        std::vector<std::string>* log = nullptr;
        ~Second() {
            // Reaching other state of the runtime while going is safe.
            if (log) log->push_back(Runtime::current().local<First>().log ? "second, first there" : "second, alone");
        }
    };
    Runtime other(true);
    const Runtime* dying = nullptr;
    {
        Runtime::Scope scope(other);  // the runtime goes while another one's work runs
        Runtime rt(true);
        dying = &rt;
        rt.local<First>().owner = &rt;
        rt.local<First>().log = &gone;
        rt.local<Second>().log = &gone;
        EXPECT_EQ(&other.local<First>(), &other.local<First>());
        EXPECT_NE(&other.local<First>(), &rt.local<First>());
    }
    EXPECT_FALSE(Runtime::alive(dying));
    EXPECT_TRUE(Runtime::alive(&other));
    EXPECT_EQ(gone, (std::vector<std::string>{"second, first there", "first, scoped"}));
}
