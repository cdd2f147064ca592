/*
 * Builds small archives on disk, extracts them and compares the report and the output folder with
 * what each case expects. The fixture's make writes an archive from name and data pairs into the
 * test's scratch folder; damaged archives are cut or altered copies of its bytes. Limits on size
 * and ratio and a filter on names travel in Options. Other tests cover the background job, whose
 * callbacks need the runtime to be advanced, and updates over an installed version, which must
 * keep the old files when they fail.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/core/runtime.h"
#include "engine/io/files.h"
#include "engine/io/zip.h"
#include "test_util.h"

using namespace eng;

class ZipTest : public iotest::Scratch {
protected:
    // Makes a zip from (name, data) pairs; a data of "->target" makes a symlink.
    std::string make(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
        // The archive goes into the test's own folder, and its path is returned only after close
        // has been checked, so callers open a finished file.
        std::string p = path(name);
        zip::Writer w(p);
        for (const auto& [n, d] : entries) {
            // rfind with position 0 can match only at the start, so data with "->" further in is
            // still written as a plain file.
            if (d.rfind("->", 0) == 0) EXPECT_TRUE(w.addSymlink(n, d.substr(2))) << w.error();
            else if (!n.empty() && n.back() == '/') EXPECT_TRUE(w.addFolder(n)) << w.error();
            else EXPECT_TRUE(w.addFile(n, d)) << w.error();
        }
        EXPECT_TRUE(w.close()) << w.error();
        return p;
    }
};

TEST_F(ZipTest, ExtractionTable) {
    const std::string big(4096, 'x');
    std::string good = make("good.zip", {{"data/", ""}, {"data/br/zovra.json", "{\"a\":1}"},
                                         {"games/kex/images/q1.png", big}, {"top.txt", "t"}});
    // Damage the stored data of an entry: the CRC check catches it.
    std::string corrupt = path("corrupt.zip");
    {
        std::string bytes = fs::readFile(make("c.zip", {{"a.txt", std::string(5000, 'a')}, {"b.txt", "b"}})).value();
        std::string damaged = bytes;
        // XOR with a nonzero value changes each byte for certain, where writing a fixed value
        // might match what was there.
        for (size_t i = 60; i < 80; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
        ASSERT_TRUE(fs::writeFileAtomic(corrupt, damaged));
        // A zip keeps its directory and end record at the end of the file, so the first half alone
        // has nothing to find the entries by.
        ASSERT_TRUE(fs::writeFileAtomic(path("truncated.zip"), bytes.substr(0, bytes.size() / 2)));
    }
    ASSERT_TRUE(fs::writeFileAtomic(path("garbage.zip"), "this is not a zip archive at all"));
    // libzip will not write an archive without entries, so write its end record by hand.
    ASSERT_TRUE(fs::writeFileAtomic(path("empty.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0')));
    std::string dotdot = make("dotdot.zip", {{"ok.txt", "fine"}, {"../escaped.txt", "evil"}});
    std::string nested = make("nested.zip", {{"a/../../escaped.txt", "evil"}});
    std::string absolute = make("absolute.zip", {{"/tmp/kex_escaped.txt", "evil"}});
    std::string backslash = make("backslash.zip", {{"..\\escaped.txt", "evil"}});
    std::string symlink = make("symlink.zip", {{"link", "->/etc"}, {"link2", "->../../x"}});
    // Either entry fits a cap of 1000 by itself; only their sum of 1200 goes over, so the cap has
    // to be counted across entries.
    std::string capped = make("capped.zip", {{"a", std::string(600, 'a')}, {"b", std::string(600, 'b')}});

    struct Row {
        std::string what, zip;
        bool ok;
        // Files only, in archive order: the "data/" folder entry of the good archive is not
        // listed. Compared only for rows that succeed.
        std::vector<std::string> extracted;
        // Counts entries turned away for their name or for being a symlink. Damage and size fail
        // the extraction too, but leave this at 0.
        size_t refused;
        uint64_t cap;
    };
    const std::vector<Row> rows = {
        {"good", good, true, {"data/br/zovra.json", "games/kex/images/q1.png", "top.txt"}, 0, 1 << 20},
        {"corrupt data", corrupt, false, {}, 0, 1 << 20},
        {"truncated", path("truncated.zip"), false, {}, 0, 1 << 20},
        {"not a zip", path("garbage.zip"), false, {}, 0, 1 << 20},
        {"missing", path("missing.zip"), false, {}, 0, 1 << 20},
        {"empty archive", path("empty.zip"), true, {}, 0, 1 << 20},
        {"../ entry", dotdot, false, {}, 1, 1 << 20},
        {"nested ../ entry", nested, false, {}, 1, 1 << 20},
        {"absolute entry", absolute, false, {}, 1, 1 << 20},
        {"backslash entry", backslash, false, {}, 1, 1 << 20},
        {"symlinks", symlink, false, {}, 2, 1 << 20},
        {"over the size cap", capped, false, {}, 0, 1000},
        {"at the size cap", capped, true, {"a", "b"}, 0, 1200},
    };
    for (const auto& r : rows) {
        // The address difference is the row's index, which works because r is a reference into the
        // vector. The checks after the loop read out_0 and out_1, so the good and corrupt rows
        // have to stay first and second.
        std::string out = path("out_" + std::to_string(&r - rows.data()));
        zip::Options opts;
        opts.maxTotalBytes = r.cap;
        std::vector<std::string> reported;
        auto rep = zip::extract(r.zip, out, opts, [&](const std::string& f) { reported.push_back(f); });
        EXPECT_EQ(rep.ok(), r.ok) << r.what << ": " << rep.error;
        EXPECT_EQ(rep.refused.size(), r.refused) << r.what;
        if (!r.ok) {
            EXPECT_FALSE(rep.error.empty()) << r.what;
        } else {
            EXPECT_EQ(rep.extracted, r.extracted) << r.what;
            EXPECT_EQ(reported, r.extracted) << r.what;
        }
        // An unsafe or oversized archive writes nothing at all.
        if (r.refused || r.cap < 1200) {
            EXPECT_TRUE(fs::list(out).empty()) << r.what;
        }
    }
    // Seen from an out_N folder, both "../escaped.txt" and "a/../../escaped.txt" lead to the
    // scratch folder itself, so one path covers both entries.
    EXPECT_FALSE(fs::exists(path("escaped.txt")));
    EXPECT_FALSE(fs::exists(fs::temporaryDir() + "/kex_escaped.txt"));
    // A missing file turns into an empty string here and fails the comparison, with no access to
    // an absent value.
    EXPECT_EQ(fs::readFile(path("out_0/games/kex/images/q1.png")).value_or(""), big);
    EXPECT_EQ(fs::readFile(path("out_0/data/br/zovra.json")).value_or(""), "{\"a\":1}");
    // A corrupt entry leaves no partial file behind.
    for (const auto& n : fs::list(path("out_1"))) EXPECT_EQ(n.find(".part"), std::string::npos) << n;
}

TEST_F(ZipTest, ReextractionReplacesFiles) {
    std::string z1 = make("v1.zip", {{"data/t.json", "one"}});
    std::string z2 = make("v2.zip", {{"data/t.json", "two"}});
    ASSERT_TRUE(zip::extract(z1, path("out")).ok());
    ASSERT_TRUE(zip::extract(z2, path("out")).ok());
    EXPECT_EQ(fs::readFile(path("out/data/t.json")).value_or(""), "two");
}

TEST_F(ZipTest, JobReportsOnTheEventThread) {
    std::vector<std::pair<std::string, std::string>> entries;
    // Each file is 10000 copies of one letter, and the letters start over after 26 files, so file
    // 27 holds b as file 1 does.
    for (int i = 0; i < 50; ++i) entries.push_back({"f/" + std::to_string(i) + ".txt", std::string(10000, 'a' + i % 26)});
    std::string z = make("many.zip", entries);
    Runtime rt(true);
    // This thread drives the runtime through advanceUntil below, so it is the one both callbacks
    // must run on, whatever thread does the unpacking.
    auto eventThread = std::this_thread::get_id();
    std::vector<std::string> files;
    bool done = false;
    zip::Report report;
    auto job = zip::ZipJob::start(rt, z, path("out"), {}, [&](const zip::Report& r) {
        EXPECT_EQ(std::this_thread::get_id(), eventThread);
        report = r;
        done = true;
    }, [&](const std::string& f) {
        EXPECT_EQ(std::this_thread::get_id(), eventThread);
        files.push_back(f);
    });
    // The limit turns a job that does not report into a failed test and not a hang.
    ASSERT_TRUE(rt.advanceUntil([&] { return done; }, 30000));
    EXPECT_TRUE(report.ok()) << report.error;
    EXPECT_EQ(files.size(), 50u);
    // The file callbacks must have been delivered by the time the wait ends, in the same order as
    // the report lists them.
    EXPECT_EQ(report.extracted, files);
    EXPECT_TRUE(job->finished());
}

TEST_F(ZipTest, DroppedJobCallsNothing) {
    // 20 << 20 is 20 MiB of data to unpack, while the job is dropped right after its start.
    std::string z = make("big.zip", {{"a", std::string(20 << 20, 'a')}});
    Runtime rt(true);
    bool called = false;
    {
        auto job = zip::ZipJob::start(rt, z, path("out"), {}, [&](const zip::Report&) { called = true; });
    }  // destroyed at once: cancelled and joined
    // A callback queued before the job was dropped would run during this advance, so the flag
    // covers that case as well.
    rt.advance(1000);
    EXPECT_FALSE(called);
    for (const auto& n : fs::list(path("out"))) EXPECT_EQ(n.find(".part"), std::string::npos) << n;
}

TEST_F(ZipTest, BoundsRefuseAPackageBeforeAnythingIsWritten) {
    // 4 MiB of one letter packs into a few KiB: the shape of a deflate bomb.
    const std::string bomb = make("bomb.zip", {{"data/a.json", std::string(4 << 20, 'a')}});
    const std::string plain = make("plain.zip", {{"data/a.json", "{\"a\":1}"}, {"data/b.json", std::string(3000, 'b')}});
    const std::string strange = make("strange.zip", {{"data/a.json", "1"}, {"settings.json", "{}"}});
    struct Row {
        std::string what, zip;
        // The limit is inclusive: b.json holds 3000 bytes, which passes at 3000 and fails at 2999.
        uint64_t entryCap;
        // Zero switches the ratio check off: the same bomb fails at 100 and unpacks at 0.
        double ratio;
        bool onlyData;
        bool ok;
    };
    const std::vector<Row> rows = {
        {"within every bound", plain, 1 << 20, 100, true, true},
        {"one entry over its cap", plain, 2999, 0, false, false},
        {"entry at its cap", plain, 3000, 0, false, true},
        {"ratio over the bound", bomb, UINT64_MAX, 100, false, false},
        {"ratio unbounded", bomb, UINT64_MAX, 0, false, true},
        {"a name the caller refuses", strange, UINT64_MAX, 0, true, false},
    };
    for (const auto& r : rows) {
        const std::string out = path("out_" + std::to_string(&r - rows.data()));
        zip::Options opts;
        opts.maxEntryBytes = r.entryCap;
        opts.maxRatio = r.ratio;
        // One refused name fails the whole package: settings.json stops the extraction although
        // data/a.json passes the filter.
        if (r.onlyData) opts.acceptName = [](const std::string& n) { return n.rfind("data/", 0) == 0; };
        const auto rep = zip::extract(r.zip, out, opts);
        EXPECT_EQ(rep.ok(), r.ok) << r.what << ": " << rep.error;
        if (!r.ok) {
            // In the row with cap 2999 the 7-byte a.json comes first and fits, so an empty folder
            // shows that the entries are judged before the first is written.
            EXPECT_TRUE(fs::list(out).empty()) << r.what;
        }
    }
}

TEST_F(ZipTest, AnUpdateThatFailsMidwayLeavesTheInstalledVersion) {
    const std::string out = path("out");
    ASSERT_TRUE(zip::extract(make("v1.zip", {{"games/a/one.json", "v1"}, {"games/a/two.json", "v1"},
                                             {"games/a/pic", "v1"}}),
                             out)
                    .ok());
    // A damaged late entry: the CRC check fails after the first entries unpacked.
    std::string damaged = path("crc.zip");
    {
        // Pseudo-random bytes hardly shrink under deflate, so the entry's data stays near 6000
        // bytes and an offset of 1000 falls inside it. The fixed seed gives the same bytes each
        // run; a run of one letter would pack into far too few.
        std::string noise(6000, '\0');
        uint32_t seed = 7;
        for (auto& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        const std::string bytes =
            fs::readFile(make("c.zip", {{"games/a/one.json", "v2"}, {"games/a/zz.json", noise}})).value();
        // find stops at the name in the local header, ahead of its second copy in the central
        // directory. The 15 added below is the length of that name.
        std::string bad = bytes;
        // Well inside the late entry's data, past its local header.
        const size_t at = bytes.find("games/a/zz.json") + 15 + 1000;
        for (size_t i = at; i < at + 8; ++i) bad[i] = static_cast<char>(bad[i] ^ 0x5a);
        ASSERT_TRUE(fs::writeFileAtomic(damaged, bad));
    }
    // The installed version has pic as a file, while this package needs it as a folder. The next
    // archive is the reverse: it brings a file named games/a where a folder is installed.
    const std::string folderWhereFile = make("folder.zip", {{"games/a/one.json", "v2"}, {"games/a/pic/x.png", "v2"}});
    const std::string fileWhereFolder = make("file.zip", {{"games/a/two.json", "v2"}, {"games/a", "v2"}});
    // Common file systems allow 255 bytes for one name, so 300 letters cannot be created.
    const std::string tooLong = make("long.zip", {{"games/a/one.json", "v2"}, {"games/a/" + std::string(300, 'n'), "v2"}});
    for (const auto& [what, zipPath] : std::vector<std::pair<std::string, std::string>>{
             {"a damaged late entry", damaged},
             {"a file where the package has a folder", folderWhereFile},
             {"a folder where the package has a file", fileWhereFolder},
             {"a name too long", tooLong}}) {
        // The four packages go over the same installed folder in turn, so anything one of them
        // changed would also show in the rounds after it.
        const auto rep = zip::extract(zipPath, out);
        EXPECT_FALSE(rep.ok()) << what;
        // In three of the packages one.json is the first entry, and in the fourth two.json is; it
        // would read v2 if files were replaced as they unpack.
        EXPECT_EQ(fs::readFile(path("out/games/a/one.json")).value_or(""), "v1") << what;
        EXPECT_EQ(fs::readFile(path("out/games/a/two.json")).value_or(""), "v1") << what;
        EXPECT_EQ(fs::readFile(path("out/games/a/pic")).value_or(""), "v1") << what;
        EXPECT_EQ(fs::list(out), std::vector<std::string>{"games"}) << what << ": nothing staged is left";
    }
}

TEST_F(ZipTest, StagingFoldersOfAKilledRunAreRemoved) {
    const std::string out = path("out");
    ASSERT_TRUE(fs::makeFolders(out + "/" + zip::kStagingPrefix + "0123/games"));
    ASSERT_TRUE(fs::writeFileAtomic(out + "/" + zip::kStagingPrefix + "0123/games/x", "half"));
    ASSERT_TRUE(fs::writeFileAtomic(out + "/kept.json", "{}"));
    // The result counts staging folders, not the files in them. They are known by their prefix, so
    // kept.json stays.
    EXPECT_EQ(zip::removeLeftovers(out), 1);
    EXPECT_EQ(fs::list(out), std::vector<std::string>{"kept.json"});
}
