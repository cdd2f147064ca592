// Hub framing: the decoder over split, joined, oversized, escaped and broken
// input, and the client against a raw loopback TCP server that writes frames
// in awkward pieces.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/core/json.h"
#include "engine/net/hub.h"
#include "engine/net/push.h"
#include "net_test_util.h"

namespace {

using eng::Value;
namespace hf = eng::hubframe;

// Puts the markers on by hand and not through encode, so that broken JSON can be framed and the
// decoder is tested apart from the encoder.
std::string frame(const std::string& json) { return std::string(hf::kStart) + json + std::string(hf::kEnd); }

// Reduces messages to their n field for comparison. A message without one gives an empty string,
// which the empty object row relies on.
std::vector<std::string> names(const std::vector<Value>& msgs) {
    std::vector<std::string> out;
    for (const Value& m : msgs) out.push_back(m["n"].asString());
    return out;
}

TEST(HubDecoder, FrameSplitAtEveryByteAndManyInOneRead) {
    std::string two = frame(R"({"n":"a"})") + frame(R"({"n":"b","t":"x y"})");
    // The range includes 0 and the full size, so an empty read before or after the data is covered
    // too. Each cut gets a new decoder, as a decoder keeps unfinished bytes between reads.
    for (size_t cut = 0; cut <= two.size(); ++cut) {
        hf::Decoder d;
        std::vector<Value> got = d.feed(two.substr(0, cut));
        for (const Value& v : d.feed(two.substr(cut))) got.push_back(v);
        EXPECT_EQ(names(got), (std::vector<std::string>{"a", "b"})) << "cut at " << cut;
        // A frame that is merely incomplete must not be reported as bad input.
        EXPECT_TRUE(d.takeDiagnostics().empty()) << "cut at " << cut;
    }
    // One byte at a time.
    hf::Decoder d;
    std::vector<Value> got;
    for (char c : two)
        for (const Value& v : d.feed(std::string(1, c))) got.push_back(v);
    EXPECT_EQ(names(got), (std::vector<std::string>{"a", "b"}));
}

TEST(HubDecoder, BadInputIsDroppedAndTheStreamRecovers) {
    struct Row {
        const char* what;
        std::string input;
        std::vector<std::string> expect;
        // One diagnostic is expected for each dropped stretch: "hello" and "junk" make 2, while
        // whitespace between frames makes none.
        size_t diags;
    };
    std::string big(hf::kMaxFrame + 10, 'x');
    // In the row without an end marker, the second start marker closes off the lost frame; waiting
    // for the next end marker would swallow the good frame with it.
    const Row rows[] = {
        {"garbage before and between", "hello" + frame(R"({"n":"a"})") + "junk" + frame(R"({"n":"b"})"), {"a", "b"}, 2},
        {"whitespace between is fine", " \r\n" + frame(R"({"n":"a"})") + "\n", {"a"}, 0},
        {"bad JSON", frame(R"({"n":)") + frame(R"({"n":"b"})"), {"b"}, 1},
        {"not an object", frame("[1,2]") + frame("42") + frame(R"({"n":"c"})"), {"c"}, 2},
        {"start without end, then a good frame", std::string(hf::kStart) + R"({"n":"lost")" + frame(R"({"n":"b"})"),
         {"b"},
         1},
        {"oversized, then a good frame", frame("{\"n\":\"" + big + "\"}") + frame(R"({"n":"ok"})"), {"ok"}, 1},
        {"empty object", frame("{}"), {""}, 0},
    };
    for (const Row& row : rows) {
        hf::Decoder d;
        std::vector<Value> got = d.feed(row.input);
        EXPECT_EQ(names(got), row.expect) << row.what;
        EXPECT_EQ(d.takeDiagnostics().size(), row.diags) << row.what;
    }
}

TEST(HubDecoder, OversizedFrameArrivingInPiecesIsSkippedWithBoundedBuffer) {
    hf::Decoder d;
    d.feed(std::string(hf::kStart) + "{\"n\":\"");
    std::string chunk(4096, 'y');
    // Together the chunks bring 64 * 4096 = 262144 bytes of a single frame, and none of them may
    // yield a message.
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(d.feed(chunk).empty());
    // The buffer may pass the frame limit by less than two chunks, however many more arrive.
    EXPECT_LT(d.buffered(), hf::kMaxFrame + 2 * 4096);
    // The end marker of the skipped frame and a whole good frame come in one read, so skipping has
    // to stop exactly at the marker.
    std::vector<Value> got = d.feed("\"}" + std::string(hf::kEnd) + frame(R"({"n":"next"})"));
    EXPECT_EQ(names(got), (std::vector<std::string>{"next"}));
    // The skipped frame is reported once, not once for each chunk.
    EXPECT_EQ(d.takeDiagnostics().size(), 1u);
}

// An oversized frame that never ends, then a good frame whose start marker arrives cut
// at every place: the good frame is read whatever the cut (it was lost when the skipped
// bytes kept were fewer than a start marker's).
TEST(HubDecoder, GoodFrameAfterAnUnendedOversizedOneWhateverTheCutOfItsStart) {
    const std::string next = frame(R"({"n":"next"})");
    // Runs from 1 to one less than the marker's length, so the marker is truly split in each
    // round.
    for (size_t cut = 1; cut < hf::kStart.size(); ++cut) {
        hf::Decoder d;
        // The first read already exceeds the limit, so the decoder is skipping when the pieces of
        // the next start marker arrive.
        EXPECT_TRUE(d.feed(std::string(hf::kStart) + "{\"n\":\"" + std::string(hf::kMaxFrame + 100, 'x')).empty());
        std::vector<Value> got = d.feed(std::string(200, 'x') + next.substr(0, cut));
        for (const Value& v : d.feed(next.substr(cut))) got.push_back(v);
        EXPECT_EQ(names(got), (std::vector<std::string>{"next"})) << "start marker cut after " << cut;
    }
}

// A frame trickling in one byte a read: each read searches on from where the last one
// stopped, so the markers must still be found whatever the read that completes them,
// and a frame that never ends must still give way to the next one.
TEST(HubDecoder, FramesArrivingAByteAReadAreCutAsWhole) {
    const std::string body = "{\"n\":\"" + std::string(3000, 'z') + "\"}";
    // Four frames, of which the second has no end marker: the long one, the lost one, then b and c
    // with two spaces between them. Three messages must come out.
    const std::string stream = frame(body) + std::string(hf::kStart) + "{\"n\":\"lost" + frame(R"({"n":"b"})") +
                               "  " + frame(R"({"n":"c"})");
    hf::Decoder d;
    std::vector<Value> got;
    for (char c : stream)
        for (const Value& v : d.feed(std::string(1, c))) got.push_back(v);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["n"].asString().size(), 3000u);
    EXPECT_EQ(names({got[1], got[2]}), (std::vector<std::string>{"b", "c"}));
    // With everything read, at most a possible beginning of a start marker may stay in the buffer.
    EXPECT_LT(d.buffered(), hf::kStart.size());
}

TEST(HubFrame, MarkersInsideTextsCannotBreakTheFrame) {
    Value msg = Value::table();
    // Holds the frame markers and the subscribe markers, end before start, so that a decoder that
    // saw them raw would cut the frame short.
    std::string nasty = std::string("a") + std::string(hf::kEnd) + "b" + std::string(hf::kStart) + "c" +
                        std::string(hf::kSubscribe) + "x" + std::string(hf::kEndSubscribe);
    msg.set("n", "m");
    msg.set("text", nasty);
    msg.set(nasty, 1);  // a key too
    std::string wire = hf::encode(msg);
    // Exactly one start and one end marker: the frame's own.
    EXPECT_EQ(wire.find(hf::kStart), 0u);
    // Searching from 1 skips the frame's own marker at 0, so a hit would be one that came from the
    // text or the key.
    EXPECT_EQ(wire.find(hf::kStart, 1), std::string::npos);
    EXPECT_EQ(wire.find(hf::kEnd), wire.size() - hf::kEnd.size());
    EXPECT_EQ(wire.find(hf::kSubscribe), std::string::npos);
    hf::Decoder d;
    // Two copies back to back show that the first frame ends where it should and that the texts
    // come back unchanged.
    std::vector<Value> got = d.feed(wire + wire);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["text"].asString(), nasty);
    EXPECT_EQ(got[1][nasty].asNumber(), 1);
}

// Texts where markers overlap each other or the underscores around them: replacing
// whole markers one by one leaves a raw marker behind in each of these.
TEST(HubFrame, OverlappingMarkersInTextsCannotEndTheFrame) {
    const std::string E(hf::kEnd), S(hf::kStart);
    // An example is "_" + E, which has three underscores in front of JSON. The list also has bare
    // underscores and a cut-off marker of 7 characters followed by a whole one.
    const std::vector<std::string> texts = {
        E + E.substr(1), "_" + E, E + "_", "__JSON" + E, S + S.substr(1), "___JSON__START__", "____", "_",
        E.substr(0, 7) + E, std::string(hf::kEndSubscribe) + "_" + E,
    };
    for (const std::string& t : texts) {
        Value msg = Value::table({{"text", t}, {t, 2}});
        std::string wire = hf::encode(msg);
        // Strips the frame's own markers. What is left is a JSON object, which starts and ends
        // with a brace, so no underscore of it touches a marker.
        const std::string body = wire.substr(S.size(), wire.size() - S.size() - E.size());
        // Each marker contains a double underscore, so a body without one cannot hold a marker,
        // whole or overlapping. This is stricter than searching for the four markers.
        EXPECT_EQ(body.find("__"), std::string::npos) << t;
        hf::Decoder d;
        std::vector<Value> got = d.feed(wire);
        ASSERT_EQ(got.size(), 1u) << t;
        // Breaking up the underscores must be undone by the decoder, in values and in keys.
        EXPECT_EQ(got[0]["text"].asString(), t);
        EXPECT_EQ(got[0][t].asNumber(), 2) << t;
    }
}

// A read holding a megabyte of small frames gives every one of them, in order, and
// leaves nothing buffered.
TEST(HubFrame, AMegabyteOfSmallFramesInOneRead) {
    std::string wire;
    int n = 0;
    while (wire.size() < (1u << 20)) wire += hf::encode(Value::table({{"i", n++}}));
    wire += "  ";
    hf::Decoder d;
    std::vector<Value> got = d.feed(wire);
    ASSERT_EQ(got.size(), static_cast<size_t>(n));
    // Numbers are compared at every 997th message, and the last is checked below; with the exact
    // count above, a lost or swapped stretch would show.
    for (int i = 0; i < n; i += 997) EXPECT_EQ(got[i]["i"].asNumber(), i);
    EXPECT_EQ(got.back()["i"].asNumber(), n - 1);
    EXPECT_LE(d.buffered(), hf::kStart.size());
    EXPECT_TRUE(d.takeDiagnostics().empty());
}

TEST(HubFrame, TooBigToSendAndChannelNames) {
    // The text alone fills the limit, so the JSON around it takes the message over. encode answers
    // with an empty string and not a cut frame.
    Value msg = Value::table({{"t", std::string(hf::kMaxFrame, 'z')}});
    EXPECT_EQ(hf::encode(msg), "");
    EXPECT_EQ(hf::subscribeCommand("kex"), "__SUBSCRIBE__kex__ENDSUBSCRIBE__");
    struct Row {
        std::string name;
        bool ok;
    };
    // The name is placed in the subscribe command as it is, so one containing the end marker would
    // close the command early. Single underscores are allowed, as in d_e, while 129 characters,
    // spaces, line breaks and non-ASCII letters are not.
    const Row rows[] = {{"kex", true},
                        {"push.0f3c-11aa", true},
                        {"123quiz1700000000", true},
                        {"a:b@c+d_e", true},
                        {"", false},
                        {std::string(129, 'a'), false},
                        {"two words", false},
                        {"evil__ENDSUBSCRIBE__", false},
                        {"x\ny", false},
                        {"caf\xc3\xa9", false}};
    for (const Row& r : rows) EXPECT_EQ(hf::validChannel(r.name), r.ok) << r.name;
}

// A loopback server that accepts connections one after another and lets the
// test read what arrived and write bytes back.
class RawServer {
public:
    RawServer() {
        lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(lfd_, 8);
        // The port was left at 0, which lets the kernel pick a free one; getsockname writes the
        // chosen port back into a.
        socklen_t len = sizeof a;
        getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RawServer() {
        dropClient();
        ::close(lfd_);
    }
    // Waits for the next connection.
    bool accept(int ms = 3000) {
        // Polling first puts a limit on the wait, so a client that does not connect gives false
        // and not a test stuck in accept.
        pollfd p{lfd_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return false;
        // One client is held at a time: the previous connection is closed once a new one is
        // waiting.
        dropClient();
        cfd_ = ::accept(lfd_, nullptr, nullptr);
        return cfd_ >= 0;
    }
    // Reads what the client sent within ms.
    std::string read(int ms = 200) {
        std::string got;
        for (;;) {
            pollfd p{cfd_, POLLIN, 0};
            // Silence ends the read as well as a closed connection, so the result may be empty.
            // With no client the descriptor is -1, which poll ignores until the time is up.
            if (::poll(&p, 1, ms) != 1) return got;
            char buf[4096];
            ssize_t n = ::recv(cfd_, buf, sizeof buf, 0);
            if (n <= 0) return got;
            got.append(buf, static_cast<size_t>(n));
            // The full wait applies to the first bytes only; after that a pause of 50 ms counts as
            // the end of what was sent.
            ms = 50;
        }
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error. Without it SIGPIPE could
    // end the test process, as one test writes after the client has closed.
    void write(const std::string& s) { ::send(cfd_, s.data(), s.size(), MSG_NOSIGNAL); }
    void dropClient() {
        if (cfd_ >= 0) ::close(cfd_);
        // Back to -1, so that a second call does not close a descriptor number that has been given
        // to something else.
        cfd_ = -1;
    }
    int port = 0;

private:
    int lfd_ = -1;
    int cfd_ = -1;
};

TEST(HubClient, SubscribesPublishesAndReassemblesAcrossReads) {
    eng::Runtime rt(true);
    RawServer server;
    eng::HubClient hub(rt);
    std::vector<Value> got;
    int connects = 0;
    hub.on_message = [&](const Value& m) { got.push_back(m); };
    hub.on_connect = [&] { ++connects; };
    ASSERT_TRUE(hub.subscribe("127.0.0.1", server.port, "kex"));
    // A publish right after subscribing goes out after the subscribe command.
    ASSERT_TRUE(hub.publish(Value::table({{"action", "rollCall"}})));
    // The accept waits on its own thread because this one has to keep pumping the runtime for the
    // client to make progress.
    std::thread acceptor([&] { server.accept(); });
    nettest::pump(rt, [&] { return connects == 1; });
    // The acceptor sets the connection that read uses, so it is joined before the first read.
    acceptor.join();
    ASSERT_EQ(connects, 1);
    std::string in = server.read();
    EXPECT_EQ(in, "__SUBSCRIBE__kex__ENDSUBSCRIBE____JSON__START__{\"action\":\"rollCall\"}__JSON__END__");

    // One message in three writes, then two messages in one write.
    std::string one = frame(R"({"n":"a","x":"__JSON\u005f_END__"})");
    server.write(one.substr(0, 5));
    nettest::pumpFor(rt, 30);
    // The first write stopped after 5 characters, inside the 15-character start marker. These 20
    // finish the marker and bring 10 characters of the body, so there is still no message.
    server.write(one.substr(5, 20));
    nettest::pumpFor(rt, 30);
    EXPECT_TRUE(got.empty());
    server.write(one.substr(25) + frame(R"({"n":"b"})") + "garbage" + frame(R"({"n":"c"})"));
    nettest::pump(rt, [&] { return got.size() >= 3; });
    EXPECT_EQ(names(got), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(got[0]["x"].asString(), "__JSON__END__");
}

TEST(HubClient, ReconnectsAfterALostConnectionAndSubscribesAgain) {
    eng::Runtime rt(true);
    RawServer server;
    eng::HubClient hub(rt);
    // Reconnecting is switched on with a delay of 100, short enough for the test to wait for.
    hub.setReconnect(true, 100);
    int connects = 0, reconnects = 0, disconnects = 0;
    hub.on_connect = [&] { ++connects; };
    hub.on_reconnect = [&] { ++reconnects; };
    hub.on_disconnect = [&] { ++disconnects; };
    std::vector<Value> got;
    hub.on_message = [&](const Value& m) { got.push_back(m); };
    ASSERT_TRUE(hub.subscribe("127.0.0.1", server.port, "room1"));
    std::thread a1([&] { server.accept(); });
    nettest::pump(rt, [&] { return connects == 1; });
    a1.join();
    // Takes the subscribe command out of the socket first. Closing a socket with unread data can
    // send a reset in place of an orderly end.
    server.read();
    server.dropClient();
    nettest::pump(rt, [&] { return disconnects == 1; });
    EXPECT_EQ(disconnects, 1);
    // Started only after the drop was noticed, so this accept belongs to the connection made by
    // the client itself.
    std::thread a2([&] { server.accept(); });
    nettest::pump(rt, [&] { return reconnects == 1; });
    a2.join();
    EXPECT_EQ(reconnects, 1);
    // The client repeats the subscription without a new call to subscribe, since the server knows
    // nothing of the old connection.
    EXPECT_EQ(server.read(), "__SUBSCRIBE__room1__ENDSUBSCRIBE__");
    server.write(frame(R"({"n":"back"})"));
    nettest::pump(rt, [&] { return !got.empty(); });
    EXPECT_EQ(names(got), (std::vector<std::string>{"back"}));

    // After close() nothing more arrives and no reconnect is tried.
    hub.close();
    server.write(frame(R"({"n":"late"})"));
    nettest::pumpFor(rt, 300);
    EXPECT_EQ(got.size(), 1u);
    // A closed client refuses to publish and does not queue the message for later.
    EXPECT_FALSE(hub.publish(Value::table({{"a", 1}})));
}

TEST(HubClient, BadChannelOpensNothing) {
    eng::Runtime rt(true);
    eng::HubClient hub(rt);
    // The space makes the name invalid, and the refusal is returned directly. With no subscription
    // in place, publish is refused too.
    EXPECT_FALSE(hub.subscribe("127.0.0.1", 1, "bad channel"));
    EXPECT_FALSE(hub.publish(Value::table({{"a", 1}})));
}

TEST(HubClient, HandlerMayResubscribeMidBatch) {
    eng::Runtime rt(true);
    RawServer server;
    eng::HubClient hub(rt);
    std::vector<Value> got;
    int connects = 0;
    hub.on_connect = [&] { ++connects; };
    hub.on_message = [&](const Value& m) {
        got.push_back(m);
        // Subscribes from inside the message callback, replacing the connection whose messages are
        // still being handed out.
        if (m["n"].asString() == "switch") hub.subscribe("127.0.0.1", server.port, "other");
    };
    hub.subscribe("127.0.0.1", server.port, "first");
    std::thread a1([&] { server.accept(); });
    nettest::pump(rt, [&] { return connects == 1; });
    a1.join();
    server.read();
    // This accept replaces the server's client only when the new connection arrives, which takes
    // the pumping below, so the write that follows still goes to the first connection.
    std::thread a2([&] { server.accept(); });
    // Both frames go out in one write, so the second can already be decoded when the handler
    // switches.
    server.write(frame(R"({"n":"switch"})") + frame(R"({"n":"stale"})"));
    nettest::pump(rt, [&] { return connects == 2; });
    a2.join();
    // The message after the switch belonged to the replaced connection.
    EXPECT_EQ(names(got), (std::vector<std::string>{"switch"}));
    // The new connection carries just the new channel's command.
    EXPECT_EQ(server.read(), "__SUBSCRIBE__other__ENDSUBSCRIBE__");
}

}  // namespace

namespace {

TEST(PushClient, NoticesFromTheRelayTagsAndSubscription) {
    eng::Runtime rt(true);
    RawServer relay;
    eng::PushClient push(rt);
    push.setRelay("127.0.0.1", relay.port);
    // The relay address and device id are set before init, which connects; the id becomes the user
    // id and the end of the channel name.
    push.setDeviceId("dev-1");
    std::vector<std::pair<std::string, Value>> got;
    std::thread a([&] { relay.accept(); });
    push.init("app-uuid", "123456789012", [&](const std::string& message, const Value& data, bool active) {
        EXPECT_TRUE(active);
        got.emplace_back(message, data);
    });
    nettest::pump(rt, [&] { return push.connected(); });
    a.join();
    EXPECT_EQ(push.userId(), "dev-1");
    EXPECT_EQ(relay.read(), "__SUBSCRIBE__push.dev-1__ENDSUBSCRIBE__");

    push.sendTags(Value::table({{"playerId", "7"}}));
    push.setSubscription(false);
    // Gives the two messages time to go out before the relay reads them.
    nettest::pumpFor(rt, 30);
    eng::hubframe::Decoder d;
    // What the client sends uses the same framing as what it receives, so the hub decoder can take
    // it apart.
    std::vector<Value> sent = d.feed(relay.read());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["action"].asString(), "tags");
    EXPECT_EQ(sent[0].path("tags.playerId").asString(), "7");
    EXPECT_EQ(sent[1]["action"].asString(), "subscription");
    // The default is true, so a message without the field would fail here as well.
    EXPECT_FALSE(sent[1]["on"].asBool(true));

    // While off, notices are not handed on; echoes of our own messages never are.
    std::string notice = frame(R"({"title":"T","message":"M","additionalData":{"battle":{"idBattle":3}}})");
    // Sends the client's own subscription message back to it, followed by a real notice, while the
    // subscription is off.
    relay.write(eng::hubframe::encode(sent[1]) + notice);
    nettest::pumpFor(rt, 50);
    EXPECT_TRUE(got.empty());
    push.setSubscription(true);
    relay.write(notice);
    nettest::pump(rt, [&] { return !got.empty(); });
    // Exactly one: the notice that came while the subscription was off was dropped, not kept for
    // later.
    ASSERT_EQ(got.size(), 1u);
    // The callback gets the message text and the additionalData object as separate arguments;
    // battle is found at the top of the latter.
    EXPECT_EQ(got[0].first, "M");
    EXPECT_EQ(got[0].second.path("battle.idBattle").asNumber(), 3);
}

}  // namespace
