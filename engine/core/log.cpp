/*
 * Routes diagnostic lines to one replaceable sink, falling back to stdout for ordinary lines and
 * stderr for errors.
 */
#include "engine/core/log.h"

#include <cstdio>

namespace eng::log {

namespace {
bool gEnabled = false;
std::function<void(std::string_view)> gSink;
}

void setEnabled(bool on) { gEnabled = on; }
bool enabled() { return gEnabled; }
void setSink(std::function<void(std::string_view)> sink) { gSink = std::move(sink); }

void print(std::string_view line) {
    if (!gEnabled) return;
    // The console fallback passes the length explicitly because a string_view need not end in a
    // null.
    if (gSink) gSink(line);
    else std::fprintf(stdout, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void error(std::string_view line) {
    if (gSink) gSink(line);
    else std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace eng::log
