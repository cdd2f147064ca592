// The battle scan with its pictures, the player-active verdicts, the three timers on the
// virtual clock, and what the notes, battle notices, key and API calls send.
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "core/emake.h"
#include "engine/core/json.h"
#include "engine/io/crypto.h"
#include "engine/io/files.h"
#include "game/game_quiz_mod.h"
#include "notices_support.h"

using eng::Value;
using ntest::NoticesFixture;

namespace {

Value parse(const std::string& json) { return eng::json::parseOrNil(json); }

// An image host on loopback that counts the requests of each path and serves only the
// paths it was told to.
class ImageHost {
public:
    // The handler runs on the server's own threads while the test reads the counts, so both sides
    // take the lock. The port is bound before the listening thread starts, which makes port_ final
    // by then, and the constructor returns once the server is running.
    ImageHost() {
        svr_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(m_);
            // The request is counted before the path is looked up, so a 404 counts as a hit as
            // well.
            ++hits_[req.path];
            if (served_.count(req.path)) res.set_content("picture", "image/png");
            else res.status = 404;
        });
        svr_.set_keep_alive_max_count(1);  // no idle connection holds up the stop
        port_ = svr_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { svr_.listen_after_bind(); });
        while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() makes the listening call return and the join then waits for it. Both happen before
    // the members go away, and a std::thread destroyed while still joinable would end the program.
    ~ImageHost() {
        svr_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // This may be called in the middle of a test: requests for the path get a 404 before it and
    // the picture after it.
    void serve(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_);
        served_.insert(path);
    }
    // The path starts with a slash, as the server sees it. Asking for an unknown path adds a zero
    // entry, which leaves total() unchanged.
    int hits(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_);
        return hits_[path];
    }
    int total() {
        std::lock_guard<std::mutex> lock(m_);
        int n = 0;
        for (auto& [p, h] : hits_) n += h;
        return n;
    }

private:
    httplib::Server svr_;
    std::thread thread_;
    int port_ = 0;
    // Guards hits_ and served_, which the server's threads and the test both use.
    std::mutex m_;
    std::map<std::string, int> hits_;
    std::set<std::string> served_;
};

// Battles 5 and 6 are ordinary ones of game 3. Battle 7 belongs to game 99, which is not in the
// apps table, and battle 8 has an info picture whose name climbs out of its folder.
constexpr const char* kBattleRows = R"([
  {"idBattle": 5, "idGame": 3, "battleInfoImage": "i5.png", "battleIcon": "c5.png", "battleListImage": "l5.png", "info": "Cup"},
  {"idBattle": 6, "idGame": 3, "battleInfoImage": "i6.png", "battleIcon": "c6.png", "battleListImage": "l6.png"},
  {"idBattle": 7, "idGame": 99, "battleInfoImage": "i7.png", "battleIcon": "c7.png", "battleListImage": "l7.png"},
  {"idBattle": 8, "idGame": 3, "battleInfoImage": "../../escape.png", "battleIcon": "c8.png", "battleListImage": "l8.png"}
])";

}  // namespace

class BattleScan : public NoticesFixture {
protected:
    void SetUp() override {
        NoticesFixture::SetUp();
        // The table is keyed by the game's id as text. Its collection, "capitals", names the
        // folder in which pictures() puts the battle's own files.
        kex::game_quiz_mod().appsTable = parse(R"({"3": {"idGame": 3, "collection": "capitals", "icon": "cap.png"}})");
        kex::DT().set("battles", parse(kBattleRows));
        // Picture downloads are pointed at the loopback host, so a test can count them and decide
        // which succeed.
        kex::PLATFORM().set("imagesPath", host.base());
    }
    void write(const std::string& rel) {
        // rel needs a slash, because the part before the last one becomes the folder:
        // "games/images/icons/cap.png" makes "games/images/icons". Without a slash the whole name
        // would be made a folder.
        eng::fs::makeFolders(eng::fs::join(docs, rel.substr(0, rel.rfind('/'))));
        std::ofstream(eng::fs::join(docs, rel)) << "picture";
    }
    // Writes the four files a note needs. For battle 5 these are i5.png, c5.png and l5.png in the
    // collection's folders and cap.png, the game's icon, in a folder shared by the games.
    void pictures(int battle) {
        const std::string b = std::to_string(battle);
        write("games/capitals/images/battles/info/i" + b + ".png");
        write("games/images/icons/cap.png");
        write("games/capitals/images/battles/icons/c" + b + ".png");
        write("games/capitals/images/battles/list/l" + b + ".png");
    }
    void notices(const std::string& json) { kex::NT().set("gameBattles", parse(json)); }
    // Entries are read from index 1, not 0.
    Value entries() { return kex::NT()["gameBattles"]; }
    // Frames, paced by the wall clock, until the host has answered n requests in all. The
    // host is a real server on another thread: on a loaded machine its answer can take many
    // frames, so the limit is far past what a run needs.
    static constexpr double kHostWaitMs = 60000;
    // Returns false when the limit passes first. Refused requests count too, so n is the number of
    // requests since the host was made, not of pictures delivered.
    bool hostAnswered(int n) {
        return harness.runtime().advanceUntil([&] { return host.total() >= n; }, kHostWaitMs);
    }

    ImageHost host;
};

TEST_F(BattleScan, AnUnknownBattleIsNobattleForGoodEvenAfterTheListIsRefreshed) {
    notices(R"([{"idBattle": 404, "status": "new"}])");
    kex::FX::checkGameBattles();
    EXPECT_EQ(entries()[1]["status"].asString(), "nobattle");
    // The battle now exists, its id given as text, yet the entry keeps its status: a scan acts on
    // "new" entries and does not take up "nobattle" again.
    kex::DT()["battles"].push(parse(R"({"idBattle": "404", "idGame": 3, "battleInfoImage": "a", "battleIcon": "b", "battleListImage": "c"})"));
    kex::FX::checkGameBattles();
    EXPECT_EQ(entries()[1]["status"].asString(), "nobattle");
    EXPECT_EQ(overlay(), "");
}

TEST_F(BattleScan, AllFourPicturesPresentOpensTheNoteAtOnce) {
    pictures(5);
    notices(R"([{"idBattle": "5", "status": "new"}])");  // the push may carry the id as text
    kex::FX::checkGameBattles();
    harness.advance(600);
    EXPECT_EQ(overlay(), kex::notices::kNoteBattleScene);
    // The entry leaves the list when its note opens, so a later scan cannot open the same note
    // twice.
    EXPECT_EQ(entries().length(), 0);
    EXPECT_TRUE(kex::DT()["noteBattleStatus"].truthy());
    auto* note = dynamic_cast<kex::PopNoteBattle*>(harness.stage().scenes().getScene(kex::PopNoteBattle::kName));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->battleRow()["info"].asString(), "Cup");
    // With the four files on disk nothing is asked of the host.
    EXPECT_EQ(host.total(), 0);

    // While it is open no scan acts; its closing lets the next one.
    notices(R"([{"idBattle": 404, "status": "new"}])");
    // noteBattleStatus is still set, so this scan returns before it looks at the list; otherwise
    // the unknown battle 404 would be marked at once.
    kex::FX::checkGameBattles();
    EXPECT_EQ(entries()[1]["status"].asString(), "new");
    // Closing the overlay is what clears noteBattleStatus. If it stayed set, the scans after it
    // would do nothing.
    harness.stage().scenes().hideOverlay(false, "", 0);
    harness.advance(20);
    EXPECT_FALSE(kex::DT()["noteBattleStatus"].truthy());
    kex::FX::checkGameBattles();
    EXPECT_EQ(entries()[1]["status"].asString(), "nobattle");
}

TEST_F(BattleScan, AMissingPictureIsAskedForOncePerScanAndTheNoteOpensOnceItIsThere) {
    pictures(5);
    const std::string missing = "games/capitals/images/battles/list/l5.png";
    // One of the four files is taken away again, so the request counts below concern a single
    // picture.
    std::filesystem::remove(eng::fs::join(docs, missing));
    // The host's layout differs from the one on disk: the file kept under
    // games/capitals/images/battles/list is fetched from images/games/battle/list.
    const std::string remote = "/images/games/battle/list/l5.png";
    notices(R"([{"idBattle": 5, "status": "new"}])");

    kex::FX::checkGameBattles();
    // Waiting for the answer keeps the two scans apart. The first 404 leaves no file behind, so
    // the second scan asks again and the count reaches 2.
    ASSERT_TRUE(hostAnswered(1));
    kex::FX::checkGameBattles();
    ASSERT_TRUE(hostAnswered(2));
    EXPECT_EQ(host.hits(remote), 2);
    EXPECT_EQ(host.total(), 2);  // only the missing one
    EXPECT_EQ(entries()[1]["status"].asString(), "new");
    EXPECT_EQ(overlay(), "");

    host.serve(remote);
    kex::FX::checkGameBattles();
    // The wait is for the file and not for a third hit, because the host counts a request before
    // the picture has been saved.
    ASSERT_TRUE(harness.runtime().advanceUntil([&] { return kex::emake::doesFileExist(missing); }, kHostWaitMs));
    EXPECT_EQ(overlay(), "");  // the download ends between scans
    kex::FX::checkGameBattles();
    harness.advance(600);
    EXPECT_EQ(overlay(), kex::notices::kNoteBattleScene);
    // Two refused requests and one that was served; the scan that opened the note asked for
    // nothing more.
    EXPECT_EQ(host.hits(remote), 3);
}

// Both battles are in the list, so they stay "new" instead of becoming "nobattle". For battle 8
// the one bad name holds back the whole entry: its other pictures are missing as well, yet none is
// requested.
TEST_F(BattleScan, AGameNotOfferedOrAPictureNameThatLeavesItsFolderIsLeftWaiting) {
    notices(R"([{"idBattle": 7, "status": "new"}, {"idBattle": 8, "status": "new"}])");
    kex::FX::checkGameBattles();
    harness.advance(200);
    EXPECT_EQ(entries().length(), 2);
    EXPECT_EQ(entries()[1]["status"].asString(), "new");
    EXPECT_EQ(entries()[2]["status"].asString(), "new");
    EXPECT_EQ(host.total(), 0);
    EXPECT_EQ(overlay(), "");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(docs).parent_path() / "escape.png"));
}

TEST_F(BattleScan, TwoReadyBattlesOpenOneNotePerScan) {
    pictures(5);
    pictures(6);
    notices(R"([{"idBattle": 5, "status": "new"}, {"idBattle": 404, "status": "new"}, {"idBattle": 6, "status": "new"}])");
    kex::FX::checkGameBattles();
    harness.advance(600);
    EXPECT_EQ(overlay(), kex::notices::kNoteBattleScene);
    // Battle 5 was removed when its note opened, so 404 moves up to index 1 and battle 6 to index
    // 2.
    ASSERT_EQ(entries().length(), 2);
    EXPECT_EQ(entries()[1]["status"].asString(), "nobattle");  // the walk went on past the note
    EXPECT_EQ(entries()[2]["idBattle"].asInt(), 6);
    // Battle 6 has its pictures too, but one note is already open, so it waits for a later scan.
    EXPECT_EQ(entries()[2]["status"].asString(), "new");
}

// A missing list is not the same as an unknown battle: the entry must stay "new" so that a scan
// with the fetched list can still find it.
TEST_F(BattleScan, WithoutABattleListTheScanFetchesOneAndEnds) {
    kex::DT().set("battles", Value());
    notices(R"([{"idBattle": 5, "status": "new"}])");
    kex::FX::checkGameBattles();
    ASSERT_EQ(count("xApp_get_battle_rank"), 1);
    EXPECT_EQ(last("xApp_get_battle_rank")->mode, 0);
    EXPECT_EQ(entries()[1]["status"].asString(), "new");
}

// Two dots alone are refused, but "..png" is an ordinary file name and passes. Refused as well are
// both kinds of slash, a single dot, empty text, nil, a table and a name of 201 characters.
TEST(PictureNames, OnlyBareFileNamesPass) {
    for (const char* good : {"a.png", "battle 1.jpg", "..png"}) EXPECT_TRUE(kex::notices::safePictureName(good)) << good;
    for (Value bad : {Value("../a.png"), Value("x/a.png"), Value("a\\b.png"), Value(".."), Value("."), Value(""),
                      Value(), Value(std::string(201, 'a')), Value::table()})
        EXPECT_FALSE(kex::notices::safePictureName(bad)) << bad.asString();
}

class PlayerActive : public NoticesFixture {};

TEST_F(PlayerActive, VerdictsOfTheRow) {
    // signedOut expects the login scene and an emptied player, a null toast expects no notice, and
    // claims expects this device to be written to the player's row.
    struct Case {
        const char* row;
        bool oneDeviceOnly;
        bool signedOut;
        const char* toast;
        bool claims;
    };
    // The device here is "device-abc".
    const Case cases[] = {
        {R"({"active": 1, "deviceID": "device-abc"})", true, false, nullptr, false},
        {R"({"active": 0, "deviceID": "device-abc"})", true, false, nullptr, false},
        {R"({"active": 5, "deviceID": "device-abc"})", true, false, nullptr, false},
        {R"({"active": "1", "deviceID": "elsewhere"})", false, false, nullptr, false},
        {R"({"active": 2, "deviceID": "device-abc"})", false, true, "Player Inactive, please contact the administrator", false},
        {R"({"active": "3", "deviceID": "device-abc"})", true, true, "Player Inactive, please contact the administrator", false},
        {R"({"active": 4})", false, true, "Player Inactive, please contact the administrator", false},
        {R"({"active": 1, "deviceID": "elsewhere"})", true, true, "You can only login in one device", false},
        {R"({"active": 1, "deviceID": ""})", true, false, nullptr, true},
        {R"({"active": 1})", true, false, nullptr, true},
        // Inactive comes first: an unclaimed device does not keep an inactive player in.
        {R"({"active": 3, "deviceID": ""})", true, true, "Player Inactive, please contact the administrator", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // The cases share one fixture, and a signed-out one ends on the login scene with no
        // player, so the scene, the records and the player id are set anew each time.
        goTo("home");
        toasts.clear();
        calls.clear();
        kex::PLAYER().set("playerId", 42);
        // A real timer is put in the slot to see whether the sign-out clears it. Its 4000 ms are
        // longer than the 400 ms the case runs, so it does not fire here.
        kex::TMX().set("startTimerInvites", static_cast<double>(harness.runtime().performWithDelay(4000, [](auto&) {}, 0)));
        kex::PLATFORM().set("oneDeviceOnly", c.oneDeviceOnly);
        answers["xApp_player_active"] = Value::table({{"result", Value::array({parse(c.row)})}});

        kex::FX::isPlayerActive();
        harness.advance(400);
        ASSERT_EQ(count("xApp_player_active"), 1);
        EXPECT_EQ(last("xApp_player_active")->mode, 0);
        // The request names the player and nothing else; the device is compared on this side, with
        // the row that comes back.
        EXPECT_EQ(eng::json::stringify(last("xApp_player_active")->table), R"({"playerId":42})");
        EXPECT_EQ(harness.stage().scenes().currentName(), c.signedOut ? kex::notices::kLoginScene : "home");
        EXPECT_EQ(kex::PLAYER()["playerId"].asInt(), c.signedOut ? 0 : 42);
        EXPECT_EQ(kex::TMX()["startTimerInvites"].isNil(), c.signedOut);  // the reset stops the timers
        // Comparing the whole list also catches a second notice.
        EXPECT_EQ(toasts, c.toast ? std::vector<std::string>{c.toast} : std::vector<std::string>{});
        // A claim needs the one-device rule on, an active player and a deviceID that is empty or
        // absent.
        EXPECT_EQ(count("xApp_update_player_device"), c.claims ? 1 : 0);
        // Cases that keep the player also keep the timer, so it is stopped before the next one.
        kex::FX::killTMX();
    }
}

TEST_F(PlayerActive, AFailureAnEmptyResultOrALateReplyChangeNothing) {
    for (Value reply : {parse(R"({"error":"Timed out","errorCode":-1})"), parse(R"({"result":[]})"),
                        parse(R"({"result":"odd"})")}) {
        answers["xApp_player_active"] = reply;
        kex::FX::isPlayerActive();
        EXPECT_EQ(kex::PLAYER()["playerId"].asInt(), 42);
    }
    // A reply about the player before: the one signed in now is not judged by it.
    answers.erase("xApp_player_active");
    // With the scripted answer removed, the reply is left to the test, which can send it after the
    // player has changed.
    kex::FX::isPlayerActive();
    kex::PLAYER().set("playerId", 43);
    // Judged on its own, active 3 would sign the player out. The question was asked for player 42,
    // so the answer must not touch player 43.
    calls.back().reply(parse(R"({"result":[{"active":3}]})"));
    EXPECT_EQ(kex::PLAYER()["playerId"].asInt(), 43);
    EXPECT_TRUE(toasts.empty());
}

class Timers : public NoticesFixture {};

TEST_F(Timers, StartedOnceRunOnePeriodAfterStartAndRestartAfterKill) {
    auto& rt = harness.runtime();
    kex::DT().set("checkPlayerTimer", 1000);
    // The count is taken first because the app may already have timers of its own.
    const size_t base = rt.timerCount();
    kex::FX::startIsPlayerActiveTimer();
    kex::FX::startIsPlayerActiveTimer();
    kex::FX::startTimerUpdates();
    kex::FX::startTimerUpdates();
    kex::FX::startTimerInvites();
    kex::FX::startTimerInvites();
    // Six starts make three timers, as a second start finds its slot taken and does nothing.
    EXPECT_EQ(rt.timerCount(), base + 3);
    for (const char* slot : {"startPlayerActive", "startTimerUpdates", "startTimerInvites"})
        EXPECT_TRUE(kex::TMX()[slot].isNumber()) << slot;

    // The clock stands at 990 here, then at 1010 and 2010, so the calls due at 1000 and 2000 are
    // seen just after they fall due. The first check shows that starting the timer does not ask at
    // once.
    harness.advance(990);
    EXPECT_EQ(count("xApp_player_active"), 0);
    harness.advance(20);
    EXPECT_EQ(count("xApp_player_active"), 1);
    harness.advance(1000);
    EXPECT_EQ(count("xApp_player_active"), 2);

    kex::FX::killTMX();
    for (const char* slot : {"startPlayerActive", "startTimerUpdates", "startTimerInvites"})
        EXPECT_TRUE(kex::TMX()[slot].isNil()) << slot;
    // Five periods pass without a call, so the timers were really cancelled and not just dropped
    // from their slots.
    harness.advance(5000);
    EXPECT_EQ(count("xApp_player_active"), 2);

    // An empty slot lets the timer start again, and the first call comes a full period later.
    kex::FX::startIsPlayerActiveTimer();
    harness.advance(1010);
    EXPECT_EQ(count("xApp_player_active"), 3);
}

TEST_F(Timers, DefaultPeriodsAndTheInvitationScanWithTheBattleScanAfterIt) {
    kex::DT().set("checkInvitesTimer", Value());  // absent: 4000 ms
    kex::DT().set("checkUpdatesTimer", 0);        // unusable: 600000 ms
    kex::FX::startTimerInvites();
    kex::FX::startTimerUpdates();
    harness.advance(3990);
    EXPECT_EQ(count("xApp_get_battle_rank"), 0);
    // The clock goes from 3990 to 6010. There is no battle list here, so the battle scan shows
    // itself by fetching one.
    harness.advance(2020);  // the scan at 4000, its battle scan at 6000
    EXPECT_EQ(count("xApp_get_battle_rank"), 1);
    // 6010 ms have passed, so this stops at 599990, and the next 20 ms cross the 600000 mark.
    harness.advance(600000 - 6010 - 10);
    EXPECT_EQ(count("xApp_get_platformV2"), 0);
    harness.advance(20);
    ASSERT_EQ(count("xApp_get_platformV2"), 1);
    EXPECT_EQ(last("xApp_get_platformV2")->mode, 0);  // the refresh is silent
}

class Requests : public NoticesFixture {};

TEST_F(Requests, NotesBattlesKeysAndApiCallsSendWhatThePeersRead) {
    kex::PLAYER().set("key", "ACME-1");
    kex::FX::publishNote("kex", parse(R"({"action":"invite","id":"421"})"));
    // The row travels whole inside message with the status "new" added, while the outer battle,
    // idBattle and idGame are the same fixed values that the call without arguments sends.
    kex::FX::sendBattle(0, parse(R"({"idGame":1,"playerId":1,"idBattle":1,"battle":"Teste Battle Pig"})"));
    kex::FX::sendBattle();
    kex::FX::runAPI("xApp_get_ubuntu");
    kex::FX::runKey("ACME-1");
    ASSERT_EQ(calls.size(), 5u);

    EXPECT_EQ(calls[0].name, "xApp_send_noteV2");
    EXPECT_EQ(calls[0].mode, 0);
    // Comparing the whole text checks the set of fields as well as their values, so an added field
    // fails the test.
    EXPECT_EQ(eng::json::stringify(calls[0].table),
              R"({"channel":"kex","deviceId":"device-abc","message":{"action":"invite","id":"421"},"playerId":42})");
    EXPECT_EQ(calls[1].name, "xApp_send_battleV2");
    EXPECT_EQ(calls[1].mode, 0);
    EXPECT_EQ(eng::json::stringify(calls[1].table),
              R"({"battle":"Teste Battle","idBattle":1,"idGame":1,"message":{"battle":"Teste Battle Pig","idBattle":1,"idGame":1,"playerId":1,"status":"new"}})");
    EXPECT_EQ(eng::json::stringify(calls[2].table),
              R"({"battle":"Teste Battle","idBattle":1,"idGame":1,"message":{"status":"new"}})");
    EXPECT_EQ(calls[3].name, "xApp_get_ubuntu");
    EXPECT_EQ(calls[3].mode, 0);
    EXPECT_EQ(eng::json::stringify(calls[3].table), R"({"playerId":42})");
    EXPECT_EQ(calls[4].name, "xApp_set_key");
    // The key call is the one of the five sent with mode 1; the other four use 0.
    EXPECT_EQ(calls[4].mode, 1);
    EXPECT_EQ(eng::json::stringify(calls[4].table), R"({"key":"ACME-1","playerId":42})");

    // A cancelled key call keeps the key; any reply with a result clears it.
    calls[4].reply(kex::Server::cancelledReply());
    EXPECT_EQ(kex::PLAYER()["key"].asString(), "ACME-1");
    // The same callback is answered a second time, now with a result. What the result says does
    // not matter.
    calls[4].reply(parse(R"({"result":"whatever"})"));
    EXPECT_EQ(kex::PLAYER()["key"].asString(), "");
}

TEST_F(Requests, TheTagRecordHoldsTextsOnly) {
    kex::PLAYER().set("name", "Ana Souza");
    // A number on purpose: it has to come out as the text "3", as the player id comes out as "42".
    kex::PLAYER().set("zovraType", 3);
    kex::PLAYER().set("email", "ana@kex.demo");
    kex::PLAYER().set("country", "br");
    kex::PLAYER().set("language", "en");
    // A missing value becomes an empty text instead of dropping the key from the record.
    kex::PLAYER().set("info", Value());
    // The objectId is derived from the player id followed by "kex", so it changes if either part
    // does.
    const std::string objectId = eng::crypto::md5Hex("42kex");
    EXPECT_EQ(eng::json::stringify(kex::FX::pushTags()),
              R"({"appname":"kex","country":"br","email":"ana@kex.demo","info":"","language":"en",)"
              R"("localIdentifier":"en_US","name":"Ana Souza","objectId":")" + objectId +
                  R"(","platformName":"Linux","platformVersion":"6.1","playerId":"42","zovraType":"3"})");
}
