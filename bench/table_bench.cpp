// Scrolling a long table costs what scrolling a short one does: only the rows in view are
// drawn, and the rows out of view hold nothing but their data.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/gfx/testing/harness.h"
#include "engine/ui/table_view.h"

using namespace eng;

namespace {
struct Run {
    double msPerFrame = 0;
    size_t maxRendered = 0;
    double heapRowsBytes = 0;    // heap taken by inserting the rows
    double heapScrollBytes = 0;  // heap growth over the scrolling
};

void drawRowName(RowEvent& e) {
    auto t = newText(e.row.view.get(), e.row.params["name"].asString(), 12, e.row.height / 2, "", 14);
    t->anchorX = 0;
    t->setFillColor(0, 0, 0);
}

size_t heapInUse() {
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

Run scrollTable(size_t rows, int frames) {
    eng::testing::Harness h;
    TableOptions o;
    o.left = 0;
    o.top = 0;
    o.width = 480;
    o.height = 320;
    o.onRowRender = drawRowName;
    auto table = newTableView(h.stage().scenesLayer().get(), o);
    size_t before = heapInUse();
    for (size_t i = 0; i < rows; ++i)
        table->insertRow({.rowHeight = 40, .params = Value::table({{"name", "Player " + std::to_string(i)}})});
    h.advance(50);
    Run r;
    r.heapRowsBytes = static_cast<double>(heapInUse()) - static_cast<double>(before);
    // Warm up: one sweep over the same stretch the timed frames cover.
    const double span = 40 * 50 - 320;  // the stretch a 50-row table can scroll
    for (int f = 0; f < 60; ++f) {
        table->scrollToY(span * (0.5 - 0.5 * std::cos(f * 0.05)), 0);
        h.advance(Runtime::kFrameMs);
    }
    size_t heapStart = heapInUse();
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        // The same speed on both tables (20 units a frame): back and forth over the short
        // one, straight on over the long one into rows that were never drawn.
        double travel = f * 20.0;
        double pos = rows > 50 ? std::fmod(travel, 40.0 * rows - 320)
                               : span - std::fabs(std::fmod(travel, 2 * span) - span);
        table->scrollToY(pos, 0);
        h.advance(Runtime::kFrameMs);
        h.stage().draw();
        r.maxRendered = std::max(r.maxRendered, table->renderedRows());
    }
    auto t1 = std::chrono::steady_clock::now();
    r.heapScrollBytes = static_cast<double>(heapInUse()) - static_cast<double>(heapStart);
    r.msPerFrame = std::chrono::duration<double, std::milli>(t1 - t0).count() / frames;
    return r;
}

void BM_TableScroll(benchmark::State& state) {
    const int frames = 600;  // ten seconds at 60 frames a second
    Run small, large;
    for (auto _ : state) {
        small = scrollTable(50, frames);
        large = scrollTable(5000, frames);
    }
    double ratio = large.msPerFrame / small.msPerFrame;
    state.counters["ms_per_frame_50"] = small.msPerFrame;
    state.counters["ms_per_frame_5000"] = large.msPerFrame;
    state.counters["cost_ratio"] = ratio;
    state.counters["rows_drawn_max_5000"] = static_cast<double>(large.maxRendered);
    state.counters["row_data_bytes_per_row"] = large.heapRowsBytes / 5000;
    state.counters["scroll_heap_growth_kb_5000"] = large.heapScrollBytes / 1024;
    std::printf("table scroll, %d frames: 50 rows %.3f ms/frame, 5000 rows %.3f ms/frame, ratio %.3f (target <= 1.2)\n",
                frames, small.msPerFrame, large.msPerFrame, ratio);
    std::printf("rows drawn at most: %zu of 50, %zu of 5000; row data %.0f bytes a row; heap growth while scrolling "
                "%.1f KB (50 rows), %.1f KB (5000 rows)\n",
                small.maxRendered, large.maxRendered, large.heapRowsBytes / 5000, small.heapScrollBytes / 1024,
                large.heapScrollBytes / 1024);
}
BENCHMARK(BM_TableScroll)->Iterations(1)->Unit(benchmark::kMillisecond);

// A table with a category row at its top and another every 10 rows of the first 50, so the
// pinned row is looked up on every frame; the rest of a long table is one section.
struct Sectioned {
    eng::testing::Harness h;
    TableViewPtr table;
    size_t rows;
    explicit Sectioned(size_t n) : rows(n) {
        TableOptions o;
        o.width = 480;
        o.height = 320;
        o.onRowRender = drawRowName;
        table = newTableView(h.stage().scenesLayer().get(), o);
        for (size_t i = 0; i < n; ++i)
            table->insertRow({.isCategory = i % 10 == 0 && i < 50, .rowHeight = 40,
                              .params = Value::table({{"name", "Player " + std::to_string(i)}})});
        h.advance(50);
    }
    // One frame at scroll position pos; its wall time in ms.
    double frame(double pos) {
        auto t0 = std::chrono::steady_clock::now();
        table->scrollToY(pos, 0);
        h.advance(Runtime::kFrameMs);
        h.stage().draw();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
};

// 50 000 rows scrolled to their end in 600 frames (83 rows a frame) against 50 rows whose
// view also moves past every row it showed each frame (to places spread over the table by
// the golden ratio: a plain wrap-around of the same distance would alias to a crawl),
// frame by frame in turn, so both see the same machine load and draw as many rows new to
// the view each frame: what differs is the table's size alone. Beside it, the same long
// fling against the 50 rows moved gently back and forth (few new rows a frame): what
// drawing nine new rows a frame costs.
void BM_TableScrollToTheEndAlternating(benchmark::State& state) {
    const int frames = 600;
    Sectioned small(50), large(50000), gentle(50);
    const double smallSpan = 40.0 * 50 - 320, largeSpan = 40.0 * 50000 - 320;
    std::vector<double> a, b, c;
    for (auto _ : state) {
        for (int f = 0; f < frames; ++f) {
            double u = static_cast<double>(f) / (frames - 1);
            const double travel = largeSpan * u;
            const double spread = std::fmod(f * 0.6180339887498949, 1.0);
            a.push_back(small.frame(smallSpan * spread));
            b.push_back(large.frame(travel));
            c.push_back(gentle.frame(smallSpan * (0.5 - 0.5 * std::cos(u * 20))));
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x;
        return s / static_cast<double>(v.size());
    };
    state.counters["median_ms_50"] = median(a);
    state.counters["median_ms_50000"] = median(b);
    state.counters["median_ratio"] = median(b) / median(a);
    state.counters["mean_ratio"] = mean(b) / mean(a);
    state.counters["median_ms_50_gentle"] = median(c);
    state.counters["fling_to_gentle_ratio"] = median(b) / median(c);
    state.counters["last_row_reached"] = large.table->contentOffset() >= largeSpan - 1 ? 1 : 0;
}
BENCHMARK(BM_TableScrollToTheEndAlternating)->Iterations(3)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
