// The app's program as a process: what it refuses before any screen, and its usage.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of this variable to the program; run() hands it to the child, which
// so gets the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// What one run of the program left behind. A failed spawn and a death by signal both keep status
// at -1.
struct Outcome {
    int status = -1;  // exit status; -1 when it did not exit by itself
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, so a check on the text fails instead of
// throwing.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Gives each test a folder of its own, which also takes the child's two output streams and the
// files made for it.
class AppArgs : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("kexapp-args-" + std::to_string(rd()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The error_code forms report a failure in ec instead of throwing out of the teardown.
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }

    // Starts the program directly, with no shell between, so a path with spaces stays one
    // argument. It returns when the child has ended or been killed.
    Outcome run(std::vector<std::string> args) {
        const std::string bin = std::string(KEX_BINARY_DIR) + "/kexapp";
        args.insert(args.begin(), bin);
        // The pointers lead into the strings of args, so the program name has to be inserted
        // before they are taken and args may not change until the spawn. The closing null marks
        // the end of the list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Files take the output instead of pipes, so a child that prints much cannot block on a
        // reader that is still waiting for it. O_TRUNC empties what an earlier run() of the same
        // test wrote.
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        Outcome r;
        if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) return r;
        posix_spawn_file_actions_destroy(&fa);
        int st = 0;
        // waitpid gives 0 while the child runs, so this polls 3000 times at 10 ms, about 30
        // seconds. The last round kills the child and waits without WNOHANG, which reaps it and
        // fills st.
        for (int i = 0; i < 3000 && waitpid(pid, &st, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (i == 2999) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
            }
        }
        // After SIGKILL or a crash WIFEXITED is false and status stays -1, which no real exit
        // status can be.
        if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
        r.out = readAll(out);
        r.err = readAll(err);
        return r;
    }

    fs::path dir;
};

TEST_F(AppArgs, HelpPrintsTheUsageAndExitsZero) {
    for (const char* flag : {"--help", "-h"}) {
        Outcome r = run({flag});
        EXPECT_EQ(r.status, 0) << flag;
        // rfind with position 0 can match only at the start, so this asks that the output begin
        // with the usage line.
        EXPECT_EQ(r.out.rfind("usage: kexapp", 0), 0u) << r.out;
        for (const char* option : {"--headless", "--run-for", "--screenshot", "--data-dir", "--settings", "--window-slot"})
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        EXPECT_EQ(r.err, "");
    }
}

// Each refusal is one line on standard error and a non-zero exit, and no frame is drawn
// (the screenshot it was asked for is never written).
TEST_F(AppArgs, WhatTheAppCannotRunWithIsRefusedInOneLineBeforeAnyScreen) {
    // One path serves all the cases and is never cleared between them, as no case may create it.
    const fs::path shot = dir / "shot.png";
    const fs::path docs = dir / "docs";
    fs::create_directories(docs);
    // This plain file serves two cases: given as the data folder itself, and as the parent of
    // "under", where a folder cannot be created.
    std::ofstream(dir / "a-file") << "x";
    // The array and the string are valid JSON with the wrong kind at the top, while broken.json
    // stops after a colon; the two faults have different messages.
    std::ofstream(dir / "array.json") << "[1, 2]";
    std::ofstream(dir / "text.json") << "\"settings\"";
    std::ofstream(dir / "broken.json") << "{\"appId\": ";
    // A folder nobody may write in: as root, permission bits do not stop a write, so a
    // folder of the kernel's own is taken instead.
    std::string readOnly = "/sys/kernel";
    if (geteuid() != 0) {
        fs::create_directories(dir / "locked");
        // Only writing is taken away: with read and execute left, the teardown can still list the
        // empty folder and remove it.
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        readOnly = (dir / "locked").string();
    }
    // The text in says is both the fragment expected in the message and the key by which the loop
    // below picks the extra options.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--data-dir", (dir / "a-file").string()}, "is not a folder"},
        {{"--data-dir", (dir / "a-file" / "under").string()}, "cannot be made"},
        {{"--data-dir", readOnly}, "cannot be written"},
        {{"--data-dir", docs.string(), "--settings", (dir / "missing.json").string()}, "cannot read"},
        {{"--data-dir", docs.string(), "--settings", (dir / "array.json").string()}, "not a JSON object"},
        {{"--data-dir", docs.string(), "--settings", (dir / "text.json").string()}, "not a JSON object"},
        {{"--data-dir", docs.string(), "--settings", (dir / "broken.json").string()}, "not valid JSON"},
        {{"--data-dir", docs.string(), "--settings", dir.string()}, "is a folder"},
        {{"--data-dir", docs.string(), "--settings"}, "--settings needs a file"},
        {{"--data-dir", docs.string(), "--screenshot", (dir / "shot.jpg").string()}, "ending in .png"},
        {{"--data-dir", docs.string(), "--screenshot", (dir / "png").string()}, "ending in .png"},
        {{"--data-dir", docs.string(), "--bogus"}, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // The cases about the screenshot's ending bring their own --screenshot. In the case of the
        // lacking file name, --settings has to stay the last word, since an option added behind it
        // would stand where its value belongs.
        if (c.says != "ending in .png" && c.says != "--settings needs a file") {
            args.push_back("--screenshot");
            args.push_back(shot.string());
        }
        // These go in front so that the case's own options keep their order. The run limit ends
        // the program even if it wrongly accepts the case.
        if (c.says != "--settings needs a file") args.insert(args.begin(), {"--headless", "--run-for", "200"});
        Outcome r = run(args);
        const std::string what = c.args.back();
        EXPECT_NE(r.status, 0) << what;
        // -1 would pass the check for non-zero, so a crash or a hang has to be ruled out
        // separately.
        EXPECT_NE(r.status, -1) << what << ": it did not exit by itself";
        EXPECT_EQ(r.err.rfind("kexapp: ", 0), 0u) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << what << ": " << r.err;
        // Counts line ends, so the message must also close with one: text without any newline
        // fails as much as two lines do.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": one line: " << r.err;
        EXPECT_FALSE(fs::exists(shot)) << what << ": a frame was drawn";
    }
}

// The same checks let a usable folder and settings file through: the app runs and draws.
TEST_F(AppArgs, AUsableFolderAndSettingsFileRunTheApp) {
    // Neither "new" nor "docs" exists yet, so the app has to make two levels of folders.
    const fs::path docs = dir / "new" / "docs";
    // An empty object is enough: no key of the settings is required.
    std::ofstream(dir / "settings.json") << "{}";
    // The upper-case ending shows that the check for .png ignores case.
    Outcome r = run({"--headless", "--run-for", "300", "--data-dir", docs.string(), "--settings", (dir / "settings.json").string(),
                 "--screenshot", (dir / "shot.PNG").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(docs)) << "the missing folder is made";
    EXPECT_TRUE(fs::exists(dir / "shot.PNG")) << r.err;
    // The app may leave other files here, so only names holding the write probe's text count as a
    // failure.
    for (const auto& e : fs::directory_iterator(docs))
        EXPECT_EQ(e.path().filename().string().find(".kexapp-write-check"), std::string::npos) << "the probe is removed";
}

}  // namespace
