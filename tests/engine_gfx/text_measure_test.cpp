// A text's size lays out a screen before it is drawn: the box it measures must be the box
// of its picture at one pixel per unit, however it is measured (one-line texts are
// measured without drawing them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gfx/display.h"
#include "engine/gfx/testing/harness.h"

using namespace eng;

TEST(TextMeasure, TheMeasuredBoxIsTheDrawnBox) {
    eng::testing::Harness h;
    const std::vector<std::string> texts{"HIGHSCORE : 000000", "Email", "Wj|g", "  lead", "trail  ", "a  b",
                                         "Ação é ÿ", "x\u00a0y", "tab\there", "日本語 abc", "\u00a0", "   ",
                                         "\u200b", "two\nlines", "9"};
    for (const std::string font : {"", "native.systemFontBold", "DejaVuSansMono.ttf"})
        for (double size : {5.0, 7.0, 8.0, 9.0, 11.0, 14.4, 20.0, 33.0})
            for (const std::string& s : texts) {
                Text t;
                t.setFont(font, size);
                t.setText(s);
                const PicturePtr pic = t.picture(1.0);
                const std::string what = "'" + s + "' at " + std::to_string(size) + " in '" + font + "'";
                if (!pic) {
                    EXPECT_EQ(t.width(), 0) << what;  // nothing to draw: no width, a line's height
                    EXPECT_EQ(t.height(), size) << what;
                    continue;
                }
                EXPECT_EQ(t.width(), pic->width()) << what;
                EXPECT_EQ(t.height(), pic->height()) << what;
                EXPECT_EQ(t.lineWidth(), pic->width()) << what;
            }
}
