// Two windows side by side: --window-slot and where each window goes.
#include <gtest/gtest.h>

#include <vector>

#include "engine/gfx/app_host.h"

using namespace eng;

// Slots count from 1 and n may not exceed m, so "0/2" and "3/2" fail. "1/2x" shows that the whole
// value has to parse, and "1/9" that the number of slots has an upper limit.
TEST(WindowSlot, ParsesNOfMAndRefusesTheRest) {
    struct Row {
        const char* value;
        bool ok;
        int n, m;
    } rows[] = {{"1/2", true, 1, 2}, {"2/2", true, 2, 2}, {"1/1", true, 1, 1}, {"3/2", false, 0, 0},
                {"0/2", false, 0, 0}, {"2", false, 0, 0},   {"a/b", false, 0, 0}, {"1/2x", false, 0, 0},
                {"1/9", false, 0, 0}};
    for (const Row& r : rows) {
        // The casts are there because parseAppArgs takes char pointers as main does. No null
        // pointer ends this list, so the count passed with it has to be exact.
        std::vector<char*> argv{const_cast<char*>("kexapp"), const_cast<char*>("--window-slot"), const_cast<char*>(r.value)};
        std::string err;
        auto opt = parseAppArgs(3, argv.data(), &err);
        ASSERT_EQ(opt.has_value(), r.ok) << r.value;
        if (opt) {
            EXPECT_EQ(opt->windowSlot, r.n);
            EXPECT_EQ(opt->windowSlots, r.m);
        } else {
            EXPECT_NE(err.find("--window-slot"), std::string::npos) << err;
        }
    }
}

TEST(WindowSlot, TwoWindowsSitSideBySideWithoutOverlapInsideTheScreen) {
    // The last two screens do not start at 0,0, so a placement that left out the screen's origin
    // would fall outside them.
    for (WindowPlace screen : {WindowPlace{0, 0, 2560, 1440}, WindowPlace{0, 0, 1920, 1080}, WindowPlace{0, 28, 1366, 740},
                               WindowPlace{1920, 0, 1280, 1024}}) {
        WindowPlace a = placeInSlot(screen, 1, 2, 960, 640);
        WindowPlace b = placeInSlot(screen, 2, 2, 960, 640);
        EXPECT_LE(a.x + a.w, b.x) << "left of the second, not over it";
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.w, b.w);
        for (const WindowPlace& p : {a, b}) {
            EXPECT_GE(p.x, screen.x);
            EXPECT_GE(p.y, screen.y);
            EXPECT_LE(p.x + p.w, screen.x + screen.w);
            EXPECT_LE(p.y + p.h, screen.y + screen.h);
            EXPECT_LE(p.w, 960);
            // Whole pixels cannot give exactly 1.5 on every screen: half of 1366 is 683, and 683
            // by 455 gives 1.501, hence the tolerance.
            EXPECT_NEAR(static_cast<double>(p.w) / p.h, 1.5, 0.01) << "the content's shape kept";
        }
    }
    // Half of 2560 is 1280, so a width of 960 needs no shrinking.
    WindowPlace wide = placeInSlot({0, 0, 2560, 1440}, 1, 2, 960, 640);
    EXPECT_EQ(wide.w, 960) << "full size where it fits";
}
