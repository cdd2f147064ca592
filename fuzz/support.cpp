/*
 * Helpers shared by the fuzz harnesses: they cut an input into a mode byte and a payload, hand out
 * a scratch folder, read through parsed values and abort on a broken expectation. The views that
 * split and splitStream fill in point into the caller's buffer, so they last only as long as it
 * does.
 */
#include "fuzz/support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "engine/core/log.h"

namespace kexfuzz {

bool split(const uint8_t* data, size_t size, Input& in) {
    if (size < 1) return false;
    in.mode = data[0];
    in.rest = std::string_view(reinterpret_cast<const char*>(data + 1), size - 1);
    return true;
}

bool splitStream(const uint8_t* data, size_t size, Stream& s) {
    Input in;
    if (!split(data, size, in)) return false;
    s.bytes = in.rest;
    // The low five bits give 0 to 31, so the step is never zero; mode 0x85 means a step of 6 with
    // small frames.
    s.step = 1 + (in.mode & 0x1f);
    s.smallFrames = (in.mode & 0x80) != 0;
    return true;
}

const std::string& scratch(const std::string& tag) {
    static std::map<std::string, std::string> dirs;
    auto it = dirs.find(tag);
    if (it != dirs.end()) return it->second;
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                                ("kexfuzz-" + tag + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // A std::map never moves its nodes, so this reference stays good as more tags are added.
    return dirs.emplace(tag, dir.string()).first->second;
}

void touch(const eng::Value& v) {
    (void)v.asInt(-1);
    (void)v.asNumber(-1);
    (void)v.asString("?");
    (void)v.isNumeric();
    (void)v.length();
    if (const eng::Table* t = v.tableOrNull())
        for (const auto& [key, child] : *t) touch(child);
}

void check(bool ok, std::string_view what) {
    if (ok) return;
    std::fprintf(stderr, "kexfuzz: check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace kexfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    eng::log::setEnabled(false);
    eng::log::setSink([](std::string_view) {});
    // The final 0 keeps a driver already set in the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    return 0;
}
