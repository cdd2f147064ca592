#pragma once
// JSON at the edges: text to Value and back. Arrays become sequences 1..n
// (remembering they were arrays, so an empty one writes back as []); a table
// whose keys are exactly 1..n writes as an array, any other as an object.

#include <optional>
#include <string>
#include <string_view>

#include "engine/core/value.h"

namespace eng::json {

struct ParseResult {
    Value value;
    // Empty on success; otherwise where the parser stopped and why, never the text it read
    // (what is parsed may hold a secret, and errors end up in diagnostics).
    std::string error;
    bool ok() const { return error.empty(); }
};

ParseResult parse(std::string_view text);
// nil on any parse error.
Value parseOrNil(std::string_view text);
std::string stringify(const Value& v, bool pretty = false);

}  // namespace eng::json
