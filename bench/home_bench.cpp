// From the tap on the login button to the home screen's first presented frame, the home
// screen shown from the cache with the backend unreachable, beside a plain scene change
// measured in the same run.
//
// Prepared once: against the local cloud a demo player signs in and the home screen fills
// from the backend; the login reply the app received is kept, the player signs out (the
// stored user goes, the cached lists stay) and the cloud stops, so the settings point at
// closed ports.
//
// BM_LoginTapToHomeOffline  each iteration a fresh copy of that folder: the login screen,
//                           the fields typed, then the tap. The login reply is the kept one,
//                           handed over a frame later (no backend answers any more); every
//                           other call goes to the closed ports, so the home screen shows its
//                           menu and strip from the store. Frames are paced by the wall clock
//                           at 60 a second and the stage presents every frame. Time: wall
//                           time from just before the tap to the end of the first presented
//                           frame that shows the home screen (`home_ms`); `menu_ms` to the
//                           first presented frame with its menu buttons from the store;
//                           `filled_ms` to the first with its last-games strip too (the
//                           screen asks for that strip a second after its menu, by design).
//                           Then, in the same app, a plain scene change: a one-rectangle
//                           scene gone to with no effect, to its first presented frame
//                           (`plain_ms`). `ratio` = home_ms / plain_ms (means).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "app/server.h"
#include "bench/app_bench.h"
#include "bench/cloud_env.h"
#include "core/emake_player.h"
#include "engine/gfx/scene.h"
#include "engine/gfx/stage.h"
#include "scenes/menu/menu_view.h"

namespace fs = std::filesystem;
using benchapp::Clock;
using benchapp::msBetween;

namespace {

constexpr const char* kPlain = "bench.plain";

struct Prepared {
    benchenv::Cloud cloud;
    fs::path docs;
    eng::Value loginReply;
    std::string error;
};

kex::MenuView* home(benchapp::Phone& p) {
    return dynamic_cast<kex::MenuView*>(p.h->stage().scenes().getScene(benchapp::kHome));
}
bool homeFilled(benchapp::Phone& p) {
    kex::MenuView* m = p.app->sceneName() == benchapp::kHome ? home(p) : nullptr;
    return m && m->menuShown() && m->stripItems() > 0;
}

Prepared& prepared() {
    static Prepared e = [] {
        Prepared e;
        if (!benchenv::startCloud(e.cloud, "kex_home_bench")) {
            e.error = "no local cloud";
            return e;
        }
        e.docs = e.cloud.root / "bruno";
        benchapp::Phone p;
        p.start(e.docs, e.cloud.settings, false);
        if (!p.reach(benchapp::kLogin) || !p.typeLogin("bruno@kex.demo", "kexdemo2") || !p.tapLogin()) {
            e.error = "could not sign in";
            return e;
        }
        if (!p.until([&] { return homeFilled(p); })) {
            e.error = "the home screen did not fill from the backend";
            return e;
        }
        p.h->advance(2000);
        bool got = false;
        p.app->run([&] {
            kex::SERVER().login([&](const eng::Value& r) {
                e.loginReply = r;
                got = true;
            });
        });
        if (!p.until([&] { return got; }) || !e.loginReply["error"].isNil()) {
            e.error = "no login reply to keep";
            return e;
        }
        p.app->run([] { kex::emake::resetUser(); });
        p.stop();
        e.cloud.lc->stop();
        return e;
    }();
    return e;
}

// Frames at 60 a second of wall time until `done` holds (checked after each presented
// frame through `presented`), or `limitMs` pass.
bool pacedUntil(benchapp::Phone& p, const std::function<bool()>& done, double limitMs) {
    const auto t0 = Clock::now();
    auto next = t0;
    while (!done()) {
        if (msBetween(t0, Clock::now()) > limitMs) return false;
        p.h->advance(eng::Runtime::kFrameMs);
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
    }
    return true;
}

void BM_LoginTapToHomeOffline(benchmark::State& state) {
    Prepared& e = prepared();
    if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
    double homeSum = 0, menuSum = 0, filledSum = 0, plainSum = 0, homeMax = 0, plainMax = 0;
    int n = 0;
    for (auto _ : state) {
        const fs::path docs = e.cloud.root / ("run" + std::to_string(n));
        fs::remove_all(docs);
        fs::copy(e.docs, docs, fs::copy_options::recursive);
        benchapp::Phone p;
        p.start(docs, e.cloud.settings, true, [&](kex::Services& sv) {
            sv.login = [&](kex::Services::Reply reply) {
                eng::Runtime::current().performWithDelay(
                    1, [reply, r = e.loginReply](const eng::TimerEvent&) { reply(r); });
            };
        });
        if (!p.reach(benchapp::kLogin)) return state.SkipWithError("no login screen");
        p.h->advance(1000);
        if (!p.typeLogin("bruno@kex.demo", "kexdemo2")) return state.SkipWithError("no login fields");
        p.h->advance(500);

        Clock::time_point tHome{}, tMenu{}, tFilled{}, tPlain{};
        p.h->stage().onPresented = [&] {
            if (tHome == Clock::time_point{} && p.app->sceneName() == benchapp::kHome && home(p) && home(p)->view &&
                home(p)->view->onStage())
                tHome = Clock::now();
            if (tMenu == Clock::time_point{} && p.app->sceneName() == benchapp::kHome && home(p) && home(p)->menuShown())
                tMenu = Clock::now();
            if (tFilled == Clock::time_point{} && homeFilled(p)) tFilled = Clock::now();
            if (tPlain == Clock::time_point{} && p.h->stage().scenes().currentName() == kPlain) tPlain = Clock::now();
        };
        const auto t0 = Clock::now();
        if (!p.tapLogin()) return state.SkipWithError("no login button");
        if (!pacedUntil(p, [&] { return tHome != Clock::time_point{} && tFilled != Clock::time_point{}; }, 10000))
            return state.SkipWithError("the home screen did not show from the cache");
        const double homeMs = msBetween(t0, tHome), menuMs = msBetween(t0, tMenu), filledMs = msBetween(t0, tFilled);
        p.h->advance(2000);  // the entrances are over

        p.h->stage().scenes().registerScene(kPlain, [] {
            auto s = std::make_shared<eng::Scene>();
            s->onCreate = [](eng::Scene& sc, const eng::SceneEvent&) {
                auto r = eng::newRect(sc.view.get(), 0, 0, 480, 320);
                r->fill.color = eng::Color{0.2f, 0.3f, 0.4f, 1};
            };
            return s;
        });
        const auto t1 = Clock::now();
        {
            auto scope = p.h->scope();
            p.h->stage().scenes().gotoScene(kPlain);
        }
        if (!pacedUntil(p, [&] { return tPlain != Clock::time_point{}; }, 10000))
            return state.SkipWithError("the plain scene never showed");
        const double plainMs = msBetween(t1, tPlain);
        p.h->stage().onPresented = nullptr;
        p.stop();
        fs::remove_all(docs);

        state.SetIterationTime(homeMs / 1000.0);
        homeSum += homeMs;
        menuSum += menuMs;
        filledSum += filledMs;
        plainSum += plainMs;
        homeMax = std::max(homeMax, homeMs);
        plainMax = std::max(plainMax, plainMs);
        ++n;
    }
    state.counters["home_ms"] = homeSum / n;
    state.counters["home_max_ms"] = homeMax;
    state.counters["menu_ms"] = menuSum / n;
    state.counters["filled_ms"] = filledSum / n;
    state.counters["plain_ms"] = plainSum / n;
    state.counters["plain_max_ms"] = plainMax;
    state.counters["ratio"] = plainSum > 0 ? homeSum / plainSum : 0;
}
BENCHMARK(BM_LoginTapToHomeOffline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
