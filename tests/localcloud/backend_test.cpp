// The backend over real HTTPS on loopback, with the seeded demo players.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tests/localcloud/cloud_support.h"

using namespace cloudtest;

namespace {

// The digests go into the password field of a login as they stand; the login test below shows that
// the letters of the hex may come in either case.
const char* kAnaDigest = "d266c9b7982a887e1572e7f1a236f8b9";    // kexdemo1
const char* kBrunoDigest = "462c236ac02fadc8ae78607b6a545910";  // kexdemo2
const char* kCarlaDigest = "ad20419a84c2f4518392b5668787bbc3";  // kexdemo3

// Googletest builds a new fixture object for each test, so every test starts its own cloud and
// removes its directory afterwards. Sign-ups, locks and saved results therefore don't carry over,
// and tests may count on exact ids and row counts. Steps within one test do share state.
class BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = tempDir("backend");
        lc = std::make_unique<cloud::LocalCloud>(options(root));
        // A fatal failure in SetUp skips the test body but still runs TearDown, where caller is
        // then null; resetting a null unique_ptr does nothing.
        ASSERT_TRUE(lc->start()) << lc->lastError();
        caller = std::make_unique<Caller>(*lc, lc->backendPort(), lc->apiKey());
    }
    void TearDown() override {
        // Teardown runs in the reverse of SetUp: the caller was built from *lc, so it goes first,
        // then the cloud, and last the directory that holds the cloud's files. With the error_code
        // overload a failed removal is reported in ec instead of thrown.
        caller.reset();
        lc.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Gives the session token, or an empty string when the login is turned down. The backend
    // answers a wrong password with status 200 and an empty array, so the empty token is how tests
    // recognise a refusal.
    std::string login(const std::string& user, const std::string& digest) {
        Reply r = caller->call("xApp_login_player", {{"app", "kex"}, {"idApp", 1}, {"username", user}, {"password", digest}});
        // The order of the checks matters: on a body without a result, operator[] puts a null
        // there, which is_array() turns away, and [0] may only be read once empty() has been ruled
        // out.
        if (r.status != 200 || !r.body["result"].is_array() || r.body["result"].empty()) return "";
        return r.body["result"][0].value("sessionToken", "");
    }

    fs::path root;
    // Declared before caller, so that by C++ rules the caller would be destroyed first even
    // without the explicit resets.
    std::unique_ptr<cloud::LocalCloud> lc;
    std::unique_ptr<Caller> caller;
};

TEST_F(BackendTest, RefusesAWrongOrMissingApiKey) {
    // The keys are an empty one, one that is well formed but wrong, and the right key with one
    // character added. The last would get through a check that only compared the beginning.
    for (std::string key : std::vector<std::string>{"", "00000000-0000-0000-0000-000000000000", lc->apiKey() + "x"}) {
        // The key stays set for later calls on this caller, which is harmless here because the
        // fixture goes away with the test.
        caller->setKey(key);
        Reply r = caller->call("xApp_get_platformV2", {{"app", "kex"}});
        EXPECT_EQ(r.status, 401) << key;
        EXPECT_EQ(r.body["errorCode"], 101) << key;
        EXPECT_FALSE(r.body.contains("result"));
    }
}

// A failed login is not an HTTP error: the reply is 200 with an empty result array, and a good one
// holds exactly one row. Unknown user, wrong digest and blank fields all look the same to the
// client.
TEST_F(BackendTest, LoginConfirmsThePasswordItself) {
    struct Case {
        std::string user, digest;
        bool found;
    } cases[] = {
        {"ana@kex.demo", kAnaDigest, true},
        {"ANA@kex.demo", kAnaDigest, true},                  // user names are e-mail addresses
        {"ana@kex.demo", "D266C9B7982A887E1572E7F1A236F8B9", true},  // the same hex digest
        {"ana@kex.demo", kBrunoDigest, false},               // another player's password
        {"ana@kex.demo", "", false},
        {"nobody@kex.demo", kAnaDigest, false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        Reply r = caller->call("xApp_login_player", {{"app", "kex"}, {"idApp", 1}, {"username", c.user}, {"password", c.digest}});
        // ASSERT leaves the whole test, not just this round of the loop, so the cases after a bad
        // status are not run; the user name in the message tells which one stopped it.
        ASSERT_EQ(r.status, 200) << c.user;
        ASSERT_TRUE(r.body["result"].is_array()) << c.user;
        if (!c.found) {
            EXPECT_TRUE(r.body["result"].empty()) << c.user << " / " << c.digest;
            continue;
        }
        ASSERT_EQ(r.body["result"].size(), 1u);
        const json& row = r.body["result"][0];
        EXPECT_EQ(row["id"], 1);
        // For the upper-case case this means the row must hold the upper-case digest, although the
        // account was matched whatever the case of its letters.
        EXPECT_EQ(row["password"], c.digest) << "the row carries back what was sent";
        EXPECT_EQ(row["active"], 1);
        EXPECT_TRUE(row.contains("deviceID"));
        EXPECT_EQ(row["name"], "Ana Souza");
        EXPECT_EQ(row.value("sessionToken", "").size(), 64u);
        // The row is built for the client, so no field named pass may slip into it.
        EXPECT_FALSE(row.contains("pass"));
    }
}

TEST_F(BackendTest, StoresNeitherPasswordDigestsNorTokensInTheClear) {
    // The login comes first so that a session exists when the files are read; without a token the
    // search for it below would prove nothing.
    std::string token = login("ana@kex.demo", kAnaDigest);
    ASSERT_FALSE(token.empty());
    caller.reset();
    // The cloud is stopped before its files are read, so nothing is writing to them during the
    // scan. The lc object itself stays until TearDown.
    lc->stop();
    std::string bytes;
    // Matching on the start of the name takes in the database and the files SQLite may keep beside
    // it, such as a -wal file, where recent writes can sit before they reach the main file.
    for (const auto& e : fs::directory_iterator(root / "data"))
        if (e.path().filename().string().rfind("backend.sqlite", 0) == 0) {
            std::ifstream in(e.path(), std::ios::binary);
            bytes += std::string(std::istreambuf_iterator<char>(in), {});
        }
    // Guards the two searches below: if no file matched, bytes would be empty and both would pass
    // without having looked at anything.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find(kAnaDigest), std::string::npos);
    EXPECT_EQ(bytes.find(token), std::string::npos);
}

TEST_F(BackendTest, PlayerFunctionsNeedALiveSession) {
    // The names come from the backend itself, so a newly added function is tested here at once: it
    // must either demand a session or be put on the list of exceptions below.
    for (const std::string& name : lc->backend().functionNames()) {
        // These six answer with the API key alone, so they are left out of the check for a 401.
        if (name == "xApp_get_platformV2" || name == "xApp_login_player" || name == "xApp_save_player_info" ||
            name == "xApp_get_games" || name == "xApp_get_questionsV2" || name == "xApp_reset_password")
            continue;
        // Tries no token at all, then one of 64 characters, the length of a real token, that no
        // login in this test has handed out.
        for (std::string token : std::vector<std::string>{std::string(), std::string(64, 'a')}) {
            // The body names an existing player on purpose: a playerId must not stand in for a
            // session.
            Reply r = caller->call(name, {{"playerId", 1}, {"idGame", 7}, {"deviceID", "d"}}, token);
            EXPECT_EQ(r.status, 401) << name;
            EXPECT_EQ(r.body["errorCode"], 209) << name;
        }
    }
    // An unknown name gives 404 rather than the 401 of the loop above, even though no token is
    // sent with it.
    Reply r = caller->call("xApp_no_such_function", json::object());
    EXPECT_EQ(r.status, 404);
}

TEST_F(BackendTest, MalformedBodiesAreRefusedNotCrashed) {
    // With a valid key and a live session the request gets as far as its body, so the 400 expected
    // below is about the body and not a 401.
    std::string token = login("ana@kex.demo", kAnaDigest);
    // A plain HTTPS client is used because a body such as a lone opening brace can't be written as
    // a json value.
    httplib::SSLClient cli("127.0.0.1", lc->backendPort());
    // The client trusts the cloud's own CA file, which lets certificate verification stay on for a
    // loopback server.
    cli.set_ca_cert_path(lc->certs().caFile.c_str());
    cli.enable_server_certificate_verification(true);
    httplib::Headers h = {{"X-Api-Key", lc->apiKey()}, {"X-Session-Token", token}};
    // The first body is cut short, the next three are valid JSON but not objects, and the last is
    // an object whose idGame has the wrong type. All five must end in the same 400 with code 141.
    for (std::string body : std::vector<std::string>{"{", "[1,2]", "\"text\"", "null", "{\"idGame\": {\"x\": 1}}"}) {
        auto r = cli.Post("/1/code/xApp_get_game_data", h, body, "application/json");
        // The httplib result is false when no response arrived at all, so this catches a dropped
        // connection before r is dereferenced.
        ASSERT_TRUE(r) << body;
        EXPECT_EQ(r->status, 400) << body;
        EXPECT_EQ(json::parse(r->body)["errorCode"], 141) << body;
    }
}

// Every function the backend offers, each with the reply fields the app reads.
TEST_F(BackendTest, EveryFunctionAnswers) {
    std::string token = login("ana@kex.demo", kAnaDigest);
    ASSERT_FALSE(token.empty());
    using Check = std::function<void(const json& result)>;
    struct Case {
        std::string name;
        json body;
        Check check;
    };
    // The order of the entries matters, since they all run against one backend in one session as
    // Ana. The device is registered before its id is read back, the lock is taken before the
    // result is saved, and the saved score of 22 is needed by the game data, last games and battle
    // ranking entries. Put a new entry after those whose effects it uses.
    std::vector<Case> cases = {
        {"xApp_get_platformV2", {{"app", "kex"}}, [&](const json& p) {
             EXPECT_EQ(p["api"], "xApp_get_platformV2");
             EXPECT_EQ(p["appName"], "kex");
             for (const char* b : {"app", "games", "avatars"})
                 for (const char* f : {"bucket", "region", "prefix", "upload"}) EXPECT_TRUE(p["s3"][b].contains(f)) << b << f;
             EXPECT_EQ(p["s3"]["key"], "S3RVER");
             EXPECT_EQ(p["s3"]["secret"], "S3RVER");
             EXPECT_TRUE(p["apis"]["start"].is_array());
             EXPECT_FALSE(p.value("ZOVRA", "").empty());
             EXPECT_EQ(p["gs"], "127.0.0.1");
             EXPECT_EQ(p["imagesPath"], lc->settings()["imagesPath"]);
             for (const char* f : {"checkPlayerTimer", "checkUpdatesTimer", "checkInvitesTimer", "forceUpdate",
                                   "isAPPBlocked", "version", "languages", "default"})
                 EXPECT_TRUE(p.contains(f)) << f;
         }},
        {"xApp_get_games", {{"params", "start"}}, [](const json& r) { EXPECT_EQ(r[0]["idGame"], 7); }},
        {"xApp_login_player", {{"username", "bruno@kex.demo"}, {"password", kBrunoDigest}},
         [](const json& r) { EXPECT_EQ(r[0]["id"], 2); }},
        {"xApp_update_player_device", {{"deviceID", "dev-ana"}, {"platformName", "Linux"}, {"objectId", "x"}},
         [](const json& r) { EXPECT_EQ(r, "OK"); }},
        {"xApp_reset_password", {{"username", "bruno@kex.demo"}, {"pass", "a19862c41cef2110f6a80b1b90828df2"}, {"xpass", 42}},
         [](const json& r) { EXPECT_EQ(r, "OK"); }},
        {"xApp_player_active", {{"playerId", 1}}, [](const json& r) {
             EXPECT_EQ(r[0]["active"], 1);
             // Left there by the xApp_update_player_device entry above. That body carries no
             // playerId, so the device went to the player of the session.
             EXPECT_EQ(r[0]["deviceID"], "dev-ana");
         }},
        {"xApp_get_player_games_teams", {{"playerId", 1}}, [](const json& r) {
             EXPECT_EQ(r["games"][0]["collection"], "quiz");
             EXPECT_EQ(r["groups"][0]["idGroup"], 1);
         }},
        {"xApp_get_active_menu", {{"playerId", 1}}, [](const json& r) { EXPECT_EQ(r[0]["tag"], "Apps"); }},
        {"xApp_get_teams", {{"playerId", 1}}, [](const json& r) {
             // Inside a check, ASSERT returns from the lambda only. It keeps r[0] from being read
             // on an empty list, while the loop goes on to the next case.
             ASSERT_EQ(r.size(), 1u);
             EXPECT_EQ(r[0]["groupId"], 1);
             EXPECT_EQ(r[0]["idTeam"], 1);
             EXPECT_TRUE(r[0].contains("groupTitle"));
         }},
        {"xApp_get_team_members", {{"idTeam", 1}}, [](const json& r) {
             ASSERT_EQ(r.size(), 2u);
             EXPECT_EQ(r[0]["playerId"], 1);
             EXPECT_EQ(r[1]["name"], "Bruno Lima");
         }},
        {"app_groups_player", {{"playerId", 1}}, [](const json& r) {
             ASSERT_EQ(r.size(), 1u);
             EXPECT_EQ(r[0]["id"], 1);
             EXPECT_TRUE(r[0].contains("alias"));
         }},
        {"xApp_get_battle_rank", {{"playerId", 1}, {"idGame", 0}}, [](const json& r) {
             ASSERT_EQ(r.size(), 1u);
             EXPECT_EQ(r[0]["idBattle"], 1);
             EXPECT_EQ(r[0]["battleIcon"], "b.png");
             EXPECT_FALSE(r[0].contains("teams"));
         }},
        {"xApp_get_block", {{"idGame", 7}, {"gameOneDeviceOnly", 2}, {"deviceID", "dev-ana"}},
         [](const json& r) { EXPECT_EQ(r["result"], "OK"); }},
        {"xApp_save_game_resultV2",
         {{"collection", "quiz"}, {"game", {{"idGame", 7}}}, {"highscore", 22}, {"deviceId", "dev-ana"}},
         [](const json& r) { EXPECT_EQ(r, "OK"); }},
        {"xApp_get_game_data", {{"idGame", 7}, {"TS", "2999-01-01 00:00:00"}}, [](const json& r) {
             ASSERT_EQ(r.size(), 1u);
             // The record comes back as a string of JSON inside the row, so it has to be parsed a
             // second time. It was found although the TS sent lies far in the future.
             EXPECT_EQ(json::parse(r[0]["json"].get<std::string>())["highscore"], 22);
             // 19 characters is the length of a time written like 2026-01-01 00:00:00.
             EXPECT_EQ(r[0]["timestamp"].get<std::string>().size(), 19u);
         }},
        {"xApp_get_last_games", {{"limit", 12}}, [](const json& r) {
             ASSERT_EQ(r.size(), 1u);
             // Compares the whole object, so an extra field fails too. The outer parentheses are
             // needed because the preprocessor would split the macro's arguments at the commas
             // inside the braces.
             EXPECT_EQ(r[0], (json{{"idGame", 7}, {"collection", "quiz"}}));
         }},
        {"xApp_delete_block", {{"idGame", 7}, {"deviceId", "dev-ana"}}, [](const json& r) { EXPECT_EQ(r, "OK"); }},
        {"xApp_get_questionsV2", {{"test", 0}, {"idGame", 1}, {"limit", {0, 1000}}, {"collection", "quiz"}},
         [](const json& r) {
             ASSERT_EQ(r.size(), 3u);
             EXPECT_EQ(r[0]["idx"], 1) << "sorted by idx";
             EXPECT_EQ(r[0]["question"], "q1c0");
             EXPECT_EQ(r[0]["A1"], "q1c1");
             // The parameters are passed on as JSON text, not as a nested object.
             EXPECT_EQ(r[0]["paramsQ"], "{\"size\":20}");
             EXPECT_EQ(r[0]["idQuestionType"], 2);
             for (const char* f : {"idQuestion", "imageQ", "imageA4", "paramsA4", "updatedAt"}) EXPECT_TRUE(r[0].contains(f)) << f;
             EXPECT_FALSE(r[0].contains("collection"));
         }},
        {"xApp_send_noteV2",
         {{"channel", "kex"}, {"message", {{"action", "invite"}, {"playerId", 1}, {"player_friend_id", 2}}}},
         [](const json& r) { EXPECT_TRUE(r.contains("sent")); }},
        {"xApp_send_battleV2", {{"idGame", 1}, {"idBattle", 1}, {"battle", "Teste Battle"}, {"message", json::object()}},
         [](const json& r) { EXPECT_TRUE(r.contains("sent")); }},
        {"xApp_set_key", {{"key", "ABC123"}}, [](const json& r) { EXPECT_EQ(r, "OK"); }},
        {"xApp_get_ubuntu", {{"playerId", 1}}, [](const json& r) { EXPECT_TRUE(r.is_array()); }},
        {"xApp_save_player_info", {{"username", "dora@kex.demo"}, {"password", "abc"}, {"name", "Dora"}},
         [](const json& r) {
             // Holds only on a freshly seeded database: another sign-up placed earlier in this
             // list would take the 4 and shift this number.
             EXPECT_EQ(r["insert_id"], 4);
             // Signing up opens a session at once, so the new player needs no separate login.
             EXPECT_FALSE(r.value("sessionToken", "").empty());
         }},
        {"xApp_update_player_info", {{"name", "Ana S."}, {"username", "ana@kex.demo"}}, [](const json& r) { EXPECT_EQ(r, "OK"); }},
        // The battle screen's lists: every battle of the player's teams with its status by
        // its dates (2 running, 4 ended, 3 coming), and the running one's ranking, where
        // the result saved above counts.
        {"xApp_get_battles", {{"playerId", 1}, {"idGame", 0}}, [](const json& r) {
             ASSERT_EQ(r.size(), 3u);
             std::vector<int> status;
             for (const json& b : r) {
                 status.push_back(b["idStatus"].get<int>());
                 EXPECT_EQ(b["idTeam"], 1);
                 EXPECT_FALSE(b.contains("scores") || b.contains("teams"));
             }
             // The order is part of the check: the battle window test below takes the ended battle
             // from index 1.
             EXPECT_EQ(status, (std::vector<int>{2, 4, 3}));
             EXPECT_EQ(r[0]["startDate"], "2026-01-01 00:00:00");
         }},
        {"xApp_get_battle_ranking",
         {{"idTeam", 1}, {"startDate", "2026-01-01 00:00:00"}, {"endDate", "2036-12-31 23:59:59"}, {"limit", 50},
          {"playerId", 1}, {"idGame", 7}, {"hasTeam", true}},
         [](const json& r) {
             ASSERT_EQ(r.size(), 5u);
             EXPECT_EQ(r[0]["name"], "DIANA RIBEIRO");
             EXPECT_EQ(r[0]["highscore"], 118);
             // The ranking runs from the highest score down, 118 first, so Ana's 22 from the save
             // entry puts her last of five. It counts because the time of saving falls inside the
             // startDate and endDate given above.
             EXPECT_EQ(r[4]["playerId"], 1);
             EXPECT_EQ(r[4]["highscore"], 22);
             for (const char* f : {"name", "image", "country", "zovraType", "highscore", "badge", "team"})
                 EXPECT_TRUE(r[4].contains(f)) << f;
             EXPECT_NE(r[4]["team"], "");
         }},
        // The list screens' functions: Ana's one team as a lobby and as a ranking team, and
        // its seeded ranking in game 1, best first.
        {"xApp_get_team_lobbies", {{"playerId", 1}}, [](const json& r) {
             ASSERT_EQ(r.size(), 1u);
             // The title and obs texts carry several languages in one string, a language code and
             // its text in turn, with || between them.
             EXPECT_EQ(r[0], (json{{"idTeam", 1}, {"groupTitle", "en||North Office||br||Escritório Norte"},
                                   {"obs", "en||Sales and support||br||Vendas e suporte"}, {"lobbyKey", "north"},
                                   {"teamImage", "team_north.png"}, {"flag", "br.png"}}));
         }},
        {"xApp_get_game_teams", {{"playerId", 1}, {"idGame", 1}}, [](const json& r) {
             ASSERT_EQ(r.size(), 1u);
             EXPECT_EQ(r[0]["idTeam"], 1);
             EXPECT_EQ(r[0]["flag"], "br.png");
             // The same team as in the lobby list, but the lobby key belongs to that list alone.
             EXPECT_FALSE(r[0].contains("lobbyKey"));
         }},
        {"xApp_get_game_ranking", {{"idTeam", 1}, {"limit", 50}, {"playerId", 1}, {"idGame", 1}, {"hasTeam", true}},
         [](const json& r) {
             ASSERT_EQ(r.size(), 2u);
             EXPECT_EQ(r[0]["name"], "Bruno Lima");
             EXPECT_EQ(r[0]["highscore"], 5150);
             EXPECT_EQ(r[1]["playerId"], 1);
             for (const char* f : {"name", "playerId", "image", "country", "imageUrl", "profileimage", "zovraType",
                                   "highscore", "badge", "level", "team"})
                 EXPECT_TRUE(r[1].contains(f)) << f;
             EXPECT_EQ(r[1]["image"], "images/avatars/2.png");
             // Bruno belongs to two teams, and both titles are joined with a comma even though the
             // ranking was asked for team 1 only.
             EXPECT_EQ(r[0]["team"], "en||North Office||br||Escritório Norte,en||South Office||br||Escritório Sul");
         }},
    };
    // Collects the names that were called, for the completeness check after the loop.
    std::set<std::string> covered;
    for (const Case& c : cases) {
        // Adds the function's name to every failure in this round, including those raised inside
        // the check lambda, which doesn't know which case it belongs to.
        SCOPED_TRACE(c.name);
        Reply r = caller->call(c.name, c.body, token);
        // A refused call ends the test here, so later entries that build on its effect don't add
        // misleading failures.
        ASSERT_EQ(r.status, 200) << r.body.dump();
        ASSERT_TRUE(r.body.contains("result")) << r.body.dump();
        c.check(r.body["result"]);
        covered.insert(c.name);
    }
    // Makes the table complete by force: a function added to the backend fails this test until it
    // has an entry above.
    for (const std::string& name : lc->backend().functionNames()) EXPECT_TRUE(covered.count(name)) << name << " untested";
}

TEST_F(BackendTest, ARankingIsOnlyOfTheAskingPlayersOwnTeams) {
    const std::string ana = login("ana@kex.demo", kAnaDigest);
    const std::string carla = login("carla@kex.demo", kCarlaDigest);
    // The body holds no playerId, so the two calls below differ only in their session token.
    const json ask = {{"idTeam", 1}, {"limit", 50}, {"idGame", 1}, {"hasTeam", true}};
    Reply mine = caller->call("xApp_get_game_ranking", ask, ana);
    ASSERT_EQ(mine.status, 200);
    EXPECT_EQ(mine.body["result"].size(), 2u);
    Reply other = caller->call("xApp_get_game_ranking", ask, carla);
    // Asking for a team one doesn't belong to is not an error: the reply is 200 with no rows.
    ASSERT_EQ(other.status, 200);
    EXPECT_TRUE(other.body["result"].empty()) << "Carla is not in North Office";
    // The same ranking has two rows without the cut, as checked above, so one row shows that the
    // limit works.
    Reply limited = caller->call("xApp_get_game_ranking", {{"idTeam", 1}, {"limit", 1}, {"idGame", 1}}, ana);
    EXPECT_EQ(limited.body["result"].size(), 1u);
}

TEST_F(BackendTest, PlayLockIsHeldPerPlayerGameAndDevice) {
    std::string ana = login("ana@kex.demo", kAnaDigest);
    std::string bruno = login("bruno@kex.demo", kBrunoDigest);
    // The answer sits one level down, as a result field inside the reply's result. The plain auto
    // return type copies it out, so nothing refers to the temporary Reply once the lambda returns.
    auto block = [&](const std::string& t, int game, const std::string& dev) {
        return caller->call("xApp_get_block", {{"idGame", game}, {"gameOneDeviceOnly", 2}, {"deviceID", dev}}, t)
            .body["result"]["result"];
    };
    // This function takes deviceId where xApp_get_block takes deviceID; the spelling has to follow
    // the function. The reply isn't looked at, as the next block call shows whether the lock was
    // freed.
    auto release = [&](const std::string& t, int game, const std::string& dev) {
        caller->call("xApp_delete_block", {{"idGame", game}, {"deviceId", dev}}, t);
    };
    // Traces one lock: the phone takes game 7 for Ana and may take it again, the tablet is turned
    // away for that game, yet the same tablet gets game 8, and Bruno gets game 7.
    EXPECT_EQ(block(ana, 7, "phone"), "OK");
    EXPECT_EQ(block(ana, 7, "phone"), "OK") << "the holder may ask again";
    EXPECT_EQ(block(ana, 7, "tablet"), "NOPLAY");
    EXPECT_EQ(block(ana, 8, "tablet"), "OK") << "another game is free";
    EXPECT_EQ(block(bruno, 7, "tablet"), "OK") << "another player is free";
    release(ana, 7, "tablet");
    EXPECT_EQ(block(ana, 7, "tablet"), "NOPLAY") << "only the holder releases";
    // A result sent from the device that does not hold the lock does not count.
    Reply r = caller->call("xApp_save_game_resultV2",
                           {{"collection", "quiz"}, {"game", {{"idGame", 7}}}, {"deviceId", "tablet"}}, ana);
    EXPECT_EQ(r.body["result"], "notValid");
    // Now the holder itself releases, so the tablet refused twice before gets the lock.
    release(ana, 7, "phone");
    EXPECT_EQ(block(ana, 7, "tablet"), "OK");
}

TEST_F(BackendTest, SavedResultIsReturnedWhateverTheTimestampAndOnlyToItsPlayer) {
    std::string ana = login("ana@kex.demo", kAnaDigest);
    std::string bruno = login("bruno@kex.demo", kBrunoDigest);
    // Before anything is saved the result must be an empty array; a null would not compare equal
    // to json::array().
    EXPECT_EQ(caller->call("xApp_get_game_data", {{"idGame", 7}, {"TS", ""}}, ana).body["result"], json::array());
    // The game id is saved as the string "7" and asked for below as the number 7, so both forms
    // must lead to the same record. The playerId of 2 is there to be ignored: the row has to end
    // up with Ana.
    json record = {{"collection", "quiz"}, {"game", {{"idGame", "7"}}}, {"highscore", 5}, {"playerId", 2}};
    EXPECT_EQ(caller->call("xApp_save_game_resultV2", record, ana).body["result"], "OK");
    // Covers a time before the save, one after it, no TS at all and a TS of the wrong type. Each
    // must return the one saved row.
    for (json ts : {json("0000-00-00 00:00:00"), json("2999-12-31 23:59:59"), json(nullptr), json(17)}) {
        json body = {{"idGame", 7}};
        // The null entry stands for a request that leaves the field out, rather than one that
        // sends null.
        if (!ts.is_null()) body["TS"] = ts;
        json rows = caller->call("xApp_get_game_data", body, ana).body["result"];
        ASSERT_EQ(rows.size(), 1u) << ts;
        EXPECT_EQ(json::parse(rows[0]["json"].get<std::string>())["highscore"], 5);
    }
    // The body's playerId names nobody: the session decides.
    EXPECT_EQ(caller->call("xApp_get_game_data", {{"idGame", 7}, {"playerId", 1}}, bruno).body["result"], json::array());
    // Records without a game are not stored.
    EXPECT_EQ(caller->call("xApp_save_game_resultV2", {{"highscore", 1}}, ana).body["result"], "notValid");
}

TEST_F(BackendTest, ABattleRankingIsOfTheAskersOwnTeamInsideTheBattlesWindow) {
    std::string ana = login("ana@kex.demo", kAnaDigest);  // team 1 only
    std::string carla = login("carla@kex.demo", kCarlaDigest);  // team 2 only
    json record = {{"collection", "quiz"}, {"game", {{"idGame", 7}}}, {"highscore", 30}};
    ASSERT_EQ(caller->call("xApp_save_game_resultV2", record, ana).body["result"], "OK");
    // Asks for the running battle of team 1 unless a case says otherwise, so each case lists only
    // what it changes.
    auto ranking = [&](const std::string& token, json fields) {
        json body = {{"idTeam", 1}, {"startDate", "2026-01-01 00:00:00"}, {"endDate", "2036-12-31 23:59:59"},
                     {"limit", 50}, {"idGame", 7}, {"hasTeam", true}};
        // Overwrites field by field: {"limit", 2} changes the limit and leaves the team, dates and
        // game as they were.
        for (auto it = fields.begin(); it != fields.end(); ++it) body[it.key()] = it.value();
        return caller->call("xApp_get_battle_ranking", body, token).body["result"];
    };
    // Each case gives the asking session, the fields to override and the number of rows expected.
    // Refusals show up as 0 rows, not as an error status.
    struct Case {
        const char* what;
        std::string token;
        json fields;
        size_t rows;
    } cases[] = {
        {"the running battle of Ana's team", ana, json::object(), 5},
        {"at most the limit", ana, {{"limit", 2}}, 2},
        {"never more than 50", ana, {{"limit", 500}}, 5},
        {"another team's ranking", ana, {{"idTeam", 2}}, 0},
        {"Carla asking for Ana's team", carla, json::object(), 0},
        {"Carla's own team", carla, {{"idTeam", 2}}, 2},
        {"dates that name no battle", ana, {{"endDate", "2030-01-01 00:00:00"}}, 0},
        {"no battle chosen yet", ana, {{"idTeam", 0}, {"startDate", ""}, {"endDate", ""}, {"idGame", 0}}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ranking(c.token, c.fields).size(), c.rows) << c.what;
    // A result saved now is not in the ended battle's window.
    json ended = caller->call("xApp_get_battles", {{"idGame", 0}}, ana).body["result"][1];
    ASSERT_EQ(ended["idStatus"], 4);
    // The dates are sent back just as the list gave them, because a pair that matches no battle
    // returns no rows and the loop below would then check nothing.
    json rows = ranking(ana, {{"startDate", ended["startDate"]}, {"endDate", ended["endDate"]}});
    // Player 1 is Ana, whose 30 was saved a moment ago. A row without a playerId reads as 0 and
    // passes.
    for (const json& r : rows) EXPECT_NE(r.value("playerId", 0), 1);
}

TEST_F(BackendTest, SignUpWithATakenNameGivesCode1062) {
    // The second name differs from Bruno's only in its capitals, so names count as taken whatever
    // their case.
    for (std::string user : std::vector<std::string>{"ana@kex.demo", "Bruno@Kex.Demo"}) {
        Reply r = caller->call("xApp_save_player_info", {{"username", user}, {"password", "x"}});
        // The HTTP status stays 200 for a taken name; a client has to look at errorCode in the
        // body.
        EXPECT_EQ(r.status, 200) << user;
        EXPECT_EQ(r.body["errorCode"], 1062) << user;
    }
    std::string ana = login("ana@kex.demo", kAnaDigest);
    // The same rule holds for renaming: Ana asks for Carla's name and gets the same code as a
    // sign-up would.
    Reply r = caller->call("xApp_update_player_info", {{"username", "carla@kex.demo"}}, ana);
    EXPECT_EQ(r.body["errorCode"], 1062);
    EXPECT_FALSE(login("ana@kex.demo", kAnaDigest).empty()) << "the refused update changed nothing";
}

TEST_F(BackendTest, NotesReachTheAddresseesDeviceThroughThePushRelay) {
    std::string ana = login("ana@kex.demo", kAnaDigest);
    std::string bruno = login("bruno@kex.demo", kBrunoDigest);
    // Ties the device id to Bruno's account. The note further down names only player 2, and this
    // is what leads it to the dev-bruno channel.
    ASSERT_EQ(caller->call("xApp_update_player_device", {{"deviceID", "dev-bruno"}}, bruno).body["result"], "OK");
    FrameClient device(lc->pushPort());
    ASSERT_TRUE(device.ok());
    // The channel is the device id with "push." in front, so it has to match the id registered
    // above.
    ASSERT_TRUE(device.subscribe("push.dev-bruno"));
    ASSERT_TRUE(device.publish({{"action", "tags"}, {"tags", {{"playerId", "2"}, {"name", "Bruno"}}}}));
    // This echo must be read off first, or the next readUntil(1, ...) would return it in place of
    // the invitation.
    ASSERT_EQ(device.readUntil(1, 3000).size(), 1u) << "its own tags come back";

    json invite = {{"action", "invite"}, {"id", "11700000000"}, {"playerId", 1}, {"player_friend_id", "2"},
                   {"player_name", "Ana Souza"}, {"gameroom", "1quiz1700000000"}};
    Reply r = caller->call("xApp_send_noteV2", {{"channel", "kex"}, {"message", invite}, {"deviceId", "dev-ana"}}, ana);
    ASSERT_EQ(r.body["result"]["sent"], true) << r.body.dump();
    auto got = device.readUntil(1, 3000);
    ASSERT_EQ(got.size(), 1u);
    // The message has to arrive whole and unchanged, down to playerId being a number and
    // player_friend_id a string.
    EXPECT_EQ(got[0]["additionalData"]["invitation"], invite);
    EXPECT_TRUE(got[0]["title"].is_string());
    EXPECT_TRUE(got[0]["message"].is_string());
    EXPECT_EQ(lc->push().tags("dev-bruno")["name"], "Bruno");

    // A note in another player's name is refused.
    json forged = invite;
    // The session is Ana's, player 1, so a message claiming to come from player 3 doesn't match
    // it.
    forged["playerId"] = 3;
    EXPECT_EQ(caller->call("xApp_send_noteV2", {{"message", forged}}, ana).status, 400);

    // Battle notices go to the player the message names.
    r = caller->call("xApp_send_battleV2", {{"idGame", 1}, {"idBattle", 1}, {"battle", "Teste Battle"},
                                            {"message", {{"idBattle", 1}, {"playerId", 2}, {"status", "new"}}}}, ana);
    // Unlike an invitation, here playerId in the message is the receiver: Ana sends it and Bruno's
    // device gets it.
    ASSERT_EQ(r.body["result"]["sent"], true);
    got = device.readUntil(1, 3000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["additionalData"]["battle"]["idBattle"], 1);

    // With its subscription off a device gets nothing.
    ASSERT_TRUE(device.publish({{"action", "subscription"}, {"on", false}}));
    // Waiting for this reply makes sure the switch-off has been handled before the next note goes
    // out, and clears it from the queue.
    ASSERT_EQ(device.readUntil(1, 3000).size(), 1u);
    r = caller->call("xApp_send_noteV2", {{"message", invite}}, ana);
    // An undelivered note is still a normal reply; only the sent flag tells the sender that it
    // reached nobody.
    EXPECT_EQ(r.body["result"]["sent"], false);
    // The wait is a tenth of the others because nothing should arrive, so it may well run to its
    // end.
    EXPECT_TRUE(device.readUntil(1, 300).empty());
}

TEST(BucketStoreTest, SeedsTheEditionsObjectsIntoS3rver) {
    fs::path root = tempDir("s3");
    fs::path edition = root / "edition";
    // The path below bucket/ gives first the bucket and then the object key: this file becomes
    // kex/data.zip in kex-app.
    writeFile(edition / "bucket/kex-app/kex/data.zip", "PK-one");
    writeFile(edition / "bucket/kex-app/kex/games/quiz.zip", "PK-two");
    writeFile(edition / "images/avatars/1.png", "png");
    {
        cloud::LocalCloudOptions o = options(root, true);
        o.editionDir = edition;
        cloud::LocalCloud lc(o);
        ASSERT_TRUE(lc.start()) << lc.lastError();
        // Three files were written but only the two under bucket/ are uploaded; the picture is
        // left to the image host.
        EXPECT_EQ(lc.bucketStore().uploaded(), 2);
        httplib::Client s3("127.0.0.1", lc.s3Port());
        auto list = s3.Get("/kex-app?list-type=2&prefix=kex");
        ASSERT_TRUE(list);
        EXPECT_NE(list->body.find("<Key>kex/data.zip</Key>"), std::string::npos) << list->body;
        EXPECT_NE(list->body.find("<Key>kex/games/quiz.zip</Key>"), std::string::npos);
        auto obj = s3.Get("/kex-app/kex/games/quiz.zip");
        ASSERT_TRUE(obj);
        EXPECT_EQ(obj->body, "PK-two");
        // No file was written for this bucket, so it has to be created even when there is nothing
        // to put in it.
        auto avatars = s3.Get("/kex-avatars?list-type=2");
        ASSERT_TRUE(avatars);
        EXPECT_EQ(avatars->status, 200) << "the avatars bucket exists";
        EXPECT_EQ(lc.settings()["s3Endpoint"], "http://127.0.0.1:" + std::to_string(lc.s3Port()));

        // The image host serves the folder and nothing outside it.
        httplib::SSLClient img("127.0.0.1", lc.imagePort());
        img.set_ca_cert_path(lc.certs().caFile.c_str());
        img.enable_server_certificate_verification(true);
        auto pic = img.Get("/images/avatars/1.png");
        ASSERT_TRUE(pic);
        EXPECT_EQ(pic->body, "png");
        // Both paths climb out of images/ to the data.zip written above, once with plain dots and
        // once with them percent-encoded. As that file exists, a status other than 200 can't be
        // put down to a missing file.
        for (const char* bad : {"/images/../bucket/kex-app/kex/data.zip", "/images/%2e%2e/bucket/kex-app/kex/data.zip"}) {
            auto r = img.Get(bad);
            ASSERT_TRUE(r);
            EXPECT_NE(r->status, 200) << bad;
        }
    }
    {
        // A second start over the same data leaves unchanged objects alone.
        cloud::LocalCloudOptions o = options(root, true);
        // Same root and same edition as in the first block, whose cloud was destroyed at its
        // closing brace, so this start finds the objects already stored.
        o.editionDir = edition;
        cloud::LocalCloud lc(o);
        ASSERT_TRUE(lc.start()) << lc.lastError();
        EXPECT_EQ(lc.bucketStore().uploaded(), 0);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace

// A reset request chooses the new password on the client and names any user: it is
// recorded, and the account keeps the password it had.
TEST_F(BackendTest, AResetRequestNeverChangesThePassword) {
    // Sent without a session token, as by someone who can't log in.
    Reply r = caller->call("xApp_reset_password",
                           {{"username", "ana@kex.demo"}, {"pass", "a19862c41cef2110f6a80b1b90828df2"}, {"xpass", 42}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["result"], "OK");
    EXPECT_FALSE(login("ana@kex.demo", kAnaDigest).empty());
    // Together with the line above this shows both sides: the old digest still opens a session and
    // the requested one doesn't.
    EXPECT_TRUE(login("ana@kex.demo", "a19862c41cef2110f6a80b1b90828df2").empty());
    // Without a username there is no account to record the request for, so this one is refused.
    EXPECT_EQ(caller->call("xApp_reset_password", {{"pass", "x"}}).status, 400);
}

namespace {

TEST_F(BackendTest, ABodyNestedPastTheBoundIsRefusedWithAClearError) {
    httplib::SSLClient cli("127.0.0.1", lc->backendPort());
    cli.set_ca_cert_path(lc->certs().caFile.c_str());
    cli.enable_server_certificate_verification(true);
    httplib::Headers h = {{"X-Api-Key", lc->apiKey()}};
    // 100 000 levels in 200 KB: under the body limit, and a function that needs only the key.
    const std::string deep = "{\"info\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    auto r = cli.Post("/1/code/xApp_save_player_info", h, deep, "application/json");
    ASSERT_TRUE(r) << "the backend went down";
    EXPECT_EQ(r->status, 400);
    // Looks for the wording about depth, since a 400 alone could also come from some other
    // complaint about the body.
    EXPECT_NE(r->body.find("deeper than"), std::string::npos) << r->body;
    // A normal request afterwards shows that the server survived the deep body and didn't just
    // manage one last reply.
    Reply after = caller->call("xApp_login_player",
                               {{"app", "kex"}, {"idApp", 1}, {"username", "ana@kex.demo"}, {"password", kAnaDigest}});
    EXPECT_EQ(after.status, 200) << "it keeps serving";
}

}  // namespace

// Malformed records in the edition's content are passed over at start-up: the backend
// starts and serves the rest.
TEST(BackendContent, MalformedRecordsAreSkippedNotFatal) {
    fs::path root = tempDir("backend_content");
    cloud::LocalCloudOptions o = options(root);
    // The content files are edited before the cloud is constructed, because they are read at
    // start-up.
    json catalog = json::parse(std::ifstream(o.contentDir / "catalog.json"));
    // Three kinds of bad game record: a collection of the wrong type, no collection at all, and an
    // entry that isn't an object.
    catalog["games"].push_back({{"idGame", 8}, {"collection", 42}});
    catalog["games"].push_back({{"idGame", 9}});
    catalog["games"].push_back("not a record");
    writeFile(o.contentDir / "catalog.json", catalog.dump());
    json qs = json::parse(std::ifstream(o.contentDir / "games/quiz/data/br/questions.json"));
    qs.push_back({{"question", "4"}, {"type", "2"}});            // no cards
    qs.push_back({{"question", "5"}, {"cards", "not a list"}});
    // The last of three bad questions; the other two have no cards or cards that aren't a list.
    qs.push_back(7);
    writeFile(o.contentDir / "games/quiz/data/br/questions.json", qs.dump());
    {
        cloud::LocalCloud lc(o);
        ASSERT_TRUE(lc.start()) << lc.lastError();
        Caller caller(lc, lc.backendPort(), lc.apiKey());
        Reply r = caller.call("xApp_get_questionsV2", {{"test", 0}, {"idGame", 1}, {"collection", "quiz"}});
        ASSERT_EQ(r.status, 200);
        // Three is the count the untouched content gives in EveryFunctionAnswers, so the bad
        // entries are gone and no sound question was lost with them.
        EXPECT_EQ(r.body["result"].size(), 3u);
    }
    std::error_code ec;
    // The cloud ended with the block above, so its files are no longer in use when the directory
    // goes.
    fs::remove_all(root, ec);
}
