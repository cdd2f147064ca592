// The bucket store's child process dying on its own: the local cloud notices, reports it
// and starts it again on its port, or says it cannot and stops.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "tests/localcloud/cloud_support.h"

// Three tests let the bucket store's process die and check what the cloud makes of it. The first
// two hold a LocalCloud inside the test and call supervise() themselves once waitFor has seen
// alive() turn false. The third spawns the launcher binary, which has to notice the death by
// itself, and follows it through its output files. The port noted before the death links them: the
// store comes back on it, finds it taken, or answers on it again.
extern char** environ;

using namespace cloudtest;

namespace {

// A file that cannot be opened gives an empty string, so callers can poll one that is not there
// yet. Streaming to the end also suits files under /proc, which report no size beforehand.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Asks done() about every 20 ms, ms / 20 times, and once more at the end, so a condition met
// during the last sleep still counts. 10000 means up to 500 sleeps; the time done() itself takes
// comes on top.
template <class F>
bool waitFor(F&& done, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// s3rver exits on an object key whose segment the disk refuses as a file name; the cloud
// sees it, restarts it on the same port, and the stored objects are served again.
TEST(BucketStoreSupervision, AKeyThatKillsTheStoreIsFollowedByARestartOnTheSamePort) {
    fs::path root = tempDir("s3dies");
    fs::path edition = root / "edition";
    // Below "bucket" the first folder is the bucket and the rest the object key, so this file is
    // fetched further down as /kex-app/kex/data.zip.
    writeFile(edition / "bucket/kex-app/kex/data.zip", "PK-one");
    cloud::LocalCloudOptions o = options(root, true);
    o.editionDir = edition;
    cloud::LocalCloud lc(o);
    ASSERT_TRUE(lc.start()) << lc.lastError();
    const int port = lc.s3Port();
    const json settings = lc.settings();
    std::string note;
    EXPECT_TRUE(lc.supervise(&note));
    EXPECT_EQ(note, "") << "nothing to report while it runs";

    {
        httplib::Client s3("127.0.0.1", port);
        s3.set_read_timeout(5, 0);
        // 900 letters in one path segment exceed the 255 bytes that common file systems allow for
        // a name. The reply is ignored, since the store may die before it answers.
        s3.Put(("/kex-app/kex/" + std::string(900, 'a')).c_str(), "x", "application/octet-stream");
    }
    // The death must have been seen before supervise is called again: with the store still running
    // it would have nothing to report.
    ASSERT_TRUE(waitFor([&] { return !lc.bucketStore().alive(); }, 10000)) << "s3rver survived the long key";

    ASSERT_TRUE(lc.supervise(&note)) << note;
    EXPECT_NE(note.find("bucket store stopped"), std::string::npos) << note;
    EXPECT_NE(note.find("ENAMETOOLONG"), std::string::npos) << "the store's own reason is reported: " << note;
    EXPECT_NE(note.find("restarted"), std::string::npos) << note;
    EXPECT_EQ(lc.s3Port(), port);
    EXPECT_EQ(lc.settings(), settings) << "the addresses handed out still hold";
    EXPECT_EQ(lc.restarts(), 1);
    httplib::Client s3("127.0.0.1", port);
    auto obj = s3.Get("/kex-app/kex/data.zip");
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->status, 200);
    EXPECT_EQ(obj->body, "PK-one");
    lc.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
}

// When the store cannot come back (here: its port taken meanwhile), supervise says so, and
// the caller stops instead of running on with a dead store.
TEST(BucketStoreSupervision, AStoreThatCannotComeBackIsReportedAsFatal) {
    fs::path root = tempDir("s3gone");
    cloud::LocalCloud lc(options(root, true));
    ASSERT_TRUE(lc.start()) << lc.lastError();
    const int port = lc.s3Port();
    // A pid of 0 would make the kill below signal the test's own process group, and -1 every
    // process it may signal.
    ASSERT_GT(lc.bucketStore().pid(), 0);
    kill(lc.bucketStore().pid(), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !lc.bucketStore().alive(); }, 10000));
    int squatter = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    int one = 1;
    setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Retried because the dead store's port may not be free at once.
    ASSERT_TRUE(waitFor([&] { return bind(squatter, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0; }, 5000));
    // On Linux, sockets that set SO_REUSEADDR can share a port until one of them listens, so
    // binding alone might not keep the restarted store out.
    ASSERT_EQ(listen(squatter, 1), 0);
    std::string note;
    EXPECT_FALSE(lc.supervise(&note));
    EXPECT_NE(note.find("killed by signal 9"), std::string::npos) << note;
    EXPECT_NE(note.find("restart failed"), std::string::npos) << note;
    close(squatter);
    lc.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
}

// The launcher as a process: its store killed, it says so on standard error and serves again.
TEST(BucketStoreSupervision, TheLauncherRestartsAStoreThatDied) {
    fs::path root = tempDir("kexcloud");
    const std::string bin = std::string(KEX_BINARY_DIR) + "/localcloud/kexcloud";
    ASSERT_TRUE(fs::exists(bin)) << bin;
    fs::path out = root / "out.txt", err = root / "err.txt", settingsFile = root / "settings.json";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {bin, "--data", (root / "data").string(), "--ports", "free", "--settings-out",
                                     settingsFile.string()};
    // These pointers lead into the strings of args, so args must stay unchanged until the spawn is
    // done. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // Ends the launcher and reaps it, returning the raw wait status. Call it once: after waitpid
    // the pid no longer belongs to this child.
    auto stopCloud = [&] {
        kill(pid, SIGTERM);
        int st = 0;
        waitpid(pid, &st, 0);
        return st;
    };
    if (!waitFor([&] { return readAll(out).find("ready\n") != std::string::npos; }, 30000)) {
        stopCloud();
        FAIL() << "kexcloud did not get ready: " << readAll(err);
    }
    json s = json::parse(readAll(settingsFile), nullptr, false);
    const std::string endpoint = s.value("s3Endpoint", "");
    // Takes the digits after the last colon: an endpoint ending in ":4568" gives 4568.
    const int port = std::atoi(endpoint.substr(endpoint.rfind(':') + 1).c_str());
    // Linux lists here the pids of the children that the launcher's main thread started. atoi
    // takes the first one, and an empty or missing list becomes 0, which the assertion stops
    // before the kill.
    std::string children = readAll("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t store = static_cast<pid_t>(std::atoi(children.c_str()));
    ASSERT_GT(store, 0) << "no child store process";
    kill(store, SIGKILL);
    bool said = waitFor([&] { return readAll(err).find("restarted on port " + std::to_string(port)) != std::string::npos; },
                        30000);
    EXPECT_TRUE(said) << readAll(err);
    httplib::Client s3("127.0.0.1", port);
    auto r = s3.Get("/");
    ASSERT_TRUE(r) << "the store is back";
    EXPECT_EQ(r->status, 200);
    int st = stopCloud();
    // A launcher that SIGTERM simply killed would fail WIFEXITED; it has to catch the signal and
    // exit with 0.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
