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

// Target size in pixels. The first test's view scales by 2, so its content is 480 by 320 units.
// readBack sizes its buffer from these, so it suits only renderers made this large.
constexpr int kW = 960, kH = 640;

// The surface is handed to the picture and not freed here. Every texel gets the same alpha, so the
// translucent cases differ from the opaque ones in nothing else.
PicturePtr pattern(int w, int h, uint8_t alpha) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    auto* px = static_cast<uint8_t*>(s->pixels);
    // Blocks of 8 texels, so a neighbouring texel mostly has the same colour and a
    // misplaced picture does not.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = px + y * s->pitch + x * 4;
            // Hashes the block's column and row into one colour; the unsigned products may wrap
            // harmlessly. Block (0,0) gives v = 0, black. Block (1,0), texels 8 to 15 of the first
            // rows, gives v = 73856093 and so the bytes 139, 222, 140.
            const uint32_t v = (static_cast<uint32_t>(x / 8) * 73856093u) ^ (static_cast<uint32_t>(y / 8) * 19349663u);
            p[0] = static_cast<uint8_t>(v >> 3);
            p[1] = static_cast<uint8_t>(v >> 11);
            p[2] = static_cast<uint8_t>(v >> 19);
            p[3] = alpha;
        }
    return Picture::fromSurface(s);
}

// Rows come back packed, so pixel (x, y) starts at byte (y * kW + x) * 4. A failed read gives an
// empty vector; passed to compare as the first image it counts no pixels, and the check on covered
// pixels fails.
std::vector<uint8_t> readBack(SDL_Renderer* r) {
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 4);
    if (SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_RGBA32, out.data(), kW * 4) != 0) out.clear();
    return out;
}

struct Difference {
    int covered = 0;  // pixels either side drew
    int off = 0;      // of those, pixels differing by more than a little
};

// Counts pixels over the first image's length, so the other two must be at least as long. A pixel
// both sides left in the clear colour is skipped; otherwise a large empty background would hide a
// bad picture in the ratio the caller checks.
Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const std::vector<uint8_t>& clear) {
    Difference d;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        const bool drawn = std::memcmp(&a[i], &clear[i], 4) != 0 || std::memcmp(&b[i], &clear[i], 4) != 0;
        if (!drawn) continue;
        ++d.covered;
        int worst = 0;
        // The bytes widen to int before the subtraction, so a negative difference is kept. The
        // worst channel decides: (100, 50, 20, 255) against (104, 57, 20, 255) gives 7, which is
        // over 6 and counts as off.
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(a[i + k] - b[i + k]));
        if (worst > 6) ++d.off;
    }
    return d;
}

}  // namespace

// Each case is drawn twice, into two headless renderers of equal size: once through drawFrame,
// once by hand as two textured SDL triangles with the same corners, tint and fade. The two frames
// are then compared pixel by pixel and row by row.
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
        // These are 0.1, 0.2 and 0.3 times 255 cut down to whole numbers (25.5 to 25, 76.5 to 76),
        // to match the clear colour of drawFrame. One clear image serves both sides in compare, so
        // a background one step off would count every empty pixel as drawn.
        SDL_SetRenderDrawColor(sdl, 25, 51, 76, 255);
        SDL_RenderClear(sdl);
        // Read before anything is drawn: this is what an untouched pixel looks like for both
        // frames.
        const auto clear = readBack(sdl);
        SDL_Texture* tex = pic->fill.picture->texture(sdl);
        const auto corners = pic->corners();
        // The object's own transform applies first, then the view, taking the corners from local
        // units to target pixels.
        const Affine m = view * pic->localTransform();
        // Rounds to the nearest byte, unlike the clear colour: 0.25 gives 63.75 + 0.5, cut to 64.
        // The fade has no channel of its own and is multiplied into the vertex alpha, so a fade of
        // 0.6 on an opaque tint gives 153.
        auto ch = [](double f) { return static_cast<uint8_t>(std::clamp(f, 0.0, 1.0) * 255 + 0.5); };
        const SDL_Color col{ch(c.tint.r), ch(c.tint.g), ch(c.tint.b), ch(c.tint.a * c.fade)};
        const float uv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
        std::vector<SDL_Vertex> v;
        for (int i = 0; i < 4; ++i) {
            const Point q = m.apply(corners[i].x, corners[i].y);
            v.push_back({{static_cast<float>(q.x), static_cast<float>(q.y)}, col, {uv[i][0], uv[i][1]}});
        }
        // Both triangles share the diagonal from corner 0 to corner 2. On a quad that is no
        // parallelogram each triangle maps the texture in its own way, so splitting along the
        // other diagonal would show a different picture.
        const int idx[6] = {0, 1, 2, 0, 2, 3};
        SDL_RenderGeometry(sdl, tex, v.data(), 4, idx, 6);
        const auto expected = readBack(sdl);
        // The picture was declared before `raw` and outlives it, while an SDL texture goes with
        // its renderer. Dropping it here keeps the picture from holding a texture that no longer
        // exists.
        pic->fill.picture->dropTexture();

        const Difference d = compare(got, expected, clear);
        EXPECT_GT(d.covered, 1000);
        // Allows 2 percent of the drawn pixels plus 10: with 50000 covered, fewer than 1010 may be
        // off. The check above it keeps two blank frames from passing as equal.
        EXPECT_LT(d.off, d.covered / 50 + 10) << d.off << " of " << d.covered << " pixels differ";
        // A large box is drawn in bands of rows side by side: none may be left out.
        for (int y = 0; y < kH; ++y) {
            int theirs = 0, ours = 0;
            for (int x = 0; x < kW; ++x) {
                const size_t i = (static_cast<size_t>(y) * kW + x) * 4;
                theirs += std::memcmp(&expected[i], &clear[i], 4) != 0;
                ours += std::memcmp(&got[i], &clear[i], 4) != 0;
            }
            // One lost row of a few hundred pixels would fit inside the 2 percent allowed above,
            // so rows are checked one by one. Rows where the reference drew 8 pixels or fewer are
            // passed over, as edge rounding alone could empty them.
            if (theirs > 8) {
                EXPECT_GT(ours, theirs / 2) << "row " << y;
            }
        }
    }
}

TEST(SoftRaster, BandsOfRowsDrawnApartMakeTheWholeQuad) {
    // Rows drawn in bands (as on several threads) give every pixel the whole quad gives.
    const PicturePtr pic = pattern(235, 99, 200);
    // Only points at the surface's pixels, so `pic` has to stay alive while `src` is in use.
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
        // A copy, because the end row is added to it. An empty list stands for a cut at every row
        // from 1 to 159, which makes 160 bands of one row.
        std::vector<int> cuts = c.cuts;
        if (cuts.empty())
            for (int y = 1; y < bh; ++y) cuts.push_back(y);
        std::vector<uint8_t> whole(static_cast<size_t>(bw) * bh * 4, 0), banded(whole.size(), 0);
        soft::drawQuad({whole.data(), bw, bh, bw * 4, 7, 3}, c.corners, {}, src, {255, 200, 255, 230});
        int from = 0;
        // The box's height closes the last band. Each band starts at the row where the one before
        // ended, so cuts 30 and 100 give 0 to 30, 30 to 100 and 100 to 160.
        cuts.push_back(bh);
        for (int to : cuts) {
            soft::drawQuadRows({banded.data(), bw, bh, bw * 4, 7, 3}, c.corners, {}, src, {255, 200, 255, 230}, nullptr,
                               from, to);
            from = to;
        }
        EXPECT_GT(std::count_if(whole.begin(), whole.end(), [](uint8_t v) { return v != 0; }), 1000);
        // Exact equality, with no allowance: a value that depended on the band's first row, such
        // as a step accumulated from there, would show up here.
        EXPECT_EQ(banded, whole);
    }
}

TEST(SoftRaster, AnUntintedQuadPicksTheTexelsOfThePixelByPixelPath) {
    // An untinted, unmasked quad takes its texels without clamping where none is needed (eight
    // at a time where the processor can); a mask of ones sends the same quad through the path
    // that clamps every pixel, so all must agree byte for byte, at the source's edges above all.
    const PicturePtr pic = pattern(97, 41, 255);
    const soft::Pixels src{static_cast<const uint8_t*>(pic->surface()->pixels), pic->width(), pic->height(), pic->surface()->pitch};
    const int bw = 320, bh = 200;
    const std::vector<float> ones(static_cast<size_t>(bw) * bh, 1.0f);
    const soft::MaskPlane plane{ones.data(), 0, 0, bw, bh};
    struct Case {
        const char* name;
        std::array<Point, 4> corners;
        // Four u values, then four v values, in the order of the corners. With u from -0.5 to 1.5
        // on a source 97 texels wide, the quad asks for positions -48.5 to 145.5, though only
        // texels 0 to 96 exist.
        soft::Uv uv{};  // past 0..1, the source's edge texels are repeated
    };
    const std::vector<Case> cases{
        {"a card half turned", {Point{80.4, 10.7}, Point{80.4, 150.2}, Point{220.9, 120.5}, Point{220.9, 40.1}}},
        {"turned", {Point{20, 30}, Point{60, 190}, Point{310, 130}, Point{240, 5}}},
        {"mirrored", {Point{300, 10}, Point{300, 180}, Point{10, 180}, Point{10, 10}}},
        {"upside down", {Point{10, 190}, Point{10, 5}, Point{300, 5}, Point{300, 190}}},
        {"stretched far", {Point{0, 0}, Point{0, 200}, Point{320, 200}, Point{320, 0}}},
        {"shrunk to a few pixels", {Point{100, 100}, Point{100, 104}, Point{107, 104}, Point{107, 100}}},
        {"a sliver", {Point{5, 5}, Point{6, 195}, Point{315, 196}, Point{5, 6}}},
        {"past the box", {Point{-200, -40}, Point{-100, 400}, Point{600, 300}, Point{500, -100}}},
        {"texture coordinates past the source", {Point{20, 30}, Point{60, 190}, Point{310, 130}, Point{240, 5}},
         {{-0.5f, -0.5f, 1.5f, 1.5f}, {-0.3f, 1.7f, 1.7f, -0.3f}}},
        {"past the source, mirrored", {Point{300, 10}, Point{300, 180}, Point{10, 180}, Point{10, 10}},
         {{-1, -1, 2, 2}, {0.2f, 0.8f, 0.8f, 0.2f}}},
        {"past the source on one side", {Point{10, 10}, Point{10, 190}, Point{310, 190}, Point{310, 10}},
         {{0.25f, 0.25f, 3, 3}, {0, 1, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> fast(static_cast<size_t>(bw) * bh * 4, 0), clamped(fast.size(), 0);
        soft::drawQuad({fast.data(), bw, bh, bw * 4, 0, 0}, c.corners, c.uv, src, {});
        soft::drawQuad({clamped.data(), bw, bh, bw * 4, 0, 0}, c.corners, c.uv, src, {}, &plane);
        std::vector<uint8_t> narrow(fast.size(), 0);
        // The call returns the setting it replaces, which is put back straight after the draw so
        // that later draws run as before. The first draw used whatever setting was in force; this
        // one rules the wide path out.
        const bool wide = soft::setWideGather(false);
        soft::drawQuad({narrow.data(), bw, bh, bw * 4, 0, 0}, c.corners, c.uv, src, {});
        soft::setWideGather(wide);
        // Counts bytes, not pixels, and the bar is low because the smallest quad is about 7 by 4
        // pixels, some 112 bytes.
        EXPECT_GT(std::count_if(fast.begin(), fast.end(), [](uint8_t v) { return v != 0; }), 20);
        EXPECT_EQ(fast, clamped);
        EXPECT_EQ(narrow, clamped);
    }
}

namespace {
// A card's pixels: opaque inside rounded corners of radius r with a soft, translucent rim,
// transparent outside.
std::vector<uint8_t> roundedCard(int w, int h, double r) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The nearest point of the rectangle inset by r on each side. Away from the corners
            // the distance to it runs straight across the edge; in a corner it is measured from
            // the arc's centre, which rounds the corner.
            const double cx = std::clamp(x + 0.5, r, w - r), cy = std::clamp(y + 0.5, r, h - r);
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x * 7);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = static_cast<uint8_t>(x ^ y);
            // Alpha climbs by 128 a pixel inward from the edge. Halfway down the left side with r
            // = 20, column 0 has d = 19.5 and alpha 64, column 1 has 192, and column 2 onwards is
            // held at 255. The straight sides thus have a translucent rim too.
            p[3] = static_cast<uint8_t>(std::clamp((r - d) * 128.0, 0.0, 255.0));
        }
    return px;
}
}  // namespace

TEST(SoftRaster, AnOpaqueSplitCopiesOnlyOpaquePixelsAndCoversTheBoxOnce) {
    struct Case {
        const char* name;
        int w, h;
        std::vector<uint8_t> px;
        bool copies;  // whether a part is worth copying
    };
    std::vector<Case> cases;
    cases.push_back({"a card with rounded corners", 468, 196, roundedCard(468, 196, 20), true});
    cases.push_back({"wholly opaque", 200, 90, std::vector<uint8_t>(200 * 90 * 4, 255), true});
    cases.push_back({"wholly transparent", 200, 90, std::vector<uint8_t>(200 * 90 * 4, 0), false});
    // Wholly opaque, yet expected not to be worth copying, as is the single pixel below.
    cases.push_back({"a single row", 300, 1, std::vector<uint8_t>(300 * 4, 255), false});
    cases.push_back({"a single pixel", 1, 1, std::vector<uint8_t>(4, 255), false});
    {
        // A card half turned, drawn as the renderer's CPU path draws it.
        const std::vector<uint8_t> card = roundedCard(234, 98, 12);
        std::vector<uint8_t> box(static_cast<size_t>(300) * 160 * 4, 0);
        soft::drawQuad({box.data(), 300, 160, 300 * 4, 0, 0}, {Point{20, 30}, Point{20, 130}, Point{280, 155}, Point{280, 5}}, {},
                       {card.data(), 234, 98, 234 * 4}, {});
        cases.push_back({"a card half turned", 300, 160, box, true});
    }
    {
        // Sparse, like a line of text: opaque specks the centre column mostly misses.
        std::vector<uint8_t> t(static_cast<size_t>(300) * 40 * 4, 0);
        // Sets the alpha of every seventh pixel. As 300 is 6 more than a multiple of 7, the specks
        // move one column right on each row, so column 150 meets one only on rows 3, 10, 17 and so
        // on.
        for (size_t i = 3; i < t.size(); i += 4 * 7) t[i] = 255;
        cases.push_back({"specks", 300, 40, t, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const soft::OpaqueSplit s = soft::splitOpaque({c.px.data(), c.w, c.h, c.w * 4});
        EXPECT_EQ(s.worthIt(), c.copies);
        std::vector<int> covered(static_cast<size_t>(c.w) * c.h, 0);
        // Bounds are asserted before the counters are indexed. A failed ASSERT leaves only this
        // lambda, and the test goes on to its later checks.
        auto cover = [&](const std::vector<soft::Rect>& rects, bool mustBeOpaque) {
            for (const soft::Rect& r : rects) {
                ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= c.w && r.y + r.h <= c.h);
                for (int y = r.y; y < r.y + r.h; ++y)
                    for (int x = r.x; x < r.x + r.w; ++x) {
                        ++covered[static_cast<size_t>(y) * c.w + x];
                        if (mustBeOpaque) {
                            ASSERT_EQ(c.px[(static_cast<size_t>(y) * c.w + x) * 4 + 3], 255) << x << "," << y;
                        }
                    }
            }
        };
        cover(s.copy, true);
        cover(s.blend, false);
        // A count of 0 is a gap and a count of 2 an overlap, which would blend a translucent pixel
        // twice. This must hold even where the split is not worth using.
        EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](int n) { return n == 1; }));
        if (c.copies) {
            // Most of what is opaque is copied (the rows where a turned edge slopes are blended).
            int64_t opaque = 0, copied = 0;
            for (size_t i = 3; i < c.px.size(); i += 4) opaque += c.px[i] == 255;
            for (const soft::Rect& r : s.copy) copied += int64_t{r.w} * r.h;
            // For the wholly opaque 200 by 90 case, 18000 pixels, more than 12600 must be copied.
            // Without this bar a split that blended nearly everything would still pass.
            EXPECT_GT(copied, opaque * 7 / 10);
        }
    }
}

TEST(SoftRaster, CopyingTheOpaquePartAndBlendingTheRestDrawsWhatABlendDraws) {
    // The premise of the split, on this SDL: an opaque pixel blended over anything (opaque,
    // translucent or cleared to nothing) is the pixel itself.
    const int w = 234, h = 98;
    const std::vector<uint8_t> card = roundedCard(w, h, 14);
    const soft::OpaqueSplit split = soft::splitOpaque({card.data(), w, h, w * 4});
    ASSERT_TRUE(split.worthIt());
    for (int under : {0, 1, 2}) {
        SCOPED_TRACE(under == 0 ? "over opaque pixels" : under == 1 ? "over translucent pixels" : "over a cleared target");
        std::vector<uint8_t> results[2];
        // Pass 0 blends the whole card at once; pass 1 copies and blends the split's parts. Each
        // has a fresh renderer, so both start from the same pixels.
        for (int pass = 0; pass < 2; ++pass) {
            auto r = Renderer::createHeadless(320, 160);
            SDL_Renderer* sdl = r->sdl();
            SDL_Texture* target = nullptr;
            if (under == 2) {
                target = SDL_CreateTexture(sdl, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, 320, 160);
                SDL_SetRenderTarget(sdl, target);
                SDL_SetRenderDrawColor(sdl, 0, 0, 0, 0);
                SDL_RenderClear(sdl);
            } else {
                // Writes the cells' alpha as given instead of blending them with what is there,
                // which the translucent background depends on.
                SDL_SetRenderDrawBlendMode(sdl, SDL_BLENDMODE_NONE);
                for (int y = 0; y < 160; y += 4)
                    for (int x = 0; x < 320; x += 4) {
                        SDL_SetRenderDrawColor(sdl, static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x + y),
                                               under == 0 ? 255 : static_cast<uint8_t>(x * 3 + y));
                        const SDL_Rect cell{x, y, 4, 4};
                        SDL_RenderFillRect(sdl, &cell);
                    }
            }
            SDL_Texture* t = SDL_CreateTexture(sdl, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h);
            SDL_UpdateTexture(t, nullptr, card.data(), w * 4);
            SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
            // The card ends at 275 by 135, inside the 320 by 160 target, so nothing is clipped.
            const int dx = 41, dy = 37;
            if (pass == 0) {
                const SDL_Rect to{dx, dy, w, h};
                SDL_RenderCopy(sdl, t, nullptr, &to);
            } else {
                for (const auto& [rects, mode] : {std::pair{&split.copy, SDL_BLENDMODE_NONE}, {&split.blend, SDL_BLENDMODE_BLEND}}) {
                    SDL_SetTextureBlendMode(t, mode);
                    for (const soft::Rect& q : *rects) {
                        // Source and destination have the same size, so texels land one to one and
                        // no scaling can blur the comparison.
                        const SDL_Rect from{q.x, q.y, q.w, q.h}, to{dx + q.x, dy + q.y, q.w, q.h};
                        SDL_RenderCopy(sdl, t, &from, &to);
                    }
                    // Has any queued copies drawn before the next round changes the texture's
                    // blend mode.
                    SDL_RenderFlush(sdl);
                }
            }
            results[pass].resize(320 * 160 * 4);
            // Reads the current target, which in the cleared case is still the texture, so it has
            // to come before the textures are destroyed.
            ASSERT_EQ(SDL_RenderReadPixels(sdl, nullptr, SDL_PIXELFORMAT_RGBA32, results[pass].data(), 320 * 4), 0);
            SDL_DestroyTexture(t);
            if (target) SDL_DestroyTexture(target);
        }
        EXPECT_EQ(results[0], results[1]);
    }
}
