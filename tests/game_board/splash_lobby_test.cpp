// The level splash and its ring, the partner's display and card, the duel lobby view with
// its pictures, flags, badges and cloud; pictures of the splash and of the lobby view.
#include "core/lobby_dt.h"
#include "board_support.h"

namespace boardtest {
namespace {

// levelRingDegrees gives credits over levelUP times 360 when the played level is the held one: 5
// of 10 gives 180, and 12 of 10 stops at 360. A level above the held one gives 0 and one below it
// a full ring. Levels 9 and 10 are paired both ways because as text "10" sorts before "9", which
// would swap the two results.
TEST_F(BoardTest, TheLevelRingCountsCreditsAtTheHeldLevelAndComparesLevelsAsNumbers) {
    Value game = eng::json::parseOrNil(R"({"level": {"1": {"levelUP": 10}, "9": {"levelUP": 10},
                                                     "10": {"levelUP": 10}}})");
    // Only the held level gets a credit total. With level 9 played at 10 there is no total to
    // divide, and the ring still has to be full.
    auto record = [](int held, int credits) {
        return Value::table({{"level", held},
                             {"game", Value::table({{"historyLevel", Value::table({{std::to_string(held),
                                                                                    Value::table({{"total", credits}})}})}})}});
    };
    struct Case {
        const char* played;
        int held, credits;
        double dots;
    };
    const Case cases[] = {
        {"1", 1, 5, 180}, {"1", 1, 12, 360}, {"10", 9, 3, 0}, {"9", 10, 3, 360}, {"10", 10, 1, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.played) + " at " + std::to_string(c.held));
        EXPECT_EQ(kex::GameQuizMod::levelRingDegrees(c.played, record(c.held, c.credits), game), c.dots);
    }
}

// displayLevel only starts the sequence; the clock does the rest. Summing the advances, the sound
// comes between 290 and 310 ms, the ring between 310 and 510, and the state returns to "init"
// between 4910 and 5010. The checks bracket these moments, so changing one advance shifts all the
// later ones.
TEST_F(BoardTest, TheLevelSplashDropsInRingsAndLeavesAfterFiveSeconds) {
    m->level = "1";
    m->results["game"]["historyLevel"]["1"].set("total", 3);  // capitals: levelUP 5
    m->displayLevel();
    EXPECT_EQ(m->banner->y, -140);
    h.advance(290);
    EXPECT_EQ(count("letterSound"), 0);
    h.advance(20);
    EXPECT_EQ(count("letterSound"), 1);
    EXPECT_FALSE(m->levelRing);
    h.advance(200);
    ASSERT_TRUE(m->levelRing) << "the ring comes when the banner is in place";
    EXPECT_EQ(m->banner->y, 0);
    EXPECT_EQ(m->levelRing->numChildren(), 1u + 216) << "the ring and one dot a degree: 3/5 of 360";
    EXPECT_TRUE(h.findText("1"));
    h.advance(4400);
    EXPECT_NE(m->state, "init");
    h.advance(100);
    EXPECT_EQ(m->state, "init");
    EXPECT_EQ(m->banner->y, 460);
}

// Each trace is a 1, the partner's card and R or W: card 2 is the right slot and gives "12R", card
// 4 gives "14W", and card 0 still counts as wrong with "10W".
TEST_F(BoardTest, ThePartnersCardIsTracedAndMarkedEachTimeItIsSet) {
    m->multiON = true;
    struct Case {
        int partner;
        const char* trace;
        bool bar;
    };
    // The right answer is in slot 2.
    const Case cases[] = {{0, "10W", false}, {2, "12R", true}, {4, "14W", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partner);
        // The cases share one board, so the old view, the trace and the sounds are cleared first.
        // setFriendCard appends to tgs, and a leftover trace would stand in front of the next one.
        m->group->removeAll();
        m->results["last"].set("tgs", "");
        sounds.clear();
        m->friend_["play"]["1"].set("card", c.partner);
        deal(1, {2, 1, 3, 4});
        m->winner = 1;
        m->setFriendCard();
        EXPECT_EQ(m->results["last"]["tgs"], Value(c.trace));
        if (c.partner) {
            // The bar of slot n is under key n + 4, so card 2 is looked up at "6" and card 4 at
            // "8". Card 0 has no bar and would land on "4", outside that range, hence the guard.
            EXPECT_EQ(m->pos[std::to_string(c.partner + 4)]->isVisible, c.bar);
        }
        for (int s = 1; s <= 4; ++s) EXPECT_FALSE(m->posMulti[std::to_string(s)]->isVisible);
        EXPECT_EQ(m->pos["5"]->alpha, 0.5);
        // The second call differs only in winner. The sound list below spans both calls and is the
        // same in all three cases, so the sounds don't depend on the partner's card.
        m->winner = 0;
        m->setFriendCard();
        EXPECT_EQ(m->results["last"]["tgs"], Value(std::string(c.trace) + c.trace)) << "twice: traced twice";
        EXPECT_EQ(sounds, (std::vector<std::string>{"letterSound", "rightSound", "wrongSound"}));
    }
}

// gotFriend decides what startFriendRing does: while it is false a timer runs and blinks the
// cloud; once it is true the seconds are written at once and no timer is kept. killFriendTimer
// sets that flag, and the last part of the test relies on it.
TEST_F(BoardTest, ThePartnersRingTurnsUntilTheAnswerAndShowsSecondsWhenItCameEarly) {
    m->multiON = true;
    auto g = m->createTimeFriend();
    m->group->insert(g);
    m->friend_["play"]["1"].set("time", 13);
    m->gotFriend = false;
    m->startFriendRing();
    h.advance(1000);
    EXPECT_TRUE(m->cloudFriendOFF->isVisible);
    h.advance(1000);
    EXPECT_FALSE(m->cloudFriendOFF->isVisible) << "the cloud blinks once every two seconds";
    m->killFriendTimer();
    EXPECT_EQ(m->friendTimer, 0u);
    EXPECT_EQ(m->timeTextFriend->text(), "13");
    EXPECT_TRUE(m->gotFriend);

    // Emptied so that the "13" checked below can only come from the second startFriendRing, not
    // from killFriendTimer.
    m->timeTextFriend->setText("");
    m->startFriendRing();  // the answer arrived before the countdown
    EXPECT_EQ(m->friendTimer, 0u);
    EXPECT_EQ(m->timeTextFriend->text(), "13");
}

// ---- lobby, pictures and badges --------------------------------------------------------------

TEST_F(BoardTest, PlayersPicturesFollowTheRuleAndPeerNamesStayBarePictureNames) {
    // shown is the name of the picture's one child. In these rows a photo takes "profile.jpg" as
    // the image and a bare picture name that exists in the documents folder; the other rows fall
    // back to the avatar.
    struct Case {
        const char* name;
        Value image, profileimage, imageUrl;
        const char* shown;
    };
    const Case cases[] = {
        {"avatar", Value("images/avatars/3.png"), Value(""), Value(""), "avatar"},
        {"photo present", Value("profile.jpg"), Value("p5.png"), Value(""), "photo"},
        {"photo missing, download refused", Value("profile.jpg"), Value("missing.jpg"),
         Value("https://elsewhere.example/x.jpg"), "avatar"},
        {"a path as the name", Value("profile.jpg"), Value("../settings.png"), Value(""), "avatar"},
        {"a name that is no picture", Value("profile.jpg"), Value("player.static"), Value(""), "avatar"},
    };
    // A documents folder of its own, holding one downloaded photo.
    const std::string docs = kextest::freshFolder("kex_pictures");
    std::filesystem::copy_file(contentDocs() + "/images/avatars/5.png", docs + "/p5.png");
    // The lambda keeps its own copy of the path, so it doesn't depend on this test's local string.
    kex::services().documentsDir = [docs] { return docs; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = m->playerPicture(c.image, 3, c.profileimage, c.imageUrl, 100);
        ASSERT_EQ(g->numChildren(), 1u);
        EXPECT_EQ(g->child(0)->name, c.shown);
        EXPECT_EQ(static_cast<bool>(g->child(0)->mask()), std::string(c.shown) == "photo");
    }
    std::filesystem::remove_all(docs);
    // A name is refused for a folder separator and for having nothing before the extension. The
    // extension's case doesn't matter, so ".JPG" passes.
    EXPECT_FALSE(kex::GameQuizMod::bareImageName("a/b.png"));
    EXPECT_FALSE(kex::GameQuizMod::bareImageName(".png"));
    EXPECT_TRUE(kex::GameQuizMod::bareImageName("p_42-x.JPG"));
}

// The code is lower-cased before the file is looked up, so "BR" finds br.png. An empty code, one
// without a file and one with a path in it all end at the globe.
TEST_F(BoardTest, FlagsAreLowerCasedCodesWithTheGlobeForTheRest) {
    EXPECT_EQ(m->flagFile("BR"), "images/flags/br.png");
    EXPECT_EQ(m->flagFile("pt"), "images/flags/pt.png");
    EXPECT_EQ(m->flagFile(""), "images/flags/globe.png");
    EXPECT_EQ(m->flagFile("zz"), "images/flags/globe.png") << "no such flag file";
    EXPECT_EQ(m->flagFile("../x"), "images/flags/globe.png");
}

TEST_F(BoardTest, TheBadgeRowEnlargesTheSelectedBadge) {
    // One selection inside the row and one at its end show that enlarging a badge doesn't push its
    // neighbours: badge 4 is at 3 * 56 = 168 both times.
    for (int selected : {3, 6}) {
        auto row = m->badges(selected, 48, 0, 0, m->text["badges"], m->games_collection_IMAGES + "badge");
        for (int i = 1; i <= 6; ++i) {
            auto b = h.findByName("badge" + std::to_string(i), false);
            (void)b;
            // A badge takes two places among the row's children, picture first, so badge 6 has its
            // picture at child 10.
            auto pic = row->child(static_cast<size_t>((i - 1) * 2));
            EXPECT_EQ(pic->xScale, i == selected ? 1.4 : 1) << i;
            EXPECT_EQ(pic->alpha, i == selected ? 1 : 0.7) << i;
            EXPECT_EQ(pic->x, (i - 1) * 56.0);
        }
    }
    auto b = m->printBadge(2, 48, "white");
    // The cast is unchecked: child 1 of the badge has to be its text label.
    EXPECT_EQ(static_cast<eng::Text&>(*b->child(1)).text(), m->text["badges"]["2"]["name"].asString());
}

TEST_F(BoardTest, TheLobbyFillsThePartnerAtOnceOnlyForAnInvitationAndBlinksItsCloud) {
    kex::lobby_dt().friendLobby = Value::table({{"player_level", "?"}, {"player_badge", 0}, {"player_image", ""},
                                                 {"player_avatar", 4}, {"country", "BR"}});
    m->createLobby();
    EXPECT_EQ(m->friendLevelTxt->text(), "?");
    EXPECT_EQ(m->friendImage->child(0)->name, "placeholder") << "a team lobby waits for the partner";
    // Ends the first lobby's blinking before the second is built, so the sounds counted later
    // belong to one lobby.
    m->stopLobby();

    m->source = "playFriendInvite";
    kex::lobby_dt().friendLobby.set("player_level", 3);
    m->createLobby();
    EXPECT_EQ(m->friendLevelTxt->text(), "3");
    EXPECT_EQ(m->friendImage->child(0)->name, "avatar");
    EXPECT_EQ(m->friendBadgeName->text(), m->info["badge"].asString()) << "badge 0 keeps the placeholder";
    EXPECT_EQ(m->friendCountryImage->name, "friendFlag");

    // Sounds made while building are dropped first. Two sounds in 4 seconds and none in the 4
    // after stopLobby show that it ends the ticking.
    sounds.clear();
    h.advance(4000);
    EXPECT_EQ(count("cardsOutSound"), 2) << "every second tick";
    m->stopLobby();
    h.advance(4000);
    EXPECT_EQ(count("cardsOutSound"), 2);
}

TEST_F(BoardTest, CornerButtonsSitInTheVisibleCornersAndCallBack) {
    int released = 0;
    auto back = m->createGoBack([&] { ++released; });
    auto cancel = m->createCancel([&] { ++released; });
    auto game = m->createGoBackGame([&] { ++released; });
    // The buttons stand 32 in from the sides of a 480-wide area (480 - 32 = 448). With offsetX at
    // -30, back would move to 2 and cancel to 478, outward on both sides.
    EXPECT_EQ(back->view->x, 32 + kex::SX().offsetX);
    EXPECT_EQ(cancel->view->x, 448 - kex::SX().offsetX);
    EXPECT_EQ(game->view->y, 32 + kex::SX().offsetY);
    // The tap needs the button in the displayed tree. Only cancel is put there and tapped, so the
    // shared counter reaches 1.
    m->group->insert(cancel->view);
    h.tap(cancel->view);
    EXPECT_EQ(released, 1);
}

// ---- pictures, looked at ----------------------------------------------------------------------

TEST_F(BoardTest, PictureOfTheLevelSplash) {
    background();
    m->level = "1";
    m->results["game"]["historyLevel"]["1"].set("total", 3);
    m->displayLevel();
    // Late enough for the ring, which is up by 510 ms, and well before the splash leaves at about
    // 5 seconds.
    h.advance(1200);
    ASSERT_TRUE(h.screenshot(shotPath("level_splash.png"), 2));
}

TEST_F(BoardTest, PictureOfTheDuelLobbyView) {
    background();
    kex::DT().set("isZovra", true);
    kex::PLAYER().set("country", "BR");
    kex::PLAYER().set("zovraType", 4);
    kex::PLAYER().set("image", "images/avatars/2.png");
    m->lobbyParams = Value::table({{"groupTitle", "en||North Office"}, {"obs", "Waiting for Bruno"}});
    // The invitation makes createLobby fill in the partner at once, so the picture shows the
    // avatar and not the placeholder. source and friendLobby therefore have to be set before it
    // runs.
    m->source = "playFriendInvite";
    kex::lobby_dt().friendLobby = Value::table({{"player_level", 2}, {"player_badge", 3}, {"player_image", ""},
                                                 {"player_avatar", 5}, {"player_zovraType", 7}, {"country", "PT"}});
    m->createLobby();
    m->lobbyMode->setText("Partner found");
    h.advance(1500);
    ASSERT_TRUE(h.screenshot(shotPath("duel_lobby.png"), 2));
    m->stopLobby();
}

}  // namespace
}  // namespace boardtest
