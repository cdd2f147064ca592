// The results record: creation, repair, answer bookkeeping, the trace string
// and the round trip through the store.
#include <algorithm>
#include <random>
#include <unistd.h>

#include "app/globals.h"
#include "core/sounds.h"
#include "core/static.h"
#include "engine/io/files.h"
#include "game_support.h"

using eng::Value;

namespace kextest {
namespace {

// Builds the answer order of a round: the place in the list is the slot on the board, the number
// is the answer, and answer 1 is the right one. So order({2, 3, 1, 4}) puts the right answer in
// slot 3.
Value order(std::initializer_list<int> o) {
    Value v = Value::array();
    for (int n : o) v.push(n);
    return v;
}

// A session at a level, with round r's answer order put in place by hand.
class Booking : public GameTest {
protected:
    // The session is opened once for each test, so m.results holds a fresh record before any
    // helper below touches it.
    void SetUp() override {
        GameTest::SetUp();
        openGame();
    }
    // setGameCreate loads the level ranges that the bookkeeping consults; the answer order and the
    // question on the board are then set for round r. A test that alters a range must do so after
    // this call.
    void play(int lvl, int r, int64_t position, Value answerOrder) {
        m.setGameCreate(lvl);
        m.shufleCard.set(std::to_string(r), answerOrder);
        showQuestion(r, position);
    }
    // The copy h shares its table with the record, so the writes land in m.results. The total is
    // raised without looking for the id, so call it only for a question the level does not hold
    // yet.
    void credit(int lvl, const std::string& id) {
        Value h = history(lvl);
        h.set(id, 1);
        h.set("total", h["total"].asNumber() + 1);
    }
    // Marks the question as answered right at some time, which is kept apart from the credits of
    // the levels. As with credit, a second call for one id would count it twice.
    void everAnsweredRight(const std::string& id) {
        Value b = m.results["game"]["historyBadge"];
        b.set(id, 1);
        b.set("total", b["total"].asNumber() + 1);
    }
};

TEST_F(GameTest, AFirstGameCreatesAndStoresAFreshRecord) {
    openGame();
    ASSERT_EQ(store.saves, (std::vector<std::string>{"quiz7"})) << "saved under collection + id before play";
    Value saved = eng::json::parseOrNil(store.files["quiz7"]);
    // The record in memory and the one parsed back from the stored text face the same checks, so a
    // field lost in serialization fails here.
    for (const Value& r : {m.results, saved}) {
        EXPECT_EQ(r["level"], Value(1));
        EXPECT_EQ(r["badge"], Value(1));
        for (const char* p : {"pausetime", "killone", "backtime"}) EXPECT_EQ(r["powerup"][p], Value(4));
        // Histories are made for 20 levels although the fixture's level list ends at 4.
        for (int l = 1; l <= 20; ++l) EXPECT_EQ(r["game"]["historyLevel"][std::to_string(l)]["total"], Value(0)) << l;
        EXPECT_EQ(r["game"]["historyBadge"]["total"], Value(0));
        EXPECT_EQ(r["game"]["game"], Value("Quiz")) << "the title in the app language";
        EXPECT_EQ(r["game"]["idGame"], Value(7));
        EXPECT_EQ(r["multi"]["draw"], Value(0));
        EXPECT_TRUE(r["solo"]["draw"].isNil()) << "solo games have no draws";
    }
    // The empty wrong list must be written as an array; as "{}" it would come back as a record and
    // not as a list.
    EXPECT_EQ(eng::json::stringify(saved["game"]["wrongs"]), "[]");
}

TEST_F(GameTest, LastGameIsFilledFromThePlayerAndTheFriendLobby) {
    openGame();
    Value last = m.results["last"];
    EXPECT_EQ(last["tgs"], Value(""));
    EXPECT_EQ(last["source"], Value("none"));
    EXPECT_EQ(last["round"].length(), 6);
    Value lp = last["player"];
    EXPECT_EQ(lp["name"], Value("Ana"));
    EXPECT_EQ(lp["avatar"], Value(3));
    EXPECT_EQ(lp["info"], Value(""));
    EXPECT_EQ(lp["country"], Value("EU"));
    EXPECT_EQ(lp["deviceID"], Value("dev-1"));
    EXPECT_EQ(lp["level"], Value(1));
    // A solo game resets the friend lobby, so the partner is the reset one.
    Value lf = last["friend"];
    EXPECT_EQ(lf["zovraType"], Value(10));
    EXPECT_EQ(lf["playerId"], Value(0));
    EXPECT_EQ(lf["country"], Value("")) << "the reset lobby holds country \"\"";

    // In a duel the lobby is kept; fields it lacks take their defaults.
    m.multiON = true;
    // multiON keeps init from resetting the lobby, so this record with only two fields reaches the
    // session as it is.
    kex::lobby_dt().friendLobby = Value::table({{"player_name", "Bia"}, {"player_level", 3}});
    m.init("lobby-1");
    lf = m.results["last"]["friend"];
    EXPECT_EQ(lf["name"], Value("Bia"));
    EXPECT_EQ(lf["level"], Value(3));
    // newLevel starts at its own default and does not follow the partner's level 3.
    EXPECT_EQ(lf["newLevel"], Value(1));
    EXPECT_EQ(lf["zovraType"], Value(""));
    // Defaults replace only absent fields: country is missing here and becomes "EU", while the
    // reset lobby's empty text was kept above.
    EXPECT_EQ(lf["country"], Value("EU"));
    EXPECT_EQ(lf["avatar"], Value(1));
}

TEST_F(GameTest, AStoredRecordIsRepairedAndSavedAtOnce) {
    // Each case stores a damaged record, opens a game and looks at one dotted path. In the recount
    // case the total is -2 with q11, q12 and q13 credited, so the repaired total is 3.
    struct Case {
        const char* what;
        const char* record;  // JSON of the stored record
        const char* check;   // path that must hold `want` afterwards
        Value want;
    } cases[] = {
        {"held level 10 with histories 1-9 only",
         R"({"level":10,"badge":2,"game":{"historyLevel":{"1":{"total":0},"9":{"total":0}},"wrongs":[],
             "historyBadge":{"total":0},"wrongX":{"total":{"bad":0,"ok":0,"sum":0,"ratio":0}}}})",
         "game.historyLevel.20.total", Value(0)},
        {"negative total is recounted",
         R"({"level":2,"badge":1,"game":{"historyLevel":{"2":{"total":-2,"q11":1,"q12":1,"q13":1}},"wrongs":[],
             "historyBadge":{"total":0},"wrongX":{"total":{"bad":0,"ok":0,"sum":0,"ratio":0}}}})",
         "game.historyLevel.2.total", Value(3)},
        {"held level below 10 without its entry gets one",
         R"({"level":3,"badge":1,"game":{"historyLevel":{"1":{"total":0},"12":{"total":1,"q5":1}},"wrongs":[],
             "historyBadge":{"total":0},"wrongX":{"total":{"bad":0,"ok":0,"sum":0,"ratio":0}}}})",
         "game.historyLevel.3.total", Value(0)},
        {"credits of levels 10 to 20 are kept by that repair",
         R"({"level":3,"badge":1,"game":{"historyLevel":{"1":{"total":0},"12":{"total":1,"q5":1}},"wrongs":[],
             "historyBadge":{"total":0},"wrongX":{"total":{"bad":0,"ok":0,"sum":0,"ratio":0}}}})",
         "game.historyLevel.12.q5", Value(1)},
        {"a record without its game part gets a fresh one", R"({"level":1,"badge":1,"highscore":50})",
         "game.wrongX.total.sum", Value(0)},
        {"a level that is no number becomes 1", R"({"level":"x","badge":1})", "level", Value(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store.files["quiz7"] = c.record;
        // The list is cleared so that the check after openGame proves exactly one save per repair.
        store.saves.clear();
        openGame();
        EXPECT_TRUE(eng::looseEquals(m.results.path(c.check), c.want)) << m.results.path(c.check).asString();
        EXPECT_EQ(store.saves, (std::vector<std::string>{"quiz7"}));
        // What is kept is kept: the highscore of the partial record survives.
        if (std::string(c.record).find("highscore") != std::string::npos) {
            // Only the missing game part is made anew; fields beside it keep their stored values.
            EXPECT_EQ(m.results["highscore"], Value(50));
        }
    }
    // An intact record is loaded without a save.
    store.saves.clear();
    // The store now holds the repaired record of the last case, so this also shows that a repair
    // leaves nothing to repair on the next load.
    openGame();
    EXPECT_TRUE(store.saves.empty());
}

// One right answer with the state before it and the state expected after it. The trace is text of
// three-character marks: round, slot and a letter.
struct RightCase {
    const char* what;
    int played;                // level L
    int64_t position;          // the question's position
    bool knownBadge;           // answered right before
    std::vector<int> credited; // levels already holding the question
    bool overlap;              // level 2's range widened to 1..20
    const char* tgs;           // expected trace (round 1, slot 3)
    std::vector<int> after;    // levels holding the question afterwards
};
// Name the case by its description in test listings.
void PrintTo(const RightCase& c, std::ostream* os) { *os << c.what; }


class RightBooking : public Booking, public ::testing::WithParamInterface<RightCase> {};

// The order used puts the right answer in slot 3 of round 1, hence the "13" in each mark. The
// letter b stands for a question newly counted for the badge, and l for a new credit to the level
// being played.
TEST_P(RightBooking, CreditsTheLevelAndTheBadgeOnce) {
    const auto& c = GetParam();
    play(c.played, 1, c.position, order({2, 3, 1, 4}));
    std::string q = "q" + std::to_string(c.position);
    // This has to follow play, which fills startLevel. Position 5 then lies in the ranges of both
    // level 1 and level 2.
    if (c.overlap) m.startLevel.set("2", 1);
    if (c.knownBadge) everAnsweredRight(q);
    for (int l : c.credited) credit(l, q);
    double badgesBefore = m.results["game"]["historyBadge"]["total"].asNumber();

    m.setQuestionRight(3);

    EXPECT_EQ(tgs(), c.tgs);
    EXPECT_EQ(m.results["game"]["historyBadge"][q], Value(1));
    // The badge total grows by one only for a question that was never answered right before.
    EXPECT_EQ(m.results["game"]["historyBadge"]["total"].asNumber(), badgesBefore + (c.knownBadge ? 0 : 1));
    for (int l = 1; l <= 4; ++l) {
        bool want = std::find(c.after.begin(), c.after.end(), l) != c.after.end();
        EXPECT_EQ(history(l)[q].truthy(), want) << "level " << l;
        // The total must match the entries, so a credit given twice to one level would fail here
        // even though the entry itself looks the same.
        EXPECT_EQ(history(l)["total"].asNumber(), want ? 1 : 0) << "level " << l;
    }
}

// A credit goes to the levels up to the played one whose range holds the position. Position 5 at
// level 2 falls in level 1's range, so level 1 gets it and the trace has b but no l. Position 15
// at level 1 lies beyond the range, so only the badge counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, RightBooking,
    ::testing::Values(
        RightCase{"first right in own range", 1, 5, false, {}, false, "13b13l", {1}},
        RightCase{"first right at level 2 of a level-1 question", 2, 5, false, {}, false, "13b", {1}},
        RightCase{"again, already credited to the level", 1, 5, true, {1}, false, "", {1}},
        RightCase{"credited to L, a lower range holds it", 2, 5, true, {2}, true, "", {1, 2}},
        RightCase{"outside every range up to L", 1, 15, false, {}, false, "13b", {}},
        RightCase{"known badge, uncredited in range", 3, 25, true, {}, false, "13l", {3}},
        // A level taken from a record or a host's message; no range lies past level 20.
        RightCase{"a level far past the last one", 2000000000, 5, false, {}, false, "13b", {1}}));

TEST_F(Booking, ATimeoutOnACreditedQuestionWritesTheFullTrace) {
    play(2, 3, 12, order({2, 1, 3, 4}));  // the right answer in slot 2
    credit(2, "q12");
    m.setQuestionWrong(0);
    // Slot 0 means the time ran out. The right slot 2 gets D and U, and the wrong slots 1, 3 and 4
    // get u and d. The w marks and the second D, U pair come from the withdrawn credit; the
    // timeout on an uncredited question in the known game below has neither.
    EXPECT_EQ(tgs(), "32D32U31w32D32U33w34w31u31d33u33d34u34d");
    EXPECT_TRUE(history(2)["q12"].isNil());
    EXPECT_EQ(history(2)["total"], Value(0));
    // An upWrong marker is numbered 8 plus the slot, so slots 1, 3 and 4 give 9, 11 and 12; the
    // pos markers carry the slot itself.
    EXPECT_EQ(markers, (std::vector<std::string>{"upWrong9", "upWrong11", "upWrong12", "pos1", "pos3", "pos4"}));
}

TEST_F(Booking, TheBoardsCardsNameTheRightSlotOnceLaidOut) {
    play(1, 1, 5, order({1, 2, 3, 4}));
    EXPECT_EQ(m.rightSlot(), 1) << "from the answer order";
    // The cards hold their answer number as text: 2, 3, 1 and 5 for slots 1 to 4. They contradict
    // the answer order on purpose, so the test can tell which source rightSlot uses.
    for (int s = 1; s <= 4; ++s) m.cards.set(s, Value::table({{"win", std::to_string(s == 3 ? 1 : s + 1)}}));
    EXPECT_EQ(m.rightSlot(), 3) << "from the cards, numbers as text included";
    m.setQuestionWrong(2);
    // The marks name slot 3, so the bookkeeping follows the cards as well and not the answer
    // order.
    EXPECT_EQ(tgs(), "13D13U");
}

TEST_F(Booking, MarkersOfCreditsShowOnlyInBlueYellowEditions) {
    platform.set("isBlueYellow", false);
    play(1, 1, 5, order({1, 2, 3, 4}));
    m.setQuestionRight(1);
    EXPECT_EQ(tgs(), "11b11l") << "the trace is written either way";
    // The question has just been credited, so this timeout withdraws the credit. That would show
    // upWrong markers in a blue-yellow edition; here only the pos markers remain.
    m.setQuestionWrong(0);
    EXPECT_EQ(markers, (std::vector<std::string>{"pos2", "pos3", "pos4"})) << "side bars of a timeout always show";
}

TEST_F(Booking, AWrongPickBooksTheWrongListAndWithdrawsTheCredit) {
    play(1, 2, 4, order({3, 1, 2, 4}));  // right answer in slot 2
    m.setQuestionWrong(4);
    EXPECT_EQ(tgs(), "22D22U");
    Value g = m.results["game"];
    // The bookkeeping lists are read from index 1, so this is the first entry. The handle g shares
    // the record's table and sees the later changes too.
    EXPECT_EQ(g["wrongs"][1], Value("q4"));
    EXPECT_EQ(g["wrongX"]["total"]["bad"], Value(1));
    EXPECT_EQ(g["wrongX"]["total"]["sum"], Value(1));

    // Wrong again, now credited: the credit goes and the pick is marked; the
    // question does not join the list twice.
    credit(1, "q4");
    m.setQuestionWrong(3);
    // The trace is appended to, never started over within a game. The second wrong pick adds the
    // mark 23u for the picked slot, because this time there was a credit to withdraw.
    EXPECT_EQ(tgs(), "22D22U22D22U23u");
    EXPECT_EQ(g["wrongs"].length(), 1);
    EXPECT_EQ(g["wrongX"]["total"]["sum"], Value(1));
    EXPECT_EQ(history(1)["total"], Value(0));
    // Slot 3 gives number 11, by 8 plus the slot. The first wrong pick withdrew nothing and so
    // left no marker.
    EXPECT_EQ(markers, (std::vector<std::string>{"upWrong11"}));
}

TEST_F(Booking, RetentionRatioCountsWrongAnswersLaterAnsweredRight) {
    // Taken once before any answer; the handle shares the record's table, so it shows each later
    // change of the counts.
    Value total = m.results["game"]["wrongX"]["total"];
    play(1, 1, 1, order({1, 2, 3, 4}));
    m.setQuestionWrong(2);
    m.setQuestionRight(1);
    // One question went wrong and was then answered right: ok 1 of sum 1 makes 100, and the
    // question has left the wrong list.
    EXPECT_EQ(total["ratio"], Value(100));
    EXPECT_EQ(total["bad"], Value(0));
    EXPECT_EQ(m.results["game"]["wrongs"].length(), 0);

    play(1, 2, 2, order({1, 2, 3, 4}));
    m.setQuestionWrong(2);
    play(1, 3, 3, order({1, 2, 3, 4}));
    m.setQuestionWrong(2);
    EXPECT_EQ(total["ratio"], Value(33)) << "1 of 3";
    // The board still shows q3 from the last play call, so this clears q3 and leaves q2 in the
    // list. The ratio goes from 1 of 3 to 2 of 3, while sum stays 3 because a recovered question
    // still counts.
    m.setQuestionRight(1);
    EXPECT_EQ(total["ratio"], Value(67)) << "2 of 3, halves upward";
    EXPECT_EQ(total["sum"], Value(3));
    EXPECT_EQ(total["ok"], Value(2));
    EXPECT_EQ(total["bad"], Value(1));
    EXPECT_EQ(m.results["game"]["wrongs"][1], Value("q2"));
}

// Calls the list functions directly, without a question on the board: two inserted and one removed
// make 1 of 2. The remaining entry moves up to index 1, so the list has no gap.
TEST_F(GameTest, TwoWrongQuestionsOneAnsweredRightGiveFifty) {
    openGame();
    m.insertWrong("a");
    m.insertWrong("b");
    m.removeWrong("a");
    EXPECT_EQ(m.results["game"]["wrongX"]["total"]["ratio"], Value(50));
    EXPECT_EQ(m.results["game"]["wrongs"][1], Value("b"));
}

// A whole solo game at level 1: the draw, then one answer per round as the
// play screen books it (it writes "r"/"w" itself, then calls the bookkeeping).
TEST_F(GameTest, AKnownGameLeavesAKnownTraceAndRecord) {
    openGame();
    // q6 was credited and answered right in an earlier game.
    Value g = m.results["game"];
    // These entries are written before the draw, so the earlier state is in place when the game is
    // made. q6 then comes up in round 6 and loses its credit there.
    g["historyBadge"].set("q6", 1);
    g["historyBadge"].set("total", 1);
    history(1).set("q6", 1);
    history(1).set("total", 1);

    // Right answer slots by round: 2, 1, 4, 3, 1, 1.
    rng.add({2, 2, 3, 4});
    rng.identity(4);
    // Four draws make one round's order, as if each named the place to swap with: from 1, 2, 3, 4
    // the draw 4 swaps the ends, and 2, 3, 4 change nothing. The result 4, 2, 3, 1 is checked at
    // the end.
    rng.add({4, 2, 3, 4});
    rng.add({3, 2, 3, 4});
    rng.identity(4, 2);
    // The answer orders of all six rounds are drawn before the questions, so these values must
    // come last in the script.
    rng.identity(10);  // the ten questions of level 1 in file order
    m.gameCreateLevel(m.results["level"]);
    // Ten positions are shuffled, but the game takes only the first six, one for each round.
    ASSERT_EQ(ints(g["list"]), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));

    struct Answer {
        int slot;  // 0: the time ran out
        bool right;
    } answers[] = {{2, true}, {3, false}, {0, false}, {3, true}, {1, true}, {2, false}};
    for (int r = 1; r <= 6; ++r) {
        // The pointer is read first and moved on afterwards; it says which entry of the list is
        // the next question.
        int64_t p = g["list"][g["pointer"].asInt()].asInt();
        g.set("pointer", g["pointer"].asNumber() + 1);
        showQuestion(r, p);
        const auto& a = answers[r - 1];
        Value last = m.results["last"];
        // The r or w has to be in the trace before the bookkeeping appends its own marks, which
        // gives "12r12b12l". A timeout has no picked slot and writes no such mark.
        if (a.slot) last.set("tgs", tgs() + std::to_string(r) + std::to_string(a.slot) + (a.right ? "r" : "w"));
        if (a.right) m.setQuestionRight(a.slot);
        else m.setQuestionWrong(a.slot);
    }
    EXPECT_EQ(tgs(),
              "12r12b12l"
              "23w21D21U"
              "34D34U31u31d32u32d33u33d"
              "43r43b43l"
              "51r51b51l"
              "62w61D61U62u");
    // The level began with 1 for q6, gained q1, q4 and q5, and lost q6 to the wrong pick in round
    // 6: 1 + 3 - 1 = 3.
    EXPECT_EQ(history(1)["total"], Value(3));
    // A wrong answer does not take back the badge count, so q6 still counts: 1 + 3 = 4.
    EXPECT_EQ(g["historyBadge"]["total"], Value(4));
    EXPECT_EQ(eng::json::stringify(g["wrongs"]), R"(["q2","q3","q6"])");
    EXPECT_EQ(g["wrongX"]["total"]["sum"], Value(3));
    EXPECT_EQ(m.results["last"]["round"][3]["question"], Value("q3"));
    EXPECT_EQ(ints(m.results["last"]["round"][3]["order"]), (std::vector<int64_t>{4, 2, 3, 1}));
}

TEST_F(Booking, CreditsCountDistinctQuestionsTowardTheThresholds) {
    // Level 1 asks for 5 credited questions; badge 3 for 6 right ones.
    int64_t levelUP = m.game["level"]["1"]["levelUP"].asInt();
    ASSERT_EQ(levelUP, 5);
    int r = 1;
    // Seven right answers over five distinct questions; 2 and 4 come twice and must count once.
    for (int64_t p : {1, 2, 2, 3, 4, 4, 5}) {
        play(1, r, p, order({1, 2, 3, 4}));
        m.setQuestionRight(1);
        // Steps through rounds 1 to 6 and then starts again at 1, since a game has only six
        // rounds.
        r = r % 6 + 1;
    }
    EXPECT_EQ(history(1)["total"].asInt(), levelUP);
    EXPECT_EQ(m.results["game"]["historyBadge"]["total"], Value(5));
    // Position 11 belongs to level 2's range. It is the sixth distinct right answer, which reaches
    // the total of badge 3, but it adds nothing to level 1.
    play(2, 1, 11, order({1, 2, 3, 4}));
    m.setQuestionRight(1);
    EXPECT_EQ(m.results["game"]["historyBadge"]["total"].asNumber(), m.game["badges"]["3"]["total"].asNumber());
    EXPECT_EQ(history(2)["total"], Value(1));
}

TEST_F(Booking, NoQuestionOnTheBoardBooksNothing) {
    // Question positions start at 1, so an offset of 0 means that none is shown. Both the right
    // and the wrong path must then leave the trace alone and log the reason.
    m.offset = 0;
    m.setQuestionRight(1);
    m.setQuestionWrong(0);
    EXPECT_EQ(tgs(), "");
    EXPECT_TRUE(logged("no question on the board"));
}

TEST_F(GameTest, TheRecordRoundTripsThroughTheStore) {
    openGame();
    std::mt19937 gen(11);
    // The fixed seed 11 gives a varied but repeatable game, with no need to script the draws. The
    // hook holds gen by reference, so it may be used only while this test's generator lives or
    // until SetUp replaces it.
    kex::services().random = [&gen](int64_t lo, int64_t hi) -> int64_t { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    m.gameCreateLevel(1);
    showQuestion(1, m.results["game"]["list"][1].asInt());
    // The right answer's slot depends on the random order, so it is asked for and not written
    // down.
    m.setQuestionRight(m.rightSlot());
    showQuestion(2, m.results["game"]["list"][2].asInt());
    m.setQuestionWrong(0);
    m.results["powerup"].set("killone", 3);
    m.saveResults();
    m.saveLastResult();
    std::string gamePart = eng::json::stringify(m.results["game"]);
    std::string whole = eng::json::stringify(m.results);

    // Later changes in memory do not reach the stored last-game copy.
    m.results["last"].set("tgs", "changed");
    // The last game is a stored copy of the whole record under its own name, and it must equal the
    // record as it was at the time of saving.
    EXPECT_EQ(eng::json::stringify(m.loadLastResult()), whole);
    EXPECT_EQ(store.files.count("lastResultquiz7"), 1u);

    // A new run loads what was stored, without repairing anything.
    FakeStore kept = store;
    // Stands in for a restart of the app: the module, the services and the globals are set anew.
    // The store's hooks hold the address of the fixture's store member, so assigning the kept data
    // to it afterwards still feeds them.
    SetUp();
    store = kept;
    store.saves.clear();
    openGame();
    // A save here would mean that the module's own output looks damaged to its repair step.
    EXPECT_TRUE(store.saves.empty());
    EXPECT_EQ(eng::json::stringify(m.results["game"]), gamePart);
    EXPECT_EQ(m.results["powerup"]["killone"], Value(3));
    EXPECT_EQ(m.results["last"]["tgs"], Value("")) << "the last game is reset for the next one";
}

// Without hooks the module reaches the app's own services: the record lives in
// the per-player encrypted store and the board's sounds go through AX.
TEST_F(GameTest, WithoutHooksTheRecordUsesTheEncryptedStoreAndSoundsPlayThroughAX) {
    const std::string docsBefore = eng::fs::documentsDir();
    const auto docs = std::filesystem::temp_directory_path() / ("kex_game_store_" + std::to_string(::getpid()));
    std::filesystem::remove_all(docs);
    // One documents folder holds the package and the store, as on a phone.
    std::filesystem::copy(kextest::fixtureDocs(), docs, std::filesystem::copy_options::recursive);
    // The engine's documents folder and the services hook are separate settings. The first serves
    // the store and the second the package, so both must point at the copy.
    eng::fs::setDocumentsDir(docs.string());
    kex::services().documentsDir = [d = docs.string()] { return d; };
    const Value playerBefore = kex::PLAYER();
    kex::PLAYER() = Value::table({{"playerId", 42}, {"config", Value::table({{"sound", 1}})}});
    // Empty hooks make the module use its own storage in place of the fixture's fake store.
    kex::services().loadRecord = nullptr;
    kex::services().saveRecord = nullptr;

    openGame();
    // Reads the record past the module, so it shows that the data reached the store and does not
    // merely sit in m.results.
    Value stored = kex::static_::load("quiz7");
    ASSERT_TRUE(stored.isTable()) << "a first game stores its fresh record";
    EXPECT_EQ(stored["level"], Value(1));
    m.results.set("level", 3);
    m.saveResults();
    m.saveLastResult();
    EXPECT_TRUE(m.loadLastResult().isTable());
    // The package is still loaded, so init alone starts the next session. It reads the record
    // again and turns the stored level 3 into the text "3".
    m.init("none");
    EXPECT_EQ(m.level, "3") << "the next session loads the stored record";

    std::vector<const kex::Sounds::Sound*> played;
    auto playerBeforeAX = kex::AX().player;
    // The sounds are recorded by address, so the comparison below tells which sound object was
    // asked for. The hook refers to a local list and must be taken out before the test ends.
    kex::AX().player = [&played](const kex::Sounds::Sound& s) {
        played.push_back(&s);
        return 0;
    };
    m.playCard();
    m.playMove();
    // With sound switched off in the player's config, the third call must not reach the player:
    // three calls, two recorded sounds.
    kex::PLAYER().path("config").set("sound", 0);
    m.playCard();
    kex::AX().player = playerBeforeAX;
    EXPECT_EQ(played, (std::vector<const kex::Sounds::Sound*>{&kex::AX().cardsSound, &kex::AX().letterSound}));

    kex::PLAYER() = playerBefore;
    // The documents folder and the player are shared by the whole test process, so they are put
    // back before the temporary copy is deleted.
    eng::fs::setDocumentsDir(docsBefore);
    std::filesystem::remove_all(docs);
}

}  // namespace
}  // namespace kextest
