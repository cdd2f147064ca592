// The app's real first install of the demo edition, as the player sees it: the frames of
// a whole process from an empty documents folder, against the local cloud, to the login
// screen and on while the data tree's debounced save lands.
//
// BM_FirstInstallFrames  each run a fresh exec of this program in its child role (so no
//                        key, font or picture stays warm from a run before) over an empty
//                        folder. The child starts the whole app on a headless stage that
//                        draws every frame and presents it when the screen changed, as the
//                        window host does, and runs it frame by frame at 60 per second of
//                        wall time. A frame's time is all the event thread does for it
//                        (timers due, pollers, posted work, listeners, drawing). Reported:
//                        the longest frame of all runs and the 99th percentile of all
//                        frames; the same without the stage's drawing (the drawing is the
//                        last step of a frame); the event thread's CPU time in the longest
//                        frame; the app's start before its first frame.
//
// Child role: bench_install_bench --child DOCS SETTINGS prints one line
//   "frames N" then one line "f WALL DRAW CPU" a frame, in ms; it exits non-zero when the
//   login screen was not reached; a line "note: ..." names the longest frames, and the
//   benchmark passes it on to its standard error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bench/cloud_env.h"
#include "bench/spawn.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/testing/harness.h"
#include "engine/net/http.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLogin = "scenes.splash.splash_view";
constexpr int kRuns = 5;
// Frames after the login screen first shows: the data tree's save comes 1 s after its
// last change, at most 4 s after the first, so 4.5 s of frames see it land.
constexpr int kFramesAfterLogin = 270;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

struct Frame {
    double wall = 0, draw = 0, cpu = 0;
};

int child(const std::string& docs, const std::string& settings) {
    eng::HttpClient::preloadLibrary();  // as the app's main does, first of all
    if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    auto h = std::make_unique<eng::testing::Harness>(true, 960, 640);
    h->stage().drawEachFrame = true;
    h->stage().redrawUnchanged = false;
    h->stage().drawBudgetMs = eng::Stage::kHostDrawBudgetMs;  // as the app host
    kex::AppSetup s;
    s.documentsDir = docs;
    s.args = {"--settings", settings};
    s.services.toast = [](const std::string&) {};
    auto app = std::make_unique<kex::App>(h->runtime(), h->stage(), std::move(s));
    auto t0 = Clock::now();
    app->start();
    const double startMs = msBetween(t0, Clock::now());

    // The stage draws last in a frame, after the frame listeners: a listener put last
    // before each frame marks where the drawing starts.
    Clock::time_point drawStart{};
    eng::ListenerId marker = 0;
    std::vector<Frame> frames;
    int loginFrame = -1;
    auto next = Clock::now();
    const auto deadline = next + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        std::this_thread::sleep_until(next);
        if (marker) h->runtime().removeFrameListener(marker);
        marker = h->runtime().addFrameListener([&](double) { drawStart = Clock::now(); });
        drawStart = {};
        const double cpu0 = threadCpuMs();
        const auto a = Clock::now();
        h->runtime().advanceFrame();  // one frame a step, always
        const auto b = Clock::now();
        frames.push_back({msBetween(a, b), drawStart == Clock::time_point{} ? 0 : msBetween(drawStart, b),
                          threadCpuMs() - cpu0});
        next += std::chrono::microseconds(16667);
        if (next < b) next = b;  // after a long frame, resume the cadence
        if (loginFrame < 0 && app->sceneName() == kLogin) loginFrame = static_cast<int>(frames.size());
        if (loginFrame >= 0 && static_cast<int>(frames.size()) >= loginFrame + kFramesAfterLogin) break;
    }
    app.reset();
    h.reset();
    if (loginFrame < 0) {
        std::fprintf(stderr, "the first install did not reach the login screen\n");
        return 1;
    }
    std::vector<size_t> order(frames.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return frames[x].wall > frames[y].wall; });
    std::printf("frames %zu start %.3f\n", frames.size(), startMs);
    std::printf("note: start %.1f ms; login screen at frame %d; longest (frame: wall/draw/cpu ms):", startMs,
                loginFrame);
    for (size_t i = 0; i < std::min<size_t>(6, order.size()); ++i) {
        const Frame& f = frames[order[i]];
        std::printf(" %zu: %.1f/%.1f/%.1f", order[i] + 1, f.wall, f.draw, f.cpu);
    }
    std::printf("\n");
    for (const Frame& f : frames) std::printf("f %.4f %.4f %.4f\n", f.wall, f.draw, f.cpu);
    return 0;
}

struct ChildResult {
    bool ok = false;
    double start = 0;
    std::vector<Frame> frames;
};

ChildResult spawnChild(const std::string& self, const std::string& docs, const std::string& settings) {
    ChildResult r;
    benchspawn::Child c = benchspawn::run({self, "--child", docs, settings});
    if (auto at = c.out.find("\nnote: "); at != std::string::npos)
        std::fprintf(stderr, "%s\n", c.out.substr(at + 1, c.out.find('\n', at + 1) - at - 1).c_str());
    size_t n = 0;
    if (std::sscanf(c.out.c_str(), "frames %zu start %lf", &n, &r.start) != 2) return r;
    for (size_t at = c.out.find("\nf "); at != std::string::npos; at = c.out.find("\nf ", at + 1)) {
        Frame f;
        if (std::sscanf(c.out.c_str() + at + 3, "%lf %lf %lf", &f.wall, &f.draw, &f.cpu) == 3) r.frames.push_back(f);
    }
    r.ok = c.exitedZero && r.frames.size() == n;
    return r;
}

std::string& selfPath() {
    static std::string p;
    return p;
}

void BM_FirstInstallFrames(benchmark::State& state) {
    benchenv::Cloud c;
    if (!benchenv::startCloud(c, "kex_install_bench")) return state.SkipWithError("no local cloud");
    std::vector<double> wall, rest, runLongest, start;
    Frame longest;
    int n = 0;
    for (auto _ : state) {
        fs::path docs = c.root / ("run" + std::to_string(n++));
        fs::remove_all(docs);
        fs::create_directories(docs);
        ChildResult r = spawnChild(selfPath(), docs.string(), c.settings.string());
        fs::remove_all(docs);
        if (!r.ok) return state.SkipWithError("a run did not reach the login screen");
        double mine = 0;
        for (const Frame& f : r.frames) {
            wall.push_back(f.wall);
            rest.push_back(f.wall - f.draw);
            mine = std::max(mine, f.wall);
            if (f.wall > longest.wall) longest = f;
        }
        runLongest.push_back(mine);
        start.push_back(r.start);
        state.SetIterationTime(mine / 1000.0);
    }
    state.counters["longest_frame_ms"] = longest.wall;
    state.counters["longest_frame_draw_ms"] = longest.draw;
    state.counters["longest_frame_cpu_ms"] = longest.cpu;
    state.counters["p99_frame_ms"] = percentile(wall, 0.99);
    state.counters["median_run_longest_ms"] = percentile(runLongest, 0.5);
    state.counters["longest_without_draw_ms"] = *std::max_element(rest.begin(), rest.end());
    state.counters["p99_without_draw_ms"] = percentile(rest, 0.99);
    state.counters["frames"] = static_cast<double>(wall.size());
    state.counters["start_before_first_frame_ms"] = percentile(start, 0.5);
    fs::remove_all(c.root);
}
BENCHMARK(BM_FirstInstallFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);
    selfPath() = fs::canonical("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
