#pragma once
// The golden fixtures: names and values that peers and stored files rely on, written by
// hand into tests/golden/fixtures, and a comparison that names every path that differs.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/json.h"
#include "engine/core/value.h"

namespace golden {

using nlohmann::json;

inline json fixture(const std::string& name) {
    std::ifstream in(std::string(KEX_SOURCE_DIR) + "/tests/golden/fixtures/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    json j = json::parse(ss.str(), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << name << " is not JSON";
    return j;
}

inline json toJson(const eng::Value& v) { return json::parse(eng::json::stringify(v), nullptr, false); }

// Every path where `actual` differs from `expected`: a missing or extra key, another kind
// or another value. An empty list and an empty object count as the same (both are an
// empty table). Paths in `skip` are not compared.
inline void diff(const json& expected, const json& actual, const std::string& path, std::vector<std::string>& out,
                 const std::set<std::string>& skip = {}) {
    if (skip.count(path)) return;
    auto emptyContainer = [](const json& j) { return (j.is_array() || j.is_object()) && j.empty(); };
    if (emptyContainer(expected) && emptyContainer(actual)) return;
    if (expected.is_object() && actual.is_object()) {
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            const std::string p = path.empty() ? it.key() : path + "." + it.key();
            if (skip.count(p)) continue;
            if (!actual.contains(it.key())) out.push_back(p + ": missing");
            else diff(it.value(), actual[it.key()], p, out, skip);
        }
        for (auto it = actual.begin(); it != actual.end(); ++it) {
            const std::string p = path.empty() ? it.key() : path + "." + it.key();
            if (!expected.contains(it.key()) && !skip.count(p)) out.push_back(p + ": not expected (" + it.value().dump() + ")");
        }
        return;
    }
    if (expected.is_array() && actual.is_array()) {
        if (expected.size() != actual.size()) {
            out.push_back(path + ": " + std::to_string(actual.size()) + " entries, expected " +
                          std::to_string(expected.size()));
            return;
        }
        for (size_t i = 0; i < expected.size(); ++i) diff(expected[i], actual[i], path + "[" + std::to_string(i) + "]", out, skip);
        return;
    }
    if (expected.is_number() && actual.is_number()) {
        if (expected.get<double>() != actual.get<double>()) out.push_back(path + ": " + actual.dump() + ", expected " + expected.dump());
        return;
    }
    if (expected != actual) out.push_back(path + ": " + actual.dump() + ", expected " + expected.dump());
}

inline std::string differences(const json& expected, const json& actual, const std::set<std::string>& skip = {}) {
    std::vector<std::string> out;
    diff(expected, actual, "", out, skip);
    std::string s;
    for (const auto& d : out) s += "\n  " + d;
    return s;
}

}  // namespace golden
