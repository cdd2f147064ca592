// The engine's styled text as the battle note asks for it: a font family mapped to the
// bundled faces, a line height, and a maximum height that leaves out the lines below it.
#include <gtest/gtest.h>

#include <set>

#include "engine/gfx/testing/harness.h"
#include "engine/ui/html.h"

using namespace eng;

namespace {

std::vector<TextPtr> textsOf(const GroupPtr& g) {
    std::vector<TextPtr> out;
    for (size_t i = 0; i < g->numChildren(); ++i)
        if (auto t = std::dynamic_pointer_cast<Text>(g->child(i))) out.push_back(t);
    return out;
}

TEST(StyledText, AFontFamilyDrawsWithTheBundledFaceOfItsCut) {
    struct Case {
        const char* family;
        bool bold, italic;
        std::string want;
    } cases[] = {
        {"AvenirNext-Regular", false, false, fallbackFontPath()},
        {"'AvenirNext-Regular', sans-serif", false, false, fallbackFontPath()},
        {"Ubuntu-B", false, false, systemBoldFontPath()},
        {"sans-serif", false, false, ""},
        {"", false, false, ""},
        {"AvenirNext-Regular", true, false, ""},  // a bold run: the bundled bold face
        {"/etc/passwd", false, false, fallbackFontPath()},
    };
    for (const Case& c : cases) EXPECT_EQ(styledFontFile(c.family, c.bold, c.italic), c.want) << c.family;

    eng::testing::Harness h;
    auto g = newStyledText(h.stage().scenesLayer().get(), "<p>Plain <b>bold</b></p>",
                           {.width = 400, .fontSize = 16, .font = "AvenirNext-Regular"});
    std::set<std::string> fonts;
    for (const TextPtr& t : textsOf(g)) fonts.insert(fontFileFor(t->font()));
    EXPECT_EQ(fonts, (std::set<std::string>{fallbackFontPath(), systemBoldFontPath()}));
}

TEST(StyledText, TheLineHeightSetsTheDistanceOfLines) {
    eng::testing::Harness h;
    auto lineGap = [&](double lineHeight) {
        auto g = newStyledText(h.stage().scenesLayer().get(), "one<br>two",
                               {.width = 400, .fontSize = 16, .lineHeight = lineHeight});
        auto t = textsOf(g);
        return t.size() == 2 ? t[1]->y - t[0]->y : -1.0;
    };
    EXPECT_NEAR(lineGap(24), 24, 1);
    EXPECT_NEAR(lineGap(40), 40, 1);
}

TEST(StyledText, AMaximumHeightLeavesOutTheLinesBelowIt) {
    eng::testing::Harness h;
    std::string html;
    for (int i = 0; i < 20; ++i) html += "line " + std::to_string(i) + "<br>";
    auto whole = newStyledText(h.stage().scenesLayer().get(), html, {.width = 400, .fontSize = 16, .lineHeight = 24});
    auto cut = newStyledText(h.stage().scenesLayer().get(), "<div style=\"background:#333\">" + html + "</div>",
                             {.width = 400, .fontSize = 16, .lineHeight = 24, .maxHeight = 100});
    EXPECT_GT(whole->height(), 400);
    EXPECT_LE(cut->height(), 100.5);
    // Whole lines only: four of 24 fit in 100.
    EXPECT_EQ(textsOf(cut).size(), 2 * 4u);  // "line" and its number
}

}  // namespace
