#include <gtest/gtest.h>

#include <vector>

#include "engine/core/json.h"
#include "engine/core/runtime.h"
#include "engine/io/datatree.h"
#include "engine/io/files.h"
#include "test_util.h"

using namespace eng;

class DataTreeTest : public iotest::Scratch {
protected:
    std::string file() const { return path("datatree.json"); }
    Value onDisk() const { return json::parseOrNil(fs::readFile(file()).value_or("")); }
};

TEST_F(DataTreeTest, AbsentOrUnreadableFileGivesEmptyTree) {
    Runtime rt(true);
    {
        DataTree t(rt, file());
        EXPECT_TRUE(t.root().isTable());
        EXPECT_EQ(t.root().tableOrNull()->size(), 0u);
    }
    for (const std::string& bad : {std::string("{\"config\":"), std::string("\"text\""), std::string("42"),
                                  std::string("\x00\x01garbage", 9)}) {
        ASSERT_TRUE(fs::writeFileAtomic(file(), bad));
        DataTree t(rt, file());
        EXPECT_EQ(t.root().tableOrNull()->size(), 0u) << bad;
        // The unreadable bytes are kept aside, not overwritten by the next save.
        EXPECT_EQ(fs::readFile(file() + ".unreadable").value_or("?"), bad);
    }
}

TEST_F(DataTreeTest, RoundTripsAcrossRestarts) {
    Runtime rt(true);
    {
        DataTree t(rt, file());
        t.set("config", Value::table({{"sound", 1}, {"notification", 0}}));
        t.set("U", "enciphered");
        t.setPath("abc123.gameLanguage.kex1", "pt");
    }  // destruction saves what is pending
    DataTree t(rt, file());
    EXPECT_EQ(t.root().path("config.sound").asNumber(), 1);
    EXPECT_EQ(t.get("U").asString(), "enciphered");
    EXPECT_EQ(t.root().path("abc123.gameLanguage.kex1").asString(), "pt");
}

// Rows: times (ms) of changes; the expected save times.
TEST_F(DataTreeTest, DebounceTimings) {
    struct Row {
        const char* what;
        std::vector<double> changes;
        std::vector<double> saves;
    };
    const std::vector<Row> rows = {
        {"one change saves 1000 ms later", {0}, {1000}},
        {"a later change pushes the save back", {0, 600}, {1600}},
        {"changes every 500 ms save at the 4000 ms cap", {0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500},
         {4000, 5500}},
        {"the cap counts from the first unsaved change", {100, 900, 1700, 2500, 3300, 4100}, {4100, 5100}},
        {"quiet then a new change starts afresh", {0, 3000}, {1000, 4000}},
    };
    for (const auto& row : rows) {
        Runtime rt(true);
        DataTree t(rt, file());
        std::vector<double> saves;
        t.on_save = [&](bool ok) {
            EXPECT_TRUE(ok);
            saves.push_back(rt.now());
        };
        for (double at : row.changes) {
            rt.advance(at - rt.now());
            t.root().set("n", at);
            t.markDirty();
        }
        rt.advance(10000);
        ASSERT_EQ(saves.size(), row.saves.size()) << row.what;
        for (size_t i = 0; i < saves.size(); ++i) EXPECT_NEAR(saves[i], row.saves[i], 1e-6) << row.what;
        EXPECT_FALSE(t.dirty());
        EXPECT_EQ(onDisk().get("n").asNumber(), row.changes.back()) << row.what;
    }
}

TEST_F(DataTreeTest, SuspendAndExitSaveAtOnce) {
    for (const char* event : {"applicationSuspend", "applicationExit"}) {
        Runtime rt(true);
        DataTree t(rt, file());
        t.set("event", event);
        rt.advance(10);
        rt.dispatchSystemEvent("applicationResume");
        EXPECT_TRUE(t.dirty());
        rt.dispatchSystemEvent(event);
        EXPECT_FALSE(t.dirty()) << event;
        EXPECT_EQ(onDisk().get("event").asString(), event);
        int saves = t.saveCount();
        rt.advance(5000);  // the pending timer does not save again
        EXPECT_EQ(t.saveCount(), saves);
    }
}

// A crash between writing the temporary file and the rename leaves the old file in
// force and the stray temporary file harmless.
TEST_F(DataTreeTest, CrashBeforeRenameLeavesOldFile) {
    Runtime rt(true);
    {
        DataTree t(rt, file());
        t.set("v", "old");
        ASSERT_TRUE(t.save());
    }
    ASSERT_TRUE(fs::writeFileAtomic(file() + ".tmp.99999.0", "{\"v\":\"ne"));  // the torn half of a save
    DataTree t(rt, file());
    EXPECT_EQ(t.get("v").asString(), "old");
    t.set("v", "new");
    ASSERT_TRUE(t.save());
    EXPECT_EQ(onDisk().get("v").asString(), "new");
}

TEST_F(DataTreeTest, FailedSaveStaysPendingAndRetries) {
    Runtime rt(true);
    fs::makeFolders(path("sub"));
    DataTree t(rt, path("sub/datatree.json"));
    fs::removeAll(path("sub"));
    t.set("k", 1);
    rt.advance(1000);
    EXPECT_TRUE(t.dirty());
    fs::makeFolders(path("sub"));
    t.markDirty();
    rt.advance(1000);
    EXPECT_FALSE(t.dirty());
    EXPECT_TRUE(fs::isFile(path("sub/datatree.json")));
}

// With background writes the timed save's file sync happens on the tree's worker: the
// timer's frame only makes the text, on_save comes on a later frame, a failed write stays
// pending and is tried again, and a save at once lands after the one in hand.
TEST_F(DataTreeTest, BackgroundWritesLandOnALaterFrameInOrder) {
    Runtime rt(true);
    fs::makeFolders(path("bg"));
    const std::string where = path("bg/datatree.json");
    auto disk = [&] { return json::parseOrNil(fs::readFile(where).value_or("")); };
    {
        DataTree t(rt, where);
        t.setBackgroundWrites(true);
        std::vector<bool> outcomes;
        t.on_save = [&](bool ok) { outcomes.push_back(ok); };
        t.set("n", 1);
        rt.advance(1000);  // the timer's frame hands the text over
        EXPECT_FALSE(t.dirty());
        EXPECT_TRUE(outcomes.empty()) << "the outcome came inside the timer's frame";
        ASSERT_TRUE(rt.advanceUntilWallTime([&] { return !outcomes.empty(); }, 5000));
        EXPECT_TRUE(outcomes.back());
        EXPECT_EQ(disk().get("n").asNumber(), 1);

        // A write that fails leaves the tree dirty; the next timed save writes it.
        fs::removeAll(path("bg"));
        t.set("n", 2);
        rt.advance(1000);
        ASSERT_TRUE(rt.advanceUntilWallTime([&] { return outcomes.size() == 2; }, 5000));
        EXPECT_FALSE(outcomes.back());
        EXPECT_TRUE(t.dirty());
        fs::makeFolders(path("bg"));
        rt.advance(1000);
        ASSERT_TRUE(rt.advanceUntilWallTime([&] { return outcomes.size() == 3; }, 5000));
        EXPECT_TRUE(outcomes.back());
        EXPECT_EQ(disk().get("n").asNumber(), 2);

        // A save at once after a timed one still on the worker is the one that stays.
        t.set("n", 3);
        rt.advance(1000);
        t.set("n", 4);
        ASSERT_TRUE(t.save());
        EXPECT_EQ(disk().get("n").asNumber(), 4);
        rt.advanceUntilWallTime([&] { return outcomes.size() == 5; }, 2000);
        EXPECT_EQ(disk().get("n").asNumber(), 4);

        t.set("n", 5);
        rt.advance(1000);
    }  // destruction waits for the write in hand
    EXPECT_EQ(disk().get("n").asNumber(), 5);
}
