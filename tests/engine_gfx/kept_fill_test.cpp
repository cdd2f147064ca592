// A rounded rectangle's or circle's opaque inside is drawn from a picture the shape keeps:
// every frame must hold the pixels of the software renderer's own fan of triangles, on
// any background, at whole or part pixels, and again after the shape moves or changes.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "engine/gfx/display.h"
#include "engine/gfx/renderer.h"

using namespace eng;

namespace {

constexpr int kW = 480, kH = 320;

PicturePtr noise(int w, int h, uint32_t seed) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
        for (int i = 0; i < w * 4; ++i) row[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : rng());
    }
    return Picture::fromSurface(s);
}

uint8_t byte(double f) { return static_cast<uint8_t>(std::clamp(f, 0.0, 1.0) * 255.0 + 0.5); }

// The outline the renderer fills, in local units: a rounded rectangle's corners in `seg`
// steps each from the top right, or a circle in `n` steps from the right.
std::vector<Point> outline(const Shape& s, double scale) {
    const Bounds b = s.localBox();
    const int n = std::clamp(static_cast<int>(b.width() * scale / 2), 24, 96);
    const int seg = std::clamp(static_cast<int>(s.cornerRadius * scale / 2), 4, 16);
    std::vector<Point> pts;
    if (s.kind() == DisplayObject::Kind::Circle) {
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n;
            pts.push_back({(b.xMin + b.xMax) / 2 + b.width() / 2 * std::cos(a), (b.yMin + b.yMax) / 2 + b.height() / 2 * std::sin(a)});
        }
        return pts;
    }
    const double r = std::clamp(s.cornerRadius, 0.0, std::min(b.width(), b.height()) / 2);
    const double cs[4][3] = {{b.xMax - r, b.yMin + r, -90}, {b.xMax - r, b.yMax - r, 0}, {b.xMin + r, b.yMax - r, 90}, {b.xMin + r, b.yMin + r, 180}};
    for (const auto& c : cs)
        for (int i = 0; i <= seg; ++i) {
            const double a = (c[2] + 90.0 * i / seg) * M_PI / 180;
            pts.push_back({c[0] + r * std::cos(a), c[1] + r * std::sin(a)});
        }
    return pts;
}

// The software renderer's own fill of that outline: a fan from its centre.
void sdlFan(SDL_Renderer* sdl, const Shape& s, const Affine& m, double scale) {
    const std::vector<Point> pts = outline(s, scale);
    double cx = 0, cy = 0;
    for (const Point& p : pts) {
        cx += p.x;
        cy += p.y;
    }
    cx /= pts.size();
    cy /= pts.size();
    const SDL_Color col{byte(s.fill.color.r), byte(s.fill.color.g), byte(s.fill.color.b), 255};
    std::vector<SDL_Vertex> v;
    const Point c = m.apply(cx, cy);
    v.push_back({{static_cast<float>(c.x), static_cast<float>(c.y)}, col, {0, 0}});
    for (const Point& p : pts) {
        const Point q = m.apply(p.x, p.y);
        v.push_back({{static_cast<float>(q.x), static_cast<float>(q.y)}, col, {0, 0}});
    }
    std::vector<int> idx;
    const int n = static_cast<int>(pts.size());
    for (int i = 0; i < n; ++i)
        for (int k : {0, 1 + i, 1 + (i + 1) % n}) idx.push_back(k);
    SDL_RenderGeometry(sdl, nullptr, v.data(), static_cast<int>(v.size()), idx.data(), static_cast<int>(idx.size()));
}

std::vector<uint8_t> readBack(SDL_Renderer* sdl, int w, int h) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    if (SDL_RenderReadPixels(sdl, nullptr, SDL_PIXELFORMAT_RGBA32, out.data(), w * 4) != 0) out.clear();
    return out;
}

}  // namespace

TEST(KeptFill, DrawsThePixelsOfTheRenderersOwnFan) {
    for (const double scale : {2.0, 1.5}) {
        const int pw = static_cast<int>(kW * scale), ph = static_cast<int>(kH * scale);
        auto root = std::make_shared<Group>();
        auto back = std::make_shared<Image>();
        back->anchorX = back->anchorY = 0;
        back->setSize(pw / scale, ph / scale);
        back->fill = Paint::image(noise(pw, ph, 11));
        root->insert(back);
        std::vector<ShapePtr> shapes{newRoundedRect(root.get(), 140, 200, 190, 40, 20),
                                     newRoundedRect(root.get(), 333.3, 71.7, 120.4, 61.9, 9.5),
                                     newRoundedRect(root.get(), -20.25, 300.6, 90, 50, 4),  // past the edges
                                     newCircle(root.get(), 60.4, 80.7, 33.3)};
        shapes[0]->setFillColor(1, 1, 1);
        shapes[1]->setFillColor(0.2, 0.7, 0.4);
        shapes[2]->setFillColor(0.9, 0.1, 0.3);
        shapes[3]->setFillColor(0.1, 0.3, 0.9);
        auto r = Renderer::createHeadless(pw, ph);
        const Affine view = Affine::scale(scale, scale);
        // The first frames, then after moves by part of a pixel, a new colour and a new radius.
        const std::vector<std::function<void()>> changes{[] {},
                                                         [&] { shapes[0]->x += 0.3; shapes[3]->y -= 0.45; },
                                                         [&] { shapes[1]->setFillColor(1, 0.9, 0.2); },
                                                         [&] { shapes[1]->cornerRadius = 25; }};
        for (size_t step = 0; step < changes.size(); ++step) {
            changes[step]();
            auto raw = Renderer::createHeadless(pw, ph);
            SDL_Renderer* sdl = raw->sdl();
            SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
            SDL_RenderClear(sdl);
            const float fw = static_cast<float>(pw), fh = static_cast<float>(ph);
            const SDL_Vertex bv[4] = {{{0, 0}, {255, 255, 255, 255}, {0, 0}}, {{0, fh}, {255, 255, 255, 255}, {0, 1}},
                                      {{fw, fh}, {255, 255, 255, 255}, {1, 1}}, {{fw, 0}, {255, 255, 255, 255}, {1, 0}}};
            const int bi[6] = {0, 1, 2, 0, 2, 3};
            SDL_RenderGeometry(sdl, back->fill.picture->texture(sdl), bv, 4, bi, 6);
            for (const auto& s : shapes) sdlFan(sdl, *s, view * s->localTransform(), scale);
            const std::vector<uint8_t> expected = readBack(sdl, pw, ph);
            ASSERT_FALSE(expected.empty());
            raw.reset();
            // Drawn as it is the first frame after a change, from its kept picture after.
            for (int frame = 0; frame < 3; ++frame) {
                r->drawFrame(*root, view, {0, 0, 0, 1}, scale);
                EXPECT_EQ(readBack(r->sdl(), pw, ph), expected) << "scale " << scale << " step " << step << " frame " << frame;
            }
            for (const auto& s : shapes) EXPECT_TRUE(s->drawnFill) << "scale " << scale << " step " << step;
        }
    }
}
