// The hub over real TCP: echo, channel isolation, bad input and stalled clients.

#include <gtest/gtest.h>

#include <thread>

#include "engine/core/json_depth.h"
#include "tests/localcloud/cloud_support.h"

using namespace cloudtest;

namespace {

// Starts a real hub on a free loopback port for each HubTest case and talks to it through
// FrameClient sockets. The cases that publish first subscribe and then sleep 50 ms: a subscription
// gets no answer, and a message sent on one connection could otherwise overtake another's
// subscription and miss it. What the hub refuses shows as silence, a closed connection or a
// counter. The push relay's test runs its own server and also asks for the state that devices left
// there.
class HubTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(hub.start("127.0.0.1", 0)); }
    cloud::HubServer hub;
};

TEST_F(HubTest, DeliversToEveryConnectionOnTheChannelTheSenderIncluded) {
    FrameClient a(hub.port()), b(hub.port()), other(hub.port());
    ASSERT_TRUE(a.subscribe("kex") && b.subscribe("kex") && other.subscribe("1quiz1700000000"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The text holds marker-like words on purpose; comparing whole messages shows that escaping is
    // undone on arrival.
    json m = {{"action", "rollCall"}, {"text", "marker __JSON__END__ inside"}, {"n", 1}};
    ASSERT_TRUE(a.publish(m));
    for (FrameClient* c : {&a, &b}) {
        auto got = c->readUntil(1, 3000);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], m);
    }
    // Silence can only be shown by waiting, so this takes the full 200 ms.
    EXPECT_TRUE(other.readUntil(1, 200).empty());
}

// A text whose markers overlap reaches the other phone whole: the relay's encoding
// leaves no marker in the body.
TEST_F(HubTest, TextsWithOverlappingMarkersArriveWhole) {
    FrameClient a(hub.port()), b(hub.port());
    ASSERT_TRUE(a.subscribe("kex") && b.subscribe("kex"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string E = cloud::frame::kEnd;
    // The second piece is the end marker without its first character, so the last character of the
    // marker before it can serve as the start of another one.
    json m = {{"action", "msg"}, {"text", E + E.substr(1) + "_" + E + "____"}};
    ASSERT_TRUE(a.publish(m));
    auto got = b.readUntil(1, 3000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], m);
}

// Only the bad frame goes: an oversized frame whose end marker arrives split over two
// reads, and a frame that never ends before the next one starts, each leave the good
// frame that follows them whole.
TEST_F(HubTest, ABadFrameNeverTakesTheNextGoodOneWithIt) {
    const std::string S = cloud::frame::kStart, E = cloud::frame::kEnd;
    struct Case {
        const char* what;
        std::vector<std::string> reads;
    } cases[] = {
        {"oversized, end marker split", {S + std::string(cloud::HubServer::kMaxFrame + 100, 'x') + E.substr(0, 5),
                                          E.substr(5)}},
        {"no end marker", {S + "{\"a\":1"}},
        {"oversized, never ended", {S + std::string(cloud::HubServer::kMaxFrame + 100, 'y')}},
    };
    // The number differs in each round, so a message left from an earlier case cannot pass for
    // this one. New connections give the hub's reader a fresh start too.
    int n = 0;
    for (const Case& c : cases) {
        FrameClient bad(hub.port()), good(hub.port());
        ASSERT_TRUE(bad.subscribe("kex") && good.subscribe("kex"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const std::string& r : c.reads) {
            ASSERT_TRUE(bad.sendRaw(r));
            // The pause lets the hub read each piece by itself; sent back to back, TCP could join
            // them and the split end marker would go untested.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        json m = {{"action", "after"}, {"n", ++n}};
        // In the cases without an end marker, this frame's start marker arrives while the bad
        // frame is still open.
        ASSERT_TRUE(bad.publish(m)) << c.what;
        auto got = good.readUntil(1, 3000);
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0], m) << c.what;
    }
}

TEST_F(HubTest, DropsBadInputAndKeepsServing) {
    FrameClient bad(hub.port()), good(hub.port());
    ASSERT_TRUE(bad.subscribe("kex") && good.subscribe("kex"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string S = cloud::frame::kStart, E = cloud::frame::kEnd;
    // Five of the entries are framed, and they make up the 5 expected of droppedFrames below; the
    // loose bytes at both ends of the list are not counted on. The last entry needs its explicit
    // length because it begins with a zero byte.
    std::vector<std::string> garbage = {
        "random bytes outside any frame",
        S + "{not json" + E,
        S + "[1,2,3]" + E,
        S + "\"text\"" + E,
        S + std::string(cloud::HubServer::kMaxFrame + 10, 'x') + E,
        S + "{\"a\":" + std::string(200000, '1') + "}" + E,
        std::string("\0\xff\xfe", 3),
    };
    for (const std::string& g : garbage) ASSERT_TRUE(bad.sendRaw(g));
    // A good frame split across writes, byte by byte.
    std::string frame = cloud::frame::encode({{"action", "here"}});
    for (char ch : frame) ASSERT_TRUE(bad.sendRaw(std::string(1, ch)));
    // The sender is checked as well: getting its own frame back shows that the garbage did not
    // cost it the connection.
    for (FrameClient* c : {&good, &bad}) {
        auto got = c->readUntil(1, 3000);
        ASSERT_EQ(got.size(), 1u) << "only the good frame passes";
        EXPECT_EQ(got[0]["action"], "here");
    }
    EXPECT_GE(hub.droppedFrames(), 5u);
}

TEST_F(HubTest, AMessageNestedPastTheClientsBoundIsDroppedAtTheHub) {
    FrameClient a(hub.port()), b(hub.port());
    ASSERT_TRUE(a.subscribe("kex") && b.subscribe("kex"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string S = cloud::frame::kStart, E = cloud::frame::kEnd;
    // The object around the brackets is a level of its own. With a bound of 256, nested(256) is
    // 257 deep and goes, while nested(255) is exactly 256 deep and passes.
    auto nested = [](int levels) {
        return "{\"action\":\"deep\",\"x\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    // 16 000 levels would exhaust the re-encoding's stack; 256 is what the clients take.
    ASSERT_TRUE(a.sendRaw(S + nested(16000) + E));
    ASSERT_TRUE(a.sendRaw(S + nested(eng::json::kMaxDepth) + E));
    ASSERT_TRUE(a.sendRaw(S + nested(eng::json::kMaxDepth - 1) + E));
    // Asks for two though one is expected: asking for one would return at the first message and
    // miss another that wrongly got through.
    auto got = b.readUntil(2, 3000);
    ASSERT_EQ(got.size(), 1u) << "only the message the clients accept passes";
    EXPECT_EQ(got[0]["action"], "deep");
}

TEST_F(HubTest, RefusesBadChannelNames) {
    for (std::string ch : {std::string(""), std::string(200, 'a'), std::string("a b"), std::string("../x")}) {
        FrameClient c(hub.port());
        ASSERT_TRUE(c.subscribe(ch));
        // closed() changes only while reading, so this read is there to notice the hub hanging up.
        // subscribe returning true says only that the bytes were sent.
        c.readUntil(1, 1000);
        EXPECT_TRUE(c.closed()) << ch;
    }
}

TEST_F(HubTest, AClientThatNeverReadsDoesNotStallTheOthers) {
    FrameClient stuck(hub.port()), sender(hub.port()), reader(hub.port());
    ASSERT_TRUE(stuck.subscribe("room") && sender.subscribe("room") && reader.subscribe("room"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Far more than the stuck client's output cap plus what the kernel buffers.
    const int count = 400;
    // 400 messages of 60000 bytes make 24 MB for each subscriber.
    std::string pad(60000, 'p');
    // This thread only sends on the sender's socket and the next one only reads from it, so the
    // two touch no common changing member of FrameClient.
    std::thread send([&] {
        for (int i = 0; i < count; ++i) sender.publish({{"n", i}, {"pad", pad}});
    });
    std::thread drain([&] {  // the sender reads its own echoes so that it is not the slow one
        sender.readUntil(count, 30000);
    });
    auto got = reader.readUntil(count, 30000);
    send.join();
    drain.join();
    ASSERT_EQ(got.size(), static_cast<size_t>(count));
    // The numbers must come in sending order, without gaps.
    for (int i = 0; i < count; ++i) EXPECT_EQ(got[static_cast<size_t>(i)]["n"], i);
    // The hub cut the stuck one off; the others are still connected.
    EXPECT_EQ(hub.connections(), 2u);
}

TEST(PushRelayTest, AcceptsOnlyDeviceChannelsAndRecordsTheirSwitches) {
    cloud::PushRelay relay;
    ASSERT_TRUE(relay.start("127.0.0.1", 0));
    FrameClient wrong(relay.port());
    ASSERT_TRUE(wrong.subscribe("kex"));
    wrong.readUntil(1, 1000);
    EXPECT_TRUE(wrong.closed());

    FrameClient dev(relay.port());
    // The part after "push." is the device's name in the relay's own calls, here "dev-1".
    ASSERT_TRUE(dev.subscribe("push.dev-1"));
    ASSERT_TRUE(dev.publish({{"action", "tags"}, {"tags", {{"a", "1"}}}}));
    ASSERT_TRUE(dev.publish({{"action", "tags"}, {"tags", {{"b", "2"}}}}));
    ASSERT_TRUE(dev.publish({{"action", "subscription"}, {"on", false}}));
    // The relay echoes each message to the device. Waiting for all three gives it time to record
    // them; asking for the tags at once would race with it.
    ASSERT_EQ(dev.readUntil(3, 3000).size(), 3u);
    // The second tags message adds to the first and does not replace it.
    EXPECT_EQ(relay.tags("dev-1"), (json{{"a", "1"}, {"b", "2"}}));
    EXPECT_FALSE(relay.subscribed("dev-1"));
    EXPECT_TRUE(relay.subscribed("dev-2")) << "devices start subscribed";
    EXPECT_FALSE(relay.notify("dev-1", "t", "m", json::object()));
    ASSERT_TRUE(dev.publish({{"action", "subscription"}, {"on", true}}));
    // Takes the echo of the switch out of the way, so that the next read gets the notification.
    dev.readUntil(1, 3000);
    EXPECT_TRUE(relay.notify("dev-1", "t", "m", {{"smartnote", {{"title", "x"}}}}));
    auto got = dev.readUntil(1, 3000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["additionalData"]["smartnote"]["title"], "x");
    relay.stop();
}

}  // namespace
