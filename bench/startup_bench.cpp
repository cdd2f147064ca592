// Cold start to the login screen with the edition installed and the local cloud running,
// beside a bare SDL window's start to its first frame, in the same run.
//
// BM_ColdStartToLogin   a fresh copy of an installed documents folder; from before the
//                       app host (SDL, renderer) is made to the end of the first frame
//                       presented with the login screen. Counters split the time: host (SDL
//                       and the off-screen renderer; a window opens on a thread of its own
//                       beside what follows, and screen holds what is left of it), start (settings, data tree, globals, stores, and
//                       the chain as far as it runs inside loading), install (probe and
//                       listing, until the installer reports the end; its parts: the probe
//                       with the start-up data call, and the bucket listing), screen (the stored
//                       user's login or none, the scene change and the first frame).
// BM_BareSdlWindow      SDL_Init, the window (or, headless, the off-screen surface) and a
//                       software renderer, one clear and present; the baseline.
// BM_ProcessStart       exec of the app binary until it exits at its argument check:
//                       the process and dynamic-linking part that neither of the above sees.
// BM_FirstInstall       (one iteration) the first start on an empty folder: everything
//                       downloaded and unzipped, to the login screen.
// The ratio counter of BM_ColdStartToLogin divides by the baseline's mean measured first.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/app.h"
#include "app/globals.h"
#include "engine/core/log.h"
#include "engine/gfx/app_host.h"
#include "engine/gfx/renderer.h"
#include "engine/gfx/scene.h"
#include "bench/cloud_env.h"
#include "localcloud/server/localcloud.h"
#include "libs/Bruvant.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSplash = "scenes.splash.splash_view";

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Env : benchenv::Cloud {
    bool ok = false;
    double firstInstallMs = 0;
    double baselineMs = 0;
};

struct Phases {
    double host = 0, start = 0, install = 0, screen = 0, total = 0;
    double startCalls = 0, listing = 0;  // parts of install
};

// Runs the app on the real clock over `docs` until the first frame of the login screen.
bool runToLogin(const fs::path& docs, const fs::path& settings, Phases* ph, double limitMs = 60000) {
    auto t0 = Clock::now();
    eng::AppOptions opt;
    // A real window when there is a display (Xvfb will do), else off-screen.
    opt.headless = std::getenv("DISPLAY") == nullptr;
    opt.dataDir = docs.string();
    eng::AppHost host(opt);
    if (!host.ok()) return false;
    auto tHost = Clock::now();
    Clock::time_point tInstalled{}, tLoaded{}, tFrame{}, tCalls{}, tListed{};
    kex::AppSetup setup;
    setup.documentsDir = docs.string();
    setup.args = {"--settings", settings.string()};
    kex::App app(host.runtime(), host.stage(), std::move(setup));
    // Stamped when the installer reports the end of its install (after its own handlers);
    // made in the app's context, where the installer's broadcasts go.
    auto marks = app.run([&] {
        auto m = kex::Bruvant::new_();
        m->on("installAppOver", [&](const eng::Value&) { tInstalled = Clock::now(); });
        m->on("getFromOceanOver", [&](const eng::Value&) { tCalls = Clock::now(); });
        m->on("appFilesList", [&](const eng::Value&) { tListed = Clock::now(); });
        return m;
    });
    app.start();
    tLoaded = Clock::now();
    bool drawn = false;
    // Frame listeners run before the frame's drawing, so the frame that first sees the
    // login screen draws it; the next frame's start ends the run.
    host.runtime().addPoller([&] {
        if (tFrame != Clock::time_point{}) host.runtime().quit(0);
    });
    host.runtime().addFrameListener([&](double) {
        if (!drawn && app.sceneName() == kSplash) drawn = true;
    });
    host.runtime().performWithDelay(limitMs, [&](const eng::TimerEvent&) { host.runtime().quit(1); });
    // A window opens on a thread of its own: the login screen can be current before there is
    // anything to draw it on, so the run ends at its first presented frame.
    host.runtime().setRenderHook([&] {
        const uint64_t before = host.stage().framesPresented();
        host.stage().draw();
        if (drawn && tFrame == Clock::time_point{} && host.stage().framesPresented() > before) tFrame = Clock::now();
    });
    host.run();
    app.run([&] { kex::Bruvant::release(marks); });
    app.stop();
    if (!drawn || tFrame == Clock::time_point{}) return false;
    if (ph) {
        if (tInstalled == Clock::time_point{} || tInstalled < tLoaded) tInstalled = tLoaded;
        ph->host = ms(t0, tHost);
        ph->start = ms(tHost, tLoaded);
        ph->install = ms(tLoaded, tInstalled);
        if (tCalls != Clock::time_point{}) ph->startCalls = ms(tLoaded, tCalls);
        if (tListed != Clock::time_point{} && tCalls != Clock::time_point{}) ph->listing = ms(tCalls, tListed);
        ph->screen = ms(tInstalled, tFrame);
        ph->total = ms(t0, tFrame);
    }
    return true;
}

// What the app host makes, bare: with a display a hidden window and its software
// renderer; without one (headless) a software renderer on an off-screen surface.
double bareSdlWindow() {
    auto t0 = Clock::now();
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER);
    SDL_Window* w = nullptr;
    SDL_Surface* surf = nullptr;
    SDL_Renderer* r = nullptr;
    if (std::getenv("DISPLAY")) {
        w = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 960, 640, SDL_WINDOW_HIDDEN);
        r = w ? SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    } else {
        surf = SDL_CreateRGBSurfaceWithFormat(0, 960, 640, 32, SDL_PIXELFORMAT_RGBA32);
        r = surf ? SDL_CreateSoftwareRenderer(surf) : nullptr;
    }
    if (r) {
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        SDL_RenderPresent(r);
    }
    double t = ms(t0, Clock::now());
    if (r) SDL_DestroyRenderer(r);
    if (w) SDL_DestroyWindow(w);
    if (surf) SDL_FreeSurface(surf);
    SDL_Quit();
    return t;
}

Env& env() {
    static Env e = [] {
        Env e;
        if (!benchenv::startCloud(e, "kex_startup_bench")) return e;
        Phases ph;
        if (!runToLogin(e.installed, e.settings, &ph)) {
            std::fprintf(stderr, "the first install did not reach the login screen\n");
            return e;
        }
        e.firstInstallMs = ph.total;
        double sum = 0;
        for (int i = 0; i < 5; ++i) sum += bareSdlWindow();
        e.baselineMs = sum / 5;
        e.ok = true;
        return e;
    }();
    return e;
}

void BM_BareSdlWindow(benchmark::State& state) {
    if (!env().ok) return state.SkipWithError("no environment");
    for (auto _ : state) {
        double t = bareSdlWindow();
        state.SetIterationTime(t / 1000.0);
    }
}
BENCHMARK(BM_BareSdlWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ColdStartToLogin(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no environment");
    Phases sum;
    int n = 0;
    for (auto _ : state) {
        fs::path docs = e.root / ("run" + std::to_string(n));
        fs::remove_all(docs);
        fs::copy(e.installed, docs, fs::copy_options::recursive);
        Phases ph;
        if (!runToLogin(docs, e.settings, &ph)) return state.SkipWithError("did not reach the login screen");
        state.SetIterationTime(ph.total / 1000.0);
        sum.host += ph.host;
        sum.start += ph.start;
        sum.install += ph.install;
        sum.screen += ph.screen;
        sum.startCalls += ph.startCalls;
        sum.listing += ph.listing;
        sum.total += ph.total;
        ++n;
        fs::remove_all(docs);
    }
    state.counters["host_ms"] = sum.host / n;
    state.counters["start_ms"] = sum.start / n;
    state.counters["install_ms"] = sum.install / n;
    state.counters["screen_ms"] = sum.screen / n;
    state.counters["probe_and_start_calls_ms"] = sum.startCalls / n;
    state.counters["listing_ms"] = sum.listing / n;
    state.counters["total_ms"] = sum.total / n;
    state.counters["bare_sdl_ms"] = e.baselineMs;
    state.counters["ratio"] = (sum.total / n) / e.baselineMs;
}
BENCHMARK(BM_ColdStartToLogin)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ProcessStart(benchmark::State& state) {
    std::string exe = std::string(KEX_BINARY_DIR) + "/kexapp";
    if (!fs::exists(exe)) return state.SkipWithError("no kexapp binary");
    for (auto _ : state) {
        auto t0 = Clock::now();
        pid_t pid = 0;
        std::string bad = "--no-such-option";
        char* argv[] = {exe.data(), bad.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ) != 0) return state.SkipWithError("spawn");
        int status = 0;
        waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&fa);
        state.SetIterationTime(ms(t0, Clock::now()) / 1000.0);
    }
}
BENCHMARK(BM_ProcessStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FirstInstall(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no environment");
    for (auto _ : state) state.SetIterationTime(e.firstInstallMs / 1000.0);
    state.counters["first_install_ms"] = e.firstInstallMs;
}
BENCHMARK(BM_FirstInstall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
