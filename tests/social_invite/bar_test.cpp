// The invitation bar: what it shows of the sender and the game, which pictures it takes
// from a peer, its slides and touch swallowing, play with its installed check and play
// lock, cancel and the scan 3000 ms after each, and a second invitation that waits.
#include "app/globals.h"
#include "core/FX_notices.h"
#include "core/lobby_dt.h"
#include "invite_support.h"
#include "social/bar.h"

namespace invitetest {
namespace {

// The invitation's player_profileimage is empty, so the friend lobby is expected to name the
// picture after this id with ".jpg" added.
constexpr const char* kAnaObject = "0d8b9b8f6f3c4d9e8a1b2c3d4e5f6a7b";

// An invitation from Ana (player 7) to player 42 in the capitals quiz.
Value invitation(const std::string& id = "71767225600") {
    return Value::table({{"action", "invite"},
                         {"id", id},
                         {"game", "capitals"},
                         {"idGame", 1},
                         {"player_objectId", kAnaObject},
                         {"playerId", 7},
                         {"player_name", "Ana Souza"},
                         {"player_image", "images/avatars/2.png"},
                         {"player_profileimage", ""},
                         {"player_imageUrl", ""},
                         {"player_avatar", 2},
                         {"player_zovraType", 3},
                         {"gameTitle", "en||World Capitals||br||Capitais do Mundo"},
                         {"player_badge", 2},
                         {"player_level", 3},
                         {"player_highscore", 1250},
                         {"player_friend_objectId", "brunos-object"},
                         {"player_friend_id", 42},
                         {"player_friend_name", "Bruno Lima"},
                         {"gameroom", "7capitals1767225600"},
                         {"obs", "Waiting... \nAna Souza"},
                         {"channel", "kex"},
                         {"source", "playFriendInvite"},
                         {"country", "BR"},
                         {"status", "new"}});
}

// The fixture builds the bar and drives it in two ways. kex::bar::showMessage only fills in the
// card, which is enough for the picture, flag and text tests, while kex::FX::showBar also plays
// the sound and starts the slide. Time moves through harness.advance, so the slide and scan limits
// can be checked to within a few milliseconds.
class BarTest : public InviteFixture {
protected:
    void SetUp() override {
        InviteFixture::SetUp();
        kex::bar::setupInviteBar();
        // The strip and the offered games as the home screen stored them.
        store["gamesTable"] = R"({"1": "capitals", "9": "nowhere"})";
        store["appsTable"] = R"({"1": {"idGame": 1, "collection": "capitals", "game": "en||World Capitals"},
                                 "9": {"idGame": 9, "collection": "nowhere"}})";
    }
    void TearDown() override {
        // The bar hangs in the stage's top layer, outside the scenes, so it is taken off by hand
        // while the base fixture still has its stage.
        if (kex::bar::group()) kex::bar::group()->removeSelf();
        InviteFixture::TearDown();
    }
    eng::TextPtr text(const std::string& name) {
        // The result is null when the name is missing or belongs to something other than a text.
        // The tests use it without a check, so they pass only names of texts the bar has.
        return std::dynamic_pointer_cast<eng::Text>(harness.findByName(name, false));
    }
    // The file of the one picture in a slot of the bar.
    std::string pictureIn(const std::string& slot) {
        // A slot holds either the picture itself or a group whose first child is the picture; both
        // forms are looked into, one level deep. An empty slot, or one with anything else in it,
        // gives an empty string.
        auto g = std::dynamic_pointer_cast<eng::Group>(harness.findByName(slot, false));
        if (!g || g->numChildren() == 0) return "";
        auto img = std::dynamic_pointer_cast<eng::Image>(g->child(0));
        if (!img) {
            auto inner = std::dynamic_pointer_cast<eng::Group>(g->child(0));
            img = inner && inner->numChildren() ? std::dynamic_pointer_cast<eng::Image>(inner->child(0)) : nullptr;
        }
        return img ? img->file : "";
    }
    // Shows an invitation as the scan does and lets the bar come up.
    void raise(const Value& inv) {
        kex::FX::showBar(inv);
        // The extra 20 ms put the clock past the end of the slide. Before that the buttons do not
        // answer, and a tap right after raise would be lost.
        harness.advance(kex::bar::kUpMs + 20);
    }
    // This is the bar's resting place when it is up; when down it sits 100 lower. The screen's
    // offset is subtracted because the position is measured on the stage.
    double upY() const { return 283 - kex::SX().offsetY; }
};

TEST_F(BarTest, TheBarIsBuiltDownInTheTopLayerAndComesUpOverHalfASecond) {
    auto g = kex::bar::group();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->parent(), harness.stage().stageLayer().get());
    EXPECT_EQ(g->y, upY() + 100);
    EXPECT_FALSE(harness.findByName("bar_play")) << "no buttons before an invitation";
    EXPECT_EQ(text("bar_highscore")->text(), "HIGHSCORE : 000000");
    EXPECT_EQ(text("bar_badgeName")->text(), "Badge");
    EXPECT_EQ(pictureIn("bar_flag"), "images/flags/globe.png");

    kex::FX::showBar(invitation());
    EXPECT_TRUE(kex::bar::status());
    EXPECT_TRUE(kex::DT()["barStatus"].truthy());
    EXPECT_EQ(soundCount("invite"), 1);
    EXPECT_FALSE(kex::bar::armed()) << "the buttons answer once the slide is over";
    // 480 ms is just short of the 500 ms slide and the next 40 ms lead to 520, so the switch to
    // armed is pinned between the two.
    harness.advance(480);
    EXPECT_FALSE(kex::bar::armed());
    harness.advance(40);
    EXPECT_TRUE(kex::bar::armed());
    EXPECT_TRUE(kex::bar::swallowing());
    EXPECT_EQ(g->y, upY());
    EXPECT_TRUE(harness.findByName("bar_play"));
}

TEST_F(BarTest, ASlideEndsOnItsOwnEvenWhenAScreenCancelsEveryTween) {
    kex::FX::showBar(invitation());
    harness.advance(100);
    // Cancelling at 100 ms and waiting 450 more gives 550 ms, past the normal end of 500. The bar
    // must then be fully up and armed, so its slide cannot rely on the stage's transitions, which
    // a screen may cancel at any moment.
    harness.stage().transitions().cancelAll();
    harness.advance(450);
    EXPECT_TRUE(kex::bar::armed());
    EXPECT_EQ(kex::bar::group()->y, upY());
}

TEST_F(BarTest, TheBarShowsTheSendersCardAndTheGame) {
    kex::DT().set("isZovra", true);
    raise(invitation());
    EXPECT_EQ(text("bar_name")->text(), "Ana Souza");
    EXPECT_EQ(text("bar_highscore")->text(), "1250");
    EXPECT_EQ(text("bar_levelText")->text(), "3");
    // The title arrives as language and text pairs divided by "||". With English in use the text
    // after "en" is taken and the Portuguese one is left out.
    EXPECT_EQ(text("bar_gameTitle")->text(), "World Capitals");
    EXPECT_EQ(text("bar_zovraText")->text(), "3");
    EXPECT_TRUE(harness.findByName("bar_zovra"));
    // The badge number goes into the file name inside the game's own folder: badge 2 gives
    // badge2.png.
    EXPECT_EQ(pictureIn("bar_badge"), "games/capitals/images/badge2.png");
    EXPECT_FALSE(text("bar_badgeName")->text().empty()) << "the badge's name from the game's texts";
    EXPECT_EQ(pictureIn("bar_game"), "games/capitals/images/icon.png");
    EXPECT_EQ(pictureIn("bar_picture"), "images/avatars/2.png");
    EXPECT_EQ(pictureIn("bar_flag"), "images/flags/br.png");
    EXPECT_EQ(kex::bar::pathimages(), "games/capitals/images/");
    EXPECT_EQ(kex::bar::pathdata(), "games/capitals/data/en/");
    EXPECT_EQ(kex::bar::pathgame(), "games/capitals/data/");
    EXPECT_TRUE(kex::bar::game().isTable());
    EXPECT_TRUE(kex::bar::text().isTable());

    // Without the type switch no mark; a peer's folder name that leaves the games folder
    // shows no game files and does not crash.
    kex::DT().set("isZovra", false);
    // The bar is still showing the capitals quiz when this second message replaces it. The paths
    // and the game table have to be emptied, not just left unset, or the old game's files would
    // appear under the new sender.
    Value odd = invitation("2");
    odd.set("game", "../../data");
    odd.set("player_zovraType", 10);
    odd.set("player_name", std::string(300, 'x'));
    kex::bar::showMessage(odd);
    EXPECT_FALSE(harness.findByName("bar_zovra"));
    EXPECT_EQ(kex::bar::pathimages(), "");
    EXPECT_TRUE(kex::bar::game().isNil());
    // The name is cut for display, from 300 characters to at most 48; size() counts bytes, not
    // letters.
    EXPECT_LE(text("bar_name")->text().size(), 48u);
    EXPECT_EQ(pictureIn("bar_game"), "image/circle.png");
}

// The country is put in lower case and used only when a flag of that name exists, so "BR" gives
// br.png. An unknown code, no value, empty text, a path or a number all end at the globe. Each row
// is checked through flagFile and again through the picture the bar really draws.
TEST_F(BarTest, TheFlagIsTheSendersCountryWhenItsFileIsThereElseTheGlobe) {
    struct Case {
        Value country;
        const char* flag;
    };
    const Case cases[] = {
        {"BR", "images/flags/br.png"}, {"uk", "images/flags/uk.png"}, {"zz", "images/flags/globe.png"},
        {Value(), "images/flags/globe.png"}, {"", "images/flags/globe.png"}, {"../br", "images/flags/globe.png"},
        {7, "images/flags/globe.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.country.asString("nil"));
        EXPECT_EQ(kex::bar::flagFile(c.country), c.flag);
        Value inv = invitation();
        inv.set("country", c.country);
        kex::bar::showMessage(inv);
        EXPECT_EQ(pictureIn("bar_flag"), c.flag);
    }
}

TEST_F(BarTest, ThePictureIsTheAvatarUnlessAPhotoOfABareNameComesFromTheAvatarBucketOrImageHost) {
    using Kind = kex::bar::PictureChoice::Kind;
    // In the Avatar rows with "profile.jpg" the file agrees with player_avatar 2 from the
    // invitation. For a Download row the file is the bare name the photo is to be stored under,
    // not its address.
    struct Case {
        const char* image;
        const char* profileimage;
        const char* url;
        Kind kind;
        const char* file;
    };
    // "images/avatars/3.png" stands in for a photo already on the device.
    const Case cases[] = {
        {"images/avatars/2.png", "ana.jpg", "https://s3.kex.test/kex-avatars/ana.jpg", Kind::Avatar,
         "images/avatars/2.png"},
        {"profile.jpg", "bggame.jpg", "", Kind::Avatar, "images/avatars/2.png"},  // not in the folder itself
        {"profile.jpg", "ana.jpg", "https://s3.kex.test/kex-avatars/ana.jpg", Kind::Download, "ana.jpg"},
        {"profile.jpg", "ana.jpg", "https://images.kex.test/images/ana.jpg", Kind::Download, "ana.jpg"},
        {"profile.jpg", "ana.jpg", "https://evil.test/kex-avatars/ana.jpg", Kind::Avatar, "images/avatars/2.png"},
        {"profile.jpg", "ana.jpg", "http://s3.kex.test/kex-avatars/ana.jpg", Kind::Avatar, "images/avatars/2.png"},
        {"profile.jpg", "ana.jpg", "https://s3.kex.test/kex-avatars/../x.jpg", Kind::Avatar, "images/avatars/2.png"},
        {"profile.jpg", "ana.jpg", "https://s3.kex.test/kex-avatars.evil.test/a.jpg", Kind::Avatar,
         "images/avatars/2.png"},
        {"profile.jpg", "../tpl/tpl_teams.json", "https://s3.kex.test/kex-avatars/a.jpg", Kind::Avatar,
         "images/avatars/2.png"},
        {"profile.jpg", "data/en/zovra.json", "https://s3.kex.test/kex-avatars/a.jpg", Kind::Avatar,
         "images/avatars/2.png"},
        {"profile.jpg", "", "https://s3.kex.test/kex-avatars/a.jpg", Kind::Avatar, "images/avatars/2.png"},
    };
    // An avatar named in player_image wins even when the photo's name and address are both good,
    // as the first row shows. Otherwise the photo needs a bare file name and an address that lies
    // under one of the two known bases. The base must match up to its closing slash, so a longer
    // name that merely starts like the bucket's does not count.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profileimage) + " from " + c.url);
        Value inv = invitation();
        inv.set("player_image", c.image);
        inv.set("player_profileimage", c.profileimage);
        inv.set("player_imageUrl", c.url);
        const kex::bar::PictureChoice p = kex::bar::pictureFor(inv);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.file, c.file);
    }
    // A photo already in the documents folder shows at once, through the circle mask.
    std::filesystem::copy_file(std::filesystem::path(sharedDocs()) / "images/avatars/3.png",
                               std::filesystem::path(sharedDocs()) / "ana_here.png",
                               std::filesystem::copy_options::overwrite_existing);
    // This invitation keeps its empty player_imageUrl, so it is the file on the device that
    // decides: no address is needed once the photo is there.
    Value here = invitation();
    here.set("player_image", "profile.jpg");
    here.set("player_profileimage", "ana_here.png");
    EXPECT_EQ(kex::bar::pictureFor(here).kind, Kind::Photo);
    kex::bar::showMessage(here);
    EXPECT_EQ(pictureIn("bar_picture"), "ana_here.png");
    EXPECT_TRUE(harness.findByName("bar_photo", false)->mask());
}

// An address has to start with the configured base, and a plain http one also needs a loopback
// host. A host that only begins with the loopback digits is refused, and so is another machine on
// the local network, although both match their base. Also refused are a blank in the file name,
// nothing after the base, a base without its closing slash and an empty base.
TEST_F(BarTest, PlainHttpIsFetchedOnlyFromTheLocalCloudOnThisMachine) {
    struct Case {
        const char* base;
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9000/kex-avatars/", "http://127.0.0.1:9000/kex-avatars/a.jpg", true},
        {"http://localhost:9000/kex-avatars/", "http://localhost:9000/kex-avatars/a.jpg", true},
        {"http://10.0.0.5:9000/kex-avatars/", "http://10.0.0.5:9000/kex-avatars/a.jpg", false},
        {"http://127.0.0.1.evil.test/kex-avatars/", "http://127.0.0.1.evil.test/kex-avatars/a.jpg", false},
        {"https://s3.kex.test/kex-avatars/", "https://s3.kex.test/kex-avatars/a b.jpg", false},
        {"https://s3.kex.test/kex-avatars/", "https://s3.kex.test/kex-avatars/", false},
        {"https://s3.kex.test/kex-avatars", "https://s3.kex.test/kex-avatars-x/a.jpg", false},
        {"", "https://s3.kex.test/kex-avatars/a.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The base is changed between rows without rebuilding the bar, so the check must read the
        // setting on each call and not keep an earlier copy.
        kex::PLATFORM()["s3"]["avatars"].set("upload", c.base);
        EXPECT_EQ(kex::bar::allowedPictureAddress(c.url), c.allowed);
    }
}

TEST_F(BarTest, APhotoThatCannotBeDownloadedLeavesTheAvatar) {
    // An allowed address where nothing answers.
    kex::PLATFORM().set("imagesPath", "https://127.0.0.1:1/images/");
    Value inv = invitation();
    inv.set("player_image", "profile.jpg");
    inv.set("player_profileimage", "ana_nowhere.jpg");
    inv.set("player_imageUrl", "https://127.0.0.1:1/images/ana_nowhere.jpg");
    // This guards the rest of the test: if the address were refused, the avatar would appear
    // without a download having been tried.
    ASSERT_EQ(kex::bar::pictureFor(inv).kind, kex::bar::PictureChoice::Kind::Download);
    kex::bar::showMessage(inv);
    EXPECT_EQ(pictureIn("bar_picture"), "images/avatars/2.png") << "the avatar while the photo comes";
    bool done = false, failed = false;
    // The bar does not report how its own download went, so the same one is started here with a
    // callback that does.
    kex::bar::downloadImageBack("ana_nowhere.jpg", "https://127.0.0.1:1/images/ana_nowhere.jpg", [&](bool f) {
        done = true;
        failed = f;
    });
    // The failure comes from a real connection attempt, so the wait goes by wall time, up to 10000
    // ms, and not by a fixed advance of the test clock.
    ASSERT_TRUE(harness.runtime().advanceUntilWallTime([&] { return done; }, 10000));
    EXPECT_TRUE(failed);
    harness.advance(100);
    EXPECT_EQ(pictureIn("bar_picture"), "images/avatars/2.png");
    // A failed download must leave no file under the photo's name. Otherwise the next invitation
    // would find it on the device and show it as the photo.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(sharedDocs()) / "ana_nowhere.jpg"));
    // A refused name or address fails at once, without a request.
    done = false;
    // Here done takes the callback's failure flag, so it turns true only if the callback has run
    // and reported a failure. The clock is not advanced in between, so this must happen before
    // downloadImageBack returns.
    kex::bar::downloadImageBack("../x.jpg", "https://127.0.0.1:1/images/x.jpg", [&](bool f) { done = f; });
    EXPECT_TRUE(done);
}

TEST_F(BarTest, WhileUpTheBarTakesEveryTouchOnItAndNothingBeneathReacts) {
    int below = 0;
    auto under = eng::newRect(harness.stage().scenesLayer().get(), 240, 300, 480, 40);
    // The comma expression counts the event and then returns true, which marks it as handled. A
    // single tap may reach both listeners, so the test asks for more than 0 and not for exactly 1.
    under->addTapListener([&](const eng::TapEvent&) { return ++below, true; });
    under->addTouchListener([&](const eng::TouchEvent&) { return ++below, true; });
    // This first tap proves that the rectangle can be reached at this spot. Without it the zero
    // further down would also pass if the tap had simply missed.
    harness.tapAt(100, 300);
    EXPECT_GT(below, 0) << "the bar is down: the screen gets the tap";
    below = 0;
    raise(invitation());
    harness.tapAt(100, 300);  // on the band, between the buttons
    EXPECT_EQ(below, 0);
    EXPECT_TRUE(kex::bar::status()) << "the band itself does nothing";
    under->removeSelf();
}

TEST_F(BarTest, CancelSlidesDownOverOneSecondAndTheScanRunsOnce3000msLater) {
    raise(invitation());
    // The entry waits in the list while the bar is busy. The scan on the next line must neither
    // replace the message on show nor lose this one, since the scan after the cancel is expected
    // to find it.
    kex::NT()["gameInvites"].push(invitation("second"));  // filed while the bar was up
    kex::FX::checkGameInvites();
    EXPECT_EQ(kex::bar::message()["id"].asString(), "71767225600") << "the scan leaves the bar alone";
    ASSERT_TRUE(harness.tapName("bar_cancel"));
    EXPECT_FALSE(kex::bar::armed());
    EXPECT_FALSE(harness.findByName("bar_play"));
    // Counted from the tap on cancel, the checks fall at 990 ms (still sliding), 1010 (down), 3990
    // (no scan yet) and 4010 (the waiting invitation is up). That is 1000 ms of slide plus 3000 ms
    // of waiting, each pinned within 20 ms.
    harness.advance(990);
    EXPECT_TRUE(kex::DT()["barStatus"].truthy()) << "still sliding";
    harness.advance(20);
    EXPECT_FALSE(kex::bar::status());
    EXPECT_FALSE(kex::DT()["barStatus"].truthy());
    EXPECT_FALSE(kex::bar::swallowing());
    EXPECT_EQ(kex::bar::group()->y, upY() + 100);
    harness.advance(2980);
    EXPECT_FALSE(kex::bar::status());
    harness.advance(20);
    ASSERT_TRUE(kex::bar::status()) << "the scan shows the invitation that waited";
    EXPECT_EQ(kex::bar::message()["id"].asString(), "second");
    EXPECT_EQ(count("xApp_get_block"), 0);
    // The long wait would bring out a scan that repeats itself: the number of battle scans must
    // still be 2 after it.
    harness.advance(10000);
    // The scan the test ran and the one after the cancel, each with its battle scan.
    EXPECT_EQ(count("xApp_get_battle_rank"), 2);
}

TEST_F(BarTest, PlayWithAGameThatIsNotInstalledGivesTheToastAndNeverCallsTheBackend) {
    struct Case {
        Value idGame;
        const char* game;
        bool plays;
    };
    const Case cases[] = {
        {1, "capitals", true},  {"1", "capitals", true}, {1.0, "capitals", true}, {7, "capitals", false},
        {"x", "capitals", false}, {Value(), "capitals", false}, {9, "nowhere", false},  // listed, no package
        {1, "shapes", false},   // the id of one game, the folder of another
    };
    // The id and the folder must name the same installed game. The id may be 1, "1" or 1.0, but 7
    // is not listed, "x" and a missing id match nothing, 9 has no package, and id 1 with the
    // folder "shapes" does not fit together. Each refused row must show the toast without one call
    // for the play lock.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idGame.asString("nil"));
        calls.clear();
        toasts.clear();
        Value inv = invitation();
        inv.set("idGame", c.idGame);
        inv.set("game", c.game);
        raise(inv);
        ASSERT_TRUE(harness.tapName("bar_play"));
        harness.advance(kex::bar::kDownMs + 20);
        EXPECT_EQ(count("xApp_get_block"), c.plays ? 1 : 0);
        if (!c.plays) {
            EXPECT_EQ(toasts, std::vector<std::string>{"No such game here"});
            harness.advance(kex::bar::kDownMs + 20);
        }
        // A refusal is followed by 1000 ms of slide and 3000 ms until the scan, so 8000 covers
        // both. With no further invitation waiting the bar has to be down at the end, ready for
        // the next row.
        harness.advance(8000);  // the scans after a refusal
        EXPECT_FALSE(kex::bar::status());
    }
}

TEST_F(BarTest, PlayAsksThePlayLockAndOnlyOKOpensTheDuelEachRefusalScansOnceMore) {
    struct Case {
        const char* name;
        Value reply;
        const char* toast;
        // Any answer that arrives and is not "OK" plays the invite sound once more, even an empty
        // one. A failed call only gives its toast, so its count stays 0 like that of the accepted
        // play.
        int inviteSounds;  // after the bar came up
    };
    const Case cases[] = {
        {"OK", Value::table({{"result", Value::table({{"result", "OK"}})}}), nullptr, 0},
        {"NOPLAY", Value::table({{"result", Value::table({{"result", "NOPLAY"}})}}), "Playing elsewhere", 1},
        {"empty", Value::table({{"result", Value::table()}}), "Playing elsewhere", 1},
        {"empty text", Value::table({{"result", Value::table({{"result", ""}})}}), "Playing elsewhere", 1},
        {"failure", Value::table({{"error", "Timed out"}, {"errorCode", -1}}), "No internet", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        toasts.clear();
        changes.clear();
        answers["xApp_get_block"] = c.reply;
        // The list is emptied so that the only invitation a later scan can find is the one filed
        // after the toast.
        kex::NT().set("gameInvites", Value::array());
        kex::lobby_dt().resetFriendLobby();
        // The invitation has no localeLanguage, so finding "pt" afterwards shows that its fields
        // were merged into the friend lobby and did not replace the whole table.
        kex::lobby_dt().friendLobby.set("localeLanguage", "pt");
        raise(invitation());
        // Raising the bar has already played the invite sound. Clearing the record here leaves
        // only what follows the tap on play.
        sounds.clear();
        ASSERT_TRUE(harness.tapName("bar_play"));
        EXPECT_FALSE(harness.findByName("bar_play"));
        EXPECT_EQ(count("xApp_get_block"), 0) << "the lock is asked when the bar is down";
        // The tap removes the buttons at once, but the request goes out only after the 1000 ms
        // slide. The checks from here to the sound count hold for all five rows, so the message,
        // the game and the friend lobby are filled in whatever the lock answers.
        harness.advance(kex::bar::kDownMs + 20);
        ASSERT_EQ(count("xApp_get_block"), 1);
        const Value req = last("xApp_get_block")->table;
        EXPECT_EQ(req["playerId"], Value(42));
        EXPECT_EQ(req["idGame"], Value(1));
        EXPECT_EQ(req["deviceId"], Value("device-abc"));
        EXPECT_EQ(last("xApp_get_block")->mode, 0);
        EXPECT_FALSE(kex::bar::status());
        EXPECT_EQ(kex::DT()["lastMessage"]["id"].asString(), "71767225600");
        EXPECT_EQ(kex::game_quiz_mod().GD["collection"].asString(), "capitals");

        // The friend lobby takes the sender from the invitation and keeps the rest.
        const Value fl = kex::lobby_dt().friendLobby;
        EXPECT_EQ(fl["playerId"], Value(7));
        EXPECT_EQ(fl["player_name"].asString(), "Ana Souza");
        EXPECT_EQ(fl["player_objectId"].asString(), kAnaObject);
        EXPECT_EQ(fl["player_image"].asString(), "images/avatars/2.png");
        EXPECT_EQ(fl["player_profileimage"].asString(), std::string(kAnaObject) + ".jpg");
        EXPECT_EQ(fl["player_highscore"], Value(1250));
        EXPECT_EQ(fl["gameroom"].asString(), "7capitals1767225600");
        EXPECT_EQ(fl["country"].asString(), "BR");
        EXPECT_EQ(fl["source"].asString(), "playFriendInvite");
        EXPECT_EQ(fl["localeLanguage"].asString(), "pt");

        EXPECT_EQ(soundCount("invite"), c.inviteSounds);
        if (!c.toast) {
            // The scene change needs some time of its own after the answer, so "newgame" is looked
            // for only 400 ms later.
            harness.advance(400);
            EXPECT_TRUE(toasts.empty());
            ASSERT_EQ(scene(), "newgame");
            ASSERT_FALSE(changes.empty());
            const Value p = changes.back().options.params;
            EXPECT_EQ(p["game"].asString(), "capitals");
            EXPECT_EQ(p["multiON"], Value(true));
            EXPECT_EQ(p["gameroom"].asString(), "7capitals1767225600");
            EXPECT_EQ(p["groupTitle"].asString(), "World Capitals");
            EXPECT_EQ(p["obs"].asString(), "Waiting... \nAna Souza");
            EXPECT_EQ(p["source"].asString(), "playFriendInvite");
            // The next row expects not to be on "newgame", so the accepted one has to go back home
            // first. It also skips the scan part below, which applies to refusals only.
            harness.stage().scenes().gotoScene("home", {.time = 0});
            harness.advance(20);
            continue;
        }
        EXPECT_EQ(toasts, std::vector<std::string>{c.toast});
        EXPECT_NE(scene(), "newgame");
        // One more scan: a new invitation filed now is shown 1000 + 3000 ms later, once.
        kex::NT()["gameInvites"].push(invitation("next"));
        // 20 ms have already passed since the answer, so these two steps end at 3980 and 4020 ms,
        // on either side of the 4000 ms the slide and the wait take together.
        harness.advance(kex::bar::kDownMs + kex::bar::kRescanMs - 40);
        EXPECT_FALSE(kex::bar::status());
        harness.advance(40);
        EXPECT_TRUE(kex::bar::status());
        EXPECT_EQ(kex::bar::message()["id"].asString(), "next");
        // The bar needs 500 ms to come up before its buttons answer. The cancel then gets its full
        // slide and scan time, so that nothing still pending runs into the next row.
        harness.advance(1000);
        ASSERT_TRUE(harness.tapName("bar_cancel"));
        harness.advance(kex::bar::kDownMs + kex::bar::kRescanMs + 20);
    }
}

}  // namespace
}  // namespace invitetest
