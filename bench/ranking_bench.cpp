// The game ranking overlay scrolled over 5 000 ranking rows costs per frame what it costs
// over 50: only the rows in view are drawn. Two apps side by side, each with the overlay
// open on the demo edition's template, frame by frame in turn so both see the same load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/services.h"
#include "core/list_screen.h"
#include "engine/core/json.h"
#include "engine/gfx/testing/harness.h"
#include "game/game_quiz_mod.h"
#include "social/sc_ranking.h"
#include "tests/support/app_fixture.h"
#include "utils/screen.h"

namespace {

using eng::Value;

// One app with the ranking overlay open on `rows` entries.
struct Overlay {
    eng::testing::Harness h;
    std::vector<kex::Services::Reply> replies;
    std::map<std::string, Value> store;
    eng::TableViewPtr table;
    double span = 0;

    explicit Overlay(size_t rows) {
        auto scope = h.scope();
        kextest::freshGlobals(std::string(KEX_BINARY_DIR) + "/edition/content", Value::table());
        kex::SX().load();
        kex::game_quiz_mod() = kex::GameQuizMod{};
        kex::GameQuizMod& q = kex::game_quiz_mod();
        q.GD = Value::table({{"collection", "capitals"}, {"idGame", 1}, {"game", "World Capitals"}});
        q.text = eng::json::parseOrNil(R"({"ranking":"Ranking","badges":{"1":{"name":"Rookie"}}})");
        kex::PLATFORM().set("isZovra", true);
        kex::Services& sv = kex::services();
        sv.call = [this](const std::string&, Value, int, kex::Services::Reply reply) { replies.push_back(reply); };
        sv.loadRecord = [this](const std::string& n) { return store.count(n) ? store[n] : Value(); };
        sv.saveRecord = [this](const std::string& n, const Value& v) { store[n] = v; };
        sv.toast = [](const std::string&) {};
        auto& sm = h.stage().scenes();
        sm.registerScene("base", [] { return std::make_shared<eng::Scene>(); });
        sm.registerScene(kex::ScRanking::kName, [] { return std::make_shared<kex::ScRanking>(); });
        sm.gotoScene("base");
        h.advance(50);
        sm.showOverlay(kex::ScRanking::kName, {.isModal = true});
        h.advance(50);
        answer(Value::table({{"result", eng::json::parseOrNil(R"([{"idTeam":1,"groupTitle":"North Office"}])")}}));
        Value list = Value::table();
        for (size_t i = 0; i < rows; ++i)
            list.push(Value::table({{"name", "player number " + std::to_string(i + 1)},
                                    {"playerId", static_cast<double>(i + 1)},
                                    {"image", "images/avatars/" + std::to_string(i % 9 + 1) + ".png"},
                                    {"country", i % 2 ? "br" : "uk"},
                                    {"zovraType", static_cast<double>(i % 10 + 1)},
                                    {"highscore", static_cast<double>(100000 - i)},
                                    {"badge", static_cast<double>(i % 6 + 1)},
                                    {"level", static_cast<double>(i % 5 + 1)},
                                    {"team", "North Office,South Office"}}));
        answer(Value::table({{"result", list}}));
        h.advance(50);
        auto* r = dynamic_cast<kex::ScRanking*>(sm.getScene(kex::ScRanking::kName));
        table = r && r->list() ? r->list()->table(kex::lists::kListTable) : nullptr;
        span = table ? table->contentHeight() - 256 : 0;
    }
    void answer(const Value& reply) {
        if (replies.empty()) return;
        auto r = replies.back();
        replies.clear();
        r(reply);
    }
    // One frame at scroll position pos; its wall time in ms.
    double frame(double pos) {
        auto scope = h.scope();
        auto t0 = std::chrono::steady_clock::now();
        table->scrollToY(pos, 0);
        h.runtime().advanceFrame();  // one frame a step, always
        h.stage().draw();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_RankingScroll(benchmark::State& state) {
    const int frames = 600;
    Overlay small(50), large(5000);
    if (!small.table || !large.table || small.table->numRows() != 50 || large.table->numRows() != 5000) {
        state.SkipWithError("the ranking overlay did not fill its table (is the demo edition built?)");
        return;
    }
    std::vector<double> a, b;
    for (auto _ : state) {
        for (int f = 0; f < frames; ++f) {
            // The same speed on both (20 units a frame): back and forth over the short table,
            // straight on over the long one into rows never drawn before.
            const double travel = f * 20.0;
            a.push_back(small.frame(small.span - std::fabs(std::fmod(travel, 2 * small.span) - small.span)));
            b.push_back(large.frame(std::fmod(travel, large.span)));
        }
    }
    const double ratio = median(b) / median(a);
    state.counters["median_ms_50"] = median(a);
    state.counters["median_ms_5000"] = median(b);
    state.counters["cost_ratio"] = ratio;
    state.counters["rows_drawn_5000"] = static_cast<double>(large.table->renderedRows());
    std::printf("ranking overlay scroll, %d frames each: 50 rows %.3f ms/frame, 5000 rows %.3f ms/frame (medians), "
                "ratio %.3f (target <= 1.2)\n",
                frames, median(a), median(b), ratio);
}
BENCHMARK(BM_RankingScroll)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
