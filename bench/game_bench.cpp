// A whole solo game of six rounds on the play screen, frame by frame, beside a raw SDL
// frame of the same size and object count measured in the same loop.
//
// BM_SoloGameFrames   against the local cloud: a demo player signs in, opens the capitals
//                     quiz from the home strip and plays it (a tap on the right card each
//                     round) from entering the play screen to the results screen. Off-screen
//                     at 960x640, the stage drawing and presenting every frame. Each frame's
//                     wall time is that of `runtime.advanceFrame()`, update and draw (one
//                     frame a step: advance(kFrameMs) runs two now and then).
//                     After every app frame the raw baseline draws once: a software renderer
//                     of the same size drawing as many textured quads as the play screen's
//                     tree holds objects, in one SDL_RenderGeometry call. Off-screen neither
//                     side presents to a window: a frame is its update and its draw.
//                     Counters: longest, median and 99th percentile of each, the ratios of
//                     the medians, the 99th percentiles and the longest frames, the app's
//                     frames split into update and draw (the stage's render hook, timed),
//                     the number of frames and of objects, the longest CPU time of a frame
//                     (cpu_max_ms). One game per iteration, three a run (KEX_BENCH_GAMES
//                     sets another count). The longest frames are printed with their CPU
//                     time, context switches and page faults and the screen and play state
//                     they started in. The app's process set-up is the app host's: freed
//                     memory kept, the heap warmed at start, HTTP on the clients' threads.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/app_bench.h"
#include "bench/cloud_env.h"
#include "engine/gfx/renderer.h"
#include "engine/gfx/stage.h"
#include "game/game_quiz_mod.h"
#include "game/newsplash.h"
#include "scenes/menu/menu_view.h"

namespace fs = std::filesystem;
using benchapp::Clock;
using benchapp::msBetween;

namespace {

constexpr int kW = 960, kH = 640;

size_t countTree(const eng::DisplayPtr& o) {
    size_t n = 1;
    if (o->kind() == eng::DisplayObject::Kind::Group)
        for (auto& c : static_cast<const eng::Group&>(*o).children()) n += countTree(c);
    return n;
}

// `count` textured quads of a card's size spread over the surface, one texture for all.
struct RawQuads {
    SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(surf);
    SDL_Texture* tex = nullptr;
    std::vector<SDL_Vertex> v;
    std::vector<int> idx;
    explicit RawQuads(size_t count) {
        SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
        SDL_Surface* img = SDL_CreateRGBSurfaceWithFormat(0, 128, 64, 32, SDL_PIXELFORMAT_RGBA32);
        auto* px = static_cast<Uint32*>(img->pixels);
        for (int i = 0; i < 128 * 64; ++i) px[i] = 0xff000000u | static_cast<Uint32>(i * 2654435761u >> 8);
        tex = SDL_CreateTextureFromSurface(r, img);
        SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
        SDL_FreeSurface(img);
        for (size_t i = 0; i < count; ++i) {
            const float x = static_cast<float>((i * 97) % (kW - 120)), y = static_cast<float>((i * 61) % (kH - 60));
            const float w = 120, h = 60;
            const int base = static_cast<int>(v.size());
            const SDL_Color c{255, 255, 255, 230};
            v.push_back({{x, y}, c, {0, 0}});
            v.push_back({{x, y + h}, c, {0, 1}});
            v.push_back({{x + w, y + h}, c, {1, 1}});
            v.push_back({{x + w, y}, c, {1, 0}});
            for (int k : {0, 1, 2, 0, 2, 3}) idx.push_back(base + k);
        }
    }
    ~RawQuads() {
        SDL_DestroyTexture(tex);
        SDL_DestroyRenderer(r);
        SDL_FreeSurface(surf);
    }
    void frame() {
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        SDL_RenderGeometry(r, tex, v.data(), static_cast<int>(v.size()), idx.data(), static_cast<int>(idx.size()));
        SDL_RenderFlush(r);
    }
};

struct Stats {
    double longest = 0, median = 0, p99 = 0;
};
Stats stats(std::vector<double> t) {
    Stats s;
    if (t.empty()) return s;
    std::sort(t.begin(), t.end());
    s.longest = t.back();
    s.median = t[t.size() / 2];
    s.p99 = t[std::min(t.size() - 1, static_cast<size_t>(t.size() * 0.99))];
    return s;
}

// One of the longest frames: its time, its draw's share, the CPU time the event thread
// had in it and the times it gave the CPU up (waiting: a lock, a file) or had it taken
// (the machine's other work), the pages of memory it touched first (on a virtual machine
// each costs microseconds), its number, and the screen and play state it started in.
struct Slow {
    double ms = 0, drawMs = 0, cpuMs = 0;
    long waits = 0, preempted = 0, faults = 0;
    size_t index = 0;
    std::string where;
};
void keepSlowest(std::vector<Slow>& v, Slow s, size_t keep = 8) {
    if (v.size() == keep && s.ms <= v.back().ms) return;
    v.insert(std::upper_bound(v.begin(), v.end(), s, [](const Slow& a, const Slow& b) { return a.ms > b.ms; }), std::move(s));
    if (v.size() > keep) v.pop_back();
}

// The event thread's CPU time so far, its context switches, given up and taken, and its
// page faults that needed no file.
struct ThreadUse {
    double cpuMs = 0;
    long waits = 0, preempted = 0, faults = 0;
};
ThreadUse threadUse() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return {static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6, u.ru_nvcsw, u.ru_nivcsw, u.ru_minflt};
}

// Games a run plays: KEX_BENCH_GAMES, else three.
int gamesPerRun() {
    const char* n = std::getenv("KEX_BENCH_GAMES");
    const int v = n ? std::atoi(n) : 0;
    return v > 0 ? v : 3;
}

kex::GameQuizMod& quiz(benchapp::Phone& p) {
    return p.app->run([]() -> kex::GameQuizMod& { return kex::game_quiz_mod(); });
}

// Signs in and opens the capitals quiz's game home; empty on success, else what failed.
std::string toGameHome(benchapp::Phone& p) {
    if (!p.reach(benchapp::kLogin)) return "no login screen";
    if (!p.typeLogin("ana@kex.demo", "kexdemo1") || !p.tapLogin()) return "no login fields";
    auto home = [&] { return dynamic_cast<kex::MenuView*>(p.h->stage().scenes().getScene(benchapp::kHome)); };
    if (!p.until([&] { return p.app->sceneName() == benchapp::kHome && home() && home()->stripItems() > 0; }))
        return "no home strip";
    p.h->advance(1500);
    std::string key;
    p.app->run([&] {
        const eng::Value table = kex::game_quiz_mod().gamesTable;
        if (!table.isTable()) return;
        for (const auto& [k, collection] : *table.tableOrNull())
            if (collection.asString() == "capitals") key = k.str();
    });
    double x = 0, y = 0;
    if (key.empty() || !home()->stripPoint(key, x, y)) return "no capitals quiz on the strip";
    p.h->tapAt(x, y);
    if (!p.reach("newsplash")) return "no game home";
    p.h->advance(800);
    return "";
}

void BM_SoloGameFrames(benchmark::State& state) {
    benchenv::Cloud cloud;
    if (!benchenv::startCloud(cloud, "kex_game_bench")) return state.SkipWithError("no local cloud");
    benchapp::Phone p;
    p.start(cloud.root / "ana", cloud.settings, true);
    if (std::string why = toGameHome(p); !why.empty()) return state.SkipWithError(why.c_str());

    std::vector<double> app, raw, draw, update;
    // The longest CPU time the event thread had in a frame: on a shared virtual machine a
    // frame's time can include stretches the host gave its CPU to another guest (no
    // context switch of the thread's own shows them), which the CPU time leaves out.
    double cpuLongest = 0;
    std::vector<Slow> slowest;
    size_t objects = 0, games = 0;
    std::unique_ptr<RawQuads> base;
    // The stage draws in the runtime's render hook, the last step of every frame: timing it
    // splits each frame into update (timers, network polls, listeners, tweens) and draw.
    double drawMs = 0;
    {
        eng::Runtime& rt = p.h->runtime();
        std::function<void()> stageDraw = rt.renderHook();
        rt.setRenderHook([&drawMs, stageDraw] {
            const auto t = Clock::now();
            if (stageDraw) stageDraw();
            drawMs = msBetween(t, Clock::now());
        });
    }
    auto frame = [&] {
        const std::string where = p.app->sceneName() + " " + quiz(p).state;
        drawMs = 0;
        const ThreadUse u0 = threadUse();
        auto t0 = Clock::now();
        p.h->runtime().advanceFrame();  // one frame a step, always
        auto t1 = Clock::now();
        const double ms = msBetween(t0, t1);
        const ThreadUse u1 = threadUse();
        cpuLongest = std::max(cpuLongest, u1.cpuMs - u0.cpuMs);
        app.push_back(ms);
        draw.push_back(drawMs);
        update.push_back(ms - drawMs);
        keepSlowest(slowest, {ms, drawMs, u1.cpuMs - u0.cpuMs, u1.waits - u0.waits, u1.preempted - u0.preempted, u1.faults - u0.faults,
                              app.size(), where});
        if (base) {
            base->frame();
            raw.push_back(msBetween(t1, Clock::now()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    auto untilMeasured = [&](const std::function<bool()>& done, double seconds) {
        auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (Clock::now() > deadline) return false;
            frame();
        }
        return true;
    };

    for (auto _ : state) {
        if (!p.reach("newsplash")) return state.SkipWithError("no game home");
        p.h->advance(800);
        auto* splash = dynamic_cast<kex::NewSplashScene*>(p.h->stage().scenes().getScene("newsplash"));
        if (!splash || !splash->button("play") || !p.h->tap(splash->button("play")->view))
            return state.SkipWithError("no play button");
        // The frames from here on are the game's: entering the play screen to the results.
        if (!untilMeasured([&] { return p.app->sceneName() == "newgame"; }, 30))
            return state.SkipWithError("no play screen");
        for (int round = 1; round <= 6; ++round) {
            if (!untilMeasured([&] { return quiz(p).countdownTimer && !quiz(p).cardTouch.empty(); }, 40))
                return state.SkipWithError("a round never waited for an answer");
            if (!base) {
                // The first time: count the play screen's tree, then the baseline joins.
                objects = countTree(p.h->stage().root());
                base = std::make_unique<RawQuads>(objects);
            }
            const int slot = p.app->run([] { return kex::game_quiz_mod().rightSlot(); });
            if (!p.h->tap(quiz(p).backs[slot])) return state.SkipWithError("no card to tap");
        }
        if (!untilMeasured([&] { return p.app->sceneName() == "sceneresults"; }, 40))
            return state.SkipWithError("no results screen");
        ++games;
        p.h->advance(1500);
        if (!p.h->tapName("goBack")) return state.SkipWithError("no way back from the results");
    }
    // The frames before the baseline existed have no partner; compare the same stretch.
    const size_t paired = raw.size();
    const Stats a = stats(app), ap = stats(std::vector<double>(app.end() - static_cast<long>(paired), app.end())),
                b = stats(raw), d = stats(draw), u = stats(update);
    state.counters["frames"] = static_cast<double>(app.size());
    state.counters["objects"] = static_cast<double>(objects);
    state.counters["games"] = static_cast<double>(games);
    state.counters["app_max_ms"] = a.longest;
    state.counters["app_median_ms"] = a.median;
    state.counters["app_p99_ms"] = a.p99;
    state.counters["draw_max_ms"] = d.longest;
    state.counters["draw_median_ms"] = d.median;
    state.counters["update_max_ms"] = u.longest;
    state.counters["update_median_ms"] = u.median;
    state.counters["cpu_max_ms"] = cpuLongest;
    state.counters["raw_max_ms"] = b.longest;
    state.counters["raw_median_ms"] = b.median;
    state.counters["raw_p99_ms"] = b.p99;
    state.counters["ratio_median"] = b.median > 0 ? ap.median / b.median : 0;
    state.counters["ratio_p99"] = b.p99 > 0 ? ap.p99 / b.p99 : 0;
    state.counters["ratio_max"] = b.longest > 0 ? ap.longest / b.longest : 0;
    for (const Slow& s : slowest)
        std::fprintf(stderr, "slow frame %zu: %.2f ms (draw %.2f ms; cpu %.2f ms, %ld waits, %ld preempted, %ld page faults) in %s\n",
                     s.index, s.ms, s.drawMs, s.cpuMs, s.waits, s.preempted, s.faults, s.where.c_str());
    p.stop();
    cloud.lc->stop();
    fs::remove_all(cloud.root);
}
BENCHMARK(BM_SoloGameFrames)->Unit(benchmark::kMillisecond)->Iterations(gamesPerRun());

}  // namespace

BENCHMARK_MAIN();
