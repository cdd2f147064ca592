// Screen metrics of a 16:9 device with and without a notch, and the colour table.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/qarn.h"
#include "core/qarn_widgets.h"
#include "utils/rgb.h"
#include "engine/gfx/testing/harness.h"
#include "utils/screen.h"

namespace {

// Content is 320 units high, so the scale is 1080 / 320 = 3.375 and the visible width 1920 /
// 3.375, about 568.89. That is wider than the 480 units of content, which makes offsetX about
// -44.44.
TEST(ScreenMetrics, SixteenByNineWithAndWithoutInsets) {
    eng::testing::Harness h(false, 1920, 1080);
    struct Case {
        double left, right;
    };
    for (Case c : {Case{0, 0}, Case{44, 44}}) {
        SCOPED_TRACE("insets " + std::to_string(c.left));
        h.stage().setSafeAreaInsets(0, c.left, 0, c.right);
        const eng::DisplayMetrics& m = h.stage().metrics();
        const double actual = m.actualContentWidth;
        ASSERT_NEAR(actual, 1920 / (1080 / 320.0), 1e-6);

        kex::SX().load();
        EXPECT_NEAR(kex::SX().offsetX, (480 - actual) / 2, 1e-9);
        EXPECT_LT(kex::SX().offsetX, 0);
        EXPECT_DOUBLE_EQ(kex::SX().offsetY, 0);
        // With insets of 44 on both sides the usable width is 568.89 - 88, about 480.89, and the
        // origin moves right by the left inset.
        EXPECT_NEAR(kex::SX().WIDTH, actual - (c.left + c.right), 1e-9);
        EXPECT_NEAR(kex::SX().originX, m.screenOriginX + c.left, 1e-9);
        EXPECT_DOUBLE_EQ(kex::SX().HEIGHT, 320);
        EXPECT_DOUBLE_EQ(kex::SX().XX, 240);
        EXPECT_DOUBLE_EQ(kex::SX().YY, 160);
        EXPECT_EQ(kex::SX().pixelX, 1920);
        EXPECT_DOUBLE_EQ(kex::SX().leftInset, c.left);
        // What the quiz module takes from the first set.
        const double origin = kex::SX().originX - kex::SX().offsetX - kex::SX().rightInset / 2;
        // The screen origin and offsetX cancel out, leaving 44 - 22 = 22 with the insets and 0
        // without.
        EXPECT_NEAR(origin, c.left - c.right / 2, 1e-9);

        // Loading qarn_widgets gives the whole visible width and keeps the insets.
        kex::qarn_widgets().load();
        // This load rewrites the shared SX record, so the checks of the inset width must come
        // before it. Only the width and origin change; leftInset stays.
        EXPECT_NEAR(kex::SX().WIDTH, actual, 1e-9);
        EXPECT_NEAR(kex::SX().originX, m.screenOriginX, 1e-9);
        EXPECT_DOUBLE_EQ(kex::SX().leftInset, c.left);
        EXPECT_NEAR(kex::qarn_widgets().ORIGIN, 0, 1e-9);

        kex::qarn().init();
        EXPECT_NEAR(kex::qarn().WIDTH, actual, 1e-9);
        EXPECT_NEAR(kex::qarn().offsetX, kex::SX().offsetX, 1e-9);
    }
}

// 960 by 640 has the same 3:2 shape as the 480 by 320 content, so the scale is exactly 2 and
// nothing is left over at the sides.
TEST(ScreenMetrics, ContentProportionsGiveNoOffsets) {
    eng::testing::Harness h(false, 960, 640);
    kex::SX().load();
    EXPECT_DOUBLE_EQ(kex::SX().offsetX, 0);
    EXPECT_DOUBLE_EQ(kex::SX().offsetY, 0);
    EXPECT_DOUBLE_EQ(kex::SX().WIDTH, 480);
}

TEST(Colours, SeventyThreeNamesDividedOnce) {
    const eng::Value& t = kex::SX().color.rgb;
    ASSERT_EQ(t.tableOrNull()->size(), 73u);
    std::set<std::string> names;
    // The set drops repeated names, so a size of 73 here means that no name in the list occurs
    // twice.
    for (const auto& c : kex::kColours) names.insert(c.name);
    EXPECT_EQ(names.size(), 73u);

    const eng::Value tg = t["transpgrey"];
    ASSERT_EQ(tg.length(), 4);
    // 150 / 255 is about 0.588; dividing a second time would give about 0.002.
    for (int i = 1; i <= 3; ++i) EXPECT_DOUBLE_EQ(tg[i].asNumber(), 150 / 255.0);
    EXPECT_DOUBLE_EQ(tg[4].asNumber(), 125 / 255.0);
    // A raw component of 1 is the tricky one: it must become 1 / 255 and not pass for an already
    // scaled full value.
    for (int i = 1; i <= 3; ++i) EXPECT_DOUBLE_EQ(t["colorB1"][i].asNumber(), 1 / 255.0);
    EXPECT_EQ(t["white"].length(), 3);

    // Each pair is two names for the same colour. Only the first three components are compared, so
    // alpha plays no part.
    for (auto [a, b] : {std::pair{"skyblue", "lightskyblue"}, {"colorB2", "darkgrey"}, {"colorA1", "white"},
                        {"colorA2", "whitesmoke"}}) {
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(t[a][i].asNumber(), t[b][i].asNumber()) << a << " vs " << b;
    }
    EXPECT_TRUE(t["nosuchcolour"].isNil());
    EXPECT_FALSE(kex::rgb().lookup("nosuchcolour"));
    auto kc = kex::rgb().lookup("kellygreen");
    ASSERT_TRUE(kc);
    EXPECT_FLOAT_EQ(kc->g, 187 / 255.0f);
    EXPECT_FLOAT_EQ(kc->a, 1);
}

// Lists count from 1 and keep the order asked for. Each colour fetched can be reached by position
// and by name, so got["red"] equals got[1].
TEST(Colours, CollectionsAndGetColours) {
    const eng::Value& c = kex::rgb().collections;
    EXPECT_EQ(c["primary"].length(), 11);
    EXPECT_EQ(c["moderate"].length(), 6);
    EXPECT_EQ(c["advanced"].length(), 9);
    EXPECT_EQ(c["advanced"][9].asString(), "mediumspringgreen");
    EXPECT_EQ(c["cmyk"].length(), 0);
    eng::Value got = kex::rgb().getColours({"red", "gold"});
    EXPECT_EQ(got.length(), 2);
    EXPECT_EQ(got[2]["name"].asString(), "gold");
    EXPECT_EQ(got["red"], got[1]);
}

}  // namespace
