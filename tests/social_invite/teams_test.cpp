// The teams directory and its colleague challenge: the member rows, the invitation and
// the friend lobby the challenge makes (pinned field by field from the written
// description), one note and one hub message per challenge, the play screen 500 ms later,
// directory mode that only browses, the key button's switches and the leave button.
#include "app/globals.h"
#include "core/lobby_dt.h"
#include "core/msn.h"
#include "invite_support.h"
#include "social/sc_teams.h"

namespace invitetest {
namespace {

using kex::ScTeams;

constexpr int64_t kClock = 1767225600;  // 2026-01-01 00:00:00, the harness's wall clock start

// Builds a directory record as the cloud sends it. Just playerId, name and country vary; email,
// objectId and the rest are the same in each record, so tests tell members apart by id or name.
Value member(Value playerId, Value name, Value country) {
    return Value::table({{"playerId", playerId},
                         {"name", name},
                         {"email", "bruno@kex.demo"},
                         {"objectId", "bruno-object"},
                         {"image", "images/avatars/5.png"},
                         {"avatar", 5},
                         {"zovraType", 7},
                         {"country", country},
                         {"countryImage", "br.png"},
                         {"team", "en||North Office||br||Escritorio Norte"}});
}

// The template's field map of member rows.
Value memberParams() { return Value::table({{"groupTitle", "name"}, {"obs", "email"}, {"groupId", "playerId"}}); }

// Opens the real teams screen with scripted team and member replies. The player is Ana Souza, id
// 42, and appears in the member reply too, so a test can see whether her own row is kept or
// dropped.
class TeamsTest : public InviteFixture {
protected:
    // Runs after the base SetUp and overwrites the player it left there, including the name.
    void SetUp() override {
        InviteFixture::SetUp();
        kex::DT().set("channel", "kex");
        kex::PLATFORM().set("appName", "kex");
        kex::PLATFORM().set("appTheme", "default");
        kex::PLAYER().set("playerId", 42);
        kex::PLAYER().set("objectId", "ana-object");
        kex::PLAYER().set("name", "Ana Souza");
        kex::PLAYER().set("image", "images/avatars/2.png");
        kex::PLAYER().set("profileimage", "");
        kex::PLAYER().set("imageUrl", "");
        kex::PLAYER().set("avatar", 2);
        kex::PLAYER().set("zovraType", 3);
        kex::PLAYER().set("country", "br");
        kex::PLAYER().set("language", "en");
        kex::appText() = Value::table({{"waiting", "Waiting..."}});
        // The title holds language and text pairs: with "en" the invitation must carry "World
        // Capitals", while collection and idGame give the plain "capitals" and 1.
        kex::game_quiz_mod().GD = Value::table({{"idGame", 1},
                                                {"collection", "capitals"},
                                                {"game", "en||World Capitals||br||Capitais do Mundo"},
                                                {"languages", "en,br"},
                                                {"default", "en"}});
        // Catches hub messages with their channel. The hook captures this fixture and is cleared
        // in TearDown, before the fixture goes.
        kex::MSN().wire = [this](const std::string& channel, const Value& m) { hub.push_back({channel, m}); };
        auto& sm = harness.stage().scenes();
        sm.registerScene(ScTeams::kName, [] { return std::make_shared<ScTeams>(); });
        // The first team has no showGhost and the second has 1, so both the default and the
        // passed-on value can be checked.
        answers["xApp_get_teams"] = Value::table(
            {{"result", Value::array({Value::table({{"idTeam", 1}, {"groupId", 1}, {"groupTitle", "en||North Office"}}),
                                      Value::table({{"idTeam", 2}, {"groupId", 2}, {"groupTitle", "en||South"},
                                                    {"showGhost", 1}})})}});
        // The player's own record comes first, which makes a dropped row visible in the numbering.
        // The odd letter case of the others exercises the name formatter.
        answers["xApp_get_team_members"] = Value::table(
            {{"result", Value::array({member(42, "Ana Souza", "br"), member(5, "BRUNO lima", "br"),
                                      member(8, "carla dias", "uk")})}});
    }
    void TearDown() override {
        kex::MSN().wire = nullptr;
        InviteFixture::TearDown();
    }
    // A null source leaves the parameter out altogether, which opens directory mode; "lobby" opens
    // the mode that can challenge.
    ScTeams* open(const char* source) {
        Value params = Value::table({{"playId", ""}, {"multiON", true}});
        if (source) params.set("source", source);
        harness.stage().scenes().gotoScene(ScTeams::kName, {.time = 0, .params = params});
        harness.advance(100);
        return dynamic_cast<ScTeams*>(harness.stage().scenes().getScene(ScTeams::kName));
    }
    eng::TableViewPtr members(ScTeams* s) { return s->list()->table(kex::lists::kListTable); }
    // Taps a row of a table as a finger does, at the row's middle on the screen (rows are
    // drawn inside the table's own surface, so their groups have no place on the stage).
    void tapRow(const eng::TableViewPtr& t, size_t index) {
        // An ASSERT in a helper returns from the helper alone: the test goes on, marked as failed.
        ASSERT_TRUE(t);
        // Rows are counted from 1, so index 1 is the first row shown.
        eng::Row* r = t->row(index);
        ASSERT_TRUE(r) << "no row " << index;
        const eng::Bounds b = t->view->contentBounds();
        // The row's top is relative to the table's content, so the table's own top is added and
        // the scroll offset taken off. With a table at y 64, a row top of 40, a height of 20 and
        // no scrolling, the tap lands at y 114.
        harness.tapAt((b.xMin + b.xMax) / 2, b.yMin + r->top + r->height / 2 - t->contentOffset());
        // These 50 ms per tap count towards the 500 ms wait before the play screen.
        harness.advance(50);
    }
    std::vector<std::pair<std::string, Value>> hub;
};

// The id is player id and seconds joined as text, 42 and 1700000000 giving "421700000000"; the
// room puts the collection between them. One second more must give two new identifiers, and the
// player id may come as number or text.
TEST_F(TeamsTest, TheIdentifiersArePlayerIdTimeAndPlayerIdCollectionTimeWithNothingBetween) {
    const ScTeams::Ids a = ScTeams::challengeIds(42, "quizA", 1700000000);
    EXPECT_EQ(a.id, "421700000000");
    EXPECT_EQ(a.gameroom, "42quizA1700000000");
    const ScTeams::Ids b = ScTeams::challengeIds("42", "quizA", 1700000001);
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.gameroom, b.gameroom);
}

// The map names, for each target, the column it is read from: title from name, obs from email,
// groupId from playerId. The flag's bare file name gets the images/flags/ folder put before it.
TEST_F(TeamsTest, MemberRowsTakeTheMappedFieldsAndTheirDefaults) {
    const Value full = ScTeams::memberRow(member(5, "Bruno", "br"), memberParams(), 3);
    EXPECT_EQ(full["row"], Value(3));
    EXPECT_EQ(full["name"], Value("Bruno"));
    EXPECT_EQ(full["obs"], Value("bruno@kex.demo"));
    EXPECT_EQ(full["groupId"], Value(5));
    EXPECT_EQ(full["countryImage"], Value("images/flags/br.png"));
    EXPECT_EQ(full["team"], Value("en||North Office||br||Escritorio Norte"));

    // An empty record shows each default at once. Absent texts become empty strings rather than
    // nil, and the two pictures with a default get a file name.
    const Value bare = ScTeams::memberRow(Value::table(), memberParams(), 1);
    const std::pair<const char*, Value> defaults[] = {
        {"name", ""},          {"obs", ""},           {"groupId", 1},          {"image", ""},
        {"avatar", 1},         {"country", ""},       {"countryImage", "images/flags/eu.png"},
        {"imageUrl", ""},      {"profileimage", "image/circle.png"},           {"objectId", ""},
        {"playerId", ""},      {"zovraType", ""},     {"badge", 1},            {"level", 1},
        {"team", ""},
    };
    for (const auto& [key, value] : defaults) EXPECT_EQ(bare[key], value) << key;
    Value odd = member(5, "B", "br");
    // A flag name that holds a path must not be joined to the flags folder; it is replaced by the
    // default flag.
    odd.set("countryImage", "../../tpl/tpl_teams.json");
    EXPECT_EQ(ScTeams::memberRow(odd, memberParams(), 1)["countryImage"], Value("images/flags/eu.png"));
}

// The invitation as the colleague challenge must send it, written from the description.
Value expectedInvitation() {
    // Describes Ana, id 42, challenging Bruno, id 5, at kClock, so the id is "42" followed by
    // "1767225600". Badge 1, level 1 and highscore 0 are the standing of a player without a
    // record; tests overwrite the fields their case changes.
    return Value::table({{"action", "invite"},
                         {"id", "421767225600"},
                         {"game", "capitals"},
                         {"idGame", 1},
                         {"player_objectId", "ana-object"},
                         {"playerId", 42},
                         {"player_name", "Ana Souza"},
                         {"player_image", "images/avatars/2.png"},
                         {"player_profileimage", ""},
                         {"player_imageUrl", ""},
                         {"player_avatar", 2},
                         {"player_zovraType", 3},
                         {"gameTitle", "World Capitals"},
                         {"player_badge", 1},
                         {"player_level", 1},
                         {"player_highscore", 0},
                         {"player_friend_objectId", "bruno-object"},
                         {"player_friend_id", 5},
                         {"player_friend_name", "Bruno Lima"},
                         {"player_group", ""},
                         {"gameroom", "42capitals1767225600"},
                         {"obs", "Waiting... \nAna Souza"},
                         {"channel", "kex"},
                         {"source", "playFriendInvite"},
                         {"appName", "kex"},
                         {"appTheme", "default"},
                         {"deviceID", ""},
                         {"country", "br"},
                         {"language", "en"},
                         {"status", "new"}});
}

// Each case builds a member row, then from the same row and identifiers both messages of a
// challenge: the invitation, where the player is the sender, and the friend lobby, where the two
// change places.
TEST_F(TeamsTest, TheInvitationCarriesTheInviterTheColleagueAndTheInvitersStanding) {
    struct Case {
        const char* what;
        Value playerId, name, country;
        // Nil in these three means no record, and the invitation is then expected to keep the
        // defaults 1, 1 and 0.
        Value badge, level, highscore;  // the inviter's standing, nil when no record
        Value friendId, friendName, lobbyCountry, lobbyPlayerId;
    };
    // A missing player id becomes 0, a missing name an empty text, and a missing or empty country
    // "globe" in the friend lobby. The invitation's own country stays "br" throughout, because it
    // is the inviter's.
    const Case cases[] = {
        {"colleague with all, no record", 5, "BRUNO lima", "br", Value(), Value(), Value(), 5, "Bruno Lima", "br", 5},
        {"colleague without player id", Value(), "BRUNO lima", "br", Value(), Value(), Value(), 0, "Bruno Lima", "br",
         0},
        {"colleague without name or country", 5, Value(), Value(), Value(), Value(), Value(), 5, "", "globe", 5},
        {"inviter with a record", 5, "BRUNO lima", "", 4, 3, 2750, 5, "Bruno Lima", "globe", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kex::GameQuizMod& q = kex::game_quiz_mod();
        // Set again on each pass, since the module is global and would otherwise keep the standing
        // of the case before.
        q.badge = c.badge;
        q.highscore = c.highscore;
        // The module holds the level as text, with empty for none: 3 goes in as "3", and the
        // invitation must still equal the number 3.
        q.level = c.level.isNil() ? "" : c.level.asString();
        // Starts from a complete record and overwrites the three fields under test, so a nil here
        // stands for a record that lacks the field.
        Value rec = member(5, "x", "br");
        rec.set("playerId", c.playerId);
        rec.set("name", c.name);
        rec.set("country", c.country);
        const Value row = ScTeams::memberRow(rec, memberParams(), 1);
        const ScTeams::Ids ids = ScTeams::challengeIds(42, "capitals", kClock);
        const Value got = ScTeams::invitation(row, ids);

        Value want = expectedInvitation();
        want.set("player_friend_id", c.friendId);
        want.set("player_friend_name", c.friendName);
        if (!c.badge.isNil()) {
            want.set("player_badge", c.badge);
            want.set("player_level", c.level);
            want.set("player_highscore", c.highscore);
        }
        for (const auto& [k, v] : *want.tableOrNull()) EXPECT_EQ(got[k], v) << k.str();
        // The loop above checks the expected fields; equal sizes then rule out any additional one.
        EXPECT_EQ(got.tableOrNull()->size(), want.tableOrNull()->size()) << "no field besides these";

        ScTeams::fillFriendLobby(row, ids);
        const Value fl = kex::lobby_dt().friendLobby;
        const std::pair<const char*, Value> lobby[] = {
            {"id", "421767225600"},
            {"game", "capitals"},
            {"idGame", 1},
            {"player_objectId", "bruno-object"},
            {"playerId", c.lobbyPlayerId},
            {"player_name", c.friendName},
            {"player_image", "images/avatars/5.png"},
            {"player_profileimage", "image/circle.png"},
            {"player_imageUrl", ""},
            {"player_avatar", 5},
            {"player_zovraType", 7},
            {"player_badge", 0},
            {"player_level", "?"},
            {"player_highscore", "????"},
            {"player_friend_objectId", "ana-object"},
            {"player_friend_id", 42},
            {"player_friend_name", "Ana Souza"},
            {"player_group", ""},
            {"gameroom", "42capitals1767225600"},
            {"obs", "Waiting... \n Ana Souza"},
            {"source", "playFriendInvite"},
            {"appName", ""},
            {"appTheme", ""},
            {"deviceID", ""},
            {"language", ""},
            {"country", c.lobbyCountry},
            {"action", ""},
            {"channel", ""},
            {"localeLanguage", ""},
        };
        for (const auto& [k, v] : lobby) EXPECT_EQ(fl[k], v) << k;
    }
}

// Android reads keyAndroid and iPhone OS reads keyIOS; the other platform's switch has no effect.
TEST_F(TeamsTest, TheKeyButtonFollowsThePlatformsSwitch) {
    struct Case {
        Value keyAndroid, keyIOS;
        const char* platform;
        bool shown;
    };
    // Just a real boolean false hides the button. Nil, the text "false" and the number 0 leave it
    // shown, so a platform record without the switches keeps it.
    const Case cases[] = {
        {false, true, "Android", false}, {true, false, "Android", true},   {false, true, "iPhone OS", true},
        {true, false, "iPhone OS", false}, {Value(), Value(), "Android", true}, {"false", "false", "Android", true},
        {0, 0, "Linux", true},
    };
    for (const Case& c : cases) {
        Value platform = Value::table({{"keyAndroid", c.keyAndroid}, {"keyIOS", c.keyIOS}});
        EXPECT_EQ(ScTeams::keyButtonShown(platform, c.platform), c.shown)
            << c.platform << " " << c.keyAndroid.asString("nil") << " " << c.keyIOS.asString("nil");
    }
}

// Follows one challenge from opening to play screen: the stored standing is read, the first tap
// sends the note and the hub message, the second tap is ignored, and the scene changes after the
// delay.
TEST_F(TeamsTest, LobbyModeLeavesThePlayerOutAndOneTapSendsOneNoteAndOneHubMessageThenThePlayScreen) {
    kex::game_quiz_mod().level = "";
    // The record's key is the collection followed by idGame, "capitals" and 1.
    store["capitals1"] = R"({"badge": 3, "level": 2, "highscore": 900})";
    ScTeams* s = open("lobby");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->lobbyMode());
    // Opening alone makes both requests: the teams first, then the members of the first team
    // without any tap.
    ASSERT_EQ(count("xApp_get_teams"), 1);
    ASSERT_EQ(count("xApp_get_team_members"), 1);
    EXPECT_TRUE(last("xApp_get_team_members")->table["showGhost"].isNil()) << "the visit's first members request";
    eng::TableViewPtr t = members(s);
    ASSERT_TRUE(t);
    // Three members were answered; the player's own record, id 42, is left out.
    ASSERT_EQ(t->numRows(), 2u);
    EXPECT_EQ(t->row(1)->params["playerId"], Value(5));
    EXPECT_EQ(t->row(1)->params["row"], Value(1));
    EXPECT_EQ(t->row(2)->params["playerId"], Value(8));
    EXPECT_EQ(t->row(2)->params["row"], Value(2)) << "numbered without a gap";

    tapRow(members(s), 1);
    // Aimed at another colleague, so a repeated challenge would also show up as a different friend
    // id.
    tapRow(members(s), 2);  // a second tap in the same visit sends nothing more
    ASSERT_EQ(count("xApp_send_noteV2"), 1);
    ASSERT_EQ(hub.size(), 1u);
    const Value note = last("xApp_send_noteV2")->table;
    EXPECT_EQ(note["channel"], Value("kex"));
    EXPECT_EQ(note["playerId"], Value(42));
    EXPECT_EQ(note["deviceId"], Value("device-abc"));
    // The invitation travels as a field inside the note, while the hub gets it as the message
    // itself.
    const Value sent = note["message"];
    EXPECT_EQ(hub[0].first, "kex");
    // Both ways must carry the same identifiers, or the colleague would see two different
    // challenges.
    EXPECT_EQ(hub[0].second["id"], sent["id"]);
    EXPECT_EQ(hub[0].second["gameroom"], sent["gameroom"]);
    EXPECT_EQ(sent["player_friend_id"], Value(5));
    EXPECT_EQ(sent["player_badge"], Value(3)) << "the standing from the stored record";
    EXPECT_EQ(sent["player_level"], Value(2));
    EXPECT_EQ(sent["player_highscore"], Value(900));
    EXPECT_EQ(sent["deviceID"], Value(""));
    EXPECT_EQ(kex::DT()["lastMessage"]["id"], sent["id"]);
    EXPECT_EQ(kex::DT()["lastMessage"]["status"], Value("new"));
    EXPECT_EQ(kex::lobby_dt().friendLobby["player_name"], Value("Bruno Lima"));
    const std::string room = sent["gameroom"].asString();
    // rfind with position 0 is a starts-with test. The seconds after the prefix are left open,
    // because the clock has moved since the fixture was set up.
    EXPECT_EQ(room.rfind("42capitals", 0), 0u);

    // Each tapRow has already spent 50 ms, so 100 and 370 make 470, still under 500; the next step
    // of 440 goes well past it.
    harness.advance(370);  // 470 ms after the first tap
    EXPECT_EQ(scene(), ScTeams::kName);
    harness.advance(440);
    ASSERT_EQ(scene(), "newgame");
    const Value p = changes.back().options.params;
    EXPECT_EQ(p["multiON"], Value(true));
    EXPECT_EQ(p["gameroom"].asString(), room);
    // The play screen gets the player's own name as title and the colleague's in obs, the other
    // way round from the obs text of the invitation.
    EXPECT_EQ(p["groupTitle"], Value("Ana Souza"));
    EXPECT_EQ(p["obs"], Value("Waiting... \nBruno Lima"));
    EXPECT_EQ(p["source"], Value("playFriendInvite"));
}

// The module still holds badge 5 and highscore 4000 from another game, and the store has nothing
// under this game's key. Opening the screen must put the defaults back before the tap reads them.
TEST_F(TeamsTest, AGameWithoutAStoredRecordSendsTheDefaultStandingNotAnEarlierGames) {
    kex::game_quiz_mod().badge = 5;
    kex::game_quiz_mod().highscore = 4000;
    ScTeams* s = open("lobby");
    ASSERT_TRUE(s);
    tapRow(members(s), 1);
    ASSERT_EQ(count("xApp_send_noteV2"), 1);
    const Value sent = last("xApp_send_noteV2")->table["message"];
    EXPECT_EQ(sent["player_badge"], Value(1));
    EXPECT_EQ(sent["player_highscore"], Value(0));
}

TEST_F(TeamsTest, DirectoryModeListsThePlayerAndATapChangesNothing) {
    ScTeams* s = open(nullptr);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->lobbyMode());
    eng::TableViewPtr t = members(s);
    ASSERT_TRUE(t);
    // All three members are listed here, the player in row 1, so row 2 is a colleague who could be
    // challenged in the other mode.
    ASSERT_EQ(t->numRows(), 3u);
    EXPECT_EQ(t->row(1)->params["playerId"], Value(42));
    tapRow(members(s), 2);
    // Twice the delay before the play screen, so a scene change wrongly scheduled by the tap would
    // have happened by now.
    harness.advance(1000);
    EXPECT_EQ(count("xApp_send_noteV2"), 0);
    EXPECT_TRUE(hub.empty());
    EXPECT_EQ(scene(), ScTeams::kName);
    EXPECT_FALSE(s->challenged());
}

// Opening has already made one members request, so the counts start from 1. The second team is
// tapped first because a tap on the team already selected starts no request.
TEST_F(TeamsTest, ATeamTapAsksItsMembersWithTheTeamsShowGhost) {
    ScTeams* s = open("lobby");
    ASSERT_TRUE(s);
    eng::TableViewPtr groups = s->list()->table(kex::lists::kGroupTable);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->numRows(), 2u);
    auto tapTeam = [&](size_t i) { tapRow(groups, i); };
    tapTeam(2);
    ASSERT_EQ(count("xApp_get_team_members"), 2);
    EXPECT_EQ(last("xApp_get_team_members")->table["idTeam"], Value(2));
    EXPECT_EQ(last("xApp_get_team_members")->table["showGhost"], Value(1));
    tapTeam(1);
    ASSERT_EQ(count("xApp_get_team_members"), 3);
    EXPECT_EQ(last("xApp_get_team_members")->table["idTeam"], Value(1));
    EXPECT_EQ(last("xApp_get_team_members")->table["showGhost"], Value(2)) << "a team without one sends 2";
}

// Both modes pass the same parameters, config "menu" and multiON false; the target scene alone
// differs.
TEST_F(TeamsTest, TheLeaveButtonGoesHomeInDirectoryModeAndToTheGameHomeInLobbyMode) {
    for (const char* source : {"", "lobby"}) {
        SCOPED_TRACE(source);
        // Removes the teams screen the previous pass left hidden, so that this mode gets a newly
        // built one.
        harness.stage().scenes().removeHidden();
        changes.clear();
        ScTeams* s = open(*source ? source : nullptr);
        ASSERT_TRUE(s);
        eng::ButtonPtr home = s->list()->button("homeButton");
        ASSERT_TRUE(home);
        // The leave button is disabled while the groups load, so the tap waits until the scripted
        // replies have surely come in.
        harness.advance(500);
        ASSERT_TRUE(harness.tap(home->view));
        harness.advance(400);
        EXPECT_EQ(scene(), *source ? "newsplash" : "scenes.menu.menu_view");
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.back().options.params["config"], Value("menu"));
        EXPECT_EQ(changes.back().options.params["multiON"], Value(false));
    }
}

}  // namespace
}  // namespace invitetest
