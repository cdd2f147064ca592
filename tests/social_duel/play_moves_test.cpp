// The play screen's duel steps on their own: the overtime rule (once, and not while the
// partner's answer is in), the settling of a round only when both answers are in and
// acknowledged, the timeout answer sent again like any other, and the duel part of
// leaving (give-up in the game room, the lobby only left, the invitation dropped).
#include <gtest/gtest.h>

#include "core/partner_moves.h"
#include "engine/ui/native.h"
#include "tests/social_duel/duel_support.h"

using eng::Value;
namespace duel = kex::duel;

namespace {

struct Screen : kex::PlayScreen {
    int slides = 0, stops = 0;
    std::vector<bool> backs;
    void showBack(bool on) override { backs.push_back(on); }
    void slideOn() override { ++slides; }
    void stopClocks() override { ++stops; }
};

class PlayMoves : public ::testing::Test {
protected:
    void SetUp() override {
        me = &hub.add(42, "Ana Souza");
        partner = &hub.add(7, "Bruno Lima");
        me->run([this] {
            kex::GameQuizMod& q = kex::game_quiz_mod();
            q.multiON = true;
            q.time = 20;
            q.round = "1";
            q.playOn = true;
            q.gameRoom = "room700";
            q.lobbyRoom = "lobby1";
            q.lobbyStatus = "gameRoom";
            q.player_objectId = me->objectId;
            q.player_friend_objectId = partner->objectId;
            Value play = Value::table();
            for (int r = 1; r <= 6; ++r) {
                q.keys.set(std::to_string(r), Value::table({{"tag", 9999}, {"receive", false}, {"friendreceive", false}}));
                play.set(std::to_string(r), Value::table({{"card", 9999}, {"time", 0}, {"score", 0}}));
            }
            q.friend_ = Value::table({{"play", play}});
            kex::multiplayer().subscribe("room700");
            moves = duel::makeDuelMoves();
            moves->attach(&screen);
        });
    }
    void TearDown() override {
        me->run([this] { moves.reset(); });
    }
    // One pass of the frame handler's duel part, then the state it leaves performed.
    std::string frameAt(double roundSeconds) {
        return me->run([&] {
            kex::GameQuizMod& q = kex::game_quiz_mod();
            q.roundAllTime = roundSeconds;
            moves->frame();
            return q.state;
        });
    }
    void partnerAnswered(int card, bool receive) {
        me->run([&] {
            kex::GameQuizMod& q = kex::game_quiz_mod();
            q.friend_["play"]["1"].set("card", card);
            q.keys["1"].set("receive", receive);
        });
    }

    dueltest::Hub hub;
    dueltest::Phone* me = nullptr;
    dueltest::Phone* partner = nullptr;
    std::unique_ptr<kex::PartnerMoves> moves;
    Screen screen;
};

TEST_F(PlayMoves, OvertimeComesOnceWhenThePartnersAnswerIsMissingPastTheRoundsTimePlusTen) {
    me->run([] { kex::game_quiz_mod().state = "game"; });
    EXPECT_EQ(frameAt(29), "game");
    EXPECT_EQ(frameAt(30), "game") << "30 seconds is not past 20 + 10";
    EXPECT_EQ(frameAt(30.1), "overtime");
    me->run([this] {
        kex::game_quiz_mod().state = "game";
        ASSERT_TRUE(moves->perform("overtime"));
        EXPECT_EQ(kex::game_quiz_mod().state, "overtimeend");
        EXPECT_EQ(eng::alertCount(), 1u);
        EXPECT_EQ(eng::topAlertTitle(), "OVERTIME");
        // "overtimeend" keeps itself and the check from firing again.
        kex::game_quiz_mod().state = "game";
        moves->perform("overtimeend");
        EXPECT_EQ(kex::game_quiz_mod().state, "overtimeend");
    });
    EXPECT_EQ(screen.stops, 1);
    EXPECT_EQ(frameAt(45), "overtimeend");
    me->run([] { kex::game_quiz_mod().state = "game"; });
    EXPECT_EQ(frameAt(60), "game") << "once a game";
    // The alert's OK leaves the game.
    me->run([] {
        EXPECT_TRUE(eng::pressAlertButton(1));
        EXPECT_EQ(kex::game_quiz_mod().state, "touchBack");
    });
}

TEST_F(PlayMoves, AnArrivedAnswerKeepsOvertimeAwayEvenWhileTheOwnOneIsUnacknowledged) {
    me->run([] { kex::game_quiz_mod().state = "game"; });
    partnerAnswered(2, true);
    EXPECT_EQ(frameAt(31), "game");
    EXPECT_EQ(frameAt(45), "game");
    // A card kept from a copy that came a round early, not taken again in this round, does not.
    partnerAnswered(2, false);
    EXPECT_EQ(frameAt(31), "overtime");
}

TEST_F(PlayMoves, AnAnswerTheGonePartnerNeverAcknowledgesEndsInOvertimeLater) {
    me->run([this] {
        kex::game_quiz_mod().state = "game";
        kex::game_quiz_mod().gameTime = 12;
        moves->answered(2, true);
    });
    partnerAnswered(3, true);
    EXPECT_EQ(frameAt(45), "game") << "the partner's answer is in";
    EXPECT_EQ(frameAt(60), "game");
    EXPECT_EQ(frameAt(60.5), "overtime") << "its own answer unheard 40 seconds past the round's time";
}

TEST_F(PlayMoves, ARoundSettlesOnlyWhenBothAnswersAreInAndAcknowledged) {
    struct Case {
        bool receive, heard;
        int card;
        bool slides;
    } cases[] = {
        {false, false, 9999, false}, {true, false, 9999, false}, {false, true, 9999, false},
        {true, true, 9999, false},   {false, false, 3, false},   {true, false, 3, false},
        {false, true, 3, false},     {true, true, 3, true},      {true, true, 0, true},
    };
    // A record that lost its last game: the partner's card still joins the trace.
    me->run([] { kex::game_quiz_mod().results = Value::table(); });
    for (const Case& c : cases) {
        screen.slides = 0;
        me->run([&] {
            kex::GameQuizMod& q = kex::game_quiz_mod();
            q.friend_["play"]["1"].set("card", c.card);
            q.keys["1"].set("receive", c.receive);
            q.keys["1"].set("friendreceive", c.heard);
            q.timex = eng::Runtime::current().performWithDelay(3000, [](const eng::TimerEvent&) {}, 0);
            q.state = "game";
            moves->perform("waitFriend");
            EXPECT_EQ(screen.slides, c.slides ? 1 : 0) << c.receive << c.heard << c.card;
            EXPECT_EQ(q.state, c.slides ? "game" : "waitFriend") << c.receive << c.heard << c.card;
            // The re-send stops once the partner has heard this one's answer.
            EXPECT_EQ(q.timex == 0, c.heard) << c.receive << c.heard << c.card;
            if (q.timex) eng::Runtime::current().cancelTimer(q.timex);
            q.timex = 0;
        });
    }
    // Once a round, from the first settle: round 1, the partner's card 3, a wrong answer.
    EXPECT_EQ(me->run([] { return kex::game_quiz_mod().results["last"]["tgs"].asString(); }), "13W");
}

TEST_F(PlayMoves, ATimeoutIsSentAsSlotZeroAndSentAgainUntilAcknowledged) {
    me->run([this] {
        kex::game_quiz_mod().gameTime = 0;
        moves->answered(0, false);
    });
    hub.pump();
    hub.advance(6100);
    const auto keys = hub.sentBy(0, "key");
    ASSERT_EQ(keys.size(), 3u) << "sent, then every 3000 ms";
    for (const Value& k : keys) {
        EXPECT_EQ(k["key"].asInt(), 0);
        EXPECT_EQ(k["time"].asInt(), 0);
        EXPECT_EQ(k["score"].asInt(), 0);
        EXPECT_EQ(k["round"].asString(), "1");
    }
    // Leaving stops the re-send.
    me->run([this] { moves->leave(); });
    hub.advance(6100);
    EXPECT_EQ(hub.sentBy(0, "key").size(), 3u);
}

TEST_F(PlayMoves, LeavingTheGameRoomSendsGiveUpAndLeavingTheLobbyOnlyLeaves) {
    me->run([] {
        kex::game_quiz_mod().source = "playFriendInvite";
        kex::NT().set("gameInvites", Value::array({Value::table({{"id", "71767225600"}, {"status", "show"}}),
                                                    Value::table({{"id", "other"}, {"status", "new"}})}));
        kex::DT().set("lastMessage", Value::table({{"id", "71767225600"}}));
    });
    me->run([this] { moves->leave(); });
    hub.pump();
    ASSERT_EQ(hub.sentBy(0, "giveup").size(), 1u);
    EXPECT_EQ(hub.sentBy(0, "giveup")[0]["channel"].asString(), "room700");
    me->run([] {
        EXPECT_EQ(kex::game_quiz_mod().lobbyStatus, "over");
        EXPECT_EQ(kex::multiplayer().channel, "");
        EXPECT_EQ(kex::MSN().channel, "kex") << "the main connection is renewed";
        EXPECT_EQ(kex::NT()["gameInvites"].length(), 1);
        EXPECT_EQ(kex::NT()["gameInvites"][1]["id"].asString(), "other");
        EXPECT_TRUE(kex::DT()["lastMessage"].isNil());
    });

    // In the lobby nothing goes to anyone.
    hub.sent.clear();
    me->run([this] {
        kex::game_quiz_mod().lobbyStatus = "lobbyRoom";
        kex::multiplayer().subscribe("lobby1");
        moves = duel::makeDuelMoves();
        moves->leave();
    });
    hub.pump();
    EXPECT_TRUE(hub.sentBy(0, "giveup").empty());
    EXPECT_EQ(me->run([] { return kex::multiplayer().channel; }), "");
}

}  // namespace
