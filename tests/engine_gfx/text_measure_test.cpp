// A text's size lays out a screen before it is drawn: the box it measures must be the box
// of its picture at one pixel per unit, however it is measured (one-line texts are
// measured without drawing them).
#include <gtest/gtest.h>

#include <cmath>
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

// The letters laid out ahead come in pieces of whole letters (an accented one is two bytes
// in UTF-8, and half of one is no letter to load), every letter once; laying them out
// leaves what a text then measures as it was.
TEST(TextMeasure, LettersLaidOutAheadComeInWholePieces) {
    eng::testing::Harness h;
    auto letters = [](const std::string& s) {
        size_t n = 0;
        for (unsigned char c : s) n += (c & 0xc0) != 0x80;
        return n;
    };
    const std::string all = [] {
        std::string s;
        for (const std::string& p : commonLetters(1000)) s += p;
        return s;
    }();
    ASSERT_EQ(commonLetters(1000).size(), 1u);
    for (const std::string ch : {"A", "z", "0", "?", "\u00e7", "\u00e3", "\u00c9", "\u00f1"})
        EXPECT_NE(all.find(ch), std::string::npos) << ch;
    for (size_t per : {1u, 3u, 8u}) {
        const std::vector<std::string> pieces = commonLetters(per);
        std::string joined;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const std::string& p = pieces[i];
            ASSERT_FALSE(p.empty());
            EXPECT_NE(static_cast<unsigned char>(p[0]) & 0xc0, 0x80u) << "piece " << i << " starts inside a letter";
            if (i + 1 < pieces.size()) EXPECT_EQ(letters(p), per) << "piece " << i;
            else EXPECT_LE(letters(p), per);
            joined += p;
        }
        EXPECT_EQ(joined, all) << per;
    }

    Text before;
    before.setFont("native.systemFontBold", 14);
    before.setText("Qual \u00e9 a capital?");
    const double w = before.width(), ht = before.height();
    for (const std::string& p : commonLetters(8)) {
        warmGlyphs("native.systemFontBold", 14, 1.0, p);
        warmGlyphs("native.systemFontBold", 14, 2.0, p);
    }
    warmGlyphs("native.systemFontBold", 0, 1.0, "abc");  // nothing to lay out, no harm
    warmGlyphs("native.systemFontBold", 14, std::nan(""), "abc");
    Text after;
    after.setFont("native.systemFontBold", 14);
    after.setText("Qual \u00e9 a capital?");
    EXPECT_EQ(after.width(), w);
    EXPECT_EQ(after.height(), ht);
}
