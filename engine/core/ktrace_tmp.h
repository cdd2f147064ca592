/*
 * Collects timestamped notes in one process-wide buffer; ending a batch prints them to stderr or
 * just drops them.
 */
#pragma once
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>
inline std::vector<std::pair<double, std::string>>& ktraceBuf() { static std::vector<std::pair<double, std::string>> b; return b; }
inline double ktraceNow() { timespec ts{}; clock_gettime(CLOCK_MONOTONIC, &ts); return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6; }
inline void ktrace(const std::string& what) { ktraceBuf().emplace_back(ktraceNow(), what); }
inline void ktraceEnd(bool dump, const std::string& head) {
    auto& b = ktraceBuf();
    if (dump && !b.empty()) {
        std::fprintf(stderr, "=== %s\n", head.c_str());
        /* Times print relative to the first note: entries taken at 500 and 512.5 ms show as 0.000
           and 12.500. */
        double t0 = b.front().first;
        for (auto& [t, w] : b) std::fprintf(stderr, "  %8.3f %s\n", t - t0, w.c_str());
    }
    b.clear();
}
