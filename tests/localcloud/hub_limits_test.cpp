// The hub's bounds over the whole server: output held for readers that stopped reading,
// and a listening socket that cannot accept for want of descriptors.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <memory>
#include <thread>

#include "tests/localcloud/cloud_support.h"

using namespace cloudtest;

namespace {

// Many subscribers that never read, each well under its own bound, cannot make the hub
// hold more than its budget for all: the ones holding the most go, the readers stay.
TEST(HubLimits, ManyReadersThatNeverReadStayWithinTheWholeServersBudget) {
    cloud::HubServer hub;
    cloud::HubServer::Limits lim;
    lim.maxTotalOutput = 1024 * 1024;
    hub.setLimits(lim);
    ASSERT_TRUE(hub.start("127.0.0.1", 0));
    const int stuckCount = 6;
    std::vector<std::unique_ptr<FrameClient>> stuck;
    for (int i = 0; i < stuckCount; ++i) {
        stuck.push_back(std::make_unique<FrameClient>(hub.port()));
        int small = 4096;
        setsockopt(stuck.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_TRUE(stuck.back()->subscribe("room"));
    }
    FrameClient sender(hub.port()), reader(hub.port());
    ASSERT_TRUE(sender.subscribe("room") && reader.subscribe("room"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // 7 MB in all: under one connection's own bound of 8 MB, so only the whole-server
    // budget can cut the stuck ones off.
    const int count = 120;
    std::string pad(60000, 'p');
    std::thread send([&] {
        for (int i = 0; i < count; ++i) sender.publish({{"n", i}, {"pad", pad}});
    });
    std::thread drain([&] { sender.readUntil(count, 30000); });
    auto got = reader.readUntil(count, 30000);
    send.join();
    drain.join();
    ASSERT_EQ(got.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(got[static_cast<size_t>(i)]["n"], i);
    EXPECT_LE(hub.peakQueuedBytes(), lim.maxTotalOutput);
    EXPECT_GE(hub.droppedClients(), 1u);
    // The stuck subscribers went; the sender and the reader stay.
    for (int i = 0; i < 100 && hub.connections() > 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(hub.connections(), 2u);
}

// Out of descriptors, the hub waits before it tries to accept again instead of spinning on
// the readable listening socket, and takes the waiting connections once descriptors are back.
// Run in a child process, so that only it lives under the lowered descriptor limit.
TEST(HubLimits, OutOfDescriptorsItBacksOffAndAcceptsOnceTheyAreBack) {
    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipeFd[0]);
        auto report = [&](const std::vector<long>& v) {
            [[maybe_unused]] ssize_t n = write(pipeFd[1], v.data(), v.size() * sizeof(long));
        };
        rlimit rl{};
        getrlimit(RLIMIT_NOFILE, &rl);
        int top = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (fcntl(fd, F_GETFD) != -1) top = fd;
        rl.rlim_cur = static_cast<rlim_t>(top + 32);
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(3);
        cloud::HubServer hub;
        if (!hub.start("127.0.0.1", 0)) _exit(4);
        std::vector<int> filler;
        for (;;) {
            int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            filler.push_back(fd);
        }
        report({hub.port()});
        auto cpuMs = [] {
            rusage ru{};
            getrusage(RUSAGE_SELF, &ru);
            return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000L + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000L;
        };
        // Let the parent's connections queue up, then watch the hub for a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        long before = cpuMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        long spent = cpuMs() - before;
        long failures = static_cast<long>(hub.acceptFailures());
        for (int fd : filler) close(fd);
        for (int i = 0; i < 300 && hub.connections() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        report({spent, failures, static_cast<long>(hub.connections())});
        hub.stop();
        _exit(0);
    }
    close(pipeFd[1]);
    auto readLongs = [&](size_t n) {
        std::vector<long> v(n);
        size_t got = 0;
        while (got < n * sizeof(long)) {
            ssize_t r = read(pipeFd[0], reinterpret_cast<char*>(v.data()) + got, n * sizeof(long) - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        return got == n * sizeof(long) ? v : std::vector<long>{};
    };
    auto port = readLongs(1);
    ASSERT_EQ(port.size(), 1u);
    std::vector<std::unique_ptr<FrameClient>> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<FrameClient>(static_cast<int>(port[0])));
    auto result = readLongs(3);
    int status = 0;
    waitpid(pid, &status, 0);
    close(pipeFd[0]);
    ASSERT_EQ(result.size(), 3u) << "child status " << status;
    EXPECT_LT(result[0], 300) << "CPU ms spent in one second without descriptors";
    EXPECT_GE(result[1], 1) << "it did try to accept";
    EXPECT_LE(result[1], 20) << "accept attempts in one second without descriptors";
    EXPECT_GE(result[2], 1) << "connections taken once descriptors were back";
}

}  // namespace
