#include "engine/core/json.h"
#include "engine/core/json_depth.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace eng::json {

namespace {

Value fromNl(const nlohmann::json& j, int depth) {
    if (depth > kMaxDepth) throw std::runtime_error("nesting too deep");
    switch (j.type()) {
        case nlohmann::json::value_t::null: return Value();
        case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return Value(static_cast<double>(j.get<int64_t>()));
        case nlohmann::json::value_t::number_unsigned: return Value(static_cast<double>(j.get<uint64_t>()));
        case nlohmann::json::value_t::number_float: return Value(j.get<double>());
        case nlohmann::json::value_t::string: return Value(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            Value t = Value::array();
            // A JSON null inside an array keeps its place, as a script's
            // decoder would leave a hole; later entries keep their index.
            int64_t i = 1;
            for (auto& item : j) t.set(Key(i++), fromNl(item, depth + 1));
            return t;
        }
        case nlohmann::json::value_t::object: {
            Value t = Value::table();
            for (auto it = j.begin(); it != j.end(); ++it) t.set(Key(it.key()), fromNl(it.value(), depth + 1));
            return t;
        }
        default: return Value();
    }
}

nlohmann::json toNl(const Value& v, int depth) {
    if (depth > kMaxDepth) return nullptr;
    switch (v.type()) {
        case Value::Type::Nil: return nullptr;
        case Value::Type::Bool: return v.asBool();
        case Value::Type::Number: {
            double n = v.asNumber();
            if (std::isnan(n) || std::isinf(n)) return nullptr;
            if (n == std::floor(n) && std::fabs(n) < 9.007199254740992e15) return static_cast<int64_t>(n);
            return n;
        }
        case Value::Type::String: return v.asString();
        case Value::Type::Table: {
            const Table& t = *v.tablePtr();
            int64_t n = t.length();
            if (t.empty()) return t.arrayHint ? nlohmann::json::array() : nlohmann::json::object();
            if (n > 0 && static_cast<size_t>(n) == t.size()) {
                auto a = nlohmann::json::array();
                for (int64_t i = 1; i <= n; ++i) a.push_back(toNl(t.get(Key(i)), depth + 1));
                return a;
            }
            auto o = nlohmann::json::object();
            for (auto& [k, item] : t) o[k.str()] = toNl(item, depth + 1);
            return o;
        }
    }
    return nullptr;
}

}  // namespace

ParseResult parse(std::string_view text) {
    ParseResult r;
    if (!depthWithin(text)) {
        r.error = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
        return r;
    }
    try {
        auto j = nlohmann::json::parse(text.begin(), text.end());
        r.value = fromNl(j, 0);
    } catch (const std::exception& e) {
        r.error = e.what();
        // The parser quotes the text it last read, and what is parsed may be a key, a
        // token or a decrypted store record: only where it stopped and why is kept.
        if (auto cut = r.error.find("; last read"); cut != std::string::npos) r.error.erase(cut);
        if (r.error.empty()) r.error = "invalid JSON";
    }
    return r;
}

Value parseOrNil(std::string_view text) {
    auto r = parse(text);
    return r.ok() ? r.value : Value();
}

std::string stringify(const Value& v, bool pretty) {
    // Replace invalid UTF-8 rather than throw: a text the app holds must always be storable.
    return toNl(v, 0).dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace eng::json
