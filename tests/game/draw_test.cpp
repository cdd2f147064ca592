// The draw of a game's six questions and its answer orders.
#include <algorithm>
#include <random>
#include <set>

#include "game_support.h"

using eng::Value;

namespace kextest {
namespace {

Value wrongList(std::initializer_list<const char*> ids) {
    Value v = Value::array();
    for (const char* id : ids) v.push(id);
    return v;
}

TEST_F(GameTest, DrawTakesTheLevelRangeThenWrongAnswersThenEarlierLevels) {
    openGame();
    m.results["game"].set("wrongs", wrongList({"q15", "q25", "ghost"}));

    rng.identity(4, 6);                        // six answer orders, each 1 2 3 4
    rng.add({10, 2, 3, 4, 5, 6, 7, 8, 9, 10});  // level 1's positions: 10 first, then 2
    // Candidates in order: 21..30 (level 3), 15 (q25 already counted, "ghost"
    // has no position), then level 1's first two: 10 and 2. The last three are
    // brought to the front of the thirteen.
    rng.add({11, 12, 13, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    m.gameCreateLevel("3");

    EXPECT_EQ(ints(m.results["game"]["list"]), (std::vector<int64_t>{15, 10, 2, 24, 25, 26}));
    EXPECT_TRUE(rng.values.empty()) << "every scripted draw is used, no more";
    EXPECT_EQ(m.results["game"]["pointer"], Value(1));
    EXPECT_EQ(m.level, "3");
    EXPECT_EQ(m.results["last"]["level"], Value(3));
    EXPECT_EQ(m.results["game"]["wrongs"].length(), 3) << "an id without a question stays in the wrong list";
    for (int r = 1; r <= 6; ++r) {
        EXPECT_EQ(ints(m.shufleCard[std::to_string(r)]), (std::vector<int64_t>{1, 2, 3, 4}));
        EXPECT_TRUE(m.results["last"]["round"][r]["order"] == m.shufleCard[std::to_string(r)]);
    }
}

TEST_F(GameTest, DrawOverManySeedsStaysWithinItsCandidates) {
    openGame();
    m.results["game"].set("wrongs", wrongList({"q15"}));
    std::mt19937 gen;
    kex::services().random = [&gen](int64_t lo, int64_t hi) -> int64_t { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    std::map<int64_t, int> seen;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        gen.seed(seed);
        m.gameCreateLevel(3);
        auto list = ints(m.results["game"]["list"]);
        ASSERT_EQ(list.size(), 6u);
        std::set<int64_t> distinct(list.begin(), list.end());
        EXPECT_EQ(distinct.size(), 6u) << "seed " << seed;
        int fromLevel1 = 0;
        for (auto p : list) {
            ++seen[p];
            bool level3 = p >= 21 && p <= 30, level1 = p >= 1 && p <= 10;
            EXPECT_TRUE(level3 || level1 || p == 15) << "position " << p << " is no candidate";
            fromLevel1 += level1;
        }
        EXPECT_LE(fromLevel1, 2) << "level 3 adds two questions of level 1";
        for (int r = 1; r <= 6; ++r) {
            m.round = std::to_string(r);
            auto order = ints(m.shufleCard[m.round]);
            std::vector<int64_t> sorted = order;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(sorted, (std::vector<int64_t>{1, 2, 3, 4})) << "seed " << seed << " round " << r;
            // The slot holding answer 1 is the one with the right answer.
            int right = static_cast<int>(std::find(order.begin(), order.end(), 1) - order.begin()) + 1;
            EXPECT_EQ(m.rightSlot(), right);
        }
    }
    for (int64_t p = 21; p <= 30; ++p) EXPECT_GT(seen[p], 0) << p;
    for (int64_t p = 1; p <= 10; ++p) EXPECT_GT(seen[p], 0) << p;
    EXPECT_GT(seen[15], 0) << "the wrong answer joins";
    // Answer orders take each of the 24 arrangements over the runs.
    std::set<std::vector<int64_t>> orders;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        gen.seed(seed);
        m.gameCreateLevel(1);
        for (int r = 1; r <= 6; ++r) orders.insert(ints(m.shufleCard[std::to_string(r)]));
    }
    EXPECT_EQ(orders.size(), 24u);
}

TEST_F(GameTest, ShuffleSwapsEachPlaceWithADrawnOne) {
    rng.add({3, 3, 1});
    Value list = Value::array({"a", "b", "c"});
    m.shufleGame(list);
    // i=1<->3: c b a; i=2<->3: c a b; i=3<->1: b a c
    EXPECT_EQ(list[1], Value("b"));
    EXPECT_EQ(list[2], Value("a"));
    EXPECT_EQ(list[3], Value("c"));
}

TEST_F(GameTest, QuestionsTheTemplateCannotShowAreLeftOutOfTheDraw) {
    openGame();
    std::mt19937 gen(7);
    kex::services().random = [&gen](int64_t lo, int64_t hi) -> int64_t { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    m.gameCreateLevel(4);
    auto list = ints(m.results["game"]["list"]);
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<int64_t>{33, 34, 35, 36, 37, 38}));
    EXPECT_TRUE(logged("question \"q31\" is of type \"9\", which the template lacks"));
    EXPECT_TRUE(logged("question \"q32\" has fewer than five cards"));
}

TEST_F(GameTest, ALevelWithTooFewQuestionsGivesAShortListAndADiagnostic) {
    // The Spanish file holds ten questions; level 2's range (11 to 20) lies
    // past its end and is cut to nothing, leaving one question of level 1.
    kex::language() = "es";
    openGame();
    rng.identity(4, 6);
    rng.identity(10);
    m.gameCreateLevel(2);
    EXPECT_EQ(ints(m.results["game"]["list"]), (std::vector<int64_t>{1}));
    EXPECT_TRUE(logged("gives only 1 playable questions"));
}

TEST_F(GameTest, ALevelRangeBeyondTheFileIsCutToTheFile) {
    openGame();
    m.game["level"]["1"].set("final", 1e12);
    std::mt19937 gen(3);
    kex::services().random = [&gen](int64_t lo, int64_t hi) -> int64_t { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    m.gameCreateLevel(1);
    for (auto p : ints(m.results["game"]["list"])) {
        EXPECT_GE(p, 1);
        EXPECT_LE(p, m.QUESTIONS.length());
    }
}

}  // namespace
}  // namespace kextest
