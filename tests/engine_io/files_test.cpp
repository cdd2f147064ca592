/*
 * Checks the file helpers on a real folder: which names may be joined to a base folder, plain
 * reading and writing, and what happens when a writer dies halfway. The atomic write goes through
 * a temporary file beside the target, so a reader finds the old or the new content while a killed
 * writer can leave its temporary behind. The sweep that removes such leftovers decides by name, by
 * process id and optionally by time, and the last two tests cover it.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/io/files.h"
#include "test_util.h"

using namespace eng;

TEST(SafeJoin, Table) {
    struct Row { const char* name; bool ok; const char* joined; };
    const Row rows[] = {
        {"a.zip", true, "/d/a.zip"},
        {"games/kex/data/br/questions.json", true, "/d/games/kex/data/br/questions.json"},
        {"images/avatars/", true, "/d/images/avatars/"},
        {"..a/b..", true, "/d/..a/b.."},
        {"./x", true, "/d/./x"},
        {"", false, nullptr},
        {"..", false, nullptr},
        {"../x", false, nullptr},
        {"a/../../x", false, nullptr},
        {"a/..", false, nullptr},
        {"/etc/passwd", false, nullptr},
        {"a\\..\\b", false, nullptr},
        {"C:evil", false, nullptr},
        {"c:/evil", false, nullptr},
    };
    for (const auto& r : rows) {
        // A ".." is refused only as a whole path part, so "..a/b.." passes, while "a/.." fails
        // even though it would stay inside the base. Accepted names are joined as written: "./x"
        // keeps its dot. Backslash paths and drive letters are refused too.
        auto j = fs::safeJoin("/d", r.name);
        EXPECT_EQ(j.has_value(), r.ok) << r.name;
        if (r.ok && j) {
            EXPECT_EQ(*j, r.joined);
        }
    }
    // The explicit length keeps the zero byte in the name; without it the string would end at "a".
    EXPECT_FALSE(fs::safeJoin("/d", std::string("a\0b", 3)));
}

class Files : public iotest::Scratch {};

TEST_F(Files, WriteReadListRemove) {
    EXPECT_FALSE(fs::readFile(path("missing")));
    ASSERT_TRUE(fs::makeFolders(path("a/b/c")));
    ASSERT_TRUE(fs::writeFileAtomic(path("a/b/c/f.txt"), "one"));
    ASSERT_TRUE(fs::writeFileAtomic(path("a/b/c/f.txt"), "two"));
    EXPECT_EQ(fs::readFile(path("a/b/c/f.txt")).value_or(""), "two");
    ASSERT_TRUE(fs::writeFileAtomic(path("a/b/c/e.txt"), ""));
    // The fallback "x" tells an empty file, which gives an empty string, from one that could not
    // be read.
    EXPECT_EQ(fs::readFile(path("a/b/c/e.txt")).value_or("x"), "");
    EXPECT_EQ(fs::list(path("a/b/c")), (std::vector<std::string>{"e.txt", "f.txt"}));  // no temp files left
    EXPECT_TRUE(fs::isFile(path("a/b/c/f.txt")));
    EXPECT_TRUE(fs::isDirectory(path("a/b")));
    EXPECT_FALSE(fs::readFile(path("a/b")));  // a folder is not a file
    EXPECT_TRUE(fs::remove(path("a/b/c/f.txt")));
    EXPECT_FALSE(fs::exists(path("a/b/c/f.txt")));
    EXPECT_FALSE(fs::remove(path("a/b/c/f.txt")));
    EXPECT_TRUE(fs::removeAll(path("a")));
    EXPECT_FALSE(fs::exists(path("a")));
    std::string err;
    // Missing parent folders are not made by the write; it fails and gives the reason in err.
    EXPECT_FALSE(fs::writeFileAtomic(path("no/such/folder/f"), "x", &err));
    EXPECT_FALSE(err.empty());
}

TEST_F(Files, DocumentsFolderIsSettableAndMade) {
    // The trailing slash is dropped from the stored path, and the folder is created by the call.
    fs::setDocumentsDir(path("docs/"));
    EXPECT_EQ(fs::documentsDir(), path("docs"));
    EXPECT_TRUE(fs::isDirectory(path("docs")));
    EXPECT_EQ(fs::folderPath(fs::Folder::Documents), path("docs"));
    EXPECT_FALSE(fs::resourceDir().empty());
}

// A writer killed at any moment leaves the old file or the new one, never a mix.
TEST_F(Files, KilledWriterLeavesOldOrNewFile) {
    const std::string target = path("store.static");
    const std::string oldText(1000, 'o');
    // 32 MB makes the write take long enough for some of the delays to land inside it. Different
    // lengths and letters make a mix of the two texts show up.
    const std::string newText(32 * 1024 * 1024, 'n');
    ASSERT_TRUE(fs::writeFileAtomic(target, oldText));
    for (int delayMs : {0, 2, 10, 40}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            fs::writeFileAtomic(target, newText);
            // _exit ends the child without running the test program's exit handlers or going on
            // with the remaining tests.
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // SIGKILL cannot be caught, so the writer gets no chance to tidy up. A child that has
        // already finished stays a zombie until waitpid, so its id cannot yet belong to another
        // process.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        auto got = fs::readFile(target);
        ASSERT_TRUE(got);
        EXPECT_TRUE(*got == oldText || *got == newText) << "torn file, size " << got->size();
        // Each round starts from the old text again, as a fast writer may have finished its
        // replacement.
        ASSERT_TRUE(fs::writeFileAtomic(target, oldText));
    }
    // What the killed writers left goes at the next start; the store itself stays.
    fs::removeLeftoverTemporaries(dir);
    EXPECT_EQ(fs::list(dir), std::vector<std::string>{"store.static"});
}

TEST_F(Files, LeftoverTemporariesAreRemovedAndNothingElse) {
    struct Row {
        const char* name;
        bool removed;
    };
    // A leftover has a file name followed by ".tmp." and two numbers, or by ".part-" and hex
    // digits. ".tmp.1.2" stays because nothing stands before the suffix, "a.tmp.x.2" because x is
    // no number, and "p.zip.part-xyz" because xyz is not hex.
    const Row rows[] = {
        {"a.static.tmp.4242.7", true},
        {"games/x/data/game.json.tmp.1.0", true},
        {"p.zip.part-0123456789abcdef", true},
        {"a.static", false},
        {"notes.tmp", false},
        {".tmp.1.2", false},
        {"a.tmp.x.2", false},
        {"p.zip.part-xyz", false},
        {"data.json.1.2", false},
    };
    for (const auto& r : rows) {
        // Makes the part of the path before the last slash, since the write needs its folder. The
        // nested row shows that the sweep goes into subfolders.
        ASSERT_TRUE(fs::makeFolders(fs::join(dir, r.name).substr(0, fs::join(dir, r.name).find_last_of('/'))));
        ASSERT_TRUE(fs::writeFileAtomic(fs::join(dir, r.name), "x"));
    }
    // A temporary of this very process may be a save under way: it stays.
    const std::string mine = "b.static.tmp." + std::to_string(::getpid()) + ".3";
    ASSERT_TRUE(fs::writeFileAtomic(fs::join(dir, mine), "x"));
    // A sweep on a thread of its own passes over what was written since it began.
    const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    // With the limit an hour back, the files written just now count as newer, so none goes. The
    // call without a limit then removes the three rows marked true.
    EXPECT_EQ(fs::removeLeftoverTemporaries(dir, longAgo), 0);
    EXPECT_EQ(fs::removeLeftoverTemporaries(dir), 3);
    for (const auto& r : rows) EXPECT_EQ(fs::exists(fs::join(dir, r.name)), !r.removed) << r.name;
    EXPECT_TRUE(fs::exists(fs::join(dir, mine)));
}
