// The question sync of one game: the merge of received rows into the stored ones, the
// change time, the question file under "br", the warnings for empty answers.

#include "srv_support.h"

using eng::Value;
using kex::SRV;

namespace {

// Builds one question row in the shape the backend sends. The defaults steer the checks below: A3
// is filled unless a test passes "", imageQ and imageA4 stay empty, paramsA2 is unreadable on
// purpose, and paramsA3 and paramsA4 are absent. Changing a default can therefore change the
// expected toasts and cards.
Value row(int id, int idx, const char* updated, int type = 2, const char* a3 = "c") {
    return Value::table({{"idQuestion", id},
                         {"idx", idx},
                         {"idQuestionType", type},
                         {"question", "Q" + std::to_string(id)},
                         {"A1", "a"},
                         {"A2", "b"},
                         {"A3", a3},
                         {"A4", "d"},
                         {"imageQ", ""},
                         {"imageA1", "p1.jpg"},
                         {"imageA2", "p2.jpg"},
                         {"imageA3", "p3.jpg"},
                         {"imageA4", ""},
                         {"paramsQ", "{\"size\":12}"},
                         {"paramsA1", ""},
                         {"paramsA2", "not json"},
                         {"updatedAt", updated}});
}

std::vector<int64_t> ids(const Value& rows) {
    // Value arrays count from 1, so the loop runs from 1 through length(). asInt() lets a numeric
    // id and a text id compare alike.
    std::vector<int64_t> out;
    for (int64_t i = 1; i <= rows.length(); ++i) out.push_back(rows[i]["idQuestion"].asInt());
    return out;
}

TEST(SrvQuestions, MergeReplacesByIdAppendsNewAndSortsByIdx) {
    Value stored = Value::array({row(1, 1, "2026-01-01 00:00:00"), row(2, 2, "2026-01-01 00:00:00"),
                                 row(3, 3, "2026-01-01 00:00:00")});
    // The same question as stored row 2, but with idx 5 instead of 2, so the merge has to move it
    // as well as replace it.
    Value changed = row(2, 5, "2026-02-01 00:00:00");
    changed.set("question", "changed");
    // The backend may send an id as a text; it is the same question.
    changed.set("idQuestion", "2");
    Value received = Value::array({changed, row(4, 0, "2026-02-02 00:00:00")});
    Value merged = kex::srv::mergeQuestions(stored, received);
    // The order follows idx, not id: question 4 has idx 0, 1 has 1, 3 has 3, and the changed 2 has
    // 5. A merge that took "2" for a new id would give five rows.
    EXPECT_EQ(ids(merged), (std::vector<int64_t>{4, 1, 3, 2}));
    EXPECT_EQ(merged[4]["question"].asString(), "changed");
    // The merge result has four rows, so appending into the caller's array would show here as a
    // length of 4.
    EXPECT_EQ(stored.length(), 3) << "the stored rows are left as they were";
}

TEST(SrvQuestions, ARecordHasFiveCardsWithDecodedParams) {
    Value r = kex::srv::questionRecord(row(7, 3, "x"));
    EXPECT_EQ(r["type"].asString(), "2");
    // The record's "question" field carries the row's idx, here 3. The question text itself is the
    // text of card 1, and A1 to A4 follow as cards 2 to 5.
    EXPECT_EQ(r["question"].asString(), "3");
    ASSERT_EQ(r["cards"].length(), 5);
    EXPECT_EQ(r["cards"][1]["text"].asString(), "Q7");
    EXPECT_EQ(r["cards"][1]["params"]["size"].asInt(), 12);
    EXPECT_TRUE(r["cards"][2]["params"].isTable()) << "no params: an empty table";
    EXPECT_TRUE(r["cards"][3]["params"].isTable()) << "unreadable params: an empty table";
    EXPECT_EQ(r["cards"][2]["text"].asString(), "a") << "card 2 is the right answer";
    EXPECT_EQ(r["cards"][5]["image"].asString(), "");
}

class Questions : public srvtest::CallFixture {
protected:
    std::string file() const { return docs + "/games/capitals/data/br/questions.json"; }
    // The collection names the folder under games, while idGame is the number in the keys the
    // tests read: "1raw", "1updatedAt" and the event "SavedQuestions1".
    Value options() { return Value::table({{"collection", "capitals"}, {"idGame", 1}}); }
};

TEST_F(Questions, FirstSyncWritesTheFileThenAnUpdateMergesNewerRows) {
    // The game folder has to exist first, because the sync creates none itself; without it the
    // rows are stored but no question file appears.
    eng::fs::makeFolders(docs + "/games/capitals/data/br");
    // One reply for each of the two syncs, used in order. The second brings a new row 3 and a
    // newer row 1 whose type goes from 2 to 3.
    replies["xApp_get_questionsV2"] = {
        Value::table({{"result", Value::array({row(1, 2, "2026-01-02 10:00:00"), row(2, 1, "2026-01-01 09:00:00", 2, "")})}}),
        Value::table({{"result", Value::array({row(3, 3, "2026-03-01 00:00:00"), row(1, 2, "2026-02-01 00:00:00", 3)})}}),
    };
    listen({"SavedQuestions1"});
    SRV().getQuestionsUpdate(options());
    ASSERT_TRUE(pump([&] { return heardOf("SavedQuestions1"); }));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].table["updatedAt"].isNil()) << "no stored rows: the full fetch";
    EXPECT_EQ(sent[0].table["test"].asInt(), 0);
    EXPECT_EQ(sent[0].table["limit"][2].asInt(), 1000);
    EXPECT_EQ(sent[0].mode, 0);
    // Row 2 was built with an empty A3, which earns a warning for a type 2 question. Row 1 has all
    // four texts and stays silent.
    EXPECT_EQ(toasts, std::vector<std::string>{"QUESTION :2 > Type : 2 NO TEXT"});
    Value written = eng::json::parseOrNil(eng::fs::readFile(file()).value_or(""));
    ASSERT_EQ(written.length(), 2) << "a row with a warning is still written";
    // The first row received has idx 2 and the second idx 1. A sorted file would begin with "1",
    // so this shows that a first fetch is written unsorted.
    EXPECT_EQ(written[1]["question"].asString(), "2") << "rows keep the order they came in";
    // The stored change time is the newest updatedAt among the rows, not that of the last row,
    // which is a day older.
    EXPECT_EQ(kex::dataTree()["1updatedAt"].asString(), "2026-01-02 10:00:00");
    EXPECT_EQ(kex::static_::load("1raw").length(), 2);

    // The event of the first sync is still noted in heard and would satisfy the next wait at once,
    // so the notes are emptied before the second sync.
    heard.clear();
    listen({"SavedQuestions1"});
    toasts.clear();
    SRV().getQuestionsUpdate(options());
    // These frames let the reply arrive but stay short of the 2000 ms delay, so the event must
    // still be absent. The clock is then moved on by hand.
    settle(10);
    EXPECT_FALSE(heardOf("SavedQuestions1")) << "written 2000 ms after the reply";
    rt.advance(2000);
    ASSERT_TRUE(pump([&] { return heardOf("SavedQuestions1"); }));
    ASSERT_EQ(sent.size(), 2u);
    // The time kept by the first sync goes out with the second request, which turns the full fetch
    // into a fetch of newer rows.
    EXPECT_EQ(sent[1].table["updatedAt"].asString(), "2026-01-02 10:00:00");
    written = eng::json::parseOrNil(eng::fs::readFile(file()).value_or(""));
    ASSERT_EQ(written.length(), 3);
    // After a merge the file is sorted by idx: question 2 has idx 1, the replaced question 1 has
    // idx 2, and question 3 has idx 3. The toast positions below follow from this order, so
    // question 2 is now named as 1.
    EXPECT_EQ(written[1]["question"].asString(), "1");
    EXPECT_EQ(written[2]["type"].asString(), "3") << "the stored row 1 was replaced";
    EXPECT_EQ(written[3]["question"].asString(), "3");
    EXPECT_EQ(kex::dataTree()["1updatedAt"].asString(), "2026-03-01 00:00:00");
    // The toasts count positions in the merged rows.
    EXPECT_EQ(toasts, (std::vector<std::string>{"QUESTION :1 > Type : 2 NO TEXT", "QUESTION :2 > Type : 3 NO IMAGE"}));
}

TEST_F(Questions, NoGameFolderMeansNoFileButTheRowsAndTimeAreKept) {
    replies["xApp_get_questionsV2"] = {Value::table({{"result", Value::array({row(1, 1, "2026-01-01 00:00:00")})}})};
    listen({"SavedQuestions1"});
    SRV().getQuestions(options());
    // The event is sent even when no file could be written, so listeners are not left waiting for
    // a game that is not installed.
    ASSERT_TRUE(pump([&] { return heardOf("SavedQuestions1"); }));
    EXPECT_FALSE(eng::fs::exists(docs + "/games/capitals"));
    EXPECT_EQ(kex::static_::load("1raw").length(), 1);
    EXPECT_EQ(kex::dataTree()["1updatedAt"].asString(), "2026-01-01 00:00:00");
}

TEST_F(Questions, AnEmptyOrFailedReplyChangesNothing) {
    eng::fs::makeFolders(docs + "/games/capitals/data/br");
    // The first reply is a success without rows, the second an error. Both must leave the file,
    // the event and the change time untouched.
    replies["xApp_get_questionsV2"] = {Value::table({{"result", Value::table()}}),
                                       Value::table({{"error", "down"}, {"errorCode", 141}})};
    listen({"SavedQuestions1"});
    SRV().getQuestionsUpdate(options());
    SRV().getQuestionsUpdate(options());
    settle(10);
    // Longer than the 2000 ms an update waits before it writes, so a missing file means that
    // nothing was written, not that it is still to come.
    rt.advance(3000);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_FALSE(heardOf("SavedQuestions1"));
    EXPECT_FALSE(eng::fs::exists(file()));
    EXPECT_TRUE(kex::dataTree()["1updatedAt"].isNil());
}

TEST_F(Questions, ACollectionThatClimbsOutWritesNothingOutside) {
    replies["xApp_get_questionsV2"] = {Value::table({{"result", Value::array({row(1, 1, "t")})}})};
    listen({"SavedQuestions1"});
    SRV().getQuestions(Value::table({{"collection", "../../x"}, {"idGame", 1}}));
    ASSERT_TRUE(pump([&] { return heardOf("SavedQuestions1"); }));
    // Calls save directly with a path that would land beside the documents folder. It must report
    // false, and the parent folder must hold no such file.
    EXPECT_FALSE(SRV().save("../escape.json", Value::table()));
    EXPECT_FALSE(eng::fs::exists(std::filesystem::path(docs).parent_path().string() + "/escape.json"));
}

}  // namespace
