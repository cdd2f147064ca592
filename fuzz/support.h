#pragma once
// What the harnesses share: quiet diagnostics, a scratch folder, and a check that
// stops the run with a message libFuzzer reports as a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/value.h"

namespace kexfuzz {

// libFuzzer's LLVMFuzzerInitialize is support.cpp's: it silences the engine's
// diagnostics (each rejected input writes one) and keeps SDL off any real display.

// An input that starts with a mode byte: the byte and what follows it.
struct Input {
    uint8_t mode = 0;
    std::string_view rest;
};
// False for an empty input.
bool split(const uint8_t* data, size_t size, Input& in);

// A byte stream as it comes over a connection, for the frame readers: the mode byte
// says how big the reads are (1 to 32 bytes) and whether the frame bound is a small one,
// so that short inputs reach the oversized-frame paths.
struct Stream {
    std::string_view bytes;
    size_t step = 1;
    bool smallFrames = false;
    static constexpr size_t kSmallFrame = 48;
};
bool splitStream(const uint8_t* data, size_t size, Stream& s);
// A fresh folder of this process under the temporary folder, made once per tag.
const std::string& scratch(const std::string& tag);
// Reads every value under v the ways the app reads fields (whole number, number, text,
// length), so conversions of hostile values run under the sanitizers.
void touch(const eng::Value& v);
// Aborts with the message when ok is false.
void check(bool ok, std::string_view what);

}  // namespace kexfuzz
