// The relay's frame reader (localcloud/server/hubserver.*): what one connection sends.
// Input: one mode byte (how the stream is cut into reads, the frame bound), then the
// stream, which starts with the subscription. What the relay reads must not depend on
// how the bytes were cut into reads, its buffer stays bounded, and every message it
// relays reads back, at the relay and at the app's side, as one message.
#include <string>
#include <vector>

#include "engine/net/hub.h"
#include "fuzz/support.h"
#include "localcloud/server/hubserver.h"

namespace {

struct Seen {
    std::vector<std::string> events;  // "sub:<channel>", "msg:<json>"
    size_t dropped = 0;
};

bool readAll(cloud::frame::Reader& r, std::string_view bytes, Seen& seen) {
    cloud::frame::Reader::Handlers h;
    h.subscribe = [&](const std::string& channel) {
        seen.events.push_back("sub:" + channel);
        return channel != "refused";
    };
    h.message = [&](const nlohmann::json& m, const std::string& encoded) {
        kexfuzz::check(encoded == cloud::frame::encode(m), "the relayed frame is not the message's");
        seen.events.push_back("msg:" + m.dump());
    };
    h.dropped = [&] { ++seen.dropped; };
    r.in.append(bytes);
    return r.read(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kexfuzz::Stream in;
    if (!kexfuzz::splitStream(data, size, in)) return 0;
    const std::string_view stream = in.bytes;
    const size_t maxFrame = in.smallFrames ? kexfuzz::Stream::kSmallFrame : cloud::HubServer::kMaxFrame;
    const size_t step = in.step;
    const size_t bound = std::string_view(cloud::frame::kSubscribe).size() + cloud::HubServer::kMaxChannel +
                         std::string_view(cloud::frame::kEndSubscribe).size() + maxFrame +
                         std::string_view(cloud::frame::kStart).size() + std::string_view(cloud::frame::kEnd).size();

    cloud::frame::Reader whole;
    whole.maxFrame = maxFrame;
    Seen a;
    bool wholeGoing = readAll(whole, stream, a);
    kexfuzz::check(!wholeGoing || whole.in.size() <= bound, "relay buffer past one frame");

    cloud::frame::Reader cut;
    cut.maxFrame = maxFrame;
    Seen b;
    bool cutGoing = true;
    for (size_t i = 0; i < stream.size() && cutGoing; i += step) {
        cutGoing = readAll(cut, stream.substr(i, step), b);
        kexfuzz::check(!cutGoing || cut.in.size() <= bound, "relay buffer past one frame");
    }
    kexfuzz::check(wholeGoing == cutGoing, "a refused subscription depends on how the stream was cut");
    kexfuzz::check(a.events == b.events, "messages depend on how the stream was cut into reads");

    for (const std::string& e : a.events) {
        if (e.rfind("msg:", 0) != 0) continue;
        nlohmann::json m = nlohmann::json::parse(e.substr(4));
        const std::string frame = cloud::frame::encode(m);
        // Read back by the relay (a subscribed connection) ...
        cloud::frame::Reader back;
        back.subscribed = true;
        Seen s;
        readAll(back, frame, s);
        kexfuzz::check(s.events.size() == 1 && s.events[0] == e, "a relayed message does not read back at the relay");
        // ... and by the app, which must not lose what the relay passed on.
        eng::hubframe::Decoder app;
        std::vector<eng::Value> got = app.feed(frame);
        kexfuzz::check(got.size() == 1, "a relayed message vanishes at the app");
    }
    return 0;
}
