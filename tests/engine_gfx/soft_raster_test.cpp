// Turned and distorted pictures, snapshots and masked objects are drawn by the CPU; what
// they show must be what the software renderer's own triangles show, up to which of two
// neighbouring texels or edge pixels a rounding picks.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/gfx/display.h"
#include "engine/gfx/renderer.h"
#include "engine/gfx/soft_raster.h"

using namespace eng;

namespace {

constexpr int kW = 960, kH = 640;

PicturePtr pattern(int w, int h, uint8_t alpha) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    auto* px = static_cast<uint8_t*>(s->pixels);
    // Blocks of 8 texels, so a neighbouring texel mostly has the same colour and a
    // misplaced picture does not.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = px + y * s->pitch + x * 4;
            const uint32_t v = (static_cast<uint32_t>(x / 8) * 73856093u) ^ (static_cast<uint32_t>(y / 8) * 19349663u);
            p[0] = static_cast<uint8_t>(v >> 3);
            p[1] = static_cast<uint8_t>(v >> 11);
            p[2] = static_cast<uint8_t>(v >> 19);
            p[3] = alpha;
        }
    return Picture::fromSurface(s);
}

std::vector<uint8_t> readBack(SDL_Renderer* r) {
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 4);
    if (SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_RGBA32, out.data(), kW * 4) != 0) out.clear();
    return out;
}

struct Difference {
    int covered = 0;  // pixels either side drew
    int off = 0;      // of those, pixels differing by more than a little
};

Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const std::vector<uint8_t>& clear) {
    Difference d;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        const bool drawn = std::memcmp(&a[i], &clear[i], 4) != 0 || std::memcmp(&b[i], &clear[i], 4) != 0;
        if (!drawn) continue;
        ++d.covered;
        int worst = 0;
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(a[i + k] - b[i + k]));
        if (worst > 6) ++d.off;
    }
    return d;
}

}  // namespace

TEST(SoftRaster, TurnedAndDistortedPicturesDrawWhatTheRenderersTrianglesDraw) {
    struct Case {
        const char* name;
        double rotation, fade;
        CornerOffsets path;
        uint8_t alpha;
        Color tint;
    };
    const std::vector<Case> cases{
        {"turned", 12, 1, {}, 255, {}},
        {"turned far, faded", 135, 0.6, {}, 255, {}},
        {"a card half turned", 0, 1, {60, 0, 60, 0, -60, -50, -60, 50}, 255, {}},
        {"a card coming back", 0, 1, {30, 25, 30, -25, -30, 0, -30, 0}, 200, {}},
        {"tinted, translucent", 30, 1, {}, 160, {1, 0.5, 0.25, 1}},
        {"mirrored", 0, 1, {240, 0, 240, 0, -240, 0, -240, 0}, 255, {}},
        {"partly off the target", 20, 1, {-400, 0, 0, 0, 0, 0, 0, 0}, 255, {}},
        {"upright, stretched to twice its size, translucent", 0, 1, {}, 160, {}},
        {"upright, stretched, tinted and faded", 0, 0.7, {}, 255, {0.5, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = std::make_shared<Group>();
        auto pic = newRect(root.get(), 240, 160, 235, 99);
        pic->fill = Paint::image(pattern(235, 99, c.alpha));
        pic->fill.color = c.tint;
        pic->rotation = c.rotation;
        pic->alpha = c.fade;
        pic->path = c.path;
        const Affine view = Affine::scale(2, 2);

        auto mine = Renderer::createHeadless(kW, kH);
        mine->drawFrame(*root, view, Color{0.1f, 0.2f, 0.3f, 1}, 2);
        const auto got = readBack(mine->sdl());

        auto raw = Renderer::createHeadless(kW, kH);
        SDL_Renderer* sdl = raw->sdl();
        SDL_SetRenderDrawColor(sdl, 25, 51, 76, 255);
        SDL_RenderClear(sdl);
        const auto clear = readBack(sdl);
        SDL_Texture* tex = pic->fill.picture->texture(sdl);
        const auto corners = pic->corners();
        const Affine m = view * pic->localTransform();
        auto ch = [](double f) { return static_cast<uint8_t>(std::clamp(f, 0.0, 1.0) * 255 + 0.5); };
        const SDL_Color col{ch(c.tint.r), ch(c.tint.g), ch(c.tint.b), ch(c.tint.a * c.fade)};
        const float uv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
        std::vector<SDL_Vertex> v;
        for (int i = 0; i < 4; ++i) {
            const Point q = m.apply(corners[i].x, corners[i].y);
            v.push_back({{static_cast<float>(q.x), static_cast<float>(q.y)}, col, {uv[i][0], uv[i][1]}});
        }
        const int idx[6] = {0, 1, 2, 0, 2, 3};
        SDL_RenderGeometry(sdl, tex, v.data(), 4, idx, 6);
        const auto expected = readBack(sdl);
        pic->fill.picture->dropTexture();

        const Difference d = compare(got, expected, clear);
        EXPECT_GT(d.covered, 1000);
        EXPECT_LT(d.off, d.covered / 50 + 10) << d.off << " of " << d.covered << " pixels differ";
        // A large box is drawn in bands of rows side by side: none may be left out.
        for (int y = 0; y < kH; ++y) {
            int theirs = 0, ours = 0;
            for (int x = 0; x < kW; ++x) {
                const size_t i = (static_cast<size_t>(y) * kW + x) * 4;
                theirs += std::memcmp(&expected[i], &clear[i], 4) != 0;
                ours += std::memcmp(&got[i], &clear[i], 4) != 0;
            }
            if (theirs > 8) {
                EXPECT_GT(ours, theirs / 2) << "row " << y;
            }
        }
    }
}

TEST(SoftRaster, BandsOfRowsDrawnApartMakeTheWholeQuad) {
    // Rows drawn in bands (as on several threads) give every pixel the whole quad gives.
    const PicturePtr pic = pattern(235, 99, 200);
    const soft::Pixels src{static_cast<const uint8_t*>(pic->surface()->pixels), pic->width(), pic->height(), pic->surface()->pitch};
    const int bw = 300, bh = 160;
    struct Case {
        const char* name;
        std::array<Point, 4> corners;
        std::vector<int> cuts;  // where bands start, after row 0
    };
    const std::vector<Case> cases{
        {"a card half turned, four bands", {Point{80, 10}, Point{80, 150}, Point{220, 120}, Point{220, 40}}, {40, 80, 120}},
        {"turned, uneven bands", {Point{20, 30}, Point{60, 150}, Point{280, 130}, Point{240, 5}}, {1, 2, 77, 159}},
        {"a band past the quad's last row", {Point{10, 10}, Point{10, 60}, Point{200, 60}, Point{200, 10}}, {30, 100}},
        {"a band a row high each", {Point{5, 3}, Point{30, 150}, Point{290, 140}, Point{250, 20}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> cuts = c.cuts;
        if (cuts.empty())
            for (int y = 1; y < bh; ++y) cuts.push_back(y);
        std::vector<uint8_t> whole(static_cast<size_t>(bw) * bh * 4, 0), banded(whole.size(), 0);
        soft::drawQuad({whole.data(), bw, bh, bw * 4, 7, 3}, c.corners, {}, src, {255, 200, 255, 230});
        int from = 0;
        cuts.push_back(bh);
        for (int to : cuts) {
            soft::drawQuadRows({banded.data(), bw, bh, bw * 4, 7, 3}, c.corners, {}, src, {255, 200, 255, 230}, nullptr,
                               from, to);
            from = to;
        }
        EXPECT_GT(std::count_if(whole.begin(), whole.end(), [](uint8_t v) { return v != 0; }), 1000);
        EXPECT_EQ(banded, whole);
    }
}
