// The duel of the two-app test over a bad network: the hub's fault mode loses 10 % and
// holds back 10 % of the messages it hands the apps (300 ms), drawn from a seed. Over 50
// seeds (ten runs of five duels each) no duel hangs: each ends, on both apps, within the
// game's time plus a bound; and wherever both apps finish a duel they agree on its result.
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "localcloud/server/hubfaults.h"
#include "tests/social_duel/duel_app_support.h"

using eng::Value;

namespace {

constexpr int kDuelsPerRun = 5;
// Six rounds of 20 s, and the bound: the lobby (pairing, the list, the level splash) and
// each round's flip, slide and overtime margin.
constexpr double kGameSeconds = 6 * 20;
constexpr double kBoundSeconds = 60 + 6 * 20;

class DuelFaults : public dueltest::DuelApps, public ::testing::WithParamInterface<int> {
protected:
    const char* tag() const override { return "duel_faults"; }
    void SetUp() override {
        DuelApps::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(faults.start(cloud.lc->hub().port(), {.drop = 0.1, .delay = 0.1, .delayMs = 300, .seed = 1}));
        // The apps reach the hub through the fault mode.
        nlohmann::json s;
        std::ifstream(cloud.settings) >> s;
        s["hubPort"] = faults.port();
        std::ofstream(cloud.settings) << s.dump();
    }
    void TearDown() override {
        DuelApps::TearDown();
        faults.stop();
    }

    // Plays one duel by the plans, pressing OK on any alert it ends with; true when both
    // apps have left the play screen within the bound.
    bool drive(const std::array<const char*, 2>& plans) {
        std::array<int, 2> answered = {0, 0};
        ended = {"", ""};
        auto step = [&] {
            for (size_t i = 0; i < 2; ++i) {
                if (app(i).run([] { return eng::alertCount(); }) > 0) {
                    ended[i] = app(i).run([] { return eng::topAlertTitle(); }) + " in " + quiz(i).lobbyStatus +
                               " round " + quiz(i).round;
                    app(i).run([] { eng::pressAlertButton(1); });
                }
                const int round = std::atoi(quiz(i).round.c_str());
                if (round > answered[i] && readyToAnswer(i, round)) {
                    answered[i] = round;
                    answer(i, plans[i][round - 1]);
                }
            }
            return app(0).sceneName() != "newgame" && app(1).sceneName() != "newgame";
        };
        const double start = h(0).runtime().now();
        const double limit = (kGameSeconds + kBoundSeconds) * 1000;
        while (!step()) {
            if (h(0).runtime().now() - start > limit) return false;
            kextest::paceUntil([&] { phones->advance(eng::Runtime::kFrameMs); }, [] { return false; }, 0.004);
        }
        return true;
    }

    cloud::HubFaults faults;
    std::array<std::string, 2> ended;  // the alert each app's duel ended with
};

TEST_P(DuelFaults, NoDuelHangsAndBothAgreeWheneverBothFinish) {
    ASSERT_NO_FATAL_FAILURE(bothHome());
    const std::string game = commonGame();
    ASSERT_FALSE(game.empty());
    ASSERT_NO_FATAL_FAILURE(enterGame(0, game));
    ASSERT_NO_FATAL_FAILURE(enterGame(1, game));
    phones->advance(800);
    int finished = 0;
    for (int d = 0; d < kDuelsPerRun; ++d) {
        const uint32_t seed = static_cast<uint32_t>(GetParam() * kDuelsPerRun + d + 1);
        faults.reseed(seed);
        openDuel(0);
        phones->advance(1000);
        openDuel(1);
        ASSERT_TRUE(until([&] { return app(0).sceneName() == "newgame" && app(1).sceneName() == "newgame"; }));
        ASSERT_TRUE(drive({"rwtrrw", "rwtwwr"})) << "seed " << seed << " hangs: " << quiz(0).state << " / "
                                                 << quiz(1).state;
        const bool both = app(0).sceneName() == "sceneresults" && app(1).sceneName() == "sceneresults";
        if (both) {
            ++finished;
            const Value la = lastResult(0)["last"], lb = lastResult(1)["last"];
            EXPECT_EQ(la["player"]["score"].asNumber(), lb["friend"]["score"].asNumber()) << "seed " << seed;
            EXPECT_EQ(la["friend"]["score"].asNumber(), lb["player"]["score"].asNumber()) << "seed " << seed;
            EXPECT_EQ(la["winner"].asInt(), 1) << "seed " << seed;
            EXPECT_EQ(lb["winner"].asInt(), 0) << "seed " << seed;
        }
        std::cout << "duel fault seed " << seed << ": " << (both ? "both finished" : "ended early") << " ("
                  << app(0).sceneName() << ", " << app(1).sceneName() << ") " << ended[0] << " / " << ended[1] << "\n";
        phones->advance(1500);
    }
    std::cout << "duel faults run " << GetParam() << ": " << finished << " of " << kDuelsPerRun
              << " finished on both; frames dropped " << faults.dropped() << ", delayed " << faults.delayed()
              << ", passed " << faults.passed() << "\n";
    RecordProperty("finished", finished);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DuelFaults, ::testing::Range(0, 10));

}  // namespace
