// One emission over 200 registered emitters, each with a handler for the name,
// against a baseline measured in the same run: building the same event record
// and calling 200 handlers straight from a vector, the least any broadcast
// must do. Reports the cost per emitter and the ratio to the baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "libs/Bruvant.h"

using eng::Value;
using kex::Bruvant;

namespace {

// Both benchmarks push one argument through 200 handlers that add to a local counter, kept
// observable after the loop so the calls can't be optimised away. The reporter stores each
// benchmark's time as finished runs are handed to it, then prints one summary line at the end. The
// ratio therefore needs both benchmarks in the same process run.
constexpr int kEmitters = 200;

void BM_Emit200(benchmark::State& state) {
    std::vector<Bruvant::Ptr> emitters;
    long hits = 0;
    for (int i = 0; i < kEmitters; ++i) {
        auto e = Bruvant::new_();
        e->on("refresh", [&hits](const Value&, const Bruvant::Args& args) { hits += args.size(); });
        e->on("other" + std::to_string(i), [](const Value&, const Bruvant::Args&) {});
        emitters.push_back(e);
    }
    for (auto _ : state) emitters[0]->emit("refresh", 1);
    benchmark::DoNotOptimize(hits);
    // Rate plus invert gives seconds per handler call: 1000 iterations make 200,000 calls, so 0.01
    // s of measured time reads as 50 ns.
    state.counters["per_emitter"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kEmitters,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (auto& e : emitters) Bruvant::release(e);
}
BENCHMARK(BM_Emit200);

void BM_Baseline200(benchmark::State& state) {
    long hits = 0;
    std::vector<Bruvant::Handler> handlers(kEmitters, [&hits](const Value&, const Bruvant::Args& args) {
        hits += args.size();
    });
    Value caller = Value::table();
    for (auto _ : state) {
        // Record and arguments are built once per iteration and shared by the 200 calls, so their
        // cost is spread over the handlers.
        Value record = Value::table({{"name", "refresh"}, {"caller", caller}, {"isOnce", false}});
        Bruvant::Args args{Value(1)};
        for (auto& h : handlers) h(record, args);
    }
    benchmark::DoNotOptimize(hits);
    state.counters["per_emitter"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kEmitters,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Baseline200);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Aggregates such as means are skipped; with repetitions the last one overwrites the
            // earlier time.
            if (r.run_type == Run::RT_Iteration) ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto emit = ns_.find("BM_Emit200"), base = ns_.find("BM_Baseline200");
        // A filter can leave one benchmark out, and then no ratio is printed. The lookup needs the
        // exact registered names; an option such as MinTime would add a suffix to them.
        if (emit == ns_.end() || base == ns_.end() || base->second <= 0) return;
        std::printf("emission over %d emitters: %.1f ns per emitter; baseline %.1f ns per handler; ratio %.2f\n",
                    kEmitters, emit->second / kEmitters, base->second / kEmitters, emit->second / base->second);
    }

private:
    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
