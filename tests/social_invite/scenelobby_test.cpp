// The challenge entry screen: its two choices and the back button with their scene
// parameters, both choices disarmed after one until enableButtons, and the roll call's
// count with its sounds over five firings.
#include "app/globals.h"
#include "invite_support.h"
#include "social/multiplayer.h"
#include "social/scenelobby.h"

namespace invitetest {
namespace {

using kex::SceneLobby;

// Opens the real lobby scene over the base fixture, with the room's outgoing messages caught in
// room instead of being sent.
class LobbyTest : public InviteFixture {
protected:
    void SetUp() override {
        InviteFixture::SetUp();
        kex::DT().set("channel", "kex");
        kex::PLAYER().set("objectId", "ana-object");
        kex::game_quiz_mod().GD = Value::table({{"idGame", 1}, {"collection", "capitals"}, {"game", "en||Capitals"},
                                                {"languages", "en,br"}, {"default", "en"}});
        // The lambda captures this fixture, and multiplayer() outlives it, which is why TearDown
        // clears the hook.
        kex::multiplayer().wire = [this](const std::string& channel, const Value& m) { room.push_back({channel, m}); };
        harness.stage().scenes().registerScene(SceneLobby::kName, [] { return std::make_shared<SceneLobby>(); });
        harness.stage().scenes().gotoScene(SceneLobby::kName,
                                           {.time = 0, .params = Value::table({{"multiON", true}})});
        harness.advance(100);
        lobby = dynamic_cast<SceneLobby*>(harness.stage().scenes().getScene(SceneLobby::kName));
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use lobby
        // without checking it.
        ASSERT_TRUE(lobby);
        changes.clear();
    }
    void TearDown() override {
        kex::multiplayer().wire = nullptr;
        InviteFixture::TearDown();
    }
    SceneLobby* lobby = nullptr;
    std::vector<std::pair<std::string, Value>> room;
};

TEST_F(LobbyTest, TheScreenShowsTheGamesButtonsTitleAndLabels) {
    EXPECT_TRUE(kex::game_quiz_mod().multiON);
    EXPECT_FALSE(kex::game_quiz_mod().multiOFF);
    EXPECT_EQ(kex::game_quiz_mod().games_collection_IMAGES, "games/capitals/images/");
    // The app texts of the game's language.
    EXPECT_EQ(kex::game_quiz_mod().language, "en");
    EXPECT_TRUE(harness.findText("Challenge"));
    EXPECT_TRUE(harness.findText("A colleague"));
    EXPECT_TRUE(harness.findText("A team lobby"));
    // The counter has no text until the roll call's first firing.
    EXPECT_EQ(lobby->countText(), "");
    EXPECT_FALSE(lobby->colleagueButton()->usedFallback()) << "the game's own pictures";
    EXPECT_EQ(lobby->colleagueButton()->view->x, 160);
    EXPECT_EQ(lobby->lobbyButton()->view->x, 320);
}

// Runs each way out on a freshly opened lobby: tap the control, let the change finish, then
// compare the last recorded scene and its parameters with the row.
TEST_F(LobbyTest, EachWayOutCarriesItsParametersAndAChoiceDisarmsBothButtons) {
    struct Case {
        const char* control;
        const char* scene;
        Value params;
    };
    const Case cases[] = {
        {"colleague", "sc_teams", Value::table({{"playId", ""}, {"source", "lobby"}, {"multiON", true}})},
        {"lobby", "pop_teams", Value::table({{"playId", ""}, {"multiON", true}})},
        {"back", "newsplash", Value::table({{"config", "menu"}, {"multiON", false}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        changes.clear();
        harness.stage().scenes().gotoScene(SceneLobby::kName, {.time = 0, .params = Value::table({{"multiON", true}})});
        harness.advance(50);
        // The previous pass removed its lobby scene, so the old pointer is dead and has to be
        // fetched again.
        lobby = dynamic_cast<SceneLobby*>(harness.stage().scenes().getScene(SceneLobby::kName));
        ASSERT_TRUE(lobby);
        const std::string control = c.control;
        eng::ButtonPtr b = control == "colleague" ? lobby->colleagueButton()
                           : control == "lobby"   ? lobby->lobbyButton()
                                                  : lobby->backButton();
        ASSERT_TRUE(harness.tap(b->view));
        harness.advance(400);
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.back().scene, c.scene);
        // Comparing the JSON texts also catches a missing or an extra parameter.
        EXPECT_EQ(eng::json::stringify(changes.back().options.params), eng::json::stringify(c.params));
        // This choice opens an overlay, so the lobby stays on the stage below it and its buttons
        // can still be inspected.
        if (control == "lobby") {
            EXPECT_EQ(harness.stage().scenes().overlayName(), "pop_teams");
            EXPECT_FALSE(lobby->colleagueButton()->isEnabled());
            EXPECT_FALSE(lobby->lobbyButton()->isEnabled());
            // Called by name through the scene, without the test going to the overlay; both
            // buttons must come back from this one call.
            lobby->call("enableButtons");
            EXPECT_TRUE(lobby->colleagueButton()->isEnabled());
            EXPECT_TRUE(lobby->lobbyButton()->isEnabled());
            // The overlay has to go before the next pass, which opens the lobby scene again.
            harness.stage().scenes().hideOverlay();
            harness.advance(50);
        }
        harness.stage().scenes().gotoScene("home", {.time = 0});
        harness.advance(50);
        harness.stage().scenes().removeHidden();
    }
}

TEST_F(LobbyTest, TheRollCallCountsTheRepliesOfFiveFiringsAndChimesOnEachChange) {
    // A leftover entry from an earlier count: without the emptying at the start it would be added
    // to the new replies.
    kex::DT().set("onlineUsers", Value::array({Value::table({{"player_name", "old"}})}));
    sounds.clear();
    EXPECT_EQ(lobby->call("touchCloud"), Value(true));
    EXPECT_EQ(kex::DT()["onlineUsers"].length(), 0) << "emptied first";
    EXPECT_EQ(sounds, std::vector<std::string>{"invite"});
    ASSERT_EQ(room.size(), 1u);
    EXPECT_EQ(room[0].first, "kex");
    EXPECT_EQ(room[0].second["action"], Value("rollCall"));
    EXPECT_EQ(room[0].second["group"], Value(""));
    sounds.clear();

    // Stands for an answer arriving from the room: it appends straight to the list that the
    // firings measure.
    auto reply = [] { kex::DT()["onlineUsers"].push(Value::table({{"action", "replyRollCall"}})); };
    harness.advance(1000);
    reply();  // at 1 s
    // Now at 2.01 s, just past the first firing. Firings come every 2 s, so the five fall at 2, 4,
    // 6, 8 and 10 s.
    harness.advance(1010);
    EXPECT_EQ(lobby->countText(), "1");
    EXPECT_EQ(sounds, std::vector<std::string>{"right"});
    harness.advance(2000);  // 4 s: no change
    EXPECT_EQ(lobby->countText(), "1");
    EXPECT_EQ(sounds.size(), 1u);
    harness.advance(1000);
    reply();  // at 5 s
    // At 6.01 s the third firing sees two entries, so the text changes and the second chime
    // sounds.
    harness.advance(1000);
    EXPECT_EQ(lobby->countText(), "2");
    EXPECT_EQ(sounds.size(), 2u);
    harness.advance(4000);  // 10 s: the fifth firing
    harness.advance(500);
    reply();  // after the count is over
    harness.advance(4000);
    // Two counted replies and the one at 10.5 s: the list goes on growing although no firing is
    // left to show it.
    EXPECT_EQ(kex::DT()["onlineUsers"].length(), 3);
    EXPECT_EQ(lobby->countText(), "2") << "answers after the fifth firing are kept but not shown";
    EXPECT_EQ(sounds.size(), 2u);
}

// Zero replies still write "0" over the empty text, but the chime is tied to a change in the
// number of replies, and none has come.
TEST_F(LobbyTest, WithNobodyOnlineTheCountShowsZeroAtTheFirstFiringWithoutTheChime) {
    lobby->touchCloud();
    sounds.clear();
    harness.advance(2010);
    EXPECT_EQ(lobby->countText(), "0");
    EXPECT_TRUE(sounds.empty());
}

TEST_F(LobbyTest, TheCountStopsWithTheScreen) {
    lobby->touchCloud();
    harness.stage().scenes().gotoScene("home", {.time = 0});
    harness.advance(50);
    harness.stage().scenes().removeHidden();
    // Twelve seconds pass the last possible firing at 10 s. Reaching the end without a crash is
    // the whole check, since the lobby pointer is dead by now.
    harness.advance(12000);  // firings of a gone screen would touch freed objects
    SUCCEED();
}

}  // namespace
}  // namespace invitetest
