// A tinted or faded picture drawn at its own size is worked out by the picture itself
// rather than by the software renderer's blend: the frame must hold exactly the pixels
// the renderer's own tinted copy gives, whatever lies under it and wherever it sits.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/gfx/display.h"
#include "engine/gfx/renderer.h"

using namespace eng;

namespace {

constexpr int kW = 480, kH = 320;  // content; the frames are drawn at twice that

// A picture of w by h pixels of seeded noise; alpha as given, or noise too when `alpha` is 0.
PicturePtr noise(int w, int h, uint8_t alpha, uint32_t seed) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
        for (int i = 0; i < w * 4; ++i) row[i] = static_cast<uint8_t>(rng());
        if (alpha)
            for (int x = 0; x < w; ++x) row[x * 4 + 3] = alpha;
    }
    return Picture::fromSurface(s);
}

uint8_t byte(double f) { return static_cast<uint8_t>(std::clamp(f, 0.0, 1.0) * 255.0 + 0.5); }

// The quad the renderer hands the software renderer for an upright picture.
void sdlQuad(SDL_Renderer* sdl, SDL_Texture* tex, double x0, double y0, double x1, double y1, SDL_Color c) {
    const float fx0 = static_cast<float>(x0), fy0 = static_cast<float>(y0);
    const float fx1 = static_cast<float>(x1), fy1 = static_cast<float>(y1);
    const SDL_Vertex v[4] = {{{fx0, fy0}, c, {0, 0}}, {{fx0, fy1}, c, {0, 1}}, {{fx1, fy1}, c, {1, 1}}, {{fx1, fy0}, c, {1, 0}}};
    const int idx[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(sdl, tex, v, 4, idx, 6);
}

std::vector<uint8_t> readBack(SDL_Renderer* sdl) {
    std::vector<uint8_t> out(static_cast<size_t>(kW * 2) * kH * 2 * 4);
    if (SDL_RenderReadPixels(sdl, nullptr, SDL_PIXELFORMAT_RGBA32, out.data(), kW * 2 * 4) != 0) out.clear();
    return out;
}

// A tree whose first object is a busy picture filling the frame.
GroupPtr overNoise(uint32_t seed) {
    auto root = std::make_shared<Group>();
    auto back = std::make_shared<Image>();
    back->anchorX = back->anchorY = 0;
    back->setSize(kW, kH);
    back->fill = Paint::image(noise(kW * 2, kH * 2, 255, seed));
    root->insert(back);
    return root;
}

}  // namespace

TEST(TintedPicture, DrawsThePixelsOfTheRenderersTintedCopy) {
    struct Case {
        double x, y;          // content units, top left
        uint8_t alpha;        // the picture's own alpha; 0: varying
        double fade;          // the object's alpha
        Color tint;           // its fill colour
        Color clear;          // the frame's clear colour (alpha 0: a transparent target)
        bool under;           // a busy picture under it
        int pw = 261, ph = 180;  // its pixels, drawn at their own size (odd: rows end part-way through a block)
    };
    const Color opaque{0.1f, 0.2f, 0.3f, 1};
    for (const Case& c : std::vector<Case>{{0, 0, 255, 0.3, {1, 1, 1, 1}, opaque, false, kW * 2, kH * 2},  // a faint background
                                           {0, 0, 0, 0.3, {0.8f, 1, 1, 1}, opaque, true, kW * 2 - 3, kH * 2 - 1},
                                           {0, 0, 255, 0.3, {1, 1, 1, 1}, opaque, true},
                                           {13, 17, 0, 0.55, {1, 1, 1, 1}, opaque, true},       // alpha of its own
                                           {40, 30, 180, 1, {0.9f, 0.3f, 0.6f, 1}, opaque, true},  // tinted only
                                           {40, 30, 0, 0.7, {0.2f, 1, 0.5f, 0.8f}, opaque, true},
                                           {-60, -25, 255, 0.4, {1, 1, 1, 1}, opaque, true},    // past the top left
                                           {300, 200, 0, 0.6, {1, 1, 1, 1}, opaque, true},      // past the bottom right
                                           {20, 20, 0, 0.5, {1, 0.5f, 1, 1}, {0, 0, 0, 0}, false},  // into a clear target
                                           {20, 20, 200, 0.25, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, true}}) {
        const int pw = c.pw, ph = c.ph;
        auto root = std::make_shared<Group>();
        ImagePtr back;
        if (c.under) {
            back = std::make_shared<Image>();
            back->anchorX = back->anchorY = 0;
            back->setSize(kW, kH);
            back->fill = Paint::image(noise(kW * 2, kH * 2, 255, 7));
            root->insert(back);
        }
        auto top = std::make_shared<Image>();
        top->anchorX = top->anchorY = 0;
        top->x = c.x;
        top->y = c.y;
        top->setSize(pw / 2.0, ph / 2.0);
        top->fill = Paint::image(noise(pw, ph, c.alpha, 3));
        top->fill.color = c.tint;
        top->alpha = c.fade;
        root->insert(top);

        // What the software renderer itself draws for those quads.
        auto raw = Renderer::createHeadless(kW * 2, kH * 2);
        SDL_Renderer* sdl = raw->sdl();
        // Cleared as a frame is (its colour cut, not rounded).
        SDL_SetRenderDrawColor(sdl, static_cast<uint8_t>(c.clear.r * 255), static_cast<uint8_t>(c.clear.g * 255),
                               static_cast<uint8_t>(c.clear.b * 255), static_cast<uint8_t>(c.clear.a * 255));
        SDL_RenderClear(sdl);
        if (back) sdlQuad(sdl, back->fill.picture->texture(sdl), 0, 0, kW * 2, kH * 2, {255, 255, 255, 255});
        sdlQuad(sdl, top->fill.picture->texture(sdl), c.x * 2, c.y * 2, c.x * 2 + pw, c.y * 2 + ph,
                {byte(c.tint.r), byte(c.tint.g), byte(c.tint.b), byte(c.tint.a * c.fade)});
        const std::vector<uint8_t> expected = readBack(sdl);
        ASSERT_FALSE(expected.empty());
        raw.reset();

        auto r = Renderer::createHeadless(kW * 2, kH * 2);
        for (int frame = 0; frame < 2; ++frame) {
            r->drawFrame(*root, Affine::scale(2, 2), c.clear, 2);
            EXPECT_EQ(readBack(r->sdl()), expected) << c.x << "," << c.y << " fade " << c.fade << " frame " << frame;
        }
        // A screenshot draws into a target of its own: the same pixels there.
        SDL_Surface* shot = r->renderToSurface(*root, Affine::scale(2, 2), kW * 2, kH * 2, c.clear, 2);
        ASSERT_NE(shot, nullptr);
        std::vector<uint8_t> got(static_cast<size_t>(kW * 2) * kH * 2 * 4);
        for (int y = 0; y < kH * 2; ++y)
            std::memcpy(&got[static_cast<size_t>(y) * kW * 2 * 4], static_cast<uint8_t*>(shot->pixels) + y * shot->pitch,
                        static_cast<size_t>(kW) * 2 * 4);
        SDL_FreeSurface(shot);
        EXPECT_EQ(got, expected) << c.x << "," << c.y << " fade " << c.fade << " in a target";
    }
}

TEST(TintedPicture, AFadedSnapshotDrawsThePixelsOfTheRenderersFadedCopy) {
    // A card fading out over the play screen: its own size on whole pixels, worked out
    // from the snapshot's pixels instead of the renderer's blend.
    auto root = overNoise(7);
    auto snap = newSnapshot(root.get(), 117, 49);
    snap->anchorX = snap->anchorY = 0;
    snap->x = 31;
    snap->y = 40.5;
    auto face = newRect(snap->group.get(), 0, 0, 117, 49);
    face->fill = Paint::image(noise(234, 98, 0, 5));
    newRect(snap->group.get(), 20, 0, 40, 20)->setFillColor(1, 0.5f, 0, 0.6f);
    struct Case {
        double fade;
        Color tint;
    };
    auto r = Renderer::createHeadless(kW * 2, kH * 2);
    const Color clear{0.1f, 0.2f, 0.3f, 1};
    r->drawFrame(*root, Affine::scale(2, 2), clear, 2);  // rendered whole once
    for (const Case& c : std::vector<Case>{{0.98, {1, 1, 1, 1}}, {0.5, {1, 1, 1, 1}}, {0.2, {1, 1, 1, 1}}, {1, {0.9f, 0.4f, 0.7f, 1}},
                                           {0.6, {0.3f, 1, 0.8f, 0.9f}}}) {
        snap->alpha = c.fade;
        snap->fill = Paint::rgb(c.tint.r, c.tint.g, c.tint.b, c.tint.a);
        for (int frame = 0; frame < 2; ++frame) {
            r->drawFrame(*root, Affine::scale(2, 2), clear, 2);
            const std::vector<uint8_t> got = readBack(r->sdl());
            // What the software renderer itself draws: the frame without the card, then the
            // card's picture as a quad of its colour and fade.
            snap->isVisible = false;
            r->drawFrame(*root, Affine::scale(2, 2), clear, 2);
            snap->isVisible = true;
            ASSERT_FALSE(snap->dirty);
            SDL_Renderer* sdl = r->sdl();
            sdlQuad(sdl, snap->target, 62, 81, 62 + 234, 81 + 98,
                    {byte(c.tint.r), byte(c.tint.g), byte(c.tint.b), byte(c.tint.a * c.fade)});
            EXPECT_EQ(got, readBack(sdl)) << "fade " << c.fade << " frame " << frame;
        }
    }
}

TEST(TintedPicture, AColouredOrFadingTextDrawsThePixelsOfTheRenderersTintedCopy) {
    auto root = overNoise(9);
    auto text = newText(root.get(), "What is the capital of Spain?", 20, 30, "", 18);
    text->anchorX = text->anchorY = 0;
    auto r = Renderer::createHeadless(kW * 2, kH * 2);
    const Color clear{0.1f, 0.2f, 0.3f, 1};
    for (const Color& c : std::vector<Color>{{1, 1, 1, 0.4f}, {1, 1, 1, 0.97f}, {0.9f, 0.8f, 0.1f, 1}, {0.2f, 0.6f, 1, 0.5f}}) {
        text->fill = Paint::rgb(c.r, c.g, c.b);
        text->alpha = c.a;
        r->drawFrame(*root, Affine::scale(2, 2), clear, 2);
        const std::vector<uint8_t> got = readBack(r->sdl());
        text->isVisible = false;
        r->drawFrame(*root, Affine::scale(2, 2), clear, 2);
        text->isVisible = true;
        PicturePtr pic = text->picture(2);
        ASSERT_TRUE(pic);
        ASSERT_GE(pic->width() * pic->height(), 64 * 64) << "large enough to be worked out by the picture";
        SDL_Renderer* sdl = r->sdl();
        sdlQuad(sdl, pic->texture(sdl), 40, 60, 40 + pic->width(), 60 + pic->height(), {byte(c.r), byte(c.g), byte(c.b), byte(c.a)});
        EXPECT_EQ(got, readBack(sdl)) << c.r << "," << c.g << "," << c.b << " fade " << c.a;
    }
}

// The font library's pictures (ARGB) are turned into the pictures' own byte order by a fast
// path of our own: it must give SDL's converter's bytes, at widths that end part-way through
// a step of four pixels and over rows with padding after them.
TEST(PictureFromSurface, TurnsArgbIntoTheSameBytesAsSdlsConverter) {
    for (int w : {1, 3, 4, 5, 17, 64, 261}) {
        SDL_Surface* argb = SDL_CreateRGBSurfaceWithFormat(0, w, 3, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_TRUE(argb);
        std::mt19937 rng(static_cast<uint32_t>(w));
        for (int y = 0; y < argb->h; ++y) {
            auto* row = static_cast<uint8_t*>(argb->pixels) + y * argb->pitch;
            for (int i = 0; i < w * 4; ++i) row[i] = static_cast<uint8_t>(rng());
        }
        // A wider buffer seen through a narrower surface: rows with padding after them.
        SDL_Surface* padded = SDL_CreateRGBSurfaceWithFormat(0, w + 3, 3, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_TRUE(padded);
        for (int y = 0; y < 3; ++y)
            std::memcpy(static_cast<uint8_t*>(padded->pixels) + y * padded->pitch,
                        static_cast<uint8_t*>(argb->pixels) + y * argb->pitch, static_cast<size_t>(w) * 4);
        SDL_Surface* view = SDL_CreateRGBSurfaceWithFormatFrom(padded->pixels, w, 3, 32, padded->pitch, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_TRUE(view);
        SDL_Surface* expected = SDL_ConvertSurfaceFormat(argb, SDL_PIXELFORMAT_RGBA32, 0);
        ASSERT_TRUE(expected);
        for (SDL_Surface* source : {argb, view}) {
            PicturePtr p = Picture::fromSurface(source);  // takes the surface
            ASSERT_TRUE(p && p->surface());
            ASSERT_EQ(p->surface()->format->format, static_cast<uint32_t>(SDL_PIXELFORMAT_RGBA32));
            for (int y = 0; y < 3; ++y)
                EXPECT_EQ(std::memcmp(static_cast<const uint8_t*>(p->surface()->pixels) + y * p->surface()->pitch,
                                      static_cast<const uint8_t*>(expected->pixels) + y * expected->pitch,
                                      static_cast<size_t>(w) * 4),
                          0)
                    << "width " << w << " row " << y << (source == view ? " (padded rows)" : "");
        }
        SDL_FreeSurface(expected);
        SDL_FreeSurface(padded);
    }
}

TEST(PictureMaskValues, AreEachPixelsMaskValueExactly) {
    // Worked out for the whole picture at once from tables, they are the values maskValue
    // gives pixel by pixel (a hit test reads those): grey pixels, coloured ones, any alpha.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 37, 23, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(s, nullptr);
    std::mt19937 rng(5);
    for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w; ++x) {
            uint8_t* p = static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4;
            const uint8_t v = static_cast<uint8_t>(rng());
            const bool grey = x % 3 != 0;
            p[0] = v;
            p[1] = grey ? v : static_cast<uint8_t>(rng());
            p[2] = grey ? v : static_cast<uint8_t>(rng());
            p[3] = y % 4 == 0 ? 255 : static_cast<uint8_t>(rng());
        }
    const PicturePtr pic = Picture::fromSurface(s);
    const std::vector<double>& values = pic->maskValues();
    ASSERT_EQ(values.size(), static_cast<size_t>(37 * 23));
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) ASSERT_EQ(values[static_cast<size_t>(y) * 37 + x], pic->maskValue(x, y)) << x << "," << y;
}
