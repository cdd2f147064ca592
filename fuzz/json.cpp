// The engine's JSON reader (engine/core/json.*), which every file and reply of the app
// goes through. What it accepts writes back as JSON that reads to the same text again.
#include <string>

#include "engine/core/json.h"
#include "engine/core/json_depth.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    eng::json::ParseResult r = eng::json::parse(text);
    if (!r.ok()) return 0;
    kexfuzz::check(eng::json::depthWithin(text), "a text past the nesting bound was accepted");
    for (bool pretty : {false, true}) {
        const std::string once = eng::json::stringify(r.value, pretty);
        eng::json::ParseResult again = eng::json::parse(once);
        kexfuzz::check(again.ok(), "written JSON does not read back");
        kexfuzz::check(eng::json::stringify(again.value, pretty) == once, "JSON changes through a write and a read");
    }
    kexfuzz::touch(r.value);
    return 0;
}
