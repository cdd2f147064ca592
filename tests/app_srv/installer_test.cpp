// The content installer against a bucket stand-in serving real zips: the choice of
// packages, the progress texts, failures in both install modes, corrupt and unsafe
// packages, the start-up data calls and the platform record.

#include "srv_support.h"

using eng::Value;
using kex::SRV;

namespace {

using srvtest::makeZip;
namespace fs = std::filesystem;

// One listed object and what chooseDownloads() should make of it. An entry with chosen true and an
// empty local name stands for a key that is refused yet still listed.
struct ChoiceCase {
    const char* what;
    const char* platform;
    const char* key;
    const char* size;
    const char* modified;
    const char* mapEntry;   // nullptr: none
    bool chosen;
    const char* local;      // when chosen
};

TEST(SrvChoice, PackagesAreChosenByTheirSizeAndTheInstalledMap) {
    // The local name is the key with "kex/" cut out wherever it occurs: "kex/sub/kex/b.zip" gives
    // "sub/b.zip" and "ioskex/a.zip" gives "iosa.zip". What is left must be a relative zip name
    // that stays inside the documents folder, otherwise the entry is refused.
    const ChoiceCase cases[] = {
        {"size 0 (a folder marker)", "Linux", "kex/folder/", "0", "m1", nullptr, false, ""},
        {"same modified as its map entry", "Linux", "kex/a.zip", "10", "m1", "m1", false, ""},
        {"different modified", "Linux", "kex/a.zip", "10", "m2", "m1", true, "a.zip"},
        {"no map entry", "Linux", "kex/a.zip", "10", "m1", nullptr, true, "a.zip"},
        {"only the edition's folder is cut", "iPhone OS", "ioskex/a.zip", "10", "m1", nullptr, true, "iosa.zip"},
        {"every edition folder is cut", "Linux", "kex/sub/kex/b.zip", "10", "m1", nullptr, true, "sub/b.zip"},
        {"a key that climbs out is refused", "Linux", "kex/../../etc/x.zip", "10", "m1", nullptr, true, ""},
        {"an absolute name is refused", "Linux", "kex//abs.zip", "10", "m1", nullptr, true, ""},
        {"a size that is no number", "Linux", "kex/a.zip", "", "m1", nullptr, false, ""},
        // Downloads are packages only: never a file the app keeps in the documents folder.
        {"the settings file is refused", "Linux", "kex/settings.json", "10", "m1", nullptr, true, ""},
        {"the installation secret is refused", "Linux", "kex/installation.secret", "10", "m1", nullptr, true, ""},
        {"the device id is refused", "Linux", "kex/device.id", "10", "m1", nullptr, true, ""},
        {"the data tree is refused", "Linux", "kex/datatree.json", "10", "m1", nullptr, true, ""},
        {"a store file is refused", "Linux", "kex/0cc175b9c0f1b6a831c399e269772661.static", "10", "m1", nullptr,
         true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Value objects = Value::array(
            {Value::table({{"key", c.key}, {"size", c.size}, {"modified", c.modified}, {"storage", "STANDARD"}})});
        Value aws = Value::table();
        // The map is keyed by FX::p of the object key. With no entry the table stays empty, so the
        // object counts as new.
        if (c.mapEntry) aws.set(kex::FX::p(c.key), c.mapEntry);
        auto list = kex::srv::chooseDownloads(objects, aws, "kex");
        // Refused keys stay in the list, so the run can count them as errors instead of losing
        // them silently.
        ASSERT_EQ(list.size(), c.chosen ? 1u : 0u);
        if (!c.chosen) continue;
        EXPECT_EQ(list[0].key, c.key);
        EXPECT_EQ(list[0].modified, c.modified);
        EXPECT_EQ(list[0].local, c.local);
        EXPECT_EQ(list[0].refused, std::string(c.local).empty());
    }
}

// The fraction arrives as text and is shown as a whole percentage. 0.29 is the telling case: as a
// double, 0.29 * 100 is just under 29, so plain truncation would show 28%. An empty fraction
// leaves the percentage out.
TEST(SrvChoice, ProgressTexts) {
    struct {
        size_t i, n;
        const char* fraction;
        const char* text;
    } cases[] = {
        {3, 7, "0.45", "[ 3/7 ] 45%"}, {1, 1, "1.00", "[ 1/1 ] 100%"}, {2, 9, "0.00", "[ 2/9 ] 0%"},
        {4, 5, "0.29", "[ 4/5 ] 29%"}, {2, 5, "", "[ 2/5 ]"},
    };
    for (const auto& c : cases) EXPECT_EQ(kex::srv::progressText(c.i, c.n, c.fraction), c.text);
    EXPECT_EQ(kex::srv::regionFor("SA_EAST_1"), "sa-east-1");
    // An unknown name falls back to us-east-1 rather than to an empty region.
    EXPECT_EQ(kex::srv::regionFor("MARS_1"), "us-east-1");
}

class Installer : public srvtest::SrvFixture {
protected:
    std::string good(const std::string& name) {
        return makeZip(docs, {{"games/" + name + "/data/game.json", "{\"name\":\"" + name + "\"}"}});
    }
    // Runs the install chain and waits for its end.
    void runInstall(kex::InstallMode mode) {
        // Old events are cleared first, or the end of an earlier run would satisfy the wait below
        // at once. Listening starts before installApp(), because an event may come before it
        // returns.
        heard.clear();
        listen({"installAppOver", "goSplashOrMenu", "appFilesOver"});
        SRV().install = mode;
        SRV().installApp();
        // A fatal assertion leaves just this helper, so after a chain that hangs the calling test
        // still goes on to its own checks.
        ASSERT_TRUE(pump([&] { return heardOf("installAppOver"); })) << "the chain did not end";
    }
    // Reads the saved copy, not kex::AWS(), so the tests check what a later start would find.
    Value storedMap() { return kex::static_::loadP(awsName()); }
};

// Three runs over one bucket: a full install, an unchanged bucket, and one changed package. The
// map of modified marks links them, since the listing is compared against it.
TEST_F(Installer, FirstInstallDownloadsExtractsAndRecordsEveryPackageThenNothingTheSecondTime) {
    usePlatform();
    storage->put("kex/game_a.zip", good("a"), "t1");
    storage->put("kex/game_b.zip", good("b"), "t1");
    storage->put("other/not_ours.zip", good("c"), "t1");
    std::vector<std::string> texts;
    ear->on("appFilesList", [&](const Value&) {});
    runInstall(kex::InstallMode::Waiting);
    EXPECT_TRUE(heardOf("goSplashOrMenu"));
    EXPECT_TRUE(eng::fs::isFile(docs + "/games/a/data/game.json"));
    EXPECT_TRUE(eng::fs::isFile(docs + "/games/b/data/game.json"));
    EXPECT_FALSE(eng::fs::exists(docs + "/games/c"));
    EXPECT_FALSE(eng::fs::exists(docs + "/game_a.zip")) << "the zip is deleted once extracted";
    EXPECT_EQ(SRV().totalFilesUnZipped, 2);
    EXPECT_EQ(SRV().totalFilesErrorZip, 0);
    EXPECT_EQ(kex::TX()["setupTitle"].asString(), "Install");
    EXPECT_EQ(kex::TX()["setupTxt"].asString(), "[ 2/2 ]");
    // The listing asked the app bucket's own region, under the edition's prefix.
    EXPECT_EQ(storage->requests.front().region, "eu-west-1");
    EXPECT_EQ(storage->requests.front().key, "kex");
    EXPECT_EQ(kex::SRV().app["prefix"].asString(), "kex");
    EXPECT_EQ(kex::PLATFORM()["s3"]["app"]["prefix"].asString(), "kex") << "the setting is the record's own table";
    Value map = storedMap();
    ASSERT_TRUE(map.isTable());
    EXPECT_EQ(map[kex::FX::p("kex/game_a.zip")].asString(), "t1");
    EXPECT_EQ(map[kex::FX::p("kex/game_b.zip")].asString(), "t1");

    const int gets = storage->count("get");
    kex::AWS() = map;
    runInstall(kex::InstallMode::Waiting);
    EXPECT_EQ(storage->count("get"), gets) << "an unchanged bucket costs one listing";
    EXPECT_TRUE(SRV().downloadList().empty());

    // Package b goes from t1 to t2 while a stays at t1, so exactly one download is due.
    storage->put("kex/game_b.zip", good("b2"), "t2");
    runInstall(kex::InstallMode::Quiet);
    EXPECT_EQ(storage->count("get"), gets + 1) << "only the changed package";
    EXPECT_EQ(storedMap()[kex::FX::p("kex/game_b.zip")].asString(), "t2");
}

TEST_F(Installer, DownloadAndExtractionProgressGoIntoTheSetupTexts) {
    usePlatform();
    storage->put("kex/a.zip", good("a"));
    storage->put("kex/b.zip", good("b"));
    std::vector<std::string> seen;
    // Records title and text as one string and drops repeats in a row, so seen holds the changes
    // rather than one entry a frame.
    auto sample = [&] {
        const std::string t = kex::TX()["setupTitle"].asString() + "|" + kex::TX()["setupTxt"].asString();
        if (seen.empty() || seen.back() != t) seen.push_back(t);
    };
    storage->afterReport = sample;
    rt.addFrameListener([&](double) { sample(); });
    runInstall(kex::InstallMode::Waiting);
    auto saw = [&](const char* t) { return std::find(seen.begin(), seen.end(), t) != seen.end(); };
    // Presence is checked, not order. The percentage belongs to the current file, so it starts
    // over with file 2 instead of running on over the whole list.
    for (const char* t : {"Loading|[ 1/2 ] 45%", "Loading|[ 1/2 ] 100%", "Loading|[ 2/2 ] 45%", "Install|[ 1/2 ]",
                          "Install|[ 2/2 ]"})
        EXPECT_TRUE(saw(t)) << t;
}

// Mode zero is Quiet and mode two is Waiting. In Quiet mode a failed download is counted and
// passed over, and the map is what brings it back in the next run.
TEST_F(Installer, ModeZeroSkipsAFailedDownloadAndFetchesItAgainNextTime) {
    usePlatform();
    storage->put("kex/1.zip", good("one"), "t1");
    storage->put("kex/2.zip", good("two"), "t1");
    storage->put("kex/3.zip", good("three"), "t1");
    // The old mark t0 differs from the bucket's t1, so package 2 is due. Failure must leave t0 in
    // place: recording t1 would make the next run take the package as installed.
    kex::AWS() = Value::table({{kex::FX::p("kex/2.zip"), "t0"}});
    storage->failNextTimes("get:kex/2.zip", 1);
    runInstall(kex::InstallMode::Quiet);
    EXPECT_TRUE(heardOf("goSplashOrMenu")) << "mode 0 lets start-up go on at once";
    EXPECT_TRUE(heardOf("appFilesOver"));
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(SRV().totalFilesUnZipped, 2);
    EXPECT_EQ(SRV().totalFilesErrorZip, 1);
    EXPECT_TRUE(eng::fs::isFile(docs + "/games/three/data/game.json")) << "the third still installs";
    Value map = storedMap();
    EXPECT_EQ(map[kex::FX::p("kex/2.zip")].asString(), "t0") << "its old entry stays";
    EXPECT_EQ(map[kex::FX::p("kex/3.zip")].asString(), "t1");

    kex::AWS() = map;
    runInstall(kex::InstallMode::Quiet);
    // Three attempts in the first run, the failed one included, plus one now.
    EXPECT_EQ(storage->count("get"), 4) << "only the failed one again";
    EXPECT_EQ(storedMap()[kex::FX::p("kex/2.zip")].asString(), "t1");
}

// In Waiting mode a failed download holds the chain behind an alert until OK is pressed. Two
// failures in a row check that the retry itself may fail and alert again.
TEST_F(Installer, ModeTwoAlertsAndOkRetriesTheSameObject) {
    usePlatform();
    storage->put("kex/1.zip", good("one"));
    storage->put("kex/2.zip", good("two"));
    storage->failNextTimes("get:kex/2.zip", 2);
    // runInstall() is not used here, because it waits for the end and the chain stands still until
    // the alert is answered.
    listen({"installAppOver", "goSplashOrMenu"});
    SRV().install = kex::InstallMode::Waiting;
    SRV().installApp();
    ASSERT_TRUE(pump([&] { return alerts->standing == 1; }));
    EXPECT_EQ(alerts->shown.back().title, kex::INFO()["error"].asString());
    EXPECT_EQ(alerts->shown.back().message, kex::INFO()["interneterror"].asString());
    EXPECT_EQ(alerts->shown.back().buttons, std::vector<std::string>{kex::INFO()["ok"].asString()});
    EXPECT_FALSE(heardOf("goSplashOrMenu")) << "the setup screen stays";
    alerts->pressOk();
    ASSERT_TRUE(pump([&] { return alerts->standing == 1; }));
    alerts->pressOk();
    ASSERT_TRUE(pump([&] { return heardOf("installAppOver"); }));
    EXPECT_TRUE(heardOf("goSplashOrMenu"));
    EXPECT_EQ(storage->count("get"), 4);
    std::vector<std::string> gets;
    for (const auto& r : storage->requests)
        if (r.op == "get") gets.push_back(r.key);
    EXPECT_EQ(gets, (std::vector<std::string>{"kex/1.zip", "kex/2.zip", "kex/2.zip", "kex/2.zip"}))
        << "OK retries the same object";
    EXPECT_EQ(SRV().totalFilesUnZipped, 2);
}

// The same listing failure in both modes: Quiet ends the run without a download, Waiting raises an
// alert whose OK lists again.
TEST_F(Installer, AFailedListingAlertsInModeTwoAndListsNothingInModeZero) {
    usePlatform();
    storage->put("kex/1.zip", good("one"));
    storage->failNextTimes("list:", 1);
    runInstall(kex::InstallMode::Quiet);
    EXPECT_EQ(storage->count("get"), 0);
    EXPECT_TRUE(storedMap().isTable()) << "the map is saved unchanged";

    storage->failNextTimes("list:", 1);
    heard.clear();
    listen({"installAppOver"});
    SRV().install = kex::InstallMode::Waiting;
    SRV().installApp();
    ASSERT_TRUE(pump([&] { return alerts->standing == 1; }));
    // The 3 after the title tells a failed listing apart from a failed download, whose title has
    // no number.
    EXPECT_EQ(alerts->shown.back().title, kex::INFO()["error"].asString() + "3");
    alerts->pressOk();
    ASSERT_TRUE(pump([&] { return heardOf("installAppOver"); }));
    // One failed listing in Quiet mode, one failed in Waiting mode and the repeat after OK.
    EXPECT_EQ(storage->count("list"), 3);
    EXPECT_TRUE(eng::fs::isFile(docs + "/games/one/data/game.json"));
}

TEST_F(Installer, ACorruptPackageIsCountedKeptAndNotRecorded) {
    usePlatform();
    // The download succeeds and the failure comes at extraction, which does not hold the chain
    // even in Waiting mode: the run ends without an OK being pressed.
    storage->put("kex/1.zip", "this is not a zip at all", "t1");
    storage->put("kex/2.zip", good("two"), "t1");
    runInstall(kex::InstallMode::Waiting);
    EXPECT_EQ(SRV().totalFilesErrorZip, 1);
    EXPECT_EQ(SRV().totalFilesUnZipped, 1);
    EXPECT_TRUE(eng::fs::isFile(docs + "/1.zip")) << "the corrupt zip stays";
    EXPECT_TRUE(eng::fs::isFile(docs + "/games/two/data/game.json"));
    Value map = storedMap();
    EXPECT_TRUE(map[kex::FX::p("kex/1.zip")].isNil()) << "so the next refresh fetches it again";
    EXPECT_EQ(map[kex::FX::p("kex/2.zip")].asString(), "t1");

    // The modified mark is still t1. The package is fetched again because the map has no entry for
    // it, not because the mark changed.
    storage->put("kex/1.zip", good("one"), "t1");
    kex::AWS() = map;
    runInstall(kex::InstallMode::Quiet);
    EXPECT_TRUE(eng::fs::isFile(docs + "/games/one/data/game.json"));
    EXPECT_EQ(storedMap()[kex::FX::p("kex/1.zip")].asString(), "t1");
}

// Two kinds of refusal: a key that leads out of the documents folder is dropped before the
// download, and an archive with such an entry is dropped after it. Both count as errors and
// neither enters the map.
TEST_F(Installer, UnsafeKeysAndEntriesAreSkippedAndCounted) {
    usePlatform();
    storage->put("kex/../../escape.zip", good("x"), "t1");
    // The harmless entry comes first, so an extractor that checked names while writing would
    // already have left ok.txt behind.
    storage->put("kex/slip.zip", makeZip(docs, {{"ok.txt", "fine"}, {"../outside.txt", "bad"}}), "t1");
    storage->put("kex/3.zip", good("three"), "t1");
    runInstall(kex::InstallMode::Waiting);
    EXPECT_TRUE(alerts->shown.empty()) << "a refused key is no network failure";
    EXPECT_EQ(SRV().totalFilesErrorZip, 2);
    EXPECT_EQ(SRV().totalFilesUnZipped, 1);
    EXPECT_EQ(storage->count("get"), 2) << "the climbing key is never fetched";
    EXPECT_FALSE(eng::fs::exists(fs::path(docs).parent_path().string() + "/outside.txt"));
    EXPECT_FALSE(eng::fs::exists(docs + "/ok.txt")) << "an unsafe archive is refused as a whole";
    Value map = storedMap();
    EXPECT_TRUE(map[kex::FX::p("kex/../../escape.zip")].isNil());
    EXPECT_TRUE(map[kex::FX::p("kex/slip.zip")].isNil());
    EXPECT_EQ(map[kex::FX::p("kex/3.zip")].asString(), "t1");
}

// Guards against a run that moves on by nesting one call for each refused key, which could exhaust
// the stack at this length.
TEST_F(Installer, ARunOfManyUnsafeKeysEndsNormally) {
    usePlatform();
    storage->put("kex/ok.zip", good("ok"), "t1");
    std::vector<kex::SrvDownload> list(200000);
    for (auto& d : list) {
        d.key = "kex/../x.zip";
        d.refused = true;
    }
    kex::SrvDownload ok;
    ok.key = "kex/ok.zip";
    ok.local = "ok.zip";
    // The good package stands last, so its extraction shows that the run walked past the whole
    // refused stretch.
    list.push_back(ok);
    listen({"runOver"});
    SRV().install = kex::InstallMode::Quiet;
    // Passes a ready list, so no listing is needed; the last argument names the event sent at the
    // end.
    SRV().getObjects("kex-app", std::move(list), "runOver");
    // Whether the run ends, not how fast: a sanitized build on a loaded machine takes
    // seconds over the two hundred thousand keys.
    ASSERT_TRUE(pump([&] { return heardOf("runOver"); }, 30000));
    EXPECT_EQ(SRV().totalFilesErrorZip, 200000);
    EXPECT_EQ(SRV().totalFilesUnZipped, 1);
    EXPECT_EQ(storage->count("get"), 1);
}

TEST_F(Installer, ARefreshDoesNotStartWhileAnotherRuns) {
    usePlatform();
    storage->put("kex/1.zip", good("one"));
    listen({"appFilesOver"});
    SRV().install = kex::InstallMode::Quiet;
    SRV().installAppFiles();
    SRV().installAppFiles();
    // Checked before time advances: the first call has already sent its listing. The second call
    // is dropped, not queued, or the count of 2 further down would be 3.
    EXPECT_EQ(storage->count("list"), 1);
    ASSERT_TRUE(pump([&] { return heardOf("appFilesOver"); }));
    EXPECT_FALSE(SRV().refreshRunning());
    SRV().installAppFiles();
    EXPECT_EQ(storage->count("list"), 2) << "once the run is over the next one starts";
    pump([&] { return !SRV().refreshRunning(); });
}

// The avatar bucket lies in another region than the app bucket. An upload in the middle of a run
// must not change the region that the run's own requests use.
TEST_F(Installer, AnAvatarCallDuringADownloadRunLeavesTheRunOnItsRegion) {
    usePlatform();
    storage->put("kex/1.zip", good("one"));
    storage->put("kex/2.zip", good("two"));
    eng::fs::writeFileAtomic(docs + "/profile.jpg", "jpeg");
    bool uploaded = false;
    // Starting the upload from one of the run's own events makes the two overlap.
    ear->on("appFilesList", [&](const Value&) {
        // The callback may report progress first; a report without a progress field is taken as
        // the final one.
        SRV().uploadAvatar("profile.jpg", [&](const Value& r) { uploaded = r["progress"].isNil(); });
    });
    runInstall(kex::InstallMode::Waiting);
    ASSERT_TRUE(uploaded);
    for (const auto& r : storage->requests) {
        if (r.op == "get" || r.op == "list") {
            EXPECT_EQ(r.region, "eu-west-1") << r.op << " " << r.key;
        }
        // The recorded op carries the storage class and access right after the word put, so the
        // kind is matched by prefix.
        if (r.op.rfind("put", 0) == 0) {
            EXPECT_EQ(r.region, "ap-south-1");
            EXPECT_EQ(r.bucket, "kex-avatars");
            EXPECT_EQ(r.op, "put:STANDARD:public-read");
            EXPECT_EQ(r.key, SRV().filename);
        }
    }
    EXPECT_EQ(SRV().filename.rfind("device-abc", 0), 0u);
    EXPECT_NE(SRV().filename.find("_profile.jpg"), std::string::npos);
}

TEST_F(Installer, AvatarDeleteStaysInsideTheDocumentsFolder) {
    usePlatform();
    // The process id keeps test processes that run side by side from using the same file.
    const std::string outside = fs::path(docs).parent_path().string() + "/kex_srv_keep_" + std::to_string(::getpid());
    eng::fs::writeFileAtomic(outside, "keep");
    eng::fs::writeFileAtomic(docs + "/old.jpg", "x");
    SRV().deleteObject("old.jpg", "kex-avatars", "EU_CENTRAL_1");
    SRV().deleteObject("../" + fs::path(outside).filename().string(), "kex-avatars", "EU_CENTRAL_1");
    settle(3);
    EXPECT_FALSE(eng::fs::exists(docs + "/old.jpg"));
    EXPECT_TRUE(eng::fs::exists(outside)) << "a name from the backend cannot delete outside";
    // Both names still go to the bucket; the folder check limits the local deletion alone.
    EXPECT_EQ(storage->count("delete"), 2);
    EXPECT_EQ(storage->requests.back().region, "eu-central-1");
    EXPECT_EQ(SRV().oldFilename, "../" + fs::path(outside).filename().string());
    fs::remove(outside);
}

TEST_F(Installer, ShippedZipsUnzipFromTheResourceFolderAndStay) {
    const std::string res = docs + "/res";
    fs::create_directories(res + "/zips");
    eng::fs::writeFileAtomic(res + "/zips/app_data.zip", makeZip(docs, {{"data/en/zovra.json", "{}"}}));
    eng::fs::writeFileAtomic(res + "/zips/broken.zip", "nope");
    // The resource folder is a global setting, so the old value is kept and put back once the
    // unzip is over.
    const std::string before = eng::fs::resourceDir();
    eng::fs::setResourceDir(res);
    listen({"didUnzip"});
    std::vector<std::string> titles;
    SRV().unzipLocalFiles({"app_data.zip", "broken.zip"}, "didUnzip", "Setup");
    EXPECT_EQ(kex::TX()["setupTitle"].asString(), "Setup");
    EXPECT_EQ(kex::TX()["setupTxt"].asString(), "[ 1/2 ]");
    ASSERT_TRUE(pump([&] { return heardOf("didUnzip"); }));
    eng::fs::setResourceDir(before);
    EXPECT_TRUE(eng::fs::isFile(docs + "/data/en/zovra.json"));
    EXPECT_TRUE(eng::fs::isFile(res + "/zips/app_data.zip"));
    // Shipped zips have counters of their own: one good, one broken, and the download error count
    // stays at 0. The broken zip does not keep didUnzip from being sent.
    EXPECT_EQ(SRV().totalLocalFilesUnZipped, 1);
    EXPECT_EQ(SRV().totalLocalFilesErrorZip, 1);
    EXPECT_EQ(SRV().totalFilesErrorZip, 0);
}

// ---- start-up data calls and the platform record -------------------------------------

using Calls = srvtest::CallFixture;

TEST_F(Calls, StartUpCallsRunInOrderAndCacheTheirResults) {
    // An entry holds the cache name, the call's name and its parameters. The parameters may be
    // text or a table.
    usePlatform(Value::array({Value::array({"app_games", "xApp_get_games", "start"}),
                              Value::array({"app_menu", "xApp_get_menu", Value::table({{"x", 1}})})}));
    replies["xApp_get_games"].push_back(Value::table({{"result", Value::array({"g1"})}}));
    replies["xApp_get_menu"].push_back(Value::table({{"result", Value::table({{"m", 2}})}}));
    // An id of 0 means nobody is signed in, so the request goes out without the field rather than
    // with a 0.
    kex::PLAYER().set("playerId", 0);
    listen({"getFromOceanOver"});
    SRV().install = kex::InstallMode::Waiting;
    SRV().getFromOcean("start", "getFromOceanOver");
    ASSERT_TRUE(pump([&] { return heardOf("getFromOceanOver"); }));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "xApp_get_games");
    EXPECT_EQ(sent[0].mode, 2);
    EXPECT_EQ(sent[0].table["params"].asString(), "start");
    EXPECT_TRUE(sent[0].table["playerId"].isNil()) << "no player id while none is signed in";
    EXPECT_EQ(sent[1].table["params"]["x"].asInt(), 1);
    // Results are stored under the entry's first name, not the call's, and list positions count
    // from 1.
    EXPECT_EQ(kex::static_::load("app_games")[1].asString(), "g1");
    EXPECT_EQ(kex::static_::load("app_menu")["m"].asInt(), 2);
}

// Three outcomes are told apart: an error stops the chain and with it the install, a reply without
// a result passes on with nothing cached, and an empty list finishes within the call.
TEST_F(Calls, AFailedStartUpCallEndsTheChainAndAnEmptyListEndsItAtOnce) {
    usePlatform(Value::array({Value::array({"a", "xApp_a", 1}), Value::array({"b", "xApp_b", 2})}));
    replies["xApp_a"].push_back(Value::table({{"error", "down"}}));
    listen({"getFromOceanOver", "appFilesOver"});
    SRV().install = kex::InstallMode::Quiet;
    SRV().installApp();
    // There is no event to wait for when something must not happen, so a fixed settling time
    // passes before the checks.
    settle(20);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_FALSE(heardOf("getFromOceanOver"));
    EXPECT_EQ(storage->count("list"), 0) << "no listing this run";

    // A reply without error and without result moves on rather than hanging the chain.
    usePlatform(Value::array({Value::array({"a", "xApp_a", 1})}));
    replies["xApp_a"].push_back(Value::table({{"done", true}}));
    SRV().getFromOcean("start", "getFromOceanOver");
    ASSERT_TRUE(pump([&] { return heardOf("getFromOceanOver"); }));
    EXPECT_TRUE(kex::static_::load("a").isNil());

    heard.clear();
    listen({"getFromOceanOver"});
    usePlatform(Value::table());
    SRV().getFromOcean("start", "getFromOceanOver");
    EXPECT_TRUE(heardOf("getFromOceanOver")) << "at once";
}

TEST_F(Calls, APlatformReplyReplacesTheRecordAndStartsSetUpOnlyInModeTwo) {
    // A deep copy, because setting the marker on the record in force would satisfy the wait below
    // before a reply arrived.
    Value record = kex::PLATFORM().deepCopy();
    record.set("ZOVRA", "fresh-phrase");
    record.set("marker", "new");
    // Replies are used up in this order: one for the Quiet call, one for the Waiting call, then
    // four bad ones that match the labels of the loop below.
    replies["xApp_get_platformV2"] = {Value::table({{"result", record}}), Value::table({{"result", record}}),
                                      Value::table({{"error", "down"}}),
                                      Value::table({{"result", Value::array({record})}}),
                                      Value::table({{"result", Value::table()}}),
                                      Value::table({{"result", "record"}})};
    listen({"setup"});
    SRV().install = kex::InstallMode::Quiet;
    SRV().getPlatform();
    ASSERT_TRUE(pump([&] { return kex::PLATFORM()["marker"].asString() == "new"; }));
    EXPECT_EQ(sent[0].name, "xApp_get_platformV2");
    EXPECT_EQ(sent[0].table["app"].asString(), kex::APP_PLATFORM()["appName"].asString());
    EXPECT_EQ(sent[0].mode, 0);
    EXPECT_EQ(kex::ZOVRA(), "fresh-phrase");
    EXPECT_EQ(kex::dataTree()["PLX" + kex::APP_PLATFORM()["versionCode"].asString()], Value(true));
    EXPECT_EQ(kex::static_::loadP("platform")["marker"].asString(), "new");
    EXPECT_FALSE(heardOf("setup"));

    SRV().install = kex::InstallMode::Waiting;
    // getPlatform() fills the app name into this very table, so a caller should expect its table
    // to change.
    Value mine = Value::table({{"extra", 1}});
    SRV().getPlatform(mine);
    ASSERT_TRUE(pump([&] { return heardOf("setup"); }));
    EXPECT_EQ(mine["app"].asString(), kex::PLATFORM()["appName"].asString()) << "the caller's table is sent";
    EXPECT_EQ(sent[1].mode, 2);

    // A failure, and replies whose result is no record: neither the record in force
    // nor its cached copy changes, and set-up does not start.
    Value before = kex::PLATFORM();
    heard.clear();
    listen({"setup"});
    // The mode is still Waiting here, so an accepted record would announce setup; its absence is
    // part of the proof that the reply was refused.
    for (const char* what : {"error", "a list", "an empty table", "a text"}) {
        SRV().getPlatform();
        settle(5);
        EXPECT_EQ(kex::PLATFORM(), before) << what;
        EXPECT_EQ(kex::static_::loadP("platform")["marker"].asString(), "new") << what;
        EXPECT_FALSE(heardOf("setup")) << what;
    }
}

}  // namespace

namespace {

// SRV is a global; the runtimes of app starts and tests come and go beneath it.
TEST_F(Installer, ItsOwnStorageOutlivesARuntimeWithoutTouchingIt) {
    // With no bucket service set, SRV makes a storage client of its own, which is the object under
    // test.
    kex::services().bucket = nullptr;
    {
        // This runtime is younger than the fixture's and dies at the closing brace, while SRV,
        // being global, lives on.
        eng::Runtime other(true);
        SRV().s3("AK", "SK", "us-east-1");   // made on the newest runtime
    }
    // The earlier client was made on a runtime that is gone, so a usable one has to be made
    // without reaching into the dead runtime.
    kex::SrvStorage& again = SRV().storage();  // made again on the fixture's runtime
    again.setCredentials("AK", "SK");
    SRV().reset();                             // lets it go while its runtime lives
    SRV().storage();
    // One more frame runs whatever is still registered on the live runtime. The test has no
    // expectations: a use of dead objects would show as a crash or a sanitizer report.
    rt.advance(eng::Runtime::kFrameMs);
}

}  // namespace

namespace {

using Value = eng::Value;
using kex::SRV;

// Runs the same chain as the Installer fixture, mostly with content that breaks its rules. The
// tests check that a refusal stays with the offending package or record and that the rest goes on.
class Hostile : public srvtest::SrvFixture {
protected:
    void runInstall(kex::InstallMode mode) {
        heard.clear();
        listen({"installAppOver", "goSplashOrMenu"});
        SRV().install = mode;
        SRV().installApp();
        ASSERT_TRUE(pump([&] { return heardOf("installAppOver"); })) << "the chain did not end";
    }
};

TEST_F(Hostile, APackageNeverWritesTheAppsOwnFiles) {
    usePlatform();
    // Two of the names exist beforehand, so overwriting is tested as well as creating.
    ASSERT_TRUE(eng::fs::writeFileAtomic(docs + "/settings.json", "{\"mine\":1}"));
    ASSERT_TRUE(eng::fs::writeFileAtomic(docs + "/device.id", "mine"));
    const std::vector<std::string> own = {"settings.json", "installation.secret", "device.id", "datatree.json",
                                          "0cc175b9c0f1b6a831c399e269772661.static", "profile.jpg"};
    int i = 0;
    // Each of the six packages pairs a harmless first entry with one reserved name. The missing
    // games/a folder then shows that names are checked before the first write.
    for (const auto& name : own)
        storage->put("kex/p" + std::to_string(i++) + ".zip",
                     srvtest::makeZip(docs, {{"games/a/x.json", "{}"}, {name, "planted"}}), "t1");
    storage->put("kex/ok.zip", srvtest::makeZip(docs, {{"games/ok/data/game.json", "{}"}}), "t1");
    runInstall(kex::InstallMode::Waiting);
    EXPECT_EQ(SRV().totalFilesErrorZip, static_cast<int>(own.size()));
    EXPECT_EQ(SRV().totalFilesUnZipped, 1);
    EXPECT_EQ(eng::fs::readFile(docs + "/settings.json").value_or(""), "{\"mine\":1}");
    EXPECT_EQ(eng::fs::readFile(docs + "/device.id").value_or(""), "mine");
    for (const auto& name : own) EXPECT_NE(eng::fs::readFile(docs + "/" + name).value_or(""), "planted") << name;
    EXPECT_FALSE(eng::fs::exists(docs + "/games/a")) << "refused as a whole";
    EXPECT_TRUE(eng::fs::isFile(docs + "/games/ok/data/game.json"));
}

TEST_F(Hostile, PackagesAndARunAreBoundedBeforeAnythingIsWritten) {
    usePlatform();
    // 8 MiB of one letter in one entry packs into a few KiB.
    storage->put("kex/bomb.zip", srvtest::makeZip(docs, {{"games/b/x.json", std::string(8 << 20, 'a')}}), "t1");
    // Three packages of 300 KiB that do not compress; the run may write 700 KiB.
    auto noise = [](uint32_t seed) {
        // The bytes are the top eight bits of a seeded generator: the same on each run, and
        // without the repeats that would let the zip shrink.
        std::string s(300 << 10, '\0');
        for (auto& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        return s;
    };
    for (int k = 1; k <= 3; ++k)
        storage->put("kex/g" + std::to_string(k) + ".zip",
                     srvtest::makeZip(docs, {{"games/g" + std::to_string(k) + "/p.png", noise(k)}}), "t1");
    // 700 KiB is 716800 bytes. Two packages of 307200 take 614400 and fit; the third would bring
    // the run to 921600, so it is refused.
    kex::SETTINGS().set("installMaxBytes", 700 << 10);
    runInstall(kex::InstallMode::Quiet);
    kex::SETTINGS().set("installMaxBytes", Value());
    EXPECT_FALSE(eng::fs::exists(docs + "/games/b")) << "the ratio bound refuses the bomb";
    EXPECT_TRUE(eng::fs::isFile(docs + "/games/g1/p.png"));
    EXPECT_TRUE(eng::fs::isFile(docs + "/games/g2/p.png"));
    EXPECT_FALSE(eng::fs::exists(docs + "/games/g3")) << "past the run's bound";
    // The two errors are the bomb and g3. That g1 and g2 still install shows that the refused
    // bomb's 8 MiB are not charged to the run.
    EXPECT_EQ(SRV().totalFilesUnZipped, 2);
    EXPECT_EQ(SRV().totalFilesErrorZip, 2);
}

TEST_F(Hostile, WithNoBucketAndNoStartUpCallsModeTwoStillGoesOn) {
    usePlatform();
    // A nil value takes the bucket name out, and init() then runs again on the changed record.
    kex::PLATFORM()["s3"]["app"].set("bucket", Value());
    SRV().init();
    runInstall(kex::InstallMode::Waiting);
    // With nothing to fetch, no finished download can lead to the next screen, so the chain has to
    // send this event regardless.
    EXPECT_TRUE(heardOf("goSplashOrMenu"));
}

using HostileCalls = srvtest::CallFixture;

// An entry without a call name is skipped with no request. Ten thousand in a row check that
// skipping does not exhaust the stack, and the real entry at the end shows that the list was
// walked to its end.
TEST_F(HostileCalls, TenThousandNamelessStartUpEntriesEndTheListNormally) {
    Value list = Value::table();
    for (int i = 0; i < 10000; ++i) list.push(Value::table());
    list.push(Value::array({"app_games", "xApp_get_games", "start"}));
    usePlatform(list);
    replies["xApp_get_games"].push_back(Value::table({{"result", Value::array({"g1"})}}));
    listen({"getFromOceanOver"});
    SRV().install = kex::InstallMode::Quiet;
    SRV().getFromOcean("start", "getFromOceanOver");
    ASSERT_TRUE(pump([&] { return heardOf("getFromOceanOver"); }));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "xApp_get_games");
}

TEST_F(HostileCalls, APlatformRecordOfTheWrongShapeReplacesNothing) {
    const Value good = kex::PLATFORM().deepCopy();
    good.set("marker", "good");
    // Puts a known record in the cache, so the loop can show that a refused one does not reach the
    // store either.
    kex::static_::saveP("platform", good);
    // Each case is a fresh copy with one fault, so a refusal can be put down to that fault alone.
    // The marker "bad" would give away an accepted record.
    auto with = [&](const std::function<void(Value&)>& change) {
        Value r = good.deepCopy();
        r.set("marker", "bad");
        change(r);
        return r;
    };
    const std::vector<std::pair<const char*, Value>> bad = {
        {"start-up entries that are no lists",
         with([](Value& r) { r.set("apis", Value::table({{"start", Value::array({1, 2})}})); })},
        {"apis a text", with([](Value& r) { r.set("apis", "x"); })},
        {"s3 a number", with([](Value& r) { r.set("s3", 3); })},
        {"a bucket name that is a table",
         with([](Value& r) {
             r.set("s3", Value::table({{"app", Value::table({{"bucket", Value::table()}})}}));
         })},
        {"appName a table", with([](Value& r) { r.set("appName", Value::table()); })},
        {"ZOVRA a number", with([](Value& r) { r.set("ZOVRA", 5); })},
    };
    SRV().install = kex::InstallMode::Quiet;
    for (const auto& [what, record] : bad) {
        replies["xApp_get_platformV2"].push_back(Value::table({{"result", record}}));
        const Value before = kex::PLATFORM();
        SRV().getPlatform();
        settle(5);
        EXPECT_EQ(kex::PLATFORM(), before) << what;
        EXPECT_EQ(kex::static_::loadP("platform")["marker"].asString(), "good") << what;
    }
    // Nameless entries are of the right shape: walked past, not refused.
    Value nameless = good.deepCopy();
    nameless.set("marker", "nameless");
    Value list = Value::table();
    for (int i = 0; i < 10000; ++i) list.push(Value::table());
    // The counterpart to the refusals: empty tables pass the shape check, unlike the numbers 1 and
    // 2 in the first bad case.
    nameless.set("apis", Value::table({{"start", list}}));
    replies["xApp_get_platformV2"].push_back(Value::table({{"result", nameless}}));
    SRV().getPlatform();
    ASSERT_TRUE(pump([&] { return kex::PLATFORM()["marker"].asString() == "nameless"; }));
}

TEST_F(HostileCalls, ARecordWithoutAPassPhraseKeepsTheOneInForce) {
    kex::ZOVRA() = "phrase-in-force";
    Value record = kex::PLATFORM().deepCopy();
    // Nil takes the phrase out of the copy. The rest of the record is still accepted, as the
    // marker shows.
    record.set("ZOVRA", Value());
    record.set("marker", "no-phrase");
    replies["xApp_get_platformV2"].push_back(Value::table({{"result", record}}));
    SRV().getPlatform();
    ASSERT_TRUE(pump([&] { return kex::PLATFORM()["marker"].asString() == "no-phrase"; }));
    EXPECT_EQ(kex::ZOVRA(), "phrase-in-force");
    // setupGlobals() follows the same rule when it reads the record in force: without a phrase
    // there the current one stays, and with one it is replaced.
    kex::setupGlobals();
    EXPECT_EQ(kex::ZOVRA(), "phrase-in-force") << "at set-up too";
    kex::PLATFORM().set("ZOVRA", "from-the-record");
    kex::setupGlobals();
    EXPECT_EQ(kex::ZOVRA(), "from-the-record") << "set-up takes the record's";
}

}  // namespace
