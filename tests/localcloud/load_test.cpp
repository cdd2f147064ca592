// Bounded load on loopback: every hub message reaches every client, every
// backend call succeeds. The times are printed for the README, not asserted.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "tests/localcloud/cloud_support.h"

using namespace cloudtest;

namespace {

// Puts two bounded loads on the local cloud over loopback. The hub run subscribes 200 clients,
// lets one sender thread publish for all of them and reads every socket from the test thread
// through poll, ticking deliveries off in a table so that losses, duplicates and malformed
// messages can be told apart. The backend run logs in once, shares that session token among 20
// threads and sorts their replies into two atomic counters. Both measure with the steady clock, so
// a change of the system time cannot distort the figures.
double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// How long the hub's two million deliveries may take before the test gives up on the rest:
// about 3 s in a plain build; an address-sanitized one runs it some forty times slower (the
// limit stays under the test runner's own 300 s).
#if defined(__SANITIZE_ADDRESS__)
constexpr double kHubLoadLimitSeconds = 280;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check is nested because a compiler without __has_feature could not parse the call in the
// same condition.
constexpr double kHubLoadLimitSeconds = 280;
#else
constexpr double kHubLoadLimitSeconds = 120;
#endif
#else
constexpr double kHubLoadLimitSeconds = 120;
#endif

TEST(CloudLoad, TwoHundredHubClientsFiftyMessagesEachNoneLost) {
    constexpr int kClients = 200, kMessages = 50;
    cloud::HubServer hub;
    // Port 0 lets the system pick a free port, which the clients then read from hub.port().
    ASSERT_TRUE(hub.start("127.0.0.1", 0));
    std::vector<std::unique_ptr<FrameClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<FrameClient>(hub.port()));
        ASSERT_TRUE(clients.back()->ok());
        ASSERT_TRUE(clients.back()->subscribe("load"));
    }
    // A connect can succeed before the server has accepted it, so this waits up to 200 x 10 ms = 2
    // s for the hub to count everyone.
    for (int i = 0; i < 200 && hub.connections() < static_cast<size_t>(kClients); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // every subscribe command read

    // seen[receiver][sender * kMessages + seq]
    std::vector<std::vector<uint8_t>> seen(kClients, std::vector<uint8_t>(kClients * kMessages, 0));
    std::vector<int> received(kClients, 0);
    int duplicates = 0, malformed = 0;
    // A sender also receives its own messages: 200 x 50 = 10,000 for each client, 2,000,000 in
    // all.
    const int expected = kClients * kMessages;
    auto t0 = std::chrono::steady_clock::now();
    // Publishing runs beside the receive loop; on one thread the unread deliveries could fill the
    // socket buffers and stall it.
    std::thread sender([&] {
        for (int k = 0; k < kMessages; ++k)
            for (int i = 0; i < kClients; ++i) clients[static_cast<size_t>(i)]->publish({{"from", i}, {"seq", k}, {"action", "key"}});
    });
    std::vector<pollfd> fds(kClients);
    for (int i = 0; i < kClients; ++i) fds[static_cast<size_t>(i)] = {clients[static_cast<size_t>(i)]->fd(), POLLIN, 0};
    int complete = 0;
    char buf[65536];
    // poll waits 1 s at most, so the time limit is looked at again even when nothing arrives.
    while (complete < kClients && secondsSince(t0) < kHubLoadLimitSeconds) {
        if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
        for (int i = 0; i < kClients; ++i) {
            if (!(fds[static_cast<size_t>(i)].revents & POLLIN)) continue;
            ssize_t n = recv(fds[static_cast<size_t>(i)].fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) continue;
            FrameClient& c = *clients[static_cast<size_t>(i)];
            // A read from the stream may end inside a message or hold several, hence feed first
            // and then a loop over take.
            c.feed(buf, static_cast<size_t>(n));
            for (const json& m : c.take()) {
                if (!m.is_object() || !m["from"].is_number() || !m["seq"].is_number()) {
                    ++malformed;
                    continue;
                }
                // Message 7 of sender 3 has index 3 * 50 + 7 = 157.
                int idx = m["from"].get<int>() * kMessages + m["seq"].get<int>();
                if (idx < 0 || idx >= expected) {
                    ++malformed;
                    continue;
                }
                uint8_t& s = seen[static_cast<size_t>(i)][static_cast<size_t>(idx)];
                if (s) ++duplicates;
                s = 1;
                // A duplicate counts here too, which is why duplicates needs its own check below.
                if (++received[static_cast<size_t>(i)] == expected) ++complete;
            }
        }
    }
    double secs = secondsSince(t0);
    // The sender uses this test's locals by reference and must end before they do.
    sender.join();
    long total = 0;
    for (int r : received) total += r;
    std::printf("[ figures  ] hub: %d clients x %d messages, %ld deliveries in %.2f s (%.0f deliveries/s)\n", kClients,
                kMessages, total, secs, static_cast<double>(total) / secs);
    EXPECT_EQ(complete, kClients);
    EXPECT_EQ(total, static_cast<long>(kClients) * expected);
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(malformed, 0);
    EXPECT_EQ(hub.connections(), static_cast<size_t>(kClients));
}

TEST(CloudLoad, AThousandBackendCallsFromTwentyClientsNoneFailed) {
    constexpr int kThreads = 20, kCallsEach = 50;
    fs::path root = tempDir("load");
    cloud::LocalCloud lc(options(root));
    ASSERT_TRUE(lc.start()) << lc.lastError();
    std::string token;
    {
        Caller c(lc, lc.backendPort(), lc.apiKey());
        Reply r = c.call("xApp_login_player", {{"username", "ana@kex.demo"}, {"password", "d2c7426f2d18adaadcd1471bc89d9072"}});
        ASSERT_EQ(r.status, 200);
        token = r.body["result"][0]["sessionToken"];
    }
    std::atomic<int> ok{0}, failed{0};
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own Caller; only the token and the counters are shared.
            Caller c(lc, lc.backendPort(), lc.apiKey());
            for (int i = 0; i < kCallsEach; ++i) {
                Reply r;
                // Fifty calls give 13, 13, 12 and 12 of the four kinds. Thread 5 saves under game
                // 105 and reads the same id back on its next call, apart from the other threads.
                switch (i % 4) {
                case 0: r = c.call("xApp_get_teams", {{"playerId", 1}}, token); break;
                case 1: r = c.call("xApp_get_player_games_teams", {{"playerId", 1}}, token); break;
                case 2:
                    r = c.call("xApp_save_game_resultV2",
                               {{"collection", "quiz"}, {"game", {{"idGame", 100 + t}}}, {"n", i}, {"deviceId", "load"}},
                               token);
                    break;
                default: r = c.call("xApp_get_game_data", {{"idGame", 100 + t}}, token); break;
                }
                (r.status == 200 && r.body.contains("result") ? ok : failed)++;
            }
        });
    // The counters are final only after all joins.
    for (auto& th : threads) th.join();
    double secs = secondsSince(t0);
    std::printf("[ figures  ] backend: %d calls from %d clients in %.2f s (%.0f calls/s), %d failed\n",
                kThreads * kCallsEach, kThreads, secs, (ok + failed) / secs, failed.load());
    EXPECT_EQ(ok, kThreads * kCallsEach);
    EXPECT_EQ(failed, 0);
    lc.stop();
    // With an error code, a failed cleanup does not throw.
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
