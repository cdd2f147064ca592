// The backend call layer against a scripted backend on loopback: the retry and
// call-mode table, the failure mapping as callers see it, the envelope, the three
// direct calls field by field, and the session token's life.

#include <set>

#include "server_support.h"

using eng::Value;
using srvtest::Outcome;

namespace {

// Gathers the field names as text, so two tables can be compared for exactly the same fields in
// any order. A value that is not a table gives an empty set, just as an empty table does.
std::set<std::string> keysOf(const Value& t) {
    std::set<std::string> out;
    if (t.isTable())
        for (auto& [k, v] : *t.tableOrNull()) out.insert(k.str());
    return out;
}

// What the callback saw, in one word: "ok", "fail", "cancel" or "-" for nothing.
std::string kind(const Value& reply) {
    // A reply still nil means the callback did not run, or ran with nil. The table test tells the
    // two apart by counting the calls as well.
    if (reply.isNil()) return "-";
    if (reply["error"].isNil()) return "ok";
    // A cancel carries the boolean true in "error" and 222 in "code". Other failures carry a text
    // in "error" and their number in "errorCode", so {"error":"Timed out","errorCode":-1} falls
    // through to "fail".
    if (reply["error"] == Value(true) && eng::looseEquals(reply["code"], 222)) return "cancel";
    return "fail";
}

// GoogleTest builds a new fixture object for each test, so each test starts with its own backend
// and an empty record of requests.
class ServerTest : public srvtest::AppFixture {
protected:
    srvtest::ScriptedBackend backend;
    // EnvelopeRules calls this by hand once per row, so it must stay repeatable on the same
    // fixture object and the same backend.
    void SetUp() override {
        AppFixture::SetUp();
        // INFO sits behind a global accessor and one test below loads other texts into it. Setting
        // it here makes each test start from the English texts.
        kex::INFO() = kex::builtinMessageSet("en");
        connect(backend.url());
    }
};

// ---- retry and call modes -------------------------------------------------------

struct ModeRow {
    const char* label;
    // Rows list one outcome per expected send, in order, so the length of this list equals sends.
    std::vector<Outcome> attempts;
    int mode;
    // Index 0 is OK and 1 is Cancel, the button order checked in RetryAlertTextsComeFromINFO. Mode
    // 2 alerts have the OK button alone.
    std::vector<int> presses;  // button index per alert as it shows (-1 = dismissed)
    std::string result;        // callback: ok / fail / cancel / -
    size_t alerts;
    // A failed first send is repeated once without asking, and each alert answered with a resend
    // adds one more. Four failures and a success in mode 2 give 2 + 3 = 5 sends and 3 alerts.
    size_t sends;
};

// Plays all rows through one fixture and one backend. Each row starts a call, answers its alerts
// in order, waits a little longer, and then compares callback, alerts and sends with the expected
// numbers.
TEST_F(ServerTest, RetryAndModeTable) {
    const Outcome S = Outcome::ok(), F = Outcome::fail();
    // The silent repeat belongs to the start of a call, not to a resend after an alert. In "mode 1
    // OK, fail" two sends fail, OK starts a third, and its failure brings the second alert at
    // once, where Cancel ends the call with 3 sends.
    const std::vector<ModeRow> rows = {
        {"success at once", {S}, 0, {}, "ok", 0, 1},
        {"fail then success, silent", {F, S}, 0, {}, "ok", 0, 2},
        {"mode 0 two failures", {F, F}, 0, {}, "fail", 0, 2},
        {"mode 1 fail then success", {F, S}, 1, {}, "ok", 0, 2},
        {"mode 1 two failures, Cancel", {F, F}, 1, {1}, "cancel", 1, 2},
        {"mode 1 dismissed counts as Cancel", {F, F}, 1, {-1}, "cancel", 1, 2},
        {"mode 1 OK then success", {F, F, S}, 1, {0}, "ok", 1, 3},
        {"mode 1 OK, fail: alert again, no silent retry", {F, F, F}, 1, {0, 1}, "cancel", 2, 3},
        {"mode 2 stays until a success", {F, F, F, F, S}, 2, {0, 0, 0}, "ok", 3, 5},
        {"mode 2 dismissed sends again", {F, F, S}, 2, {-1}, "ok", 1, 3},
        {"mode 3 two failures: nothing", {F, F}, 3, {}, "-", 0, 2},
        {"mode 9 two failures: nothing", {F, F}, 9, {}, "-", 0, 2},
        {"mode 3 success still reaches the caller", {F, S}, 3, {}, "ok", 0, 2},
    };
    for (const ModeRow& row : rows) {
        SCOPED_TRACE(row.label);
        alerts->shown.clear();
        // The backend counts requests over all rows, so a row's own sends are the difference from
        // this mark.
        const size_t before = backend.count();
        backend.script("fn", row.attempts);
        int calls = 0;
        Value got;
        kex::SERVER().runOcean("fn", Value::table({{"x", 1}}), row.mode, [&](const Value& r) {
            ++calls;
            got = r;
        });
        // Callers may rely on runOcean returning before their callback runs, even when the first
        // send succeeds.
        EXPECT_EQ(calls, 0) << "the callback ran inside the call";
        size_t pressed = 0;
        // Each turn waits for either the callback or an alert, presses the next button and waits
        // again. The bound of 10 stops a call that keeps raising alerts from hanging the test; the
        // longest row needs 3 presses.
        for (int guard = 0; guard < 10; ++guard) {
            pump([&] { return calls > 0 || alerts->standing() > 0; }, 1000);
            // Without a press left in the row, an unexpected alert is left standing and the
            // standing check below reports it.
            if (alerts->standing() > 0 && pressed < row.presses.size()) {
                alerts->press(row.presses[pressed++]);
                continue;
            }
            break;
        }
        // A condition that stays false makes the pump run for its full time, which gives a second
        // callback, a late alert or an extra send the chance to show up in the counts.
        pump([] { return false; }, 150);  // nothing more may arrive
        // The callback runs exactly once, or not at all for the rows marked "-".
        EXPECT_EQ(calls, row.result == "-" ? 0 : 1);
        EXPECT_EQ(kind(got), row.result);
        EXPECT_EQ(alerts->shown.size(), row.alerts);
        EXPECT_EQ(alerts->standing(), 0u);
        EXPECT_EQ(backend.count() - before, row.sends);
        // Only a plain failure has an errorCode to compare; 400 is what a scripted Outcome::fail()
        // turns into for the caller.
        if (row.result == "fail") {
            EXPECT_EQ(got["errorCode"].asInt(), 400);
        }
    }
}

// Checks the alert's title, message and buttons twice: first with the built-in English texts, then
// after a text file for the language has been written and loaded.
TEST_F(ServerTest, RetryAlertTextsComeFromINFO) {
    kex::INFO() = kex::builtinMessageSet("en");
    backend.script("one", {Outcome::fail(), Outcome::fail()});
    backend.script("two", {Outcome::fail(), Outcome::fail()});
    kex::SERVER().runOcean("one", Value::table(), 1, [](const Value&) {});
    kex::SERVER().runOcean("two", Value::table(), 2, [](const Value&) {});
    // Both calls stand in their own alert at once.
    ASSERT_TRUE(pump([&] { return alerts->standing() == 2; }));
    // The two calls may raise their alerts in either order, so they are told apart by button
    // count: mode 1 offers two buttons, mode 2 one. If both had the same count, the other key
    // would yield an empty list and fail the comparison.
    std::map<size_t, std::vector<std::string>> buttonsBySize;
    for (auto& a : alerts->shown) {
        EXPECT_EQ(a.title, "Error");
        EXPECT_EQ(a.message, "Please check the internet");
        buttonsBySize[a.buttons.size()] = a.buttons;
    }
    EXPECT_EQ(buttonsBySize[2], (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(buttonsBySize[1], (std::vector<std::string>{"OK"}));

    // An app text file for the language replaces the built-in set when the module loads.
    std::filesystem::create_directories(docs + "/data/en");
    // The file has to be on disk before load() is called below, since that is the step that takes
    // its texts in.
    ASSERT_TRUE(eng::fs::writeFileAtomic(docs + "/data/en/zovra.json",
                                         R"({"error":"Falha","interneterror":"Sem rede","ok":"Sim","cancel":"Nao"})"));
    kex::SERVER().load();
    alerts->shown.clear();
    backend.script("three", {Outcome::fail(), Outcome::fail()});
    kex::SERVER().runOcean("three", Value::table(), 1, [](const Value&) {});
    // Waits on alerts shown since the clear, not on standing ones: the first two alerts were not
    // pressed, so a standing count could still include them.
    ASSERT_TRUE(pump([&] { return alerts->shown.size() == 1; }));
    EXPECT_EQ(alerts->shown[0].title, "Falha");
    EXPECT_EQ(alerts->shown[0].message, "Sem rede");
    EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Sim", "Nao"}));
}

TEST_F(ServerTest, OtherModesWriteADiagnostic) {
    std::vector<std::string> lines;
    // The sink writes into a local vector by reference, so it must be removed before the test
    // returns. Keep ASSERT macros out of the stretch up to setSink(nullptr), because they return
    // early; the FAIL in the callback leaves just the lambda.
    eng::log::setSink([&](std::string_view l) { lines.emplace_back(l); });
    backend.script("quiet", {Outcome::fail(), Outcome::fail()});
    kex::SERVER().runOcean("quiet", Value::table(), 3, [](const Value&) { FAIL() << "mode 3 called back"; });
    pump([&] { return backend.count() == 2; });
    // The second request has reached the backend, but its answer still has to travel back before
    // the failure can be logged, hence the extra time.
    pump([] { return false; }, 150);
    eng::log::setSink(nullptr);
    // The function's name in some line is enough; the wording of the diagnostic is left free.
    bool named = false;
    for (auto& l : lines) named = named || l.find("quiet") != std::string::npos;
    EXPECT_TRUE(named);
}

// Shows which side the error and code come from. A 404 or 503 is described from the status, so the
// body's own "x" is dropped, while a 200 whose body has an error passes its text and its 1062
// through unchanged.
TEST_F(ServerTest, FailureMappingAsModeZeroCallersSeeIt) {
    struct Row {
        Outcome outcome;
        // Empty means the exact text is not fixed, but the caller must still get some text.
        std::string error;
        int code;
    };
    const std::vector<Row> rows = {
        {Outcome::raw(200, ""), "", -99},
        {Outcome::raw(200, "<html>no</html>"), "Data could not be decoded", -2},
        {Outcome::raw(404, R"({"error":"x"})"), "Resource Not Found", 404},
        {Outcome::raw(503, "busy"), "Server Error - Check Logs", 503},
        {Outcome::raw(200, R"({"error":"duplicate","errorCode":1062})"), "duplicate", 1062},
        {Outcome::noAnswer(), "Timed out", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // Mode 0 repeats a failed send once, so the outcome is scripted twice; what the caller
        // sees is the second failure.
        backend.script("map", {row.outcome, row.outcome});
        Value got;
        kex::SERVER().runOcean("map", Value::table(), 0, [&](const Value& r) { got = r; });
        // The longer limit leaves room for the row without an answer, where both attempts have to
        // run out.
        ASSERT_TRUE(pump([&] { return !got.isNil(); }, 4000));
        EXPECT_EQ(got["errorCode"].asInt(), row.code);
        if (row.error.empty()) {
            EXPECT_FALSE(got["error"].asString().empty());
        } else {
            EXPECT_EQ(got["error"].asString(), row.error);
        }
    }
}

TEST_F(ServerTest, NoClientIsANoAnswerFailureOnALaterFrame) {
    // Drops the globals that SetUp prepared, the backend connection among them, so the call below
    // has nothing to send through.
    kex::globals::reset();
    Value got;
    kex::SERVER().runOcean("any", Value::table(), 0, [&](const Value& r) { got = r; });
    // Even with nothing to send, the failure must not arrive inside the call, so callers meet one
    // order of events in both cases.
    EXPECT_TRUE(got.isNil());
    ASSERT_TRUE(pump([&] { return !got.isNil(); }));
    // The same code as the "Timed out" row above, so callers need no separate case for a missing
    // client.
    EXPECT_EQ(got["errorCode"].asInt(), -1);
}

// ---- the envelope ----------------------------------------------------------------

TEST_F(ServerTest, EnvelopeRules) {
    struct Row {
        const char* label;
        // Runs after a fresh SetUp and just before writeEnvelope, to put the globals into the
        // state the row is about.
        std::function<void()> arrange;
        const char* field;
        Value expected;
    };
    // The playerId rows differ in what happens to the caller's 55. With no PLAYER it becomes 0,
    // with a PLAYER lacking an id it stays 55, and an id of 0 counts as an id and replaces it.
    const std::vector<Row> rows = {
        {"an existing app is overwritten", [] {}, "app", "kex"},
        {"no PLAYER: playerId 0", [] { kex::PLAYER() = Value(); }, "playerId", 0},
        {"PLAYER without an id: the caller's stays", [] { kex::PLAYER().set("playerId", Value()); }, "playerId", 55},
        {"PLAYER's id, 0 included", [] { kex::PLAYER().set("playerId", 0); }, "playerId", 0},
        {"PLAYER's id", [] { kex::PLAYER().set("playerId", 321); }, "playerId", 321},
        {"versionCode from the built-in record, not PLATFORM",
         [] {
             // Tables are held by reference, so set() on a shared one would show through its other
             // holders too. The deep copy keeps the 999 in PLATFORM alone, which is what lets the
             // row prove that the envelope does not read it there.
             kex::PLATFORM() = kex::PLATFORM().deepCopy();
             kex::PLATFORM().set("versionCode", "999");
         },
         "versionCode", "100"},
        {"versionCode 100 when the built-in record has none",
         [] {
             // The fallback is the number 100, whereas the record of the row before gives the text
             // "100".
             kex::APP_PLATFORM() = kex::APP_PLATFORM().deepCopy();
             kex::APP_PLATFORM().set("versionCode", Value());
         },
         "versionCode", 100},
        {"app empty when the record has none",
         [] {
             // A missing appName gives an empty text, and the caller's "other" is overwritten all
             // the same. That differs from playerId, where the caller's value can survive.
             kex::PLATFORM() = kex::PLATFORM().deepCopy();
             kex::PLATFORM().set("appName", Value());
         },
         "app", ""},
        {"idApp 1 when the record has none",
         [] {
             kex::PLATFORM() = kex::PLATFORM().deepCopy();
             kex::PLATFORM().set("idApp", Value());
         },
         "idApp", 1},
        {"oneDeviceOnly false when the record has none", [] {}, "oneDeviceOnly", false},
        {"oneDeviceOnly from the record",
         [] {
             kex::PLATFORM() = kex::PLATFORM().deepCopy();
             kex::PLATFORM().set("oneDeviceOnly", true);
         },
         "oneDeviceOnly", true},
        {"deviceID", [] {}, "deviceID", "device-abc"},
        {"deviceId", [] {}, "deviceId", "device-abc"},
        {"no device id",
         [] {
             // A device record with nothing but a locale, passed through initGlobals again, so
             // that the placeholder text has to stand in for the id.
             kex::DeviceInfo none;
             none.localIdentifier = "en_US";
             kex::initGlobals(none);
         },
         "deviceID", "NO DEVICE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // GoogleTest runs SetUp and TearDown once per test, not per row, and the rows change
        // globals. Tearing down first closes the SetUp already done, and the last SetUp is matched
        // by GoogleTest's own TearDown.
        TearDown();
        SetUp();
        row.arrange();
        // The starting app and playerId differ from what the overwriting rows expect, so a field
        // left alone shows up. "mine" checks that fields outside the envelope are kept.
        Value t = Value::table({{"app", "other"}, {"playerId", 55}, {"mine", "kept"}});
        kex::Server::writeEnvelope(t);
        EXPECT_EQ(t[row.field], row.expected) << eng::json::stringify(t);
        EXPECT_EQ(t["mine"].asString(), "kept");
    }
}

TEST_F(ServerTest, EnvelopeIsWrittenIntoTheCallersTableAndSent) {
    kex::PLAYER().set("playerId", 42);
    Value mine = Value::table({{"app", "other"}, {"score", 7}});
    bool done = false;
    kex::SERVER().runOcean("xApp_save_game_resultV2", mine, 0, [&](const Value&) { done = true; });
    // The caller's own record carries the envelope at once.
    EXPECT_EQ(mine["app"].asString(), "kex");
    // Checked before any pumping, so the envelope must be written during runOcean itself and into
    // the table the caller still holds.
    EXPECT_EQ(mine["playerId"].asInt(), 42);
    ASSERT_TRUE(pump([&] { return done; }));
    auto got = backend.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "xApp_save_game_resultV2");
    // Seven envelope fields plus the caller's score. Comparing the whole set also catches a field
    // that should not be sent.
    EXPECT_EQ(keysOf(got[0].body), (std::set<std::string>{"app", "idApp", "versionCode", "playerId", "oneDeviceOnly",
                                                          "deviceID", "deviceId", "score"}));
    EXPECT_EQ(got[0].body["score"].asInt(), 7);
    EXPECT_EQ(got[0].header("X-App-Id"), "kex");
    EXPECT_EQ(got[0].header("X-Api-Key"), kex::app::config()["apiKey"].asString());
    // Nobody has logged in during this test, so the request must go out without a session header.
    EXPECT_EQ(got[0].header("X-Session-Token"), "<absent>");
}

// The body is built anew for each send. The first one was taken during the call with n = 1; the
// change to 2 comes after the call returns, and the repeat picks it up.
TEST_F(ServerTest, ARetrySendsWhatTheTableHoldsThen) {
    backend.script("fn", {Outcome::fail(), Outcome::ok()});
    Value t = Value::table({{"n", 1}});
    bool done = false;
    kex::SERVER().runOcean("fn", t, 0, [&](const Value&) { done = true; });
    t.set("n", 2);
    ASSERT_TRUE(pump([&] { return done; }));
    auto got = backend.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body["n"].asInt(), 1);
    EXPECT_EQ(got[1].body["n"].asInt(), 2);
}

// ---- direct calls ----------------------------------------------------------------

void fillPlayer() {
    // p and d refer to the same tables as the globals, so setting fields here changes PLAYER and
    // DEVICE without assigning them back.
    Value p = kex::PLAYER();
    p.set("playerId", 77);
    p.set("language", "en");
    p.set("username", "ana@firm.example");
    p.set("password", "5f933566e6a228758725650790720349");
    p.set("name", "Ana");
    // Nil on purpose, like "test" further down, to bring out the defaults in the body: an empty
    // text for info and 0 for test.
    p.set("info", Value());
    p.set("email", "ana@firm.example");
    p.set("avatar", 3);
    // Not a number, so the calls have to fall back to 10.
    p.set("zovraType", "?");
    // Avatar 3 with the picture of avatar 1: the mismatch lets createPlayer's test see the picture
    // being replaced.
    p.set("image", "images/avatars/1.png");
    p.set("imageUrl", "");
    p.set("profileimage", "");
    p.set("objectId", "obj77");
    p.set("refObjectID", "ref1");
    p.set("totalOpens", 1);
    p.set("country", "PT");
    p.set("idCountry", 5);
    p.set("test", Value());
    // Must stay out of the request; the comparison of field names fails if it is sent.
    p.set("key", "secret-key-not-sent");
    Value d = kex::DEVICE();
    d.set("deviceID", "device-abc");
    d.set("uiLanguage", "en");
    d.set("version", "1.00");
    d.set("platformName", "Linux");
    d.set("platformVersion", "6.1");
    d.set("localeLanguage", "en");
    // Goes out under the name "localindentifier". That spelling is part of the expected request,
    // so it must not be tidied on one side alone.
    d.set("localIdentifier", "en_US");
}

TEST_F(ServerTest, CreatePlayerSendsExactlyTheEditionFields) {
    fillPlayer();
    Value reply;
    kex::SERVER().createPlayer([&](const Value& r) { reply = r; });
    // The avatar picture is taken into PLAYER before the send.
    EXPECT_EQ(kex::PLAYER()["image"].asString(), "images/avatars/3.png");
    // The URL is the picture's path with a slash in front. Both are checked before pumping, so
    // PLAYER is changed inside the call.
    EXPECT_EQ(kex::PLAYER()["imageUrl"].asString(), "/images/avatars/3.png");
    ASSERT_TRUE(pump([&] { return !reply.isNil(); }));
    auto got = backend.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "xApp_save_player_info");
    const Value expected = eng::json::parseOrNil(R"({
        "language":"en","username":"ana@firm.example","password":"5f933566e6a228758725650790720349",
        "name":"Ana","info":"","email":"ana@firm.example","avatar":3,"zovraType":10,
        "image":"images/avatars/3.png","imageUrl":"/images/avatars/3.png","profileimage":"",
        "objectId":"obj77","refObjectID":"ref1","totalOpens":1,"country":"PT","idCountry":5,
        "deviceID":"device-abc","uiLanguage":"en","version":"1.00","platformName":"Linux",
        "platformVersion":"6.1","localeLanguage":"en","localindentifier":"en_US",
        "statusId":1,"active":1,"playerTypeId":1,"noteId":"","test":0,"app":"kex","idApp":1})");
    // The loop below visits expected fields only, so this comparison is what catches extra ones,
    // such as playerId, which a new player's request does not carry.
    EXPECT_EQ(keysOf(got[0].body), keysOf(expected));
    for (auto& [k, v] : *expected.tableOrNull()) {
        // The type is compared as well, so that a number sent as text, such as "3" for 3, fails
        // even where the loose comparison would accept it.
        EXPECT_TRUE(eng::looseEquals(got[0].body[k], v) && got[0].body[k].type() == v.type())
            << k.str() << ": " << eng::json::stringify(got[0].body[k]);
    }
}

TEST_F(ServerTest, CreatePlayerKeepsAPhotoAndSendsZovraTypeAsANumber) {
    fillPlayer();
    // The avatar is still 3 from fillPlayer, yet a photo with its own URL must not give way to the
    // avatar's picture.
    kex::PLAYER().set("image", "profile.jpg");
    kex::PLAYER().set("imageUrl", "https://img/avatars/dev_1_profile.jpg");
    // Text that holds a number is sent as that number, unlike the "?" above, which becomes 10.
    kex::PLAYER().set("zovraType", "4");
    bool done = false;
    kex::SERVER().createPlayer([&](const Value&) { done = true; });
    EXPECT_EQ(kex::PLAYER()["image"].asString(), "profile.jpg");
    EXPECT_EQ(kex::PLAYER()["imageUrl"].asString(), "https://img/avatars/dev_1_profile.jpg");
    ASSERT_TRUE(pump([&] { return done; }));
    Value body = backend.received().at(0).body;
    EXPECT_EQ(body["image"].asString(), "profile.jpg");
    EXPECT_EQ(body["imageUrl"].asString(), "https://img/avatars/dev_1_profile.jpg");
    EXPECT_TRUE(body["zovraType"].isNumber());
    EXPECT_EQ(body["zovraType"].asInt(), 4);
}

TEST_F(ServerTest, UpdatePlayerSendsItsFieldsAndLeavesPLAYERAlone) {
    fillPlayer();
    // Without an avatar the request uses 1 and that avatar's picture, and without a zovraType it
    // uses 10. These defaults go into the body and not into PLAYER.
    kex::PLAYER().set("avatar", Value());
    kex::PLAYER().set("zovraType", Value());
    // Kept as text because a copied Value would share PLAYER's table and change along with it,
    // hiding any difference.
    const std::string before = eng::json::stringify(kex::PLAYER());
    backend.script("xApp_update_player_info", {Outcome::raw(200, R"({"error":"exists","errorCode":1062})")});
    Value reply;
    kex::SERVER().updatePlayer([&](const Value& r) { reply = r; });
    ASSERT_TRUE(pump([&] { return !reply.isNil(); }));
    pump([] { return false; }, 100);
    EXPECT_EQ(eng::json::stringify(kex::PLAYER()), before);
    // A refusal reaches the caller on the first attempt, raw, with no alert.
    EXPECT_EQ(reply["errorCode"].asInt(), 1062);
    EXPECT_TRUE(alerts->shown.empty());
    auto got = backend.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "xApp_update_player_info");
    // Unlike createPlayer's request this one has playerId, and it leaves out country, idCountry,
    // statusId, active, playerTypeId and noteId.
    const Value expected = eng::json::parseOrNil(R"({
        "playerId":77,"language":"en","username":"ana@firm.example",
        "password":"5f933566e6a228758725650790720349","name":"Ana","info":"","email":"ana@firm.example",
        "avatar":1,"zovraType":10,"image":"images/avatars/1.png","imageUrl":"/images/avatars/1.png",
        "profileimage":"","objectId":"obj77","refObjectID":"ref1","totalOpens":1,"test":0,
        "deviceID":"device-abc","uiLanguage":"en","version":"1.00","platformName":"Linux",
        "platformVersion":"6.1","localindentifier":"en_US","localeLanguage":"en","app":"kex","idApp":1})");
    EXPECT_EQ(keysOf(got[0].body), keysOf(expected));
    for (auto& [k, v] : *expected.tableOrNull()) {
        EXPECT_TRUE(eng::looseEquals(got[0].body[k], v) && got[0].body[k].type() == v.type())
            << k.str() << ": " << eng::json::stringify(got[0].body[k]);
    }
}

TEST_F(ServerTest, LoginSendsFourFieldsAndItsTokenIsForgottenAtReset) {
    kex::PLAYER().set("username", "ana@firm.example");
    kex::PLAYER().set("password", "hexhex");
    backend.script("xApp_login_player", {Outcome::ok(R"([{"id":77,"sessionToken":"sess-77"}])")});
    Value reply;
    kex::SERVER().login([&](const Value& r) { reply = r; });
    ASSERT_TRUE(pump([&] { return !reply.isNil(); }));
    // Arrays are indexed from 1, so this is the first row of the reply, which callers find under
    // "result".
    EXPECT_EQ(reply["result"][1]["id"].asInt(), 77);
    auto got = backend.received();
    ASSERT_EQ(got.size(), 1u);
    // Login sends its own four fields and not the envelope: no playerId, version or device fields
    // go with it.
    EXPECT_EQ(keysOf(got[0].body), (std::set<std::string>{"app", "idApp", "username", "password"}));
    EXPECT_EQ(got[0].body["app"].asString(), "kex");
    EXPECT_EQ(got[0].body["idApp"].asInt(), 1);
    EXPECT_EQ(got[0].body["username"].asString(), "ana@firm.example");
    EXPECT_EQ(got[0].body["password"].asString(), "hexhex");

    // Later calls carry the session...
    bool done = false;
    kex::SERVER().runOcean("after", Value::table(), 0, [&](const Value&) { done = true; });
    ASSERT_TRUE(pump([&] { return done; }));
    // The token was taken from the login reply's row by the call layer; the test's callback does
    // nothing to store it.
    EXPECT_EQ(backend.received().back().header("X-Session-Token"), "sess-77");
    // ...until the stored user is reset: a later player must not send it.
    kex::globals::resetSession();
    done = false;
    kex::SERVER().runOcean("later", Value::table(), 0, [&](const Value&) { done = true; });
    ASSERT_TRUE(pump([&] { return done; }));
    EXPECT_EQ(backend.received().back().header("X-Session-Token"), "<absent>");
}

TEST_F(ServerTest, DirectCallsNeverRetry) {
    fillPlayer();
    // Pointers to members let one body test all three calls, which therefore need to keep the same
    // signature.
    for (auto call : {&kex::Server::login, &kex::Server::createPlayer, &kex::Server::updatePlayer}) {
        const size_t before = backend.count();
        // All three names are scripted in each round, so the loop need not know which name belongs
        // to the call under test.
        backend.script("xApp_login_player", {Outcome::fail()});
        backend.script("xApp_save_player_info", {Outcome::fail()});
        backend.script("xApp_update_player_info", {Outcome::fail()});
        Value reply;
        (kex::SERVER().*call)([&](const Value& r) { reply = r; });
        ASSERT_TRUE(pump([&] { return !reply.isNil(); }));
        // Leaves time for a second send, which would raise the difference below from 1 to 2.
        pump([] { return false; }, 100);
        EXPECT_EQ(backend.count() - before, 1u);
        EXPECT_EQ(reply["errorCode"].asInt(), 400);
    }
    EXPECT_TRUE(alerts->shown.empty());
}

// ---- the live older member -------------------------------------------------------

TEST_F(ServerTest, GetGroupsPlayersHandsTheResultOrNil) {
    kex::PLAYER().set("playerId", 9);
    // One outcome for the first call and two for the second, whose failure is repeated once before
    // it is reported; hence 1 + 2 = 3 requests at the end.
    backend.script("app_groups_player", {Outcome::ok(R"([{"group":"A"}])"), Outcome::fail(), Outcome::fail()});
    Value first;
    int calls = 0;
    kex::SERVER().getGroupsPlayers([&](const Value& r) {
        ++calls;
        first = r;
    });
    ASSERT_TRUE(pump([&] { return calls == 1; }));
    // The callback gets the rows themselves, not a reply with "result" around them as login does.
    EXPECT_EQ(first[1]["group"].asString(), "A");
    EXPECT_EQ(backend.received().at(0).body["playerId"].asInt(), 9);
    EXPECT_EQ(backend.received().at(0).body["app"].asString(), "kex");

    // Starts as a text so that a nil afterwards can only have come from the callback.
    Value second = "unset";
    kex::SERVER().getGroupsPlayers([&](const Value& r) {
        ++calls;
        second = r;
    });
    ASSERT_TRUE(pump([&] { return calls == 2; }));
    EXPECT_TRUE(second.isNil());
    EXPECT_EQ(backend.count(), 3u);
}

}  // namespace
