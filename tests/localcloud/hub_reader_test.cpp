// The hub relay's frame reader on its own: what one connection sends, cut into reads
// at awkward places, and what it hands on for delivery.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localcloud/server/hubserver.h"

namespace {

using cloud::HubServer;
namespace frame = cloud::frame;

struct Got {
    std::vector<std::string> channels;
    std::vector<nlohmann::json> messages;
    std::vector<std::string> frames;  // as the receivers get them
    size_t dropped = 0;
};

bool feed(frame::Reader& r, const std::string& bytes, Got& got) {
    frame::Reader::Handlers h;
    h.subscribe = [&](const std::string& c) {
        got.channels.push_back(c);
        return true;
    };
    h.message = [&](const nlohmann::json& m, const std::string& encoded) {
        got.messages.push_back(m);
        got.frames.push_back(encoded);
    };
    h.dropped = [&] { ++got.dropped; };
    r.in += bytes;
    return r.read(h);
}

const std::string S = frame::kStart, E = frame::kEnd;

// It was lost when what the reader kept of the skipped bytes was shorter than a start marker.
TEST(HubReader, GoodFrameAfterAnUnendedOversizedOneWhateverTheCutOfItsStart) {
    const std::string next = frame::encode({{"n", "next"}});
    for (size_t cut = 1; cut < S.size(); ++cut) {
        frame::Reader r;
        r.subscribed = true;
        Got got;
        feed(r, S + "{\"n\":\"" + std::string(HubServer::kMaxFrame + 100, 'x'), got);
        feed(r, std::string(200, 'x') + next.substr(0, cut), got);
        feed(r, next.substr(cut), got);
        ASSERT_EQ(got.messages.size(), 1u) << "start marker cut after " << cut;
        EXPECT_EQ(got.messages[0]["n"], "next");
    }
}

// A frame trickling in one byte a read: each read searches on from where the last one
// stopped (it searched the whole frame again, so a client sending a frame a byte at a
// time cost the relay the frame's length squared); the markers must still be found.
TEST(HubReader, FramesArrivingAByteAReadAreCutAsWhole) {
    const std::string body = "{\"n\":\"" + std::string(3000, 'z') + "\"}";
    const std::string stream = frame::subscribe("kex") + S + body + E + S + "{\"n\":\"lost" +
                               frame::encode({{"n", "b"}}) + "  " + frame::encode({{"n", "c"}});
    frame::Reader r;
    Got got;
    for (char c : stream) ASSERT_TRUE(feed(r, std::string(1, c), got));
    ASSERT_EQ(got.messages.size(), 3u);
    EXPECT_EQ(got.messages[0]["n"].get<std::string>().size(), 3000u);
    EXPECT_EQ(got.messages[1]["n"], "b");
    EXPECT_EQ(got.messages[2]["n"], "c");
    EXPECT_EQ(got.channels, std::vector<std::string>{"kex"});
}

// A name past the bound is refused the same whether its end marker came in the same read
// or never: it used to be dropped and the connection kept, unsubscribed, when it was cut.
TEST(HubReader, AChannelNamePastTheBoundEndsTheConnectionHoweverItArrives) {
    const std::string name(HubServer::kMaxChannel + 40, 'a');
    struct Case {
        const char* what;
        std::vector<std::string> reads;
    } cases[] = {
        {"whole", {frame::subscribe(name)}},
        {"end marker later", {std::string(frame::kSubscribe) + name, frame::kEndSubscribe}},
        {"never ended", {std::string(frame::kSubscribe) + name}},
    };
    for (const Case& c : cases) {
        frame::Reader r;
        Got got;
        bool going = true;
        for (const std::string& bytes : c.reads)
            if (going) going = feed(r, bytes, got);
        EXPECT_FALSE(going) << c.what;
        EXPECT_TRUE(got.channels.empty()) << c.what;
    }
    frame::Reader ok;
    Got got;
    EXPECT_TRUE(feed(ok, frame::subscribe(std::string(HubServer::kMaxChannel, 'b')), got));
    EXPECT_EQ(got.channels.size(), 1u);
}

// Escaping writes a pair of underscores in seven bytes, so a frame within the bound can
// pass it once written again for the receivers, who would drop it without a word.
TEST(HubReader, AMessageThatPassesTheReceiversBoundOnceEncodedIsDroppedAtTheHub) {
    frame::Reader r;
    r.subscribed = true;
    Got got;
    const std::string wide = "{\"t\":\"" + std::string(20000, '_') + "\"}";
    const std::string fits = "{\"t\":\"" + std::string(10000, '_') + "\"}";
    feed(r, S + wide + E + S + fits + E, got);
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0]["t"].get<std::string>().size(), 10000u);
    EXPECT_EQ(got.dropped, 1u);
    for (const std::string& f : got.frames) EXPECT_LE(f.size() - S.size() - E.size(), HubServer::kMaxFrame);
}

}  // namespace
