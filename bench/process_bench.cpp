// The app as whole processes, as it really runs: each run a fresh exec of the app binary on
// a fresh copy of an installed documents folder (so no key, font or driver stays warm
// from a run before), against the local cloud.
//
// BM_ColdStartProcesses  pairs, run by run: the app from exec to the first presented
//                        frame of its login screen (--report-scene), then the bare SDL
//                        program (bench_bare_window: the same window and renderer
//                        request, one presented frame). Medians of each and the ratio of
//                        the medians. Beside them, a third run each time: the bare program
//                        whose frame shows a full-screen picture (--picture), to tell the
//                        renderer's cost of a first frame with anything in it from the
//                        app's own. A window when DISPLAY is set (run under xvfb-run),
//                        else off-screen.
// BM_IdleLoginScreen     CPU time per second of wall time of the app sitting on its login
//                        screen: two runs of 2.5 s and 12.5 s (--run-for) differ only by
//                        10 s of idle screen (a start's CPU time varies by tens of
//                        milliseconds, a few percent of a core over a shorter span); the
//                        same pair with --redraw-always beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/cloud_env.h"
#include "bench/spawn.h"
#include "localcloud/server/localcloud.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogin = "scenes.splash.splash_view";

double monoMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Run {
    bool ok = false;
    double presentedAt = 0;  // CLOCK_MONOTONIC ms the program printed
    double cpuMs = 0;        // user + system of the child
};

// Spawns argv and reads the time it printed.
Run spawnAndWait(std::vector<std::string> args) {
    Run out;
    benchspawn::Child c = benchspawn::run(std::move(args));
    out.cpuMs = c.cpuMs;
    auto at = c.out.rfind("presented ");
    if (at != std::string::npos) {
        auto sp = c.out.find(' ', at + 10);
        if (sp != std::string::npos) out.presentedAt = std::atof(c.out.c_str() + sp + 1);
    }
    out.ok = c.exitedZero;
    return out;
}

struct Env : benchenv::Cloud {
    std::string app, bare;
    bool ok = false;
};

Env& env() {
    static Env e = [] {
        Env e;
        e.app = std::string(KEX_BINARY_DIR) + "/kexapp";
        e.bare = std::string(KEX_BINARY_DIR) + "/bench_bare_window";
        if (!fs::exists(e.app) || !fs::exists(e.bare)) {
            std::fprintf(stderr, "needs kexapp and bench_bare_window in %s\n", KEX_BINARY_DIR);
            return e;
        }
        if (!benchenv::startCloud(e, "kex_process_bench")) return e;
        // The app's own first install, as a process.
        Run first = spawnAndWait({e.app, "--headless", "--data-dir", e.installed.string(), "--settings",
                                  e.settings.string(), "--report-scene", kLogin, "--run-for", "60000"});
        if (!first.ok || first.presentedAt == 0) {
            std::fprintf(stderr, "the first install did not reach the login screen\n");
            return e;
        }
        e.ok = true;
        return e;
    }();
    return e;
}

fs::path freshCopy(Env& e, int n) {
    fs::path docs = e.root / ("run" + std::to_string(n));
    fs::remove_all(docs);
    fs::copy(e.installed, docs, fs::copy_options::recursive);
    return docs;
}

void BM_ColdStartProcesses(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no environment");
    std::vector<double> app, bare, ratio, barePicture;
    int n = 0;
    for (auto _ : state) {
        fs::path docs = freshCopy(e, n++);
        double t0 = monoMs();
        Run a = spawnAndWait({e.app, "--data-dir", docs.string(), "--settings", e.settings.string(), "--report-scene",
                              kLogin, "--run-for", "30000"});
        if (!a.ok || a.presentedAt == 0) return state.SkipWithError("the app did not reach its login screen");
        double t1 = monoMs();
        Run b = spawnAndWait({e.bare});
        if (!b.ok || b.presentedAt == 0) return state.SkipWithError("the bare program did not present");
        double t2 = monoMs();
        Run p = spawnAndWait({e.bare, "--picture"});
        if (!p.ok || p.presentedAt == 0) return state.SkipWithError("the bare program did not present its picture");
        barePicture.push_back(p.presentedAt - t2);
        app.push_back(a.presentedAt - t0);
        bare.push_back(b.presentedAt - t1);
        ratio.push_back(app.back() / bare.back());
        state.SetIterationTime(app.back() / 1000.0);
        fs::remove_all(docs);
    }
    state.counters["app_median_ms"] = median(app);
    state.counters["app_min_ms"] = *std::min_element(app.begin(), app.end());
    state.counters["app_max_ms"] = *std::max_element(app.begin(), app.end());
    state.counters["bare_median_ms"] = median(bare);
    state.counters["ratio_of_medians"] = median(app) / median(bare);
    state.counters["median_pair_ratio"] = median(ratio);
    state.counters["bare_picture_median_ms"] = median(barePicture);
    state.counters["ratio_to_bare_picture"] = median(app) / median(barePicture);
    state.counters["window"] = std::getenv("DISPLAY") ? 1 : 0;
}
BENCHMARK(BM_ColdStartProcesses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_IdleLoginScreen(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no environment");
    std::vector<double> changed, always;
    int n = 100;
    auto cpuOf = [&](bool redraw, const char* runFor) {
        fs::path docs = freshCopy(e, n++);
        std::vector<std::string> args{e.app, "--data-dir", docs.string(), "--settings", e.settings.string(),
                                      "--run-for", runFor};
        if (redraw) args.push_back("--redraw-always");
        Run r = spawnAndWait(args);
        fs::remove_all(docs);
        return r.ok ? r.cpuMs : -1.0;
    };
    for (auto _ : state) {
        for (bool redraw : {false, true}) {
            double shortRun = cpuOf(redraw, "2500"), longRun = cpuOf(redraw, "12500");
            if (shortRun < 0 || longRun < 0) return state.SkipWithError("the app did not run");
            (redraw ? always : changed).push_back((longRun - shortRun) / 10000.0);
        }
    }
    state.counters["core_share_changed_only"] = median(changed);
    state.counters["core_share_redraw_always"] = median(always);
    state.counters["ratio"] = median(changed) / std::max(1e-9, median(always));
    state.counters["window"] = std::getenv("DISPLAY") ? 1 : 0;
}
BENCHMARK(BM_IdleLoginScreen)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
