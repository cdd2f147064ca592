// The lobby handshake with two and three players, the host choice by the random numbers,
// the messages' fields written out by hand, and the game room's keys, acknowledgements,
// bounds and sender checks, over the test's hub that delivers to every subscriber, the
// sender's own included.
#include <gtest/gtest.h>

#include "core/lobby_dt.h"
#include "engine/ui/native.h"
#include "tests/social_duel/duel_support.h"

using eng::Value;
namespace duel = kex::duel;

namespace {

constexpr const char* kLobby = "42capitals1767225600";

class Handshake : public ::testing::Test {
protected:
    dueltest::Phone& add(int64_t id, const std::string& name, std::initializer_list<int64_t> draws) {
        dueltest::Phone& p = hub.add(id, name);
        p.draws.assign(draws.begin(), draws.end());
        return p;
    }
    // The play screen's lobby: enter, and send the roll call.
    void enter(dueltest::Phone& p) {
        p.run([] {
            session();
            duel::initLobby();
            duel::send_message_lobby("rollcall");
        });
        hub.pump();
    }
    // A game's session as the play screen's show leaves it.
    static void session() {
        kex::GameQuizMod& q = kex::game_quiz_mod();
        q.GD = Value::table({{"collection", "capitals"}, {"idGame", 1}});
        q.init(kLobby);
        // The parts of a results record the game's set-up writes into: six rounds, the levels.
        Value rounds = Value::array();
        for (int r = 1; r <= 6; ++r) rounds.set(r, Value::table());
        q.results = Value::table({{"level", 2},
                                  {"badge", 3},
                                  {"highscore", 150},
                                  {"game", Value::table({{"historyLevel", Value::table()}})},
                                  {"last", Value::table({{"source", "play"}, {"round", rounds}})}});
        q.multiON = true;
        q.time = 20;
        q.lobbyRoom = kLobby;
        kex::lobby_dt().resetFriendLobby();
    }
    // The rounds' table the play screen makes, and round 1 running.
    void rounds(dueltest::Phone& p) {
        p.run([] {
            kex::GameQuizMod& q = kex::game_quiz_mod();
            for (int r = 1; r <= 6; ++r)
                q.keys.set(std::to_string(r), Value::table({{"tag", 9999}, {"receive", false}, {"friendreceive", false}}));
            q.round = "1";
        });
    }
    std::string status(dueltest::Phone& p) { return p.run([] { return kex::game_quiz_mod().lobbyStatus; }); }
    std::string room(dueltest::Phone& p) { return p.run([] { return kex::game_quiz_mod().gameRoom; }); }
    std::string hosting(dueltest::Phone& p) { return p.run([] { return kex::game_quiz_mod().hosting; }); }
    Value keys(dueltest::Phone& p, const char* r) { return p.run([&] { return kex::game_quiz_mod().keys[r]; }); }
    Value play(dueltest::Phone& p, const char* r) {
        return p.run([&] { return kex::game_quiz_mod().friend_["play"][r]; });
    }
    // Ana and Bruno paired and in their game room, the game-status exchanged.
    void pairAnaAndBruno() {
        ana = &add(42, "Ana Souza", {700});
        bruno = &add(7, "Bruno Lima", {300});
        enter(*ana);
        enter(*bruno);
        hub.advance(3100);
        ASSERT_EQ(status(*ana), "gameRoom");
        ASSERT_EQ(status(*bruno), "gameRoom");
        rounds(*ana);
        rounds(*bruno);
    }
    void sendFrom(dueltest::Phone& p, const std::function<void()>& f) {
        p.run(f);
        hub.pump();
    }

    dueltest::Hub hub;
    dueltest::Phone* ana = nullptr;
    dueltest::Phone* bruno = nullptr;
};

TEST_F(Handshake, TheHigherNumberHostsAndBothJoinItsRoom) {
    struct Case {
        const char* what;
        std::initializer_list<int64_t> ana, bruno;
        bool anaHosts;
        const char* number;  // the host's number in the room name
    } cases[] = {
        {"700 against 300", {700}, {300}, true, "700"},
        {"300 against 700", {300}, {700}, false, "700"},
        {"80 against 700: numbers, not texts", {80}, {700}, false, "700"},
        {"1000 against 999", {1000}, {999}, true, "1000"},
        // Equal numbers draw again: Ana's second draw (a number from 1 to 999, moved past the
        // partner's) is 600, Bruno's 200.
        {"a tie draws again", {500, 600}, {500, 200}, true, "601"},
    };
    for (const Case& c : cases) {
        dueltest::Hub h;
        dueltest::Phone& a = h.add(42, "Ana Souza");
        dueltest::Phone& b = h.add(7, "Bruno Lima");
        a.draws.assign(c.ana.begin(), c.ana.end());
        b.draws.assign(c.bruno.begin(), c.bruno.end());
        for (dueltest::Phone* p : {&a, &b}) {
            p->run([] {
                session();
                duel::initLobby();
            });
        }
        // Ana waits; Bruno comes and calls the roll.
        b.run([] { duel::send_message_lobby("rollcall"); });
        h.pump();
        h.advance(duel::kJoinAnywayMs + 500);
        ASSERT_EQ(status(a), "gameRoom") << c.what;
        ASSERT_EQ(status(b), "gameRoom") << c.what;
        const dueltest::Phone& host = c.anaHosts ? a : b;
        // The tie case's second draw for Ana is 600 moved past 500, so 601.
        EXPECT_EQ(room(a), host.objectId + c.number) << c.what;
        EXPECT_EQ(room(b), room(a)) << c.what;
        EXPECT_EQ(hosting(a), c.anaHosts ? "Hosting" : "Guest") << c.what;
        EXPECT_EQ(hosting(b), c.anaHosts ? "Guest" : "Hosting") << c.what;
        // Each learned the other as its partner, and the game status goes to it.
        EXPECT_EQ(a.run([] { return kex::game_quiz_mod().player_friend_objectId; }), b.objectId) << c.what;
        EXPECT_FALSE(h.sentBy(0, "game-status").empty()) << c.what;
        EXPECT_EQ(h.sentBy(0, "game-status")[0]["player_friend_objectId"].asString(), b.objectId) << c.what;
        // The card holds no device id.
        for (const Value& card : h.sentBy(1, "want_play")) EXPECT_EQ(card["deviceID"].asString(), "") << c.what;
    }
}

TEST_F(Handshake, APlayerAloneAnswersItsOwnRollCallAndWaits) {
    ana = &add(42, "Ana Souza", {700});
    enter(*ana);
    EXPECT_EQ(hub.sentBy(0, "present").size(), 1u);
    EXPECT_TRUE(hub.sentBy(0, "get").empty()) << "its own present is not a partner";
    EXPECT_EQ(ana->run([] { return kex::game_quiz_mod().foundPlayer; }), "");
    // Alone, it calls the roll again now and then, and stays in the lobby.
    hub.advance(duel::kRollCallAgainMs * 2 + 100);
    EXPECT_EQ(status(*ana), "lobbyRoom");
}

TEST_F(Handshake, InALobbyOfThreeOnlyOnePairFormsAndTheThirdIsLeftOut) {
    ana = &add(42, "Ana Souza", {700});
    bruno = &add(7, "Bruno Lima", {300});
    dueltest::Phone& carla = add(9, "Carla Dias", {500});
    enter(*ana);
    enter(*bruno);
    enter(carla);
    hub.advance(duel::kJoinAnywayMs + 4000);
    int inRoom = 0;
    std::vector<std::string> rooms;
    for (dueltest::Phone* p : {ana, bruno, &carla}) {
        if (status(*p) != "gameRoom") continue;
        ++inRoom;
        rooms.push_back(room(*p));
    }
    ASSERT_EQ(inRoom, 2) << status(*ana) << " " << status(*bruno) << " " << status(carla);
    EXPECT_EQ(rooms[0], rooms[1]);
    // Each of the pair has the other as its partner.
    std::vector<dueltest::Phone*> pair;
    for (dueltest::Phone* p : {ana, bruno, &carla})
        if (status(*p) == "gameRoom") pair.push_back(p);
    EXPECT_EQ(pair[0]->run([] { return kex::game_quiz_mod().player_friend_objectId; }), pair[1]->objectId);
    EXPECT_EQ(pair[1]->run([] { return kex::game_quiz_mod().player_friend_objectId; }), pair[0]->objectId);
}

TEST_F(Handshake, AGetOrCardNotAddressedToThePlayerAndAPresentAfterPairingAreIgnored) {
    ana = &add(42, "Ana Souza", {700});
    enter(*ana);
    const std::string me = ana->objectId;
    auto lobby = [&](Value m) {
        m.set("channel", kLobby);
        ana->run([&] { kex::multiplayer().route(m); });
        hub.pump();
    };
    lobby(Value::table({{"action", "get"}, {"player_objectId", "x1"}, {"player_friend_objectId", "someone"},
                        {"player_magic_number", 5}}));
    EXPECT_EQ(ana->run([] { return kex::game_quiz_mod().foundPlayer; }), "");
    lobby(Value::table({{"action", "present"}, {"player_objectId", "x1"}, {"player_name", "Xavier"}, {"playerId", 1}}));
    EXPECT_EQ(ana->run([] { return kex::game_quiz_mod().foundPlayer; }), "x1");
    // Paired with x1: a later present, and another asker's get, change nothing.
    lobby(Value::table({{"action", "present"}, {"player_objectId", "x2"}, {"player_name", "Yara"}}));
    lobby(Value::table(
        {{"action", "get"}, {"player_objectId", "x2"}, {"player_friend_objectId", me}, {"player_magic_number", 5}}));
    EXPECT_EQ(ana->run([] { return kex::game_quiz_mod().player_friend_objectId; }), "x1");
    EXPECT_TRUE(hub.sentBy(0, "want_play").empty());
    // A card from the partner addressed to someone else is not taken.
    lobby(Value::table({{"action", "want_play"}, {"player_objectId", "x1"}, {"player_friend_objectId", "x2"},
                        {"player_mode", "Guest"}, {"player_magic_number", 5}}));
    EXPECT_EQ(status(*ana), "lobbyRoom");
    // A get with a number out of range is not taken either.
    lobby(Value::table(
        {{"action", "get"}, {"player_objectId", "x1"}, {"player_friend_objectId", me}, {"player_magic_number", 5000}}));
    EXPECT_TRUE(hub.sentBy(0, "want_play").empty());
}

TEST_F(Handshake, LobbyCardAndDuelMessagesCarryTheirFields) {
    ASSERT_NO_FATAL_FAILURE(pairAnaAndBruno());
    const std::string a = ana->objectId, b = bruno->objectId;
    // The lobby "get" Ana sent to Bruno, field by field.
    const Value get = hub.sentBy(0, "get").at(0);
    const Value expectedGet = Value::table({
        {"playerId", 42}, {"player_objectId", a}, {"player_name", "Ana Souza"}, {"player_mode", "Guest"},
        {"player_friend_id", 7}, {"player_friend_objectId", b}, {"player_friend_name", "Bruno Lima"},
        {"player_magic_number", 700}, {"action", "get"}, {"channel", kLobby}, {"gameroom", a + "700"},
    });
    for (const auto& [k, v] : *expectedGet.tableOrNull())
        EXPECT_EQ(eng::json::stringify(get[k]), eng::json::stringify(v)) << k.str();
    // The stamp's fields come on top.
    EXPECT_EQ(get["player_Id"].asInt(), 42);
    EXPECT_EQ(get.tableOrNull()->size(), 18u) << eng::json::stringify(get);

    // Ana's want-play card.
    const Value card = hub.sentBy(0, "want_play").at(0);
    const char* cardFields[] = {"action", "game", "playerId", "player_objectId", "player_name", "player_mode",
                                "player_profileimage", "player_image", "player_imageUrl", "player_avatar",
                                "player_zovraType", "player_friend_objectId", "player_friend_id",
                                "player_friend_name", "player_badge", "player_level", "player_highscore",
                                "player_group", "player_magic_number", "gameroom", "obs", "source", "appName",
                                "appTheme", "deviceID", "country", "language", "channel"};
    for (const char* f : cardFields) EXPECT_TRUE(card.tableOrNull()->has(f)) << f;
    EXPECT_EQ(card["game"].asString(), "capitals");
    EXPECT_EQ(card["player_mode"].asString(), "Hosting");
    EXPECT_EQ(card["player_badge"].asInt(), 3);
    EXPECT_EQ(card["player_level"].asInt(), 2);
    EXPECT_EQ(card["player_highscore"].asInt(), 150);
    EXPECT_EQ(card["source"].asString(), "play");
    EXPECT_EQ(card["appName"].asString(), "kex");
    EXPECT_EQ(card["deviceID"].asString(), "");
    EXPECT_EQ(card["gameroom"].asString(), a + "700");

    // The game status.
    const Value st = hub.sentBy(1, "game-status").at(0);
    EXPECT_EQ(st["player_level"].asInt(), 2);
    EXPECT_EQ(st["player_mode"].asString(), "Guest");
    EXPECT_EQ(st["player_friend_objectId"].asString(), a);
    EXPECT_EQ(st["channel"].asString(), a + "700");

    // A key: a right pick with 9 seconds left sends time 9 and score 9, a wrong one score 0.
    hub.sent.clear();
    sendFrom(*bruno, [] { duel::sendPlayKey(2, 9, 1); });
    sendFrom(*bruno, [] {
        kex::game_quiz_mod().round = "2";
        duel::sendPlayKey(3, 9, 0);
    });
    const Value right = hub.sentBy(1, "key").at(0), wrong = hub.sentBy(1, "key").at(1);
    const Value expectedKey = Value::table({
        {"playerId", 7}, {"player_objectId", b}, {"player_name", "Bruno Lima"}, {"player_mode", "Guest"},
        {"player_friend_id", 42}, {"player_friend_objectId", a}, {"player_friend_name", "Ana Souza"},
        {"player_magic_number", 300}, {"action", "key"}, {"channel", a + "700"}, {"list", ""},
        {"player_level", "1"}, {"shufle", Value::table()}, {"key", 2}, {"time", 9}, {"score", 9}, {"round", "1"},
    });
    for (const auto& [k, v] : *expectedKey.tableOrNull())
        EXPECT_EQ(eng::json::stringify(right[k]), eng::json::stringify(v)) << k.str();
    EXPECT_EQ(wrong["key"].asInt(), 3);
    EXPECT_EQ(wrong["time"].asInt(), 9);
    EXPECT_EQ(wrong["score"].asInt(), 0);
    EXPECT_EQ(wrong["round"].asString(), "2");
}

TEST_F(Handshake, KeysAreTakenOnceAndAcknowledgedEachTime) {
    ASSERT_NO_FATAL_FAILURE(pairAnaAndBruno());
    sendFrom(*bruno, [] { duel::sendPlayKey(2, 9, 1); });
    EXPECT_EQ(play(*ana, "1")["card"].asInt(), 2);
    EXPECT_EQ(play(*ana, "1")["time"].asInt(), 9);
    EXPECT_EQ(play(*ana, "1")["score"].asInt(), 9);
    EXPECT_TRUE(keys(*ana, "1")["receive"].truthy());
    EXPECT_EQ(ana->run([] { return kex::game_quiz_mod().killFriend; }), "killFriendTimer");
    EXPECT_TRUE(keys(*bruno, "1")["friendreceive"].truthy()) << "Ana's acknowledgement";
    // A second copy, even one that names another card, is not stored again, and is answered.
    const size_t acks = hub.sentBy(0, "receive-key").size();
    sendFrom(*bruno, [] { duel::sendPlayKey(4, 3, 0); });
    EXPECT_EQ(play(*ana, "1")["card"].asInt(), 2);
    EXPECT_EQ(hub.sentBy(0, "receive-key").size(), acks + 1);
    // A round that comes as a number indexes its text key.
    sendFrom(*bruno, [] {
        kex::GameQuizMod& q = kex::game_quiz_mod();
        eng::Value m = Value::table({{"action", "key"}, {"key", 1}, {"time", 5}, {"score", 0}, {"round", 3},
                                     {"player_friend_objectId", q.player_friend_objectId}});
        kex::multiplayer().publish(q.gameRoom, m);
    });
    EXPECT_EQ(play(*ana, "3")["card"].asInt(), 1);
    // Ana acknowledges with her own round, 1: Bruno's round 3 stays unacknowledged.
    EXPECT_FALSE(keys(*bruno, "3")["friendreceive"].truthy());
    EXPECT_EQ(hub.sentBy(0, "receive-key").back()["round"].asString(), "1");
    // A late copy of a round Ana has passed (its first acknowledgement lost) is acknowledged
    // with its own round, so Bruno stops sending it.
    ana->run([] { kex::game_quiz_mod().round = "3"; });
    bruno->run([] { kex::game_quiz_mod().keys["1"].set("friendreceive", false); });
    sendFrom(*bruno, [] { duel::sendPlayKey(2, 9, 1); });
    EXPECT_EQ(hub.sentBy(0, "receive-key").back()["round"].asString(), "1");
    EXPECT_TRUE(keys(*bruno, "1")["friendreceive"].truthy());
}

TEST_F(Handshake, KeysOutOfBoundsAndMessagesOfStrangersChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(pairAnaAndBruno());
    dueltest::Phone& eve = add(13, "Eve", {1});
    const std::string theRoom = room(*ana);
    // Eve knows the room's name and subscribes to it.
    eve.run([&] {
        kex::game_quiz_mod().lobbyStatus = "gameRoom";
        kex::multiplayer().subscribe(theRoom);
    });
    auto key = [](Value k, Value t, Value s, Value r) {
        return Value::table({{"action", "key"}, {"key", k}, {"time", t}, {"score", s}, {"round", r}});
    };
    struct Case {
        const char* what;
        bool fromEve;
        Value message;
    } cases[] = {
        {"a slot past 4", false, key(5, 9, 0, "1")},
        {"a negative slot", false, key(-1, 9, 0, "1")},
        {"a slot that is not whole", false, key(1.5, 9, 0, "1")},
        {"more seconds than the round has", false, key(1, 21, 21, "1")},
        {"negative seconds", false, key(1, -1, 0, "1")},
        {"a score that is neither 0 nor the seconds", false, key(1, 9, 7, "1")},
        {"a timeout with seconds", false, key(0, 5, 0, "1")},
        {"round 0", false, key(1, 9, 9, "0")},
        {"round 7", false, key(1, 9, 9, 7)},
        {"a round that is not a number", false, key(1, 9, 9, "x")},
        {"a stranger's key", true, key(1, 9, 9, "1")},
        {"a stranger's give-up", true, Value::table({{"action", "giveup"}, {"player_name", "Eve"}})},
        {"a stranger's list", true, Value::table({{"action", "got-list"}, {"list", "[1,2,3,4,5,6]"}})},
        {"a stranger's status", true, Value::table({{"action", "game-status"}})},
    };
    const std::string stateBefore = ana->run([] { return kex::game_quiz_mod().state; });
    for (Case& c : cases) {
        hub.sent.clear();
        dueltest::Phone& from = c.fromEve ? eve : *bruno;
        Value m = c.message;
        sendFrom(from, [&] {
            // Addressed to Ana, as the partner would address it.
            m.set("player_friend_objectId", ana->objectId);
            kex::multiplayer().publish(theRoom, m);
        });
        EXPECT_EQ(play(*ana, "1")["card"].asInt(), 9999) << c.what;
        EXPECT_FALSE(keys(*ana, "1")["receive"].truthy()) << c.what;
        EXPECT_TRUE(hub.sentBy(0, "receive-key").empty()) << c.what;
        EXPECT_EQ(ana->run([] { return kex::game_quiz_mod().state; }), stateBefore) << c.what;
        EXPECT_EQ(ana->run([] { return eng::alertCount(); }), 0u) << c.what;
    }
    // The partner's own key still counts.
    sendFrom(*bruno, [] { duel::sendPlayKey(1, 9, 1); });
    EXPECT_EQ(play(*ana, "1")["card"].asInt(), 1);
}

TEST_F(Handshake, AnAnswerIsSentAgainUntilItsOwnRoundIsAcknowledged) {
    ASSERT_NO_FATAL_FAILURE(pairAnaAndBruno());
    // Bruno's acknowledgements are lost.
    hub.drop = [](const dueltest::Sent& s, size_t) { return s.message["action"].asString() == "receive-key"; };
    ana->run([] {
        kex::GameQuizMod& q = kex::game_quiz_mod();
        q.round = "2";
        q.keys["2"].set("tag", 3);
        q.keys["2"].set("gameTime", 8);
        q.keys["2"].set("winner", 1);
        duel::sendPlayKey(3, 8, 1);
        q.timex = eng::Runtime::current().performWithDelay(duel::kResendMs, [](const eng::TimerEvent&) { duel::sendAgain(); }, 0);
    });
    hub.pump();
    hub.advance(duel::kResendMs * 2 + 100);
    EXPECT_EQ(hub.sentBy(0, "key").size(), 3u) << "sent, then again every 3000 ms";
    // An acknowledgement of another round does not stop it.
    ana->run([] { kex::game_quiz_mod().keys["1"].set("friendreceive", true); });
    hub.advance(duel::kResendMs);
    EXPECT_EQ(hub.sentBy(0, "key").size(), 4u);
    // Its own round's does: the next step stops the timer and sends nothing.
    hub.drop = nullptr;
    ana->run([] { kex::game_quiz_mod().keys["2"].set("friendreceive", true); });
    hub.advance(duel::kResendMs + 100);
    EXPECT_EQ(hub.sentBy(0, "key").size(), 4u);
    EXPECT_EQ(ana->run([] { return kex::game_quiz_mod().timex; }), 0u);
    for (const Value& k : hub.sentBy(0, "key")) {
        EXPECT_EQ(k["key"].asInt(), 3);
        EXPECT_EQ(k["score"].asInt(), 8);
    }
}

TEST_F(Handshake, AGiveUpShowsItsAlertByLanguageAndItsOkLeaves) {
    struct Case {
        const char* language;
        const char* title;
    } cases[] = {{"en", " GIVE UP"}, {"pt", " Desistiu"}, {"br", " Desistiu"}, {"es", " Renunció"},
                 {"ar", " Renunció"}, {"fr", " GIVE UP"}};
    for (const Case& c : cases) EXPECT_EQ(duel::giveUpTitle(c.language), c.title) << c.language;

    ASSERT_NO_FATAL_FAILURE(pairAnaAndBruno());
    ana->run([] { kex::language() = "pt"; });
    sendFrom(*bruno, [] { duel::send_message("giveup"); });
    ana->run([] {
        EXPECT_EQ(kex::game_quiz_mod().state, "killbothtimers");
        EXPECT_EQ(kex::game_quiz_mod().killFriend, "killFriendTimer");
        ASSERT_EQ(eng::alertCount(), 1u);
        EXPECT_EQ(eng::topAlertTitle(), " Desistiu");
        EXPECT_TRUE(eng::pressAlertButton(1));
        EXPECT_EQ(kex::game_quiz_mod().state, "touchBack");
    });
}

}  // namespace

namespace {

TEST_F(Handshake, TheGuestTakesTheHostsListOrdersAndLevelAndRefusesThemOutOfBounds) {
    ASSERT_NO_FATAL_FAILURE(pairAnaAndBruno());
    // Bruno is the guest, at level 2; his questions file holds ten questions.
    bruno->run([] {
        kex::GameQuizMod& q = kex::game_quiz_mod();
        q.QUESTIONS = Value::array();
        for (int i = 1; i <= 10; ++i) q.QUESTIONS.push(Value::table({{"question", "q" + std::to_string(i)}}));
        q.state = "game";
    });
    ASSERT_EQ(hosting(*bruno), "Guest");
    const std::string orders =
        R"({"1":[1,2,3,4],"2":[4,3,2,1],"3":[2,1,4,3],"4":[3,4,1,2],"5":[1,3,2,4],"6":[2,4,1,3]})";
    auto gotList = [&](const std::string& list, const std::string& shufle, Value level) {
        hub.sent.clear();
        sendFrom(*ana, [&] {
            duel::DuelFields f;
            f.list = list;
            f.shufle = shufle;
            f.level = level.asString();
            if (level.isNumber()) {
                // As a peer may send it: the level as a number.
                kex::GameQuizMod& q = kex::game_quiz_mod();
                Value m = Value::table({{"action", "got-list"}, {"list", list}, {"shufle", shufle},
                                        {"player_level", level}, {"player_friend_objectId", q.player_friend_objectId}});
                kex::multiplayer().publish(q.gameRoom, m);
                return;
            }
            duel::send_message("got-list", f);
        });
    };
    struct Case {
        const char* what;
        std::string list, shufle;
        Value level;
    } refused[] = {
        {"a position past the questions file", "[1,2,3,4,5,11]", orders, "4"},
        {"position 0", "[0,2,3,4,5,6]", orders, "4"},
        {"seven positions", "[1,2,3,4,5,6,7]", orders, "4"},
        {"a list that is not JSON", "1,2,3", orders, "4"},
        {"an order that repeats an answer", "[1,2,3,4,5,6]",
         R"({"1":[1,1,3,4],"2":[4,3,2,1],"3":[2,1,4,3],"4":[3,4,1,2],"5":[1,3,2,4],"6":[2,4,1,3]})", "4"},
        {"a round without an order", "[1,2,3,4,5,6]", R"({"1":[1,2,3,4]})", "4"},
        {"level 0", "[1,2,3,4,5,6]", orders, "0"},
        {"a level past the last", "[1,2,3,4,5,6]", orders, "21"},
    };
    for (const Case& c : refused) {
        gotList(c.list, c.shufle, c.level);
        EXPECT_TRUE(hub.sentBy(1, "start-game").empty()) << c.what;
        EXPECT_EQ(bruno->run([] { return kex::game_quiz_mod().state; }), "game") << c.what;
    }
    // The host's list at its level 4: the guest plays it at level 4, in the host's orders.
    gotList("[3,1,4,10,5,9]", orders, "4");
    EXPECT_EQ(hub.sentBy(1, "start-game").size(), 1u);
    bruno->run([] {
        kex::GameQuizMod& q = kex::game_quiz_mod();
        EXPECT_EQ(q.state, "cleanLobby");
        EXPECT_EQ(q.level, "4");
        EXPECT_EQ(q.results["last"]["level"].asInt(), 4);
        EXPECT_EQ(eng::json::stringify(q.results["game"]["list"]), "[3,1,4,10,5,9]");
        EXPECT_EQ(q.results["game"]["pointer"].asInt(), 1);
        EXPECT_EQ(eng::json::stringify(q.shufleCard["2"]), "[4,3,2,1]");
        q.state = "game";
    });
    // The host, not hearing the start, offers the list again: the guest only starts again.
    gotList("[1,2,3,4,5,6]", orders, 4);
    EXPECT_EQ(hub.sentBy(1, "start-game").size(), 1u);
    bruno->run([] {
        EXPECT_EQ(eng::json::stringify(kex::game_quiz_mod().results["game"]["list"]), "[3,1,4,10,5,9]");
        EXPECT_EQ(kex::game_quiz_mod().state, "game");
    });
}

}  // namespace
