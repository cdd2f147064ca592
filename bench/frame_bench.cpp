// Frame cost of a 500-object scene with 100 running tweens.
//
//   BM_EngineUpdate      one frame of the runtime without drawing: timers, frame listeners
//                        and the tweens (target: under 0.2 ms)
//   BM_FrameEngine       one full frame drawn off-screen at 960x640 by the engine
//   BM_FrameRawSdl       the same quads drawn with plain SDL_RenderGeometry calls
//   BM_FrameRatio        both, alternately in the same loop; counter `ratio` = engine / raw
//                        (target: at most 1.3)
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/gfx/renderer.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/tween.h"

using namespace eng;

namespace {
// One grid of rotated, coloured quads feeds two drawing paths: a scene of engine objects with
// tweens, timers and listeners, and a plain SDL renderer that transforms the corners itself. Three
// benchmarks time the update alone, the engine's full frame and the raw frame; the fourth runs all
// three kinds of step in turn within each iteration and reports averages. Every scene is built
// before its timed loop, so set-up stays out of the results.
constexpr int kObjects = 500;
constexpr int kTweens = 100;
constexpr int kW = 960, kH = 640;

struct Quad {
    double x, y, w, h, rot;
    Color c;
};

// Places the quads in 25 columns and 20 rows, in units of a 480-wide space. Object 27 is column 2,
// row 1: x = 57, y = 34.5, rotation 60 degrees. The last column sits at x = 464, and positions are
// quad centres.
std::vector<Quad> layout() {
    std::vector<Quad> q;
    for (int i = 0; i < kObjects; ++i) {
        double x = 20 + (i % 25) * 18.5, y = 20 + (i / 25) * 14.5;
        q.push_back({x, y, 14, 10, (i % 7) * 10.0,
                     Color{static_cast<float>((i * 37 % 255) / 255.0), static_cast<float>((i * 91 % 255) / 255.0),
                           static_cast<float>((i * 53 % 255) / 255.0), 1}});
    }
    return q;
}

struct Scene500 {
    Runtime rt{true};
    // Built from rt, so it must stay declared after it: members are constructed in this order and
    // destroyed in reverse.
    Stage stage{rt};
    std::vector<ShapePtr> objs;
    int timerFires = 0;
    explicit Scene500(bool draw) {
        auto q = layout();
        std::vector<GroupPtr> groups;
        for (int g = 0; g < 5; ++g) groups.push_back(newGroup(stage.scenesLayer().get()));
        for (int i = 0; i < kObjects; ++i) {
            auto r = newRect(groups[i % 5].get(), q[i].x, q[i].y, q[i].w, q[i].h);
            r->rotation = q[i].rot;
            r->fill.color = q[i].c;
            objs.push_back(r);
        }
        TweenParams p;
        p.time = 1e9;  // running for the whole measurement
        // Takes every fifth object, 0 to 495, so kTweens * 5 must not exceed kObjects. As objects
        // are dealt to groups by i % 5, all the tweened ones are in the first group.
        for (int i = 0; i < kTweens; ++i)
            stage.transitions().to(objs[i * 5], {{"x", 470}, {"rotation", 720}, {"alpha", 0.2}}, p);
        // A few timers and listeners, as a screen has.
        for (int i = 0; i < 10; ++i)
            rt.performWithDelay(50 + i, [this](const TimerEvent&) { ++timerFires; }, 0);
        for (int i = 0; i < 5; ++i) rt.addFrameListener([this](double) { benchmark::DoNotOptimize(timerFires); });
        if (draw) stage.attachRenderer(Renderer::createHeadless(kW, kH));
    }
};

// The raw baseline: one software renderer of the same size, the same quads, transformed by
// hand and sent in one SDL_RenderGeometry call.
struct RawSdl {
    // The renderer draws into this surface, so the surface is created first and freed last.
    SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(surf);
    std::vector<Quad> quads = layout();
    std::vector<SDL_Vertex> v;
    std::vector<int> idx;
    RawSdl() { SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND); }
    ~RawSdl() {
        SDL_DestroyRenderer(r);
        SDL_FreeSurface(surf);
    }
    // Rebuilds all vertices each time, so the baseline pays for its transforms too. Each corner is
    // rotated about the quad's centre, then scaled by 960 / 480 = 2 to pixels. Clearing the
    // vectors keeps their capacity, which spares later frames the allocations.
    void frame() {
        const double s = kW / 480.0;
        v.clear();
        idx.clear();
        for (auto& q : quads) {
            double a = q.rot * M_PI / 180, cs = std::cos(a), sn = std::sin(a);
            int base = static_cast<int>(v.size());
            const double px[] = {-q.w / 2, -q.w / 2, q.w / 2, q.w / 2}, py[] = {-q.h / 2, q.h / 2, q.h / 2, -q.h / 2};
            SDL_Color c{static_cast<Uint8>(q.c.r * 255), static_cast<Uint8>(q.c.g * 255), static_cast<Uint8>(q.c.b * 255), 255};
            for (int k = 0; k < 4; ++k) {
                float x = static_cast<float>((q.x + px[k] * cs - py[k] * sn) * s);
                float y = static_cast<float>((q.y + px[k] * sn + py[k] * cs) * s);
                v.push_back({{x, y}, c, {0, 0}});
            }
            // Two triangles share the corners 0 and 2; the second quad, with base 4, adds 4, 5, 6,
            // 4, 6, 7.
            for (int k : {0, 1, 2, 0, 2, 3}) idx.push_back(base + k);
        }
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        SDL_RenderGeometry(r, nullptr, v.data(), static_cast<int>(v.size()), idx.data(), static_cast<int>(idx.size()));
        // SDL may queue draw commands; flushing makes it carry them out inside the timed frame, as
        // there is no present here to do it.
        SDL_RenderFlush(r);
    }
};

void BM_EngineUpdate(benchmark::State& state) {
    Scene500 s(false);
    for (auto _ : state) s.rt.advance(Runtime::kFrameMs);
    // Read after the loop, this shows whether the tweens were still running to the end; fewer than
    // kTweens would mean a lighter load than intended.
    state.counters["tweens"] = static_cast<double>(s.stage.transitions().running());
}
BENCHMARK(BM_EngineUpdate)->Unit(benchmark::kMicrosecond);

void BM_FrameEngine(benchmark::State& state) {
    Scene500 s(true);
    for (auto _ : state) {
        s.rt.advance(Runtime::kFrameMs);  // update and draw, as in the app
        SDL_RenderFlush(s.stage.renderer()->sdl());
    }
}
BENCHMARK(BM_FrameEngine)->Unit(benchmark::kMicrosecond);

void BM_FrameRawSdl(benchmark::State& state) {
    RawSdl raw;
    for (auto _ : state) raw.frame();
}
BENCHMARK(BM_FrameRawSdl)->Unit(benchmark::kMicrosecond);

void BM_FrameRatio(benchmark::State& state) {
    using clk = std::chrono::steady_clock;
    Scene500 s(true);
    RawSdl raw;
    double engine = 0, base = 0, update = 0;
    // A second scene with no renderer attached, stepped on its own runtime, gives the update cost
    // without disturbing the drawn scene.
    Scene500 u(false);
    // Alternating the steps lets slow drift in machine speed fall on all of them alike. The time
    // the library reports for an iteration covers all three, so the counters carry the separate
    // figures.
    for (auto _ : state) {
        auto t0 = clk::now();
        s.rt.advance(Runtime::kFrameMs);
        SDL_RenderFlush(s.stage.renderer()->sdl());
        auto t1 = clk::now();
        raw.frame();
        auto t2 = clk::now();
        u.rt.advance(Runtime::kFrameMs);
        auto t3 = clk::now();
        engine += std::chrono::duration<double, std::milli>(t1 - t0).count();
        base += std::chrono::duration<double, std::milli>(t2 - t1).count();
        update += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    double n = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engine / n;
    state.counters["raw_ms"] = base / n;
    state.counters["update_ms"] = update / n;
    // Engine time includes its update as well as its draw, while the raw side only transforms and
    // draws. Totals of 600 ms and 500 ms give 1.2, whatever the iteration count.
    state.counters["ratio"] = base > 0 ? engine / base : 0;
}
BENCHMARK(BM_FrameRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
