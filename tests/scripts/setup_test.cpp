// scripts/setup against a stand-in package manager: a lock held by another install is
// waited for, and without root or sudo it says what to run instead of failing obscurely.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs the setup script in a child shell whose PATH is one temporary folder of linked tools and
// small stub scripts. Each test first writes its id and apt-get stubs, then calls run() and judges
// the exit status, the captured output and error files and, where the stub keeps one, the log of
// apt-get calls.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class SetupScript : public ::testing::Test {
protected:
    // The random suffix keeps test processes running at the same time out of each other's folders.
    void SetUp() override {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("kex-setup-" + std::to_string(rd()));
        bin = dir / "bin";
        fs::create_directories(bin);
        // Only these tools are on the path, so no real sudo or package manager is reached.
        for (const char* tool : {"bash", "dirname", "grep", "touch", "cat", "env", "mkdir"}) {
            for (const char* where : {"/usr/bin/", "/bin/"}) {
                if (fs::exists(std::string(where) + tool)) {
                    fs::create_symlink(std::string(where) + tool, bin / tool);
                    // The first place found wins. Where /bin and /usr/bin are the same folder, a
                    // second link of that name would throw.
                    break;
                }
            }
        }
        // Returns at once, so waiting through sleep costs the test no time.
        stub("sleep", "exit 0");
        stub("npm", "exit 0");
        stub("dpkg-query", "exit 1");  // nothing is installed
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The stream is a temporary and closes before the file is made executable and run. Don't pass
    // the name of a linked tool: the write would follow the link to the real file.
    void stub(const std::string& name, const std::string& body) {
        fs::path p = bin / name;
        std::ofstream(p) << "#!/bin/bash\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    // env -i keeps the caller's variables out of the script. The result is the script's exit code,
    // or -1 if it was ended by a signal or could not be started.
    int run() {
        std::string cmd = "env -i PATH=" + bin.string() + " HOME=" + dir.string() + " " + (bin / "bash").string() + " " +
                          KEX_SOURCE_DIR + "/scripts/setup >" + (dir / "out").string() + " 2>" + (dir / "err").string();
        int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    fs::path dir, bin;
};

TEST_F(SetupScript, WithoutRootOrSudoItSaysWhatToRunAsRoot) {
    // Any id call answers 1000, an ordinary user, and the folder holds no sudo.
    stub("id", "echo 1000");
    stub("apt-get", "echo called >> " + (dir / "apt-calls").string() + "; exit 0");
    EXPECT_EQ(run(), 1);
    const std::string err = readAll(dir / "err");
    EXPECT_NE(err.find("no sudo"), std::string::npos) << err;
    EXPECT_NE(err.find("apt-get update && apt-get install -y --no-install-recommends"), std::string::npos) << err;
    EXPECT_NE(err.find("cmake"), std::string::npos) << "the missing packages are named: " << err;
    EXPECT_FALSE(fs::exists(dir / "apt-calls")) << "nothing is tried without the rights";
}

TEST_F(SetupScript, ALockHeldByAnotherInstallIsWaitedFor) {
    stub("id", "echo 0");
    // The first two calls meet the lock of another install; then it is free.
    const std::string calls = (dir / "apt-calls").string();
    // Each call logs its arguments before counting the lines, so it counts itself: calls 1 and 2
    // fail with 100, call 3 sees n = 3 and succeeds.
    stub("apt-get", "echo \"$*\" >> " + calls + "\n"
                    "n=$(grep -c . " + calls + ")\n"
                    "if [ \"$n\" -le 2 ]; then echo 'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)' >&2; exit 100; fi\n"
                    "exit 0");
    EXPECT_EQ(run(), 0) << readAll(dir / "err");
    const std::string made = readAll(calls);
    EXPECT_NE(made.find("update"), std::string::npos) << made;
    EXPECT_NE(made.find("install"), std::string::npos) << "it went on to install once the lock was free: " << made;
    EXPECT_NE(made.find("DPkg::Lock::Timeout="), std::string::npos) << "dpkg itself is told to wait too: " << made;
    const std::string out = readAll(dir / "out");
    EXPECT_NE(out.find("waiting for it"), std::string::npos) << out;
}

TEST_F(SetupScript, AnotherFailureIsShownAndStopsTheSetup) {
    stub("id", "echo 0");
    // The exit code is 100 as for a held lock; only the message tells the two failures apart.
    stub("apt-get", "echo 'E: Unable to locate package cmake' >&2; exit 100");
    EXPECT_NE(run(), 0);
    EXPECT_NE(readAll(dir / "err").find("Unable to locate package"), std::string::npos);
}

}  // namespace
