#pragma once
// The nesting bound of every JSON text the app and the local cloud take from outside,
// checked on the text before any parser builds (or later copies and writes out) a tree:
// the trees are walked by recursion, so a deep text would exhaust the stack. Header
// only, so the local cloud, which does not link the engine, holds texts to the same
// bound as the app's side of the hub.

#include <cstddef>
#include <string_view>

namespace eng::json {

constexpr int kMaxDepth = 256;

// False when arrays and objects nest deeper than maxDepth anywhere in text (brackets
// inside strings do not count); linear in the text's length.
inline bool depthWithin(std::string_view text, int maxDepth = kMaxDepth) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace eng::json
