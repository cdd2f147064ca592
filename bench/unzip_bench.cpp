// Extraction of a 20 MB content package: the engine's extraction against the `unzip`
// tool on the same file, and the frame loop's longest frame while a worker extracts.

#include <benchmark/benchmark.h>

#include "bench/collector.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "engine/core/runtime.h"
#include "engine/io/files.h"
#include "engine/io/zip.h"

namespace {

// The static lambda runs once, on the first call, so the folder is made before its path is handed
// out and later calls only copy the stored string.
std::string benchDir() {
    static std::string d = [] {
        std::string p = std::string(KEX_BINARY_DIR) + "/bench_unzip";
        eng::fs::makeFolders(p);
        return p;
    }();
    return d;
}

// A package shaped like a game's: pictures that do not compress and texts that do,
// 20 MB unpacked in all, in a few folders.
const std::string& package() {
    static std::string path = [] {
        std::string p = benchDir() + "/package.zip";
        // The fixed seed makes every run build the same package contents, so timings from
        // different runs compare the same work.
        std::mt19937 rng(7);
        eng::zip::Writer w(p);
        uint64_t total = 0;
        // The total is tested before each entry, so the loop stops after the entry that reaches 20
        // MB; the unpacked sum can pass that mark by less than one entry.
        for (int i = 0; total < 20ull * 1024 * 1024; ++i) {
            std::string data;
            std::string name;
            if (i % 2 == 0) {
                data.resize(180 * 1024);
                for (auto& c : data) c = static_cast<char>(rng());
                name = "games/kex/images/pic" + std::to_string(i) + ".png";
            } else {
                while (data.size() < 120 * 1024)
                    data += "{\"idQuestion\":" + std::to_string(rng() % 100000) + ",\"question\":\"Pergunta n\xc3\xbamero " +
                            std::to_string(i) + "\",\"A1\":\"um\",\"A2\":\"dois\"},\n";
                name = "games/kex/data/br/q" + std::to_string(i) + ".json";
            }
            // The size has to be counted here, because the next statement moves the bytes out of
            // data.
            total += data.size();
            if (!w.addFile(name, std::move(data))) std::abort();
        }
        if (!w.close()) std::abort();
        return p;
    }();
    return path;
}

void BM_UnzipTool(benchmark::State& st) {
    const std::string out = benchDir() + "/out_tool";
    // With -o the tool overwrites without asking, since a prompt would stall the run, and -q keeps
    // the listing of file names out of the measured time.
    const std::string cmd = "unzip -o -q " + package() + " -d " + out;
    for (auto _ : st) {
        // Clearing the previous output is not part of extraction, so the clock is stopped around
        // it; each iteration then starts without old files.
        st.PauseTiming();
        eng::fs::removeAll(out);
        st.ResumeTiming();
        if (std::system(cmd.c_str()) != 0) st.SkipWithError("unzip failed");
    }
}

void BM_EngineExtract(benchmark::State& st) {
    const std::string out = benchDir() + "/out_ours";
    for (auto _ : st) {
        st.PauseTiming();
        eng::fs::removeAll(out);
        st.ResumeTiming();
        auto r = eng::zip::extract(package(), out);
        if (!r.ok()) st.SkipWithError(r.error.c_str());
    }
}

// Carries the longest frame from the benchmark to main, which prints it after all runs are over.
double gLongestFrameMs = 0;

// The real frame loop at 60 per second while a worker extracts; each frame's own work
// (pollers, posted work, listeners, render) is timed.
void BM_FrameLoopDuringExtraction(benchmark::State& st) {
    const std::string out = benchDir() + "/out_job";
    double longest = 0;
    for (auto _ : st) {
        st.PauseTiming();
        eng::fs::removeAll(out);
        st.ResumeTiming();
        eng::Runtime rt(false);
        using clock = std::chrono::steady_clock;
        clock::time_point frameStart;
        rt.addPoller([&] { frameStart = clock::now(); });  // first in every frame
        // Closes the interval the poller opened. The wait between two frames falls outside it, so
        // only work done within a frame counts.
        rt.setRenderHook([&] {
            double ms = std::chrono::duration<double, std::milli>(clock::now() - frameStart).count();
            if (ms > longest) longest = ms;
        });
        size_t files = 0;
        // The completion callback calls quit on failure too; without that rt.run() below would
        // keep looping after a failed job.
        auto job = eng::zip::ZipJob::start(rt, package(), out, {}, [&](const eng::zip::Report& r) {
            if (!r.ok()) st.SkipWithError(r.error.c_str());
            rt.quit();
        }, [&](const std::string&) { ++files; });
        rt.run();
        benchmark::DoNotOptimize(files);
    }
    st.counters["longest_frame_ms"] = longest;
    gLongestFrameMs = longest;
}

// Wall time is needed in these three: the tool works in a child process and the job on a worker,
// so the main thread's CPU time would miss most of the cost.
BENCHMARK(BM_UnzipTool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineExtract)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameLoopDuringExtraction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

using kexbench::Collector;

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    package();  // made before timing starts
    Collector rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // Matches by prefix because the library appends parts such as "/real_time" to a benchmark's
    // name. A result of 0 means no such run was collected, for instance when a filter left it out,
    // and the lines that need it are not printed.
    auto find = [&](const std::string& prefix) {
        for (auto& [n, v] : rep.ms)
            if (n.rfind(prefix, 0) == 0) return v;
        return 0.0;
    };
    double tool = find("BM_UnzipTool"), ours = find("BM_EngineExtract"), job = find("BM_FrameLoopDuringExtraction");
    std::printf("\nextraction of a %.1f MB package (%.1f MB unpacked)\n",
                static_cast<double>(eng::fs::fileSize(package()).value_or(0)) / (1 << 20), 20.0);
    // Both times are needed for the ratio, and the check on tool also avoids dividing by zero. An
    // extraction of 120 ms against 100 ms gives 1.20, which still prints "ok".
    if (tool > 0 && ours > 0) {
        std::printf("  unzip tool          %8.2f ms\n", tool);
        std::printf("  engine extract      %8.2f ms   ratio %.2f (limit 1.20) %s\n", ours, ours / tool,
                    ours / tool <= 1.2 ? "ok" : "OVER");
    }
    if (job > 0)
        std::printf("  worker job, frames  %8.2f ms   longest frame %.3f ms (limit 16) %s\n", job, gLongestFrameMs,
                    gLongestFrameMs < 16 ? "ok" : "OVER");
    benchmark::Shutdown();
    return 0;
}
