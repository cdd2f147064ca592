// The app's hub frame reader (engine/net/hub.*): bytes as they come from the hub.
// Input: one mode byte (how the stream is cut into reads, and the frame bound), then
// the stream. Beyond "no crash", what arrives must not depend on how the bytes were
// cut into reads, the buffer stays bounded, and each message survives re-encoding.
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/net/hub.h"
#include "fuzz/support.h"

using namespace eng;

namespace {

std::vector<std::string> texts(const std::vector<Value>& msgs) {
    std::vector<std::string> out;
    for (const Value& m : msgs) out.push_back(json::stringify(m));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kexfuzz::Stream in;
    if (!kexfuzz::splitStream(data, size, in)) return 0;
    const std::string_view stream = in.bytes;
    const size_t maxFrame = in.smallFrames ? kexfuzz::Stream::kSmallFrame : hubframe::kMaxFrame;
    const size_t step = in.step;
    const size_t bound = hubframe::kStart.size() + maxFrame + hubframe::kEnd.size();

    hubframe::Decoder whole(maxFrame);
    std::vector<Value> a = whole.feed(stream);
    kexfuzz::check(whole.buffered() <= bound, "decoder buffer past one frame");

    hubframe::Decoder cut(maxFrame);
    std::vector<Value> b;
    for (size_t i = 0; i < stream.size(); i += step) {
        for (Value& v : cut.feed(stream.substr(i, step))) b.push_back(std::move(v));
        kexfuzz::check(cut.buffered() <= bound, "decoder buffer past one frame");
    }
    kexfuzz::check(texts(a) == texts(b), "messages depend on how the stream was cut into reads");

    for (const Value& m : a) {
        kexfuzz::check(m.isTable(), "a message that is not an object");
        std::string frame = hubframe::encode(m);
        if (frame.empty()) continue;  // too big to send: refused, not sent broken
        std::string_view body(frame);
        body = body.substr(hubframe::kStart.size(), body.size() - hubframe::kStart.size() - hubframe::kEnd.size());
        kexfuzz::check(body.find("__") == std::string_view::npos, "a marker can appear in an encoded body");
        hubframe::Decoder again;
        std::vector<Value> back = again.feed(frame);
        kexfuzz::check(back.size() == 1, "an encoded message does not decode");
        kexfuzz::check(json::stringify(back[0]) == json::stringify(m), "a message changes through encoding");
    }
    return 0;
}
