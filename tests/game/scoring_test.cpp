// The end of a game: scoring solo and duel games into the results record (levels and
// badges at their thresholds, retention, draws, highscore), the upload with its three
// outcomes and the queue "backups", pinned against hand-written records.
#include "app/globals.h"
#include "app/server.h"
#include "app/services.h"
#include "core/FX.h"
#include "engine/core/json.h"
#include "game_support.h"

using eng::Value;

namespace kextest {
namespace {

// Checks how a finished game becomes the results record and how that record is uploaded. The
// Scoring fixture starts from an empty store, opens a game with small hand-set thresholds and
// swaps the call service for one that only notes the request and its reply function. A test fills
// in round scores and, for duels, the partner's answers, then runs the scoring and reads the
// record back. The Upload tests go on to fire the noted reply by hand, so the store can be checked
// both while the call is pending and after it is answered.
struct SentCall {
    std::string name;
    Value table;
    int mode = 0;
    kex::Services::Reply reply;
};

class Scoring : public GameTest {
protected:
    // Filled by the replaced call service. The reply functions stay here uncalled until a test
    // invokes one, which is how the time between request and answer can be examined.
    std::vector<SentCall> sent;

    void SetUp() override {
        // Cases of a table run SetUp again: each starts from an empty store.
        store = FakeStore{};
        sent.clear();
        GameTest::SetUp();
        // Nothing answers by itself: the reply is moved into the entry, and the upload stays
        // pending until the test calls it.
        kex::services().call = [this](const std::string& n, Value t, int mode, kex::Services::Reply r) {
            sent.push_back({n, t, mode, std::move(r)});
        };
        kex::TEMPO() = Value::table();
        openGame();
        // Three levels and six badges, written here so each threshold is plain to see.
        m.game = eng::json::parseOrNil(R"({
            "time": 20,
            "level": {"1": {"levelUP": 10}, "2": {"levelUP": 10}, "3": {"levelUP": 4}},
            "badges": {"1": {"total": 1}, "2": {"total": 3}, "3": {"total": 6},
                       "4": {"total": 10}, "5": {"total": 20}, "6": {"total": 24}}})");
        // Both values come back in the record: the start time as last.timestamp, the 95 as the
        // time played and, after one game, also as the average.
        m.tsStart = 1700000000;
        m.allTime = 95;
    }

    // Sets the player's seconds left for rounds 1 to 6 in order; Value arrays count from 1, so the
    // first number is round 1. A 0 stands for a round without a right answer.
    void scores(std::initializer_list<double> s) {
        m.score = Value::array();
        for (double v : s) m.score.push(v);
    }
    // The partner answered the right slot of the round with these seconds left.
    void partner(std::initializer_list<double> s) {
        // In the order 2, 1, 3, 4 the right answer, number 1, lies in slot 2. A positive score
        // therefore goes with card 2, and a score of 0 with card 1, which is a wrong pick.
        m.multiON = true;
        int r = 1;
        for (double v : s) {
            m.shufleCard.set(std::to_string(r), Value::array({2, 1, 3, 4}));
            m.friend_["play"][std::to_string(r)].set("card", v > 0 ? 2 : 1);
            m.friend_["play"][std::to_string(r)].set("score", v);
            ++r;
        }
    }
    // Marks n questions of a level as credited and sets the total to match: credits(2, 3) writes
    // c2_1, c2_2 and c2_3 and a total of 3.
    void credits(int level, int n) {
        Value h = history(level);
        for (int i = 1; i <= n; ++i) h.set("c" + std::to_string(level) + "_" + std::to_string(i), 1);
        h.set("total", n);
    }
    // Runs the scoring step alone, without an upload. column() reads the same m.results, so it has
    // to be called after this.
    Value score() {
        m.recordResults({});
        return m.results;
    }
    std::vector<int64_t> column(const char* field) {
        std::vector<int64_t> out;
        for (int r = 1; r <= 6; ++r) out.push_back(m.results["last"]["round"][r][field].asInt());
        return out;
    }
};

TEST_F(Scoring, SoloGamesAreWonWithThreeRightRoundsAndOnlyWinsCount) {
    struct Case {
        std::vector<double> rounds;
        int winner;
        double playerScore, highscore;
        std::vector<int64_t> pWinner;
    };
    // The number of right rounds decides, not the points. 12 + 7 + 3 = 22 wins with three rounds,
    // and 1 + 1 + 1 = 3 wins too, but 15 + 14 = 29 comes from two rounds only, so the game is lost
    // and its score is recorded as 0. The lost game still keeps its two round wins.
    const Case cases[] = {
        {{12, 0, 7, 0, 0, 3}, 1, 22, 22, {1, 0, 1, 0, 0, 1}},
        {{15, 14, 0, 0, 0, 0}, 0, 0, 0, {1, 1, 0, 0, 0, 0}},
        {{1, 1, 1, 0, 0, 0}, 1, 3, 3, {1, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.rounds));
        SetUp();
        m.score = Value::array();
        for (double v : c.rounds) m.score.push(v);
        Value r = score();
        EXPECT_EQ(r["last"]["winner"], Value(c.winner));
        EXPECT_EQ(r["last"]["player"]["score"], Value(c.playerScore));
        EXPECT_EQ(r["highscore"], Value(c.highscore));
        EXPECT_EQ(r["solo"]["highscore"], Value(c.highscore));
        EXPECT_EQ(r["last"]["player"]["highscore"], Value(c.highscore));
        // The expected outcome picks the counter: a won case must raise "win", a lost one "lost",
        // in the solo part here and in the overall record on the next line.
        EXPECT_EQ(r["solo"][c.winner ? "win" : "lost"], Value(1));
        EXPECT_EQ(r[c.winner ? "win" : "lost"], Value(1));
        EXPECT_EQ(column("pWinner"), c.pWinner);
        EXPECT_EQ(column("pScore"), column("pTime")) << "solo points are the seconds left";
        EXPECT_EQ(r["last"]["round"][1]["fWinner"], Value(false));
        EXPECT_EQ(r["last"]["friend"]["score"], Value(0));
        // A solo game counts under totalPlayTimeOff, while a duel counts under totalPlayRealTime.
        EXPECT_EQ(r["totalPlayTimeOff"], Value(1));
        EXPECT_EQ(r["solo"]["allTime"], Value(95));
        EXPECT_EQ(r["allTimeAvg"], Value(95));
    }
}

TEST_F(Scoring, DuelRoundsDoubleTheBetterSideAndTotalsDecide) {
    struct Case {
        std::vector<double> mine, theirs;
        std::vector<int64_t> pScore, fScore, pWinner, fWinner;
        const char* outcome;
        int winner;
        double highscoreGain;
    };
    // The side with more seconds left in a round has them doubled. 8 against 3 gives 16 to 3, a
    // win. 5 and 5 in different rounds give 10 to 10, a draw, which still sets winner to 1. 5
    // against a later 15 gives 10 to 30, a loss.
    const Case cases[] = {
        {{8, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 0}, {16, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1},
         {0, 1, 1, 1, 1, 1}, "win", 1, 16},
        {{5, 0, 0, 0, 0, 0}, {0, 5, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}, {0, 10, 0, 0, 0, 0}, {1, 0, 1, 1, 1, 1},
         {0, 1, 1, 1, 1, 1}, "draw", 1, 10},
        {{5, 0, 0, 0, 0, 0}, {0, 15, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}, {0, 30, 0, 0, 0, 0}, {1, 0, 1, 1, 1, 1},
         {0, 1, 1, 1, 1, 1}, "lost", 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        SetUp();
        m.score = Value::array();
        for (double v : c.mine) m.score.push(v);
        m.multiON = true;
        for (int r = 1; r <= 6; ++r) {
            m.shufleCard.set(std::to_string(r), Value::array({2, 1, 3, 4}));
            // Slot 2 holds the right answer in the order set above, so the partner's seconds are
            // paired with a right card and a 0 with a wrong one.
            m.friend_["play"][std::to_string(r)].set("card", c.theirs[r - 1] > 0 ? 2 : 1);
            m.friend_["play"][std::to_string(r)].set("score", c.theirs[r - 1]);
        }
        Value r = score();
        EXPECT_EQ(column("pScore"), c.pScore);
        EXPECT_EQ(column("fScore"), c.fScore);
        EXPECT_EQ(column("pWinner"), c.pWinner) << "a round both left at 0 has two winners";
        EXPECT_EQ(column("fWinner"), c.fWinner);
        EXPECT_EQ(r[c.outcome], Value(1));
        EXPECT_EQ(r["multi"][c.outcome], Value(1));
        EXPECT_EQ(r["last"]["winner"], Value(c.winner));
        EXPECT_EQ(r["highscore"], Value(c.highscoreGain)) << "a lost duel still adds its points";
        EXPECT_EQ(r["multi"]["highscore"], Value(c.highscoreGain));
        EXPECT_EQ(r["totalPlayRealTime"], Value(1));
        EXPECT_EQ(r["multi"]["totalPlay"], Value(1));
    }
}

TEST_F(Scoring, APartnersScoreCountsOnlyForARightCardAndWithinTheRoundsTime) {
    scores({0, 0, 0, 0, 0, 0});
    partner({5, 5, 5, 5, 0, 0});
    m.friend_["play"]["1"].set("score", 900);  // more than a round gives
    m.friend_["play"]["2"].set("card", 3);     // a wrong card with points
    m.friend_["play"]["3"].set("score", -4);
    m.friend_["play"]["4"].set("card", 77);
    score();
    // Round 1 is cut from 900 to the 20 seconds a round lasts. Round 2 has a wrong card, round 3 a
    // negative score and round 4 a card outside the four slots, so all three fall to 0 although
    // the partner began with 5 in each.
    EXPECT_EQ(column("fTime"), (std::vector<int64_t>{20, 0, 0, 0, 0, 0}));
}

TEST_F(Scoring, BadgesAndLevelsRiseOneStepAtTheirThresholds) {
    struct Case {
        const char* name;
        int badge, badgeTotal;
        // The level stored in the record. It can differ from the level played, as when a guest
        // plays at the host's level.
        int held;
        const char* played;
        int credits;
        int newBadge;
        bool badgeUP;
        int newLevel, lastLevel;
        bool levelUP;
        const char* levelRatio;
        const char* badgeRatio;
    };
    // Badge 3 asks for 6, so 6 lifts badge 2 to 3, and 24 also gives only 3 although it would meet
    // badge 6. With 5 the badge stays, yet its ratio is 100%, not the 83% that 5 of the next
    // badge's 6 would give. Ten credits at level 2 meet its levelUP of 10, and the level ratio
    // starts again at 0%; three credits give 30%.
    const Case cases[] = {
        {"badge threshold met", 2, 6, 1, "1", 0, 3, true, 1, 1, false, "0%", "100%"},
        {"one badge step however far", 2, 24, 1, "1", 0, 3, true, 1, 1, false, "0%", "100%"},
        {"last badge", 6, 99, 1, "1", 0, 6, false, 1, 1, false, "0%", "100%"},
        {"badge short of it", 2, 5, 1, "1", 0, 2, false, 1, 1, false, "0%", "100%"},
        {"level threshold met", 1, 0, 2, "2", 10, 1, false, 3, 2, true, "0%", "0%"},
        {"level short of it", 1, 0, 2, "2", 3, 1, false, 2, 2, false, "30%", "0%"},
        {"last level", 1, 0, 3, "3", 9, 1, false, 3, 3, false, "100%", "0%"},
        {"guest at the host's level", 1, 0, 2, "4", 10, 1, false, 4, 4, false, "100%", "0%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        scores({0, 0, 0, 0, 0, 0});
        m.results.set("badge", c.badge);
        m.results["game"]["historyBadge"].set("total", c.badgeTotal);
        m.results.set("level", c.held);
        m.level = c.played;
        // The credits go to the held level, not the played one. In the guest case the held level 2
        // is thus full with 10 of 10, and still no level-up may follow.
        credits(c.held, c.credits);
        Value r = score();
        Value lp = r["last"]["player"];
        EXPECT_EQ(lp["badge"], Value(c.badge)) << "the badge held before the game";
        EXPECT_EQ(lp["newBadge"], Value(c.newBadge));
        EXPECT_EQ(lp["badgeUP"], Value(c.badgeUP));
        EXPECT_EQ(r["badge"], Value(c.newBadge));
        EXPECT_EQ(lp["newLevel"], Value(c.newLevel));
        EXPECT_EQ(lp["level"], Value(c.lastLevel));
        EXPECT_EQ(lp["levelUP"], Value(c.levelUP));
        // The stored level changes only on a level-up. The guest case reports level 4 for the game
        // just played but must keep 2 in the record.
        EXPECT_EQ(r["level"], Value(c.levelUP ? c.newLevel : c.held));
        EXPECT_EQ(r["ratios"]["level"], Value(c.levelRatio));
        EXPECT_EQ(r["ratios"]["badge"], Value(c.badgeRatio));
    }
}

TEST_F(Scoring, RatiosRoundHalvesUpAndADivisorOfZeroIsFull) {
    // 2 of 3 is 66.7 and becomes 67, 1 of 8 is 12.5 and becomes 13, and 1 of 200 is 0.5 and
    // becomes 1. The result stops at 100, so 30 of 10 is not 300%.
    EXPECT_EQ(kex::GameQuizMod::percent(2, 3), "67%");
    EXPECT_EQ(kex::GameQuizMod::percent(1, 8), "13%");
    EXPECT_EQ(kex::GameQuizMod::percent(1, 200), "1%");
    EXPECT_EQ(kex::GameQuizMod::percent(5, 0), "100%");
    EXPECT_EQ(kex::GameQuizMod::percent(30, 10), "100%");
    scores({0, 0, 0, 0, 0, 0});
    m.results["game"]["wrongX"]["total"].set("ratio", 50);
    EXPECT_EQ(score()["ratios"]["ratio"], Value("50%")) << "the retention ratio";
}

TEST_F(Scoring, IdentityAndPicturesOfTheUploadedRecord) {
    struct Case {
        Value descriptorFlag;
        Value expected;
    };
    // A descriptor without the flag is recorded as 2, which keeps it apart from an explicit 0 or
    // 1.
    const Case cases[] = {{Value(), Value(2)}, {Value(0), Value(0)}, {Value(1), Value(1)}};
    for (const Case& c : cases) {
        SetUp();
        m.GD.set("oneDeviceOnly", c.descriptorFlag);
        scores({0, 0, 0, 0, 0, 0});
        // The avatar path has no leading slash here, and the uploaded imageUrl must have one.
        m.results["last"]["player"].set("image", "images/avatars/3.png");
        m.results["last"]["player"].set("avatar", 3);
        EXPECT_EQ(score()["gameOneDeviceOnly"], c.expected);
        EXPECT_EQ(m.results["last"]["player"]["imageUrl"], Value("/images/avatars/3.png"));
        EXPECT_EQ(m.results["oneDeviceOnly"], Value(false));
    }
    // Starting afresh drops the avatar set in the loop, so the fixture's own photo is used again.
    SetUp();
    scores({0, 0, 0, 0, 0, 0});  // the player of the fixture has a photo
    EXPECT_EQ(score()["last"]["player"]["imageUrl"], Value("/photos/p42.jpg"));
}

// ---- upload ---------------------------------------------------------------------------------

class Upload : public Scoring {
protected:
    // These platform values return in the golden request as idApp 3 and oneDeviceOnly true, so
    // they must be in place before a test uploads.
    void SetUp() override {
        Scoring::SetUp();
        kex::PLATFORM().set("idApp", 3);
        kex::PLATFORM().set("oneDeviceOnly", true);
    }
    // Parses the saved text anew on each call, so the result shows what was written to the store
    // and not later changes to the live record.
    Value stored(const std::string& name) { return eng::json::parseOrNil(store.files[name]); }
    // Answers the one pending upload. The assertion guards the access to sent[0]; when it fails it
    // leaves only this helper, and the calling test runs on.
    void finish(Value reply) {
        ASSERT_EQ(sent.size(), 1u);
        sent[0].reply(reply);
    }
};

// The request as the call layer is handed it, written out from the record's fields.
const char* const kGoldenRequest = R"({
  "allTime": 95, "allTimeAvg": 95, "badge": 1, "collection": "quiz", "draw": 0,
  "gameImage": "quiz.png", "gameName": "Quiz", "gameOneDeviceOnly": 2, "highscore": 22,
  "idApp": 3, "invites": 0, "invitesBy": 0, "level": 1, "lost": 0, "oneDeviceOnly": true,
  "ratios": {"badge": "0%", "level": "0%", "ratio": "0%"}, "sound": true,
  "totalPlay": 1, "totalPlayRealTime": 0, "totalPlayTimeOff": 1, "win": 1,
  "multi": {"allTime": 0, "allTimeAvg": 0, "draw": 0, "highscore": 0, "lost": 0, "totalPlay": 0, "win": 0},
  "solo": {"allTime": 95, "allTimeAvg": 95, "highscore": 22, "lost": 0, "totalPlay": 1, "win": 1},
  "powerup": {"backtime": 4, "killone": 4, "pausetime": 4},
  "last": {"timestamp": 1700000000, "multiON": false, "allTime": 95, "winner": 1, "source": "none",
           "tgs": "", "play": true, "invite": false, "inviteBy": false, "level": 0,
           "player": {"score": 22, "highscore": 22, "badge": 1, "newBadge": 1, "badgeUP": false,
                      "level": 1, "newLevel": 1, "levelUP": false, "imageUrl": "/photos/p42.jpg"},
           "friend": {"score": 0, "highscore": 0, "imageUrl": "/images/avatars/1.png"},
           "round": [
             {"pTime": 12, "fTime": 0, "pScore": 12, "fScore": 0, "pWinner": 1, "fWinner": false},
             {"pTime": 0, "fTime": 0, "pScore": 0, "fScore": 0, "pWinner": 0, "fWinner": false},
             {"pTime": 7, "fTime": 0, "pScore": 7, "fScore": 0, "pWinner": 1, "fWinner": false},
             {"pTime": 0, "fTime": 0, "pScore": 0, "fScore": 0, "pWinner": 0, "fWinner": false},
             {"pTime": 0, "fTime": 0, "pScore": 0, "fScore": 0, "pWinner": 0, "fWinner": false},
             {"pTime": 3, "fTime": 0, "pScore": 3, "fScore": 0, "pWinner": 1, "fWinner": false}]},
  "game": {"idGame": 7, "collection": "quiz", "pointer": 1}
})";

// Every field of the golden text is in the request with that value (the record holds more).
void expectHolds(const Value& actual, const Value& golden, const std::string& at) {
    if (!golden.isTable()) {
        // The loose comparison is narrowed by the string check, so a number never passes for its
        // text: 3 against "3" fails.
        EXPECT_TRUE(eng::looseEquals(actual, golden) && actual.isString() == golden.isString())
            << at << ": " << eng::json::stringify(actual) << " instead of " << eng::json::stringify(golden);
        return;
    }
    // Walks the golden side only, which is why extra fields in the record pass. Array entries have
    // integer keys, so a failure is reported with a path such as request.last.round.1.pTime.
    for (const auto& [k, v] : *golden.tableOrNull()) {
        const std::string name = k.isInt() ? std::to_string(k.asInt()) : k.asString();
        expectHolds(actual[k], v, at + "." + name);
    }
}

TEST_F(Upload, TheWholeRecordGoesOutInCallModeZeroWithTheFieldsTheBackendReads) {
    scores({12, 0, 7, 0, 0, 3});
    // No separate scoring call comes first: uploadResults fills in the results itself before the
    // request goes out.
    m.uploadResults();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "xApp_save_game_resultV2");
    EXPECT_EQ(sent[0].mode, 0);
    expectHolds(sent[0].table, eng::json::parseOrNil(kGoldenRequest), "request");
    EXPECT_EQ(kex::TEMPO()[kex::FX::lastGamesThrottleKey()], Value(0)) << "the home screen fetches the last games";
}

TEST_F(Upload, EachReplyKeepsTheRecordItsOwnWay) {
    struct Case {
        const char* name;
        Value reply;
        int64_t queued;
        double storedHighscore;
    };
    // A failed call keeps the points and leaves the record queued. A notValid answer takes the
    // points back and empties the queue, and a confirmed one keeps the points with nothing left to
    // send.
    const Case cases[] = {
        {"failure", Value::table({{"error", "Timed out"}, {"errorCode", -1}}), 1, 22},
        {"notValid", Value::table({{"result", "notValid"}}), 0, 0},
        {"confirmed", Value::table({{"result", "OK"}}), 0, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The state before the game, which the notValid case must return to with its highscore of
        // 0. It has to be a deep copy taken before the upload, because copies of a Value share
        // their table and would change with the record.
        m.roundResultsBackup = m.results.deepCopy();
        scores({12, 0, 7, 0, 0, 3});
        m.uploadResults();
        EXPECT_EQ(stored("backups").length(), 1) << "queued while the upload is on the way";
        finish(c.reply);
        EXPECT_EQ(stored("backups").length(), c.queued);
        EXPECT_EQ(stored("quiz7")["highscore"], Value(c.storedHighscore));
        // The separate copy of the last result keeps 22 in all three cases, even where the record
        // itself is rolled back.
        EXPECT_EQ(stored("lastResultquiz7")["highscore"], Value(22)) << "the game just played";
        EXPECT_EQ(m.results["highscore"], Value(c.storedHighscore));
    }
}

TEST_F(Upload, AQueuedRecordIsTheRecordAsSentAndAConfirmedOneIsNeverQueuedAgain) {
    store.files["backups"] = R"([{"game": {"collection": "older", "idGame": 1}, "last": {"timestamp": 5}}])";
    scores({12, 0, 7, 0, 0, 3});
    m.uploadResults();
    // The call layer writes its envelope into the record it sends.
    kex::Server::writeEnvelope(sent[0].table);
    // Here the error is a plain true, without text or code, and it must count as a failure just
    // like the timed-out reply.
    finish(Value::table({{"error", true}}));
    Value queue = stored("backups");
    ASSERT_EQ(queue.length(), 2);
    EXPECT_EQ(queue[1]["game"]["collection"], Value("older")) << "earlier entries stay, in order";
    Value queued = queue[2];
    expectHolds(queued, eng::json::parseOrNil(kGoldenRequest), "queued");
    for (const char* f : {"app", "idApp", "versionCode", "playerId", "oneDeviceOnly", "deviceID", "deviceId"})
        EXPECT_FALSE(queued[f].isNil()) << "the envelope travels with the queued record: " << f;
    EXPECT_EQ(queued["playerId"], Value(42));

    // The next game of the same record is confirmed: only the failed one stays queued.
    sent.clear();
    // A new start time gives the second game its own timestamp, so the last check can tell that
    // the entry still queued is the failed game and not this one.
    m.tsStart = 1700000500;
    m.uploadResults();
    sent[0].reply(Value::table({{"result", "OK"}}));
    EXPECT_EQ(stored("backups").length(), 2);
    EXPECT_EQ(stored("backups")[2]["last"]["timestamp"], Value(1700000000));
}

}  // namespace
}  // namespace kextest
