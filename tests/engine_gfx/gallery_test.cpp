/*
 * Opens the gallery scene on a headless harness and checks it through sampled pixels, the texts
 * found on its stage and a screenshot read back from disk. The checks hang on the virtual clock,
 * so the order of the advance calls matters: the same stage is looked at before and after its
 * overlay arrives. A second test follows one named dot to see that it moves.
 */
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <set>

#include "engine/gfx/scene.h"
#include "engine/gfx/testing/harness.h"
#include "tools/gallery/gallery.h"

using eng::testing::Harness;
using eng::testing::Rgba;

namespace {
// Each channel is compared on its own with both ends included: at the default tolerance an
// expected 230 accepts 220 to 240.
bool near(Rgba p, int r, int g, int b, int tol = 10) {
    return std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol;
}
}  // namespace

TEST(Gallery, RendersHeadlessWithKnownPixels) {
    Harness h;
    kex::gallery::open(h.stage());
    h.advance(100);
    EXPECT_EQ(h.stage().scenes().currentName(), "gallery");
    EXPECT_TRUE(near(h.pixel(470, 120), 31, 36, 51));    // background
    EXPECT_TRUE(near(h.pixel(50, 70), 230, 26, 26));     // red rectangle
    EXPECT_TRUE(near(h.pixel(130, 70), 26, 204, 51));    // green rounded rectangle
    EXPECT_TRUE(near(h.pixel(210, 70), 26, 77, 242));    // blue circle
    EXPECT_TRUE(near(h.pixel(160, 150), 217, 26, 217));  // magenta snapshot
    EXPECT_TRUE(near(h.pixel(400, 280), 31, 36, 51));    // the overlay is not there yet
    EXPECT_NE(h.findText("Fallback font"), nullptr);
    EXPECT_TRUE(h.findText("Fallback font")->usedFallbackFont());

    // The clock stands at 1100 ms after this, past the 900 ms at which the slide ends.
    h.advance(1000);  // the overlay slid in at 500 ms over 400 ms
    EXPECT_EQ(h.stage().scenes().overlayName(), "gallery.overlay");
    EXPECT_TRUE(near(h.pixel(360, 280), 242, 153, 26));
    EXPECT_NE(h.findText("Overlay"), nullptr);

    // The picture as a whole is far from blank.
    std::string path = std::string(KEX_BINARY_DIR) + "/gfx_test_gallery.png";
    ASSERT_TRUE(h.screenshot(path, 2));
    SDL_Surface* s = IMG_Load(path.c_str());
    ASSERT_NE(s, nullptr);
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
    std::set<uint32_t> colours;
    // Every fourth pixel of every fourth row is enough; rows are stepped by pitch, since a surface
    // may pad them. A blank picture would leave one colour in the set.
    for (int y = 0; y < rgba->h; y += 4)
        for (int x = 0; x < rgba->w; x += 4)
            colours.insert(*reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch + x * 4));
    EXPECT_GT(colours.size(), 20u);
    SDL_FreeSurface(rgba);
    SDL_FreeSurface(s);
}

TEST(Gallery, EaseDotsMove) {
    Harness h(false);
    kex::gallery::open(h.stage());
    auto dot = h.findByName("ease.linear");
    ASSERT_NE(dot, nullptr);
    double x0 = dot->x;
    h.advance(600);
    EXPECT_GT(dot->x, x0 + 50);
}
