// TCP client and connectivity probe on loopback: a listening port, a closed
// port and a listener whose backlog is full (its SYNs go unanswered, like a
// blackholed host) each settle within the probe's bound.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "engine/net/tcp.h"
#include "net_test_util.h"

namespace {

int listener(int backlog, int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

struct ProbeOutcome {
    std::optional<bool> online;
    double realMs = 0;
};

ProbeOutcome runProbe(int port, double timeoutMs) {
    eng::Runtime rt(true);
    ProbeOutcome out;
    auto t0 = std::chrono::steady_clock::now();
    bool returnedAtOnce = true;
    eng::probe(rt, "127.0.0.1", port, timeoutMs, [&](bool ok) { out.online = ok; });
    returnedAtOnce = !out.online.has_value();
    EXPECT_TRUE(returnedAtOnce) << "the probe must answer from a later frame";
    nettest::pump(rt, [&] { return out.online.has_value(); }, timeoutMs + 3000);
    out.realMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    nettest::pumpFor(rt, 20);  // the probe lets go of its socket on a later frame
    return out;
}

TEST(Probe, OpenClosedAndUnansweredPorts) {
    int port = 0;
    int open = listener(8, port);
    ProbeOutcome a = runProbe(port, 2000);
    ASSERT_TRUE(a.online.has_value());
    EXPECT_TRUE(*a.online);
    ::close(open);

    ProbeOutcome b = runProbe(nettest::freePort(), 2000);
    ASSERT_TRUE(b.online.has_value());
    EXPECT_FALSE(*b.online);
    EXPECT_LT(b.realMs, 1000);  // refused at once, well inside the bound

    // Fill the accept queue of a listener that never accepts: later SYNs are dropped.
    int full = listener(0, port);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        s.sin_port = htons(static_cast<uint16_t>(port));
        ::connect(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
        fillers.push_back(fd);
    }
    usleep(100000);
    ProbeOutcome c = runProbe(port, 400);
    ASSERT_TRUE(c.online.has_value());
    EXPECT_FALSE(*c.online);
    EXPECT_GE(c.realMs, 350);
    EXPECT_LT(c.realMs, 1500);
    for (int fd : fillers) ::close(fd);
    ::close(full);
}

TEST(TcpClient, SendsQueuedBytesAndReportsPeerClose) {
    eng::Runtime rt(true);
    int port = 0;
    int lfd = listener(4, port);
    eng::TcpClient tcp(rt);
    bool connected = false;
    std::string closedWhy;
    std::string received;
    tcp.on_connect = [&] { connected = true; };
    tcp.on_close = [&](const std::string& why) { closedWhy = why; };
    tcp.on_data = [&](std::string_view d) { received.append(d); };
    tcp.connect("127.0.0.1", port, 2000);
    EXPECT_TRUE(tcp.send("hello"));  // queued while connecting
    ASSERT_TRUE(nettest::pump(rt, [&] { return connected; }));
    int cfd = ::accept(lfd, nullptr, nullptr);
    nettest::pumpFor(rt, 50);
    char buf[16] = {};
    ssize_t n = ::recv(cfd, buf, sizeof buf, MSG_DONTWAIT);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "hello");
    ::send(cfd, "world", 5, 0);
    ASSERT_TRUE(nettest::pump(rt, [&] { return received == "world"; }));
    ::close(cfd);
    ASSERT_TRUE(nettest::pump(rt, [&] { return !closedWhy.empty(); }));
    EXPECT_EQ(tcp.state(), eng::TcpClient::State::Closed);
    EXPECT_FALSE(tcp.send("more"));
    ::close(lfd);
}

}  // namespace

// A peer that accepts and never reads: the kernel's buffers fill, then the client's queue,
// and past its bound a send is refused whole instead of growing without end.
TEST(TcpClient, TheSendQueueIsBoundedWhenThePeerStopsReading) {
    int port = 0;
    int lfd = listener(8, port);
    eng::Runtime rt(true);
    eng::TcpClient c(rt);
    c.setMaxQueued(1 << 20);
    bool connected = false;
    c.on_connect = [&] { connected = true; };
    c.connect("127.0.0.1", port);
    ASSERT_TRUE(nettest::pump(rt, [&] { return connected; }, 3000));
    int peer = ::accept(lfd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const std::string chunk(64 * 1024, 'x');
    size_t accepted = 0;
    bool refused = false;
    for (int i = 0; i < 1200 && !refused; ++i) {  // up to 75 MB offered
        const size_t before = c.queuedBytes();
        if (c.send(chunk)) {
            accepted += chunk.size();
        } else {
            refused = true;
            EXPECT_EQ(c.queuedBytes(), before) << "a refused send queues nothing";
        }
        rt.advance(eng::Runtime::kFrameMs);
        ASSERT_LE(c.queuedBytes(), c.maxQueued());
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(c.connected());
    // Once the peer reads, the queue drains and sends are taken again.
    std::vector<char> buf(1 << 16);
    ::fcntl(peer, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(nettest::pump(rt, [&] {
        while (::read(peer, buf.data(), buf.size()) > 0) {
        }
        return c.queuedBytes() == 0;
    }, 10000));
    EXPECT_TRUE(c.send(chunk));
    ::close(peer);
    ::close(lfd);
}
