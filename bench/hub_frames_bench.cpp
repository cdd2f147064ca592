// The hub's frame readers, the app's and the relay's, over one 60 KB frame: all in one
// read (the baseline) and a byte a read, as a peer that trickles its frame sends it. A
// reader that searches the whole frame again at each read is quadratic; a linear one
// costs a byte a read a small constant times the baseline's per-byte cost.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/collector.h"
#include "engine/net/hub.h"
#include "localcloud/server/hubserver.h"

namespace {

const std::string& frameText() {
    static const std::string f = std::string(eng::hubframe::kStart) + "{\"t\":\"" + std::string(60000, 'x') + "\"}" +
                                 std::string(eng::hubframe::kEnd);
    return f;
}

void feedApp(size_t step) {
    eng::hubframe::Decoder d;
    const std::string& f = frameText();
    size_t got = 0;
    for (size_t i = 0; i < f.size(); i += step) got += d.feed(std::string_view(f).substr(i, step)).size();
    if (got != 1) std::abort();
}

void feedRelay(size_t step) {
    cloud::frame::Reader r;
    r.subscribed = true;
    size_t got = 0;
    cloud::frame::Reader::Handlers h;
    h.message = [&](const nlohmann::json&, const std::string&) { ++got; };
    const std::string& f = frameText();
    for (size_t i = 0; i < f.size(); i += step) {
        r.in.append(f, i, step);
        r.read(h);
    }
    if (got != 1) std::abort();
}

void BM_AppOneRead(benchmark::State& st) {
    for (auto _ : st) feedApp(frameText().size());
}
void BM_AppByteReads(benchmark::State& st) {
    for (auto _ : st) feedApp(1);
}
void BM_RelayOneRead(benchmark::State& st) {
    for (auto _ : st) feedRelay(frameText().size());
}
void BM_RelayByteReads(benchmark::State& st) {
    for (auto _ : st) feedRelay(1);
}
BENCHMARK(BM_AppOneRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppByteReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayOneRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayByteReads)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kexbench::Collector rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\na %zu-byte frame a byte a read against one read\n", frameText().size());
    for (const char* who : {"App", "Relay"}) {
        const double one = rep.ms[std::string("BM_") + who + "OneRead"], bytes = rep.ms[std::string("BM_") + who + "ByteReads"];
        if (one > 0)
            std::printf("  %-6s one read %8.3f ms, byte reads %8.3f ms, ratio %.0f (searching the whole frame again at each read: about 35, growing with the frame)\n", who, one,
                        bytes, bytes / one);
    }
    benchmark::Shutdown();
    return 0;
}
