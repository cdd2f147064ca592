// The answer board on the virtual clock: the deal and flip timings, the cards' mapping and
// grid, the marker bars for right, wrong and timeout as drawn, the slide-out, the score
// line; the power-ups and the countdown; pictures of a round before and after an answer.
#include <algorithm>

#include "board_support.h"

namespace boardtest {
namespace {

// Whether a colour drawn on screen is mostly the given channel.
bool greenish(const eng::testing::Rgba& c) { return c.g > 120 && c.g > c.r + 40 && c.g > c.b + 40; }
// Red must lead both other channels by 60 and exceed 150. White and grey pixels pass neither
// colour test, because no channel leads in them.
bool reddish(const eng::testing::Rgba& c) { return c.r > 150 && c.r > c.g + 60 && c.r > c.b + 60; }

TEST_F(BoardTest, CoversSlideInThenFlipOnTheTimingsOfTheCardFlip) {
    deal(1, {1, 2, 3, 4});
    EXPECT_EQ(sounds, std::vector<std::string>{"letterSound"});
    // The covers start outside the stage, the left column at -300 and the right column at 780, and
    // reach their slots after 500 ms.
    EXPECT_EQ(m->cover["1"]->x, -300);
    EXPECT_EQ(m->cover["2"]->x, 780);
    EXPECT_EQ(m->cover["4"]->x, 780);
    h.advance(250);
    // Halfway through the 500 ms the left cover should be halfway from -300 to 6, at -147. An
    // eased movement could be well away from that.
    EXPECT_NEAR(m->cover["1"]->x, (-300 + 6) / 2.0, 10) << "constant speed";
    EXPECT_NE(m->state, "flipIn");
    h.advance(250);
    EXPECT_EQ(m->state, "flipIn");
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(m->cover[std::to_string(i)]->x, m->slotCorner(i).x);

    m->flipCovers();
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(m->backs[i]->isVisible);
    // The steps add up from the flip call: 1990 is just before the covers move, 2250 is during
    // their flip, 2510 is just after the card sound and 3000 is when the timer state begins.
    h.advance(1990);
    EXPECT_TRUE(m->cover["1"]->path.flat()) << "the covers wait 2000 ms";
    h.advance(260);
    EXPECT_FALSE(m->cover["1"]->path.flat());
    EXPECT_EQ(count("cardsSound"), 0);
    h.advance(260);
    EXPECT_EQ(count("cardsSound"), 1) << "at 2500 ms";
    EXPECT_NE(m->state, "timer");
    h.advance(490);
    EXPECT_EQ(m->state, "timer") << "at 3000 ms";
    EXPECT_TRUE(m->backs[1]->path.flat()) << "the card is open";
}

TEST_F(BoardTest, SlotsShowTheAnswersOfTheOrderInTheTemplatesGrid) {
    deal(1, {2, 4, 1, 3});
    Value q = m->QUESTIONS[1];
    // Answer n of the order is found at cards[n + 1], so 2, 4, 1, 3 shows cards 3, 5, 2 and 4. The
    // right answer is number 1, which puts it in slot 3.
    const int shown[] = {3, 5, 2, 4};
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(m->card[i]["text"], q["cards"][shown[i - 1]]["text"]) << "slot " << i;
        EXPECT_EQ(m->backs[i]->userData["win"].asInt() == 1, i == 3);
    }
    EXPECT_EQ(m->rightSlot(), 3);
    // capitals: padding 6, width 234, height 98, top 96.
    const eng::Point corners[] = {{6, 96}, {246, 96}, {6, 200}, {246, 200}};
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(m->slotCorner(i).x, corners[i - 1].x);
        EXPECT_EQ(m->slotCorner(i).y, corners[i - 1].y);
        EXPECT_EQ(m->backs[i]->x, corners[i - 1].x);
    }
    EXPECT_EQ(m->results["last"]["round"][1]["question"], q["question"]);
    // deal() set the pointer to 1, and the round's calls have moved it on to the next round.
    EXPECT_EQ(m->results["game"]["pointer"], Value(2));
}

TEST_F(BoardTest, MarkerBarsShowOnTheDrawnCardsForRightWrongAndTimeout) {
    struct Case {
        const char* name;
        int picked;  // 0: the time ran out
        std::vector<int> green, red;
    };
    // The right answer is in slot 2.
    const Case cases[] = {
        {"right", 2, {2}, {}},
        {"wrong", 4, {}, {4}},
        {"timeout", 0, {}, {1, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one game object and its group, so the previous board is cleared away
        // before the next deal.
        m->group->removeAll();
        dealAndFlip(1, {2, 1, 3, 4});
        ASSERT_EQ(m->state, "timer");
        m->key = c.picked;
        if (c.picked == 2) m->setQuestionRight(2);
        else m->setQuestionWrong(c.picked);
        // The play screen shows the picked card's own bar.
        if (c.picked) m->pos[std::to_string(c.picked)]->isVisible = true;
        // Comes after the bar is switched on, so that the pixels read below show the cards with
        // their final markers.
        m->redrawCards();
        h.advance(20);
        for (int s = 1; s <= 4; ++s) {
            const eng::Point p = m->slotCorner(s);
            // Samples near the left edge at half the card's height of 98. For slot 1 this is the
            // point 22, 145.
            auto px = h.pixel(p.x + 16, p.y + 49);
            const bool g = std::count(c.green.begin(), c.green.end(), s) > 0;
            const bool r = std::count(c.red.begin(), c.red.end(), s) > 0;
            EXPECT_EQ(greenish(px), g) << "slot " << s << " " << px.r << "," << px.g << "," << px.b;
            EXPECT_EQ(reddish(px), r) << "slot " << s << " " << px.r << "," << px.g << "," << px.b;
        }
    }
}

TEST_F(BoardTest, SlideOutKeepsTheCardsThatTellTheAnswerAndEndsOnNext) {
    struct Case {
        const char* name;
        int key;
        bool duel;
        std::vector<int> staying;
    };
    // The right answer is in slot 3; in the duels the partner picked slot 1.
    const Case cases[] = {
        {"right", 3, false, {3}},
        {"wrong", 4, false, {3, 4}},
        {"timeout", 0, false, {3}},
        {"duel right", 3, true, {1, 3}},
        {"duel timeout", 0, true, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m->group->removeAll();
        m->multiON = c.duel;
        m->friend_["play"]["1"].set("card", 1);
        dealAndFlip(1, {2, 4, 1, 3});
        m->state = "answered";
        m->slideOut(c.key);
        EXPECT_EQ(count("cardsOutSound"), 1);
        // The sound list belongs to the fixture, so it is emptied to let the next case count a
        // single sound again.
        sounds.clear();
        // capitals: delayOutCards 150, cardDelay 400, cardStay 1500.
        h.advance(150 + 400 + 400 + 1500 - 1);
        EXPECT_EQ(m->state, "answered");
        h.advance(1);
        EXPECT_EQ(m->state, "next");
        for (int s = 1; s <= 4; ++s) {
            const bool stays = std::count(c.staying.begin(), c.staying.end(), s) > 0;
            const double out = (s == 1 || s == 3) ? -400 : 880;
            // Leaving cards end off stage, at -400 for the left column and 880 for the right, and
            // are not faded out. Staying cards never reach that place and instead end at alpha 0.
            EXPECT_EQ(m->backs[s]->x == out, !stays) << "slot " << s;
            EXPECT_EQ(m->backs[s]->alpha == 0, stays) << "slot " << s;
        }
    }
}

TEST_F(BoardTest, TheScoreLineAddsTheSecondsLeftOfRightAnswersOnly) {
    m->createScore();
    m->createRound();
    EXPECT_EQ(m->scoreText->text(), "00");
    struct Step {
        int winner;
        double gameTime;
        const char* shown;
    };
    // The 14 seconds of the first round are not added because it was lost. The line then goes from
    // 12 to 12 + 7 = 19, and lost rounds are stored as 0.
    const Step steps[] = {{0, 14, "00"}, {1, 12, "12"}, {0, 0, "12"}, {1, 7, "19"}};
    int r = 0;
    for (const Step& s : steps) {
        m->round = std::to_string(++r);
        m->winner = s.winner;
        m->gameTime = s.gameTime;
        m->addScore();
        EXPECT_EQ(m->scoreText->text(), s.shown);
        EXPECT_EQ(m->score[r], Value(s.winner ? s.gameTime : 0));
    }
    m->round = "2";
    m->addRound();
    // The round number shrinks for 200 ms, has its text changed while it is tiny, and grows back
    // to full size in the next 200 ms.
    h.advance(200);
    EXPECT_NEAR(m->roundText->xScale, 0.01, 1e-9);
    EXPECT_EQ(m->roundText->text(), "2");
    h.advance(200);
    EXPECT_EQ(m->roundText->xScale, 1);
}

TEST_F(BoardTest, KilloneTakesAWrongCardAndNeverTheRightOne) {
    struct Case {
        int drawn;
        std::vector<int> order;
        int removed;
    };
    const Case cases[] = {
        {4, {2, 3, 4, 1}, 1},  // the draw hits the right card in slot 4: slot 1 goes
        {2, {3, 1, 2, 4}, 3},  // in slot 2: slot 3 goes
        {1, {3, 1, 2, 4}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drawn);
        m->group->removeAll();
        // Use of a power-up is remembered in the game object, which the cases share. Without this
        // reset the second case could not use it.
        m->usepowerup.set("killone", false);
        m->createPowerUps();
        m->round = "1";
        Value o = Value::array();
        for (int v : c.order) o.push(v);
        m->shufleCard.set("1", o);
        m->results["game"]["list"].set(1, 1);
        m->results["game"].set("pointer", 1);
        m->createQuestion();
        m->setQuad();
        m->createQuad();
        // The covers are not flipped in this test, so the cards get their touch listeners by hand.
        // Their removal could not be seen otherwise.
        for (int s = 1; s <= 4; ++s) m->cardTouch[s] = m->backs[s]->addTouchListener([](auto&) { return true; });
        // Set only now, after the board is built, so that no earlier step can take the scripted
        // draw.
        draws = {c.drawn};
        // Read afresh for each case, because the stock goes down by one from case to case.
        const double stock = m->results["powerup"]["killone"].asNumber();
        m->touchKillOne();
        EXPECT_EQ(m->rnd, c.removed);
        EXPECT_FALSE(m->backs[c.removed]->hasTouchListeners());
        EXPECT_EQ(m->cardTouch.count(c.removed), 0u);
        h.advance(500);
        EXPECT_FALSE(m->backs[c.removed]->isVisible);
        EXPECT_EQ(m->results["powerup"]["killone"], Value(stock - 1));
        EXPECT_EQ(m->usepowerup["killone"], Value(true));
        m->touchKillOne();
        EXPECT_EQ(m->results["powerup"]["killone"], Value(stock - 1)) << "once a game";
    }
}

// The play screen's countdown as it runs it: one tick a second from the round's time.
class Countdown : public BoardTest {
protected:
    std::vector<double> shown;
    void start() {
        m->time = 20;
        m->gameTime = 20;
        m->createTime();
        m->createPowerUps();
        // The handle is kept in countdownTimer so that the game's own power-ups act on this timer,
        // and the count of 0 repeats it without end. The time drops before it is shown, so the
        // first value is 19, and the clock sound changes once 10 is reached.
        m->countdownTimer = h.runtime().performWithDelay(
            1000,
            [this](const eng::TimerEvent&) {
                m->gameTime -= 1;
                m->timeText->setText(Value(m->gameTime).asString());
                shown.push_back(m->gameTime);
                m->sound(m->gameTime <= 10 ? "clockSound2" : "clockSound1");
            },
            0);
    }
};

TEST_F(Countdown, PausetimeStopsTheCountdownAndItsSoundsUntilTheAnswer) {
    start();
    m->showPowerUps();
    h.advance(3000);
    EXPECT_EQ(shown.back(), 17);
    EXPECT_TRUE(m->touchPower[3]->isVisible());
    m->pauseTimer();
    EXPECT_EQ(count("powerups"), 1);
    // Emptied after the power-up sound was counted, so the check below covers only the ten paused
    // seconds.
    sounds.clear();
    h.advance(10000);
    EXPECT_EQ(shown.back(), 17);
    EXPECT_TRUE(sounds.empty()) << "no clock sound while paused";
    EXPECT_EQ(m->timeText->text(), "17");
    EXPECT_FALSE(m->touchPower[3]->isVisible());
    EXPECT_TRUE(m->touchPower[1]->isVisible());
}

TEST_F(Countdown, BacktimeGivesTheRoundsTimeBackAndTheCountdownGoesOn) {
    start();
    h.advance(12000);
    EXPECT_EQ(m->gameTime, 8);
    // Painted red by hand, because the countdown of this fixture does not colour the text. The
    // power-up must then set the colour back.
    m->timeText->fill = eng::Paint::rgb(1, 0, 0);
    m->backTimer();
    EXPECT_EQ(m->gameTime, 20);
    EXPECT_EQ(m->timeText->text(), "20");
    EXPECT_EQ(m->timeText->fill.color.g, 1) << "back in the normal colour";
    EXPECT_EQ(m->results["powerup"]["backtime"], Value(3));
    // The countdown was not stopped by the power-up: two more ticks take it from 20 to 18.
    h.advance(2000);
    EXPECT_EQ(m->gameTime, 18);
}

TEST_F(Countdown, NoPowerUpIsOfferedInADuel) {
    m->multiON = true;
    start();
    m->showPowerUps();
    h.advance(1000);
    for (int e = 1; e <= 3; ++e) EXPECT_FALSE(m->touchPower[e]->isVisible());
    // Called directly although the button is hidden. The time stays at 19 after one tick instead
    // of returning to 20, so the duel rule also holds inside the power-up itself.
    m->backTimer();
    EXPECT_EQ(m->gameTime, 19);
}

// ---- pictures, looked at ----------------------------------------------------------------

TEST_F(BoardTest, PicturesOfARoundBeforeAndAfterAnAnswer) {
    background();
    m->setQuestion();
    m->createScore();
    m->createRound();
    auto timeGroup = m->createTime();
    timeGroup->x = 40;
    timeGroup->y = 40;
    m->group->insert(timeGroup);
    m->createPowerUps();
    dealAndFlip(1, {2, 1, 3, 4});
    // The time display is switched on and given a fixed text here, since no countdown runs in this
    // test.
    m->timeBack->isVisible = m->timeText->isVisible = true;
    m->timeText->setText("14");
    m->showPowerUps();
    h.advance(1000);
    EXPECT_TRUE(h.findText("What is the capital of France?"));
    // Only the writing of the picture is checked, not its content, which is meant to be looked at
    // by a person.
    ASSERT_TRUE(h.screenshot(shotPath("board_before.png"), 2));

    // Wrong pick in slot 1; the right card (slot 2) shows its top and bottom bars.
    m->key = 1;
    m->setQuestionWrong(1);
    m->pos["1"]->isVisible = true;
    m->up->isVisible = m->upBadge->isVisible = true;
    m->redrawCards();
    // Follows the answer, so the second picture shows the board once the power-ups have been put
    // away.
    m->killPowerUps();
    h.advance(1000);
    ASSERT_TRUE(h.screenshot(shotPath("board_after.png"), 2));
}

}  // namespace
}  // namespace boardtest
