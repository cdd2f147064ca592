// What the renderer keeps between frames must never change what a frame shows: a masked
// object drawn from its kept result, a large picture drawn from a copy scaled once, a
// hidden snapshot rendered ahead. Each case compares the kept path with a fresh one.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/gfx/display.h"
#include "engine/gfx/renderer.h"

using namespace eng;

namespace {

constexpr int kW = 480, kH = 320;
const Color kClear{0.1f, 0.2f, 0.3f, 1};

// A picture of w by h pixels with a pattern no two neighbours share; `alpha` for all.
PicturePtr pattern(int w, int h, uint8_t alpha = 255, uint32_t seed = 1) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    auto* px = static_cast<uint8_t*>(s->pixels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = px + y * s->pitch + x * 4;
            const uint32_t v = (static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u) * seed;
            p[0] = static_cast<uint8_t>(v >> 3);
            p[1] = static_cast<uint8_t>(v >> 11);
            p[2] = static_cast<uint8_t>(v >> 19);
            p[3] = alpha;
        }
    return Picture::fromSurface(s);
}

// A soft round mask: white in the middle fading to black at the rim.
PicturePtr roundMask(int w, int h) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    auto* px = static_cast<uint8_t*>(s->pixels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = (x + 0.5) / w - 0.5, dy = (y + 0.5) / h - 0.5;
            const double v = std::clamp(1.0 - (dx * dx + dy * dy) * 4, 0.0, 1.0);
            uint8_t* p = px + y * s->pitch + x * 4;
            p[0] = p[1] = p[2] = static_cast<uint8_t>(v * 255);
            p[3] = 255;
        }
    return Picture::fromSurface(s);
}

// The frame a renderer draws, as it stands on its target.
std::vector<uint8_t> frameOf(Renderer& r, const Group& root) {
    r.drawFrame(root, Affine::scale(2, 2), kClear, 2);
    std::vector<uint8_t> out(static_cast<size_t>(kW * 2) * kH * 2 * 4);
    if (SDL_RenderReadPixels(r.sdl(), nullptr, SDL_PIXELFORMAT_RGBA32, out.data(), kW * 2 * 4) != 0) out.clear();
    return out;
}

// The frame a new renderer draws, nothing kept for it.
std::vector<uint8_t> freshFrameOf(const Group& root) {
    auto r = Renderer::createHeadless(kW * 2, kH * 2);
    return frameOf(*r, root);
}

// The red, green and blue at a content point of a frame.
std::array<int, 3> colourAt(const std::vector<uint8_t>& f, double x, double y) {
    const size_t i = (static_cast<size_t>(y * 2) * kW * 2 + static_cast<size_t>(x * 2)) * 4;
    if (i + 2 >= f.size()) return {-1, -1, -1};
    return {f[i], f[i + 1], f[i + 2]};
}

MaskPtr maskOf(PicturePtr p) {
    auto m = std::make_shared<Mask>();
    m->picture = std::move(p);
    return m;
}

}  // namespace

// A scene built twice: one copy drawn frame after frame by one renderer, the other by a new
// renderer each time, so nothing is kept for it.
struct MaskScene {
    GroupPtr root = std::make_shared<Group>();
    ShapePtr card, inner;
    GroupPtr group;
    MaskScene() {
        card = newRect(root.get(), 200, 150, 234, 98);
        card->fill = Paint::image(pattern(234, 98, 200));
        card->setMask(maskOf(roundMask(240, 100)));
        card->maskScaleX = card->maskScaleY = 0.9;
        group = newGroup(root.get());
        inner = newRect(group.get(), 60, 60, 80, 50);
        inner->setFillColor(1, 0.5, 0);
        group->setMask(maskOf(roundMask(64, 64)));
        group->maskX = 60;
        group->maskY = 60;
        group->maskScaleX = group->maskScaleY = 1.5;
    }
};

TEST(FrameCache, AMaskedObjectKeptBetweenFramesDrawsAsAFreshOneWhenItMovesFadesOrChanges) {
    MaskScene kept, fresh;
    auto renderer = Renderer::createHeadless(kW * 2, kH * 2);
    auto freshFrame = [&] { return freshFrameOf(*fresh.root); };
    ASSERT_EQ(frameOf(*renderer, *kept.root), freshFrame());
    EXPECT_EQ(frameOf(*renderer, *kept.root), freshFrame()) << "at rest";
    const std::vector<std::function<void(MaskScene&)>> changes{
        [](MaskScene& s) { s.card->x += 0.37; },
        [](MaskScene& s) { s.card->alpha = 0.6; },
        [](MaskScene& s) { s.card->path.x1 = 40; },  // folding, as a card turns
        [](MaskScene& s) { s.card->fill = Paint::image(pattern(234, 98, 200, 7)); },
        [](MaskScene& s) { s.inner->setFillColor(0, 1, 0); },
        [](MaskScene& s) { s.group->maskX = 70; },
        [](MaskScene& s) { s.root->x = -120; },  // partly off the target
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        changes[i](kept);
        changes[i](fresh);
        EXPECT_EQ(frameOf(*renderer, *kept.root), freshFrame()) << "change " << i;
        EXPECT_EQ(frameOf(*renderer, *kept.root), freshFrame()) << "change " << i << ", the frame after";
    }
}

TEST(FrameCache, LargeScaledPicturesDrawThePixelsOfTheScaledDraw) {
    // Opaque ones in the target, translucent ones reaching past it: the cases drawn from a
    // copy scaled once, pixel for pixel what the software renderer draws. A translucent one
    // inside the target, tinted, faded or turned is drawn by the CPU: the same picture up
    // to a rounding of its blend here and there.
    struct Case {
        double x, y, w, h;
        uint8_t alpha;
        double rotation, fade;
    };
    for (const Case& c : std::vector<Case>{{0, 0, 480, 320, 255, 0, 1},
                                           {-45, 0, 570, 320, 255, 0, 1},
                                           {13, 17, 333, 211, 255, 0, 1},
                                           {-45, 0, 570, 320, 180, 0, 1},
                                           {10, 10, 300, 200, 180, 0, 1},
                                           {10, 10, 300, 200, 255, 0, 0.5},
                                           {40, 30, 300, 200, 255, 12, 1}}) {
        auto root = std::make_shared<Group>();
        auto back = newRect(root.get(), c.x, c.y, c.w, c.h);
        back->anchorX = back->anchorY = 0;
        back->fill = Paint::image(pattern(240, 160, c.alpha));
        back->rotation = c.rotation;
        back->alpha = c.fade;
        // What the software renderer itself draws for that picture's quad.
        auto raw = Renderer::createHeadless(kW * 2, kH * 2);
        SDL_Renderer* sdl = raw->sdl();
        SDL_SetRenderDrawColor(sdl, static_cast<uint8_t>(kClear.r * 255), static_cast<uint8_t>(kClear.g * 255),
                               static_cast<uint8_t>(kClear.b * 255), 255);
        SDL_RenderClear(sdl);
        SDL_Texture* tex = back->fill.picture->texture(sdl);
        const auto corners = back->corners();
        const Affine m = Affine::scale(2, 2) * back->localTransform();
        const uint8_t a = static_cast<uint8_t>(c.fade * 255 + 0.5);
        std::vector<SDL_Vertex> v;
        const float uv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
        for (int i = 0; i < 4; ++i) {
            const Point q = m.apply(corners[i].x, corners[i].y);
            v.push_back({{static_cast<float>(q.x), static_cast<float>(q.y)}, {255, 255, 255, a}, {uv[i][0], uv[i][1]}});
        }
        const int idx[6] = {0, 1, 2, 0, 2, 3};
        SDL_RenderGeometry(sdl, tex, v.data(), 4, idx, 6);
        std::vector<uint8_t> expected(static_cast<size_t>(kW * 2) * kH * 2 * 4);
        ASSERT_EQ(SDL_RenderReadPixels(sdl, nullptr, SDL_PIXELFORMAT_RGBA32, expected.data(), kW * 2 * 4), 0);
        back->fill.picture->dropTexture();
        auto r = Renderer::createHeadless(kW * 2, kH * 2);
        const bool copied = c.rotation == 0 && c.fade == 1 && (c.alpha == 255 || c.x < 0);
        for (int frame = 0; frame < 2; ++frame) {
            const auto got = frameOf(*r, *root);
            if (copied) {
                EXPECT_EQ(got, expected) << c.x << "," << c.y << " " << c.w << "x" << c.h << " frame " << frame;
                continue;
            }
            ASSERT_EQ(got.size(), expected.size());
            int off = 0;
            for (size_t i = 0; i < got.size(); ++i) off += std::abs(got[i] - expected[i]) > 2;
            EXPECT_LT(off, static_cast<int>(got.size() / 200))
                << c.x << "," << c.y << " " << c.w << "x" << c.h << " frame " << frame << ": " << off << " bytes differ";
        }
    }
}

TEST(FrameCache, AHiddenSnapshotRenderedAheadShowsWhatItHoldsWhenShown) {
    auto root = std::make_shared<Group>();
    auto snap = newSnapshot(root.get(), 100, 60);
    snap->x = 120;
    snap->y = 80;
    auto face = newRect(snap->group.get(), 0, 0, 100, 60);
    face->setFillColor(1, 0, 0);
    snap->isVisible = false;
    auto r = Renderer::createHeadless(kW * 2, kH * 2);
    frameOf(*r, *root);
    EXPECT_TRUE(snap->dirty) << "not in the frame it was first seen waiting in";
    frameOf(*r, *root);
    EXPECT_FALSE(snap->dirty) << "rendered ahead while hidden";

    // Changed after that, without an invalidation, before it first shows: a snapshot that
    // renders when it first shows would show the change, and so does this one.
    face->setFillColor(0, 0, 1);
    snap->isVisible = true;
    EXPECT_EQ(colourAt(frameOf(*r, *root), 120, 80), (std::array<int, 3>{0, 0, 255}));

    // Once shown it keeps what it rendered until invalidated, as always.
    face->setFillColor(0, 1, 0);
    EXPECT_EQ(colourAt(frameOf(*r, *root), 120, 80), (std::array<int, 3>{0, 0, 255}));
    snap->invalidate();
    EXPECT_EQ(colourAt(frameOf(*r, *root), 120, 80), (std::array<int, 3>{0, 255, 0}));

    // Hidden and invalidated: rendered ahead, then shown as it holds, changed or not.
    snap->isVisible = false;
    face->setFillColor(1, 1, 0);
    snap->invalidate();
    frameOf(*r, *root);
    frameOf(*r, *root);
    EXPECT_FALSE(snap->dirty);
    snap->isVisible = true;
    EXPECT_EQ(colourAt(frameOf(*r, *root), 120, 80), (std::array<int, 3>{255, 255, 0}));
}

TEST(FrameCache, ShownSnapshotsInvalidatedTogetherRenderOneAFrameAndAllCatchUp) {
    auto root = std::make_shared<Group>();
    std::vector<SnapshotPtr> cards;
    std::vector<ShapePtr> faces;
    for (int i = 0; i < 4; ++i) {
        auto s = newSnapshot(root.get(), 100, 60);
        s->x = 60 + 110 * i;
        s->y = 80;
        auto face = newRect(s->group.get(), 0, 0, 100, 60);
        face->setFillColor(1, 0, 0);
        cards.push_back(s);
        faces.push_back(face);
    }
    auto r = Renderer::createHeadless(kW * 2, kH * 2);
    // The first render of a shown snapshot is never put off: all four show at once.
    auto f = frameOf(*r, *root);
    for (const auto& s : cards) EXPECT_EQ(colourAt(f, s->x, s->y), (std::array<int, 3>{255, 0, 0}));

    for (size_t i = 0; i < cards.size(); ++i) {
        faces[i]->setFillColor(0, 0, 1);
        cards[i]->invalidate();
    }
    for (int frame = 1; frame <= 4; ++frame) {
        f = frameOf(*r, *root);
        int renewed = 0;
        for (const auto& s : cards) {
            const auto c = colourAt(f, s->x, s->y);
            EXPECT_TRUE(c == (std::array<int, 3>{0, 0, 255}) || c == (std::array<int, 3>{255, 0, 0}));
            renewed += c[2] == 255;
        }
        EXPECT_EQ(renewed, frame) << "one more each frame";
        EXPECT_EQ(std::count_if(cards.begin(), cards.end(), [](const SnapshotPtr& s) { return s->dirty; }), 4 - frame)
            << "those still waiting stay dirty, so the stage draws again";
    }

    // A picture of the screen taken on its own shows every snapshot as it stands now.
    for (size_t i = 0; i < cards.size(); ++i) {
        faces[i]->setFillColor(0, 1, 0);
        cards[i]->invalidate();
    }
    SDL_Surface* shot = r->renderToSurface(*root, Affine::scale(2, 2), kW * 2, kH * 2, kClear, 2);
    ASSERT_NE(shot, nullptr);
    for (const auto& s : cards) {
        const auto* px = static_cast<const uint8_t*>(shot->pixels) + static_cast<size_t>(s->y * 2) * shot->pitch +
                         static_cast<size_t>(s->x * 2) * 4;
        EXPECT_EQ((std::array<int, 3>{px[0], px[1], px[2]}), (std::array<int, 3>{0, 255, 0}));
    }
    SDL_FreeSurface(shot);
}

// A screen leaving in a slide, drawn from a picture kept of it: its background does not
// quite fill the target, a translucent picture and a masked card lie on it, and a strip of
// it starts below the target's bottom edge, so the band it uncovers as it moves up shows it.
struct LeavingScene {
    GroupPtr root = std::make_shared<Group>();
    GroupPtr out, in;
    ShapePtr back, below, tint;
    explicit LeavingScene(bool keep, bool underneath = false) {
        if (underneath) newRect(root.get(), 240, 160, 100, 100)->setFillColor(1, 1, 0);
        out = newGroup(root.get());
        out->keepPicture = keep;
        back = newRect(out.get(), 240, 160, 470, 310);
        back->setFillColor(0.2f, 0.4f, 0.8f);
        tint = newRect(out.get(), 150, 120, 120, 80);
        tint->fill = Paint::image(pattern(240, 160, 130));
        auto card = newRect(out.get(), 330, 200, 117, 49);
        card->fill = Paint::image(pattern(234, 98, 220, 5));
        card->setMask(maskOf(roundMask(240, 100)));
        card->maskScaleX = card->maskScaleY = 0.5;
        newRoundedRect(out.get(), 100, 260, 90, 30, 8)->setFillColor(0.9f, 0.1f, 0.1f, 0.7f);
        below = newRect(out.get(), 240, 340, 300, 40);  // off the target until the screen moves up
        below->setFillColor(0.1f, 0.9f, 0.3f);
        in = newGroup(root.get());
        newRect(in.get(), 240, 160, 480, 320)->setFillColor(0.3f, 0.3f, 0.3f);
    }
};

TEST(FrameCache, AGroupKeptAsAPictureDrawsItsTreeAtTheNearestWholePixelAsItMovesAndChanges) {
    for (const bool underneath : {false, true}) {
        LeavingScene kept(true, underneath), fresh(false, underneath);
        auto renderer = Renderer::createHeadless(kW * 2, kH * 2);
        // The incoming screen rises from the bottom as the kept one leaves upwards.
        auto at = [&](LeavingScene& s, double y) {
            s.out->y = y;
            s.in->y = kH + y;
        };
        auto freshFrame = [&](double y) {
            // The whole pixel the kept picture lands on; over something else drawn first,
            // the tree itself, where it stands.
            at(fresh, underneath ? y : std::round(y * 2) / 2);
            auto r = Renderer::createHeadless(kW * 2, kH * 2);
            return frameOf(*r, *fresh.root);
        };
        auto step = [&](double y, const char* what) {
            at(kept, y);
            EXPECT_EQ(frameOf(*renderer, *kept.root), freshFrame(y)) << what << " at " << y << (underneath ? ", over a rectangle" : "");
        };
        for (double y : {0.0, -0.3, -10.26, -41.0, -160.75}) step(y, "moved");
        for (auto* o : {&kept, &fresh}) o->tint->alpha = 0.5;
        step(-170, "changed");
        step(-180, "changed, the frame after");
        step(-190, "changed, two frames after");
        for (auto* o : {&kept, &fresh}) o->out->x = 35.5;  // sideways too: two uncovered bands
        step(-200, "moved both ways");
        step(-319.5, "all but gone");
        step(-330, "gone");
    }
}

TEST(FrameCache, TheNextScreenToLeaveDrawsItsOwnPictureInTheOneTheLastLeft) {
    auto renderer = Renderer::createHeadless(kW * 2, kH * 2);
    for (int screen = 0; screen < 3; ++screen) {
        LeavingScene kept(true), fresh(false);
        for (auto* s : {&kept, &fresh}) s->back->setFillColor(0.2f * screen, 0.5f, 1 - 0.3f * screen);
        for (double y : {0.0, -20.0, -80.5}) {
            for (auto* s : {&kept, &fresh}) {
                s->out->y = y;
                s->in->y = kH + y;
            }
            auto r = Renderer::createHeadless(kW * 2, kH * 2);
            EXPECT_EQ(frameOf(*renderer, *kept.root), frameOf(*r, *fresh.root)) << "screen " << screen << " at " << y;
        }
        // Arrived: the screen that left is no longer drawn, and its picture is let go.
        kept.out->isVisible = false;
        kept.out->keepPicture = false;
        frameOf(*renderer, *kept.root);
        frameOf(*renderer, *kept.root);
    }
}

// Four masked covers side by side (drawn alike, so one result is copied to the others), two
// translucent badges drawn smaller than their pictures and a turned logo (each drawn by the
// CPU into a box kept while it is drawn the same way).
struct BoardScene {
    GroupPtr root = std::make_shared<Group>();
    std::vector<ShapePtr> covers;
    ShapePtr badge, small, logo;
    BoardScene() {
        const PicturePtr cover = pattern(234, 98, 255, 3), mask = roundMask(240, 100);
        for (int i = 0; i < 4; ++i) {
            auto c = newRect(root.get(), 70 + 110 * i, 80, 100, 49);
            c->fill = Paint::image(cover);
            c->setMask(maskOf(mask));  // a mask of its own, the same picture, as each card loads it
            c->maskScaleX = c->maskScaleY = 0.45;
            covers.push_back(c);
        }
        const PicturePtr face = pattern(128, 128, 180, 9);
        badge = newRect(root.get(), 80, 220, 48, 48);
        badge->fill = Paint::image(face);
        small = newRect(root.get(), 150, 220, 40, 40);
        small->fill = Paint::image(face);
        small->alpha = 0.7;
        logo = newRect(root.get(), 330, 230, 120, 60);
        logo->fill = Paint::image(pattern(120, 60, 255, 11));
        logo->rotation = 12;
    }
};

TEST(FrameCache, PicturesDrawnAlikeShareOrKeepTheirResultAndStillDrawAsFreshOnes) {
    BoardScene kept, fresh;
    auto renderer = Renderer::createHeadless(kW * 2, kH * 2);
    const std::vector<std::pair<const char*, std::function<void(BoardScene&)>>> changes{
        {"at rest", [](BoardScene&) {}},
        {"the covers fold together", [](BoardScene& s) {
             for (auto& c : s.covers) c->path = {30, 0, 30, 0, -30, -12, -30, 12};
         }},
        {"one cover folds further", [](BoardScene& s) { s.covers[2]->path.x1 = s.covers[2]->path.x2 = 40; }},
        {"one cover fades", [](BoardScene& s) { s.covers[1]->alpha = 0.5; }},
        {"one cover's picture changes", [](BoardScene& s) { s.covers[0]->fill = Paint::image(pattern(234, 98, 255, 5)); }},
        {"one cover's mask moves", [](BoardScene& s) { s.covers[3]->maskX = 6; }},
        {"all alike again, flat", [](BoardScene& s) {
             for (auto& c : s.covers) {
                 c->path = {};
                 c->alpha = 1;
                 c->maskX = 0;
                 c->fill = s.covers[2]->fill;
             }
         }},
        {"a badge moves a whole pixel", [](BoardScene& s) { s.badge->x += 0.5; }},
        {"a badge moves a fraction of one", [](BoardScene& s) { s.badge->x += 0.3; }},
        {"a badge fades", [](BoardScene& s) { s.small->alpha = 0.4; }},
        {"a badge grows", [](BoardScene& s) { s.small->setSize(44, 44); }},
        {"a badge's picture changes", [](BoardScene& s) { s.badge->fill = Paint::image(pattern(128, 128, 200, 13)); }},
        {"the logo turns", [](BoardScene& s) { s.logo->rotation = 14; }},
        {"the logo is tinted", [](BoardScene& s) { s.logo->setFillColor(1, 0.5, 0.5); }},
    };
    for (const auto& [what, change] : changes) {
        change(kept);
        change(fresh);
        // Kept from the second frame drawn the same way, copied from the third.
        for (int frame = 1; frame <= 3; ++frame)
            EXPECT_EQ(frameOf(*renderer, *kept.root), freshFrameOf(*fresh.root)) << what << ", frame " << frame;
    }
}

TEST(FrameCache, AScreenStartingToLeaveTakesItsPictureFromTheLastFrameButForWhatLayOverIt) {
    // The last still frame draws the screen first, a translucent bar and a badge over it (as
    // the stage's top layer does); the frames of the slide that follow must show what the tree
    // itself shows, whatever happened in between.
    const std::vector<std::pair<const char*, std::function<void(LeavingScene&)>>> between{
        {"nothing", [](LeavingScene&) {}},
        {"the screen changes", [](LeavingScene& s) { s.tint->alpha = 0.4; }},
        {"the bar over it goes", [](LeavingScene& s) { s.root->child(s.root->numChildren() - 1)->isVisible = false; }},
        {"the clear colour's screen moves a fraction", [](LeavingScene& s) { s.out->x = 0.25; }},
    };
    for (const auto& [what, change] : between) {
        LeavingScene kept(false), fresh(false);
        for (auto* s : {&kept, &fresh}) {
            s->in->isVisible = false;
            auto top = newGroup(s->root.get());
            newRect(top.get(), 240, 12, 480, 24)->setFillColor(0, 0, 0, 0.5f);
            auto badge = newRect(top.get(), 300, 30, 40, 40);  // over the bar and the screen below it
            badge->fill = Paint::image(pattern(80, 80, 150, 17));
        }
        kept.out->mayLeave = true;
        auto renderer = Renderer::createHeadless(kW * 2, kH * 2);
        for (int still = 0; still < 2; ++still) ASSERT_EQ(frameOf(*renderer, *kept.root), freshFrameOf(*fresh.root));
        for (auto* s : {&kept, &fresh}) {
            change(*s);
            s->in->isVisible = true;
        }
        kept.out->keepPicture = true;
        for (double y : {0.0, -10.26, -41.0, -160.75}) {
            kept.out->y = y;
            kept.in->y = kH + y;
            fresh.out->y = std::round(y * 2) / 2;
            fresh.in->y = kH + y;
            fresh.out->x = std::round(kept.out->x * 2) / 2;
            EXPECT_EQ(frameOf(*renderer, *kept.root), freshFrameOf(*fresh.root)) << what << ", at " << y;
        }
    }
}

TEST(FrameCache, ObjectsAtTheFramesEdgesAreDrawnWhereTheyReachIntoIt) {
    // A frame leaves out what lies wholly outside it; a picture of the screen taken on its
    // own draws everything. Objects reaching in across each edge by a few pixels (a stroke,
    // a line's width, a glyph) and others just outside must show the same in both.
    auto root = std::make_shared<Group>();
    const std::vector<std::pair<double, double>> places{{-49, 100}, {529, 100}, {200, -24}, {200, 344}, {-52, -27}, {532, 347}};
    for (const auto& [x, y] : places) {
        auto pic = newRect(root.get(), x, y, 100, 50);
        pic->fill = Paint::image(pattern(100, 50, 200, 21));
        auto framed = newRect(root.get(), x < 0 ? x - 1.5 : x + 1.5, y, 100, 50);
        framed->fill = Paint::none();
        framed->stroke = Paint::rgb(1, 1, 0);
        framed->strokeWidth = 6;
        auto ring = newCircle(root.get(), x, y < 0 ? y - 2 : y + 2, 26);
        ring->setFillColor(0.2f, 0.9f, 0.4f, 0.8f);
        ring->stroke = Paint::rgb(1, 0, 1);
        ring->strokeWidth = 4;
        newLine(root.get(), x - 60, y, x + 60, y + 1)->strokeWidth = 5;
        newText(root.get(), "Edge", x, y + 20, "", 18);
    }
    auto renderer = Renderer::createHeadless(kW * 2, kH * 2);
    const auto frame = frameOf(*renderer, *root);
    SDL_Surface* shot = renderer->renderToSurface(*root, Affine::scale(2, 2), kW * 2, kH * 2, kClear, 2);
    ASSERT_NE(shot, nullptr);
    std::vector<uint8_t> whole(frame.size());
    for (int row = 0; row < kH * 2; ++row)
        std::memcpy(whole.data() + static_cast<size_t>(row) * kW * 2 * 4,
                    static_cast<const uint8_t*>(shot->pixels) + static_cast<size_t>(row) * shot->pitch, kW * 2 * 4);
    SDL_FreeSurface(shot);
    EXPECT_EQ(frame, whole);
}

TEST(FrameCache, AResultLetGoAndTakenUpByAnotherOfItsSizeShowsOnlyTheNewOnesPixels) {
    // What one object's masked result or turned box held is handed on to the next of the
    // same size (a round's new cards): each frame must still be the one a new renderer draws.
    struct Slot {
        ShapePtr masked, turned;
        GroupPtr group;  // a masked group goes another way than a masked picture
        void show(bool on) { masked->isVisible = turned->isVisible = group->isVisible = on; }
    };
    auto root = std::make_shared<Group>();
    std::vector<Slot> slots;
    // A white mask leaves the whole box opaque; the middle slot's shapes leave corners of
    // the same box bare, where the first's pixels would show if the box were not cleared.
    SDL_Surface* white = SDL_CreateRGBSurfaceWithFormat(0, 100, 60, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_FillRect(white, nullptr, 0xffffffffu);
    const PicturePtr whiteMask = Picture::fromSurface(white);
    for (int i = 0; i < 3; ++i) {
        Slot s;
        const double x = 130 + 110 * i;
        s.masked = newRect(root.get(), x, 90, 100, 60);
        s.masked->fill = Paint::image(pattern(100, 60, 255, 3 + i));
        s.masked->setMask(maskOf(whiteMask));
        if (i == 1) {
            s.masked->path.y3 = -15;
            s.masked->path.y4 = 15;
        }
        s.group = newGroup(root.get());
        auto face = newRect(s.group.get(), x, 200, 100, 60);
        face->setFillColor(0.2f * i, 1 - 0.3f * i, 0.5f);
        s.group->setMask(maskOf(roundMask(100, 60)));
        s.group->maskX = x;
        s.group->maskY = 200;
        s.turned = newRect(root.get(), x, 270, 100, 40);
        s.turned->fill = Paint::image(pattern(100, 40, 230, 7 + i));
        s.turned->rotation = i == 1 ? -20 : 20;
        slots.push_back(s);
    }
    auto r = Renderer::createHeadless(kW * 2, kH * 2);
    for (size_t step = 0; step < slots.size(); ++step) {
        SCOPED_TRACE(step);
        // Each slot in turn, after a few frames of none: the one before lets its results go.
        for (Slot& sl : slots) sl.show(false);
        for (int frame = 0; frame < 3; ++frame) frameOf(*r, *root);
        slots[step].show(true);
        for (int frame = 0; frame < 3; ++frame) {
            const auto got = frameOf(*r, *root), fresh = freshFrameOf(*root);
            ASSERT_EQ(got.size(), fresh.size());
            EXPECT_EQ(got, fresh) << "frame " << frame;
        }
    }
}

TEST(FrameCache, AFrameWhoseFirstPictureCoversItIsNeverLeftWithTheLastFramesPixels) {
    // The clear is left out under an opaque picture over the whole frame; whatever else
    // comes first (a picture a pixel short, translucent, faded, tinted, masked, behind a
    // hidden one, or nothing at all) clears as before. Each frame follows one that filled
    // the target with another pattern, and must be the frame a new renderer draws.
    struct Case {
        const char* name;
        std::function<void(Group&)> build;
    };
    auto background = [](Group& g, double x, double y, double w, double h, uint8_t alpha = 255) {
        auto b = newRect(&g, x, y, w, h);
        b->anchorX = b->anchorY = 0;
        b->fill = Paint::image(pattern(240, 160, alpha, 3));
        return b;
    };
    auto onTop = [](Group& g) {
        auto r = newRect(&g, 100, 80, 60, 40);
        r->setFillColor(1, 0.5, 0, 0.5);
    };
    const std::vector<Case> cases{
        {"covering the frame", [&](Group& g) { background(g, 0, 0, kW, kH); onTop(g); }},
        {"covering it and more", [&](Group& g) { background(g, -20, -10, kW + 40, kH + 30); onTop(g); }},
        {"a pixel short", [&](Group& g) { background(g, 0.5, 0, kW, kH); onTop(g); }},
        {"smaller", [&](Group& g) { background(g, 10, 10, 300, 200); }},
        {"translucent", [&](Group& g) { background(g, 0, 0, kW, kH, 200); }},
        {"faded", [&](Group& g) { background(g, 0, 0, kW, kH)->alpha = 0.99; }},
        {"tinted", [&](Group& g) { background(g, 0, 0, kW, kH)->setFillColor(1, 0.9, 1); }},
        {"faded with its group", [&](Group& g) {
             auto inner = newGroup(&g);
             inner->alpha = 0.5;
             background(*inner, 0, 0, kW, kH);
         }},
        {"masked", [&](Group& g) {
             auto b = background(g, 0, 0, kW, kH);
             b->setMask(maskOf(roundMask(64, 64)));
         }},
        {"turned", [&](Group& g) { background(g, 0, 0, kW, kH)->rotation = 3; }},
        {"behind a hidden one", [&](Group& g) {
             background(g, 0, 0, 20, 20)->isVisible = false;
             background(g, 0, 0, kW, kH);
             onTop(g);
         }},
        {"under a shape drawn first", [&](Group& g) {
             auto r = newRect(&g, 5, 5, 30, 30);
             r->setFillColor(0, 1, 0);
             background(g, 0, 0, kW, kH);
         }},
        {"nothing", [](Group&) {}},
    };
    auto renderer = Renderer::createHeadless(kW * 2, kH * 2);
    auto before = std::make_shared<Group>();
    auto full = newRect(before.get(), 0, 0, kW, kH);
    full->anchorX = full->anchorY = 0;
    full->fill = Paint::image(pattern(kW, kH, 255, 11));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = std::make_shared<Group>();
        c.build(*root);
        frameOf(*renderer, *before);
        EXPECT_EQ(frameOf(*renderer, *root), freshFrameOf(*root));
        EXPECT_EQ(frameOf(*renderer, *root), freshFrameOf(*root)) << "the frame after";
    }
}
