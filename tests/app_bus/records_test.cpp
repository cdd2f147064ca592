// The built-in record, the load-time records, the language choice, the app
// texts' fallbacks and the settings file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/config.h"
#include "app/globals.h"
#include "app/settings.h"
#include "engine/core/json.h"
#include "engine/core/log.h"

using eng::Value;
namespace fs = std::filesystem;

namespace {

// A device with fixed values, of which only the locale identifier and the language vary. The
// country stays "US" and the interface language "en" even for "pt_BR", so the tests can tell which
// field a value was taken from.
kex::DeviceInfo device(const char* identifier = "en_US", const char* lang = "en") {
    kex::DeviceInfo d;
    d.deviceId = "dev-123";
    d.namesystem = "bench-phone";
    d.model = "Model X";
    d.environment = "simulator";
    d.platformName = "Linux";
    d.platformVersion = "6.1";
    d.build = "7";
    d.uiLanguage = "en";
    d.localIdentifier = identifier;
    d.localeLanguage = lang;
    d.country = "US";
    return d;
}

// Gives each test an empty documents folder, an empty data tree and fresh services and settings.
// The global records are not reset here, so a test calls initGlobals before it reads them.
class Records : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes apart that run at the same time. A folder left by an
        // earlier process of the same id is removed first.
        docs = fs::temp_directory_path() / ("kex_records_" + std::to_string(::getpid()));
        fs::remove_all(docs);
        fs::create_directories(docs);
        tree = Value::table();
        // Starts with no service set, so that a callback from another test cannot answer; a test
        // adds what it needs beyond the three below.
        kex::services() = {};
        kex::services().documentsDir = [this] { return docs.string(); };
        // The member is read at each call, so a test can assign a new tree and the next
        // initGlobals works on that one.
        kex::services().dataTree = [this] { return tree; };
        kex::services().dataTreeChanged = [this] { ++treeChanges; };
        kex::settings::reset();
    }
    void TearDown() override {
        // The callbacks hold this fixture's address and must not outlive it.
        kex::services() = {};
        kex::settings::reset();
        // Repeated here because a test that leaves early would skip its own unsetenv and pass the
        // variable on to later tests.
        unsetenv("KEX_SETTINGS");
        fs::remove_all(docs);
    }
    // Takes a path relative to the documents folder and makes its parents. The stream is a
    // temporary, closed at the end of the statement, so the text is on file before the caller goes
    // on.
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories((docs / rel).parent_path());
        std::ofstream(docs / rel) << text;
    }
    fs::path docs;
    Value tree;
    // Counts the reports of a changed tree, so a test can see whether the load announced its
    // changes.
    int treeChanges = 0;
};

TEST(BuiltinConfig, FieldsAndMessageSets) {
    // This test stands outside the fixture, so it clears settings another test may have left in
    // force.
    kex::settings::reset();
    Value c = kex::app::config();
    EXPECT_TRUE(c == kex::app::config());  // one record, as a loaded module
    EXPECT_EQ(c["api"].asString(), "xApp_get_platformV2");
    EXPECT_EQ(c["appName"].asString(), "kex");
    EXPECT_EQ(c["versionCode"].asString(), "100");
    // Checked apart from the text because the code has to be a string; a number would be another
    // kind of value.
    EXPECT_TRUE(c["versionCode"].isString());
    EXPECT_EQ(c["idApp"].asNumber(), 1);
    EXPECT_EQ(c["default"].asString(), "ar");
    EXPECT_EQ(c["languages"]["en"].asString(), "uk");
    EXPECT_EQ(c["apiKey"].asString().size(), 36u);
    EXPECT_EQ(c["oneSignal"][1].asString().size(), 36u);
    EXPECT_EQ(c["oneSignal"][2].asString().size(), 12u);
    EXPECT_EQ(c["imagesPath"].asString().back(), '/');
    EXPECT_FALSE(c["oneDeviceOnly"].asBool(true));
    EXPECT_TRUE(c["createAccount"].asBool());
    // A gap in a set would show as a missing text in one language only, so each of the five sets
    // is checked against the full key list.
    for (const char* set : {"pt", "es", "ar", "br", "en"}) {
        for (const char* key : kex::app::kMessageKeys) {
            EXPECT_TRUE(c[set][key].isString()) << set << "." << key;
        }
    }
    EXPECT_EQ(c["br"]["password"].asString(), "Senha");
    EXPECT_EQ(c["br"]["download"].asString(), "Baixando");
    EXPECT_EQ(c["en"]["interneterror"].asString(), "Please check the internet");
    EXPECT_TRUE(c["fr"].isNil());                                   // offered without a set
    EXPECT_TRUE(kex::app::messageSet(c, "fr") == c["en"]);          // so it speaks English
    EXPECT_TRUE(kex::app::messageSet(c, "pt") == c["pt"]);          // a set, though not offered
}

TEST(LanguageChoice, Table) {
    Value builtin = kex::app::builtinConfig();
    Value withPt = kex::app::builtinConfig();
    // builtinConfig makes a separate record for each call, so this adds "pt" to withPt alone. The
    // pt_BR rows with the plain record depend on that.
    withPt["languages"].set("pt", "br");
    // The identifier is tried first, its case ignored: "PT_BR" beside the language "es" gives "pt"
    // where that is offered. "en-US" does not have the identifier's form, so the language "EN"
    // decides, lower-cased. A language that is not offered, such as "de", ends at the record's
    // default "ar". The answer is the key of the languages table, "pt", and not the "br" stored
    // under it.
    const std::tuple<const char*, const char*, Value, const char*> cases[] = {
        {"en_US", "en", builtin, "en"},
        {"en_GB", "en", builtin, "en"},
        {"es_ES", "es", builtin, "es"},
        {"es_AR", "es", builtin, "es"},
        {"fr_FR", "fr", builtin, "fr"},
        {"pt_BR", "pt", builtin, "ar"},   // "pt" is not offered
        {"pt_PT", "pt", builtin, "ar"},
        {"de_DE", "de", builtin, "ar"},   // not offered: the default
        {"pt_br", "pt", withPt, "pt"},    // the identifier gives "pt"
        {"PT_BR", "es", withPt, "pt"},    // the identifier wins over the language
        {"EN_us", "de", builtin, "en"},
        {"en-US", "EN", builtin, "en"},   // not the identifier: the lower-cased language
        {"xx_YY", "xx", builtin, "ar"},   // unknown
        {"", "", builtin, "ar"},          // nothing known
    };
    for (const auto& [id, lang, record, want] : cases) {
        SCOPED_TRACE(std::string(id) + "/" + lang);
        EXPECT_EQ(kex::chooseLanguage(id, lang, record), want);
    }
}

TEST_F(Records, LoadTimeGlobalsAndDataTree) {
    // True says that the tree's config had to be made, which is so here because the tree starts
    // empty.
    EXPECT_TRUE(kex::initGlobals(device("pt_BR", "pt")));
    EXPECT_TRUE(kex::PLATFORM() == kex::app::config());
    EXPECT_TRUE(kex::APP_PLATFORM() == kex::app::config());
    // The lists must exist and be empty from the start; a nil would not pass for an empty list.
    for (const char* list : {"gameInvites", "gameBattles", "gameSmartNotes", "appflashCards", "appSmartCards"}) {
        EXPECT_TRUE(kex::NT()[list].isTable() && kex::NT()[list].tableOrNull()->empty()) << list;
    }
    EXPECT_EQ(kex::language(), "ar");  // pt_BR lands on the default
    EXPECT_EQ(kex::LANGUAGE(), "ar");
    EXPECT_EQ(kex::DT()["config"]["language"].asString(), "ar");
    EXPECT_TRUE(kex::INFO() == kex::APP_PLATFORM()["ar"]);
    EXPECT_EQ(kex::ZOVRA(), "dev-123");
    EXPECT_EQ(kex::deviceID()["id"].asString(), "dev-123");
    EXPECT_FALSE(kex::deviceID()["newInstall"].asBool(true));
    EXPECT_EQ(kex::IM()["A"]["avatars"].asString(), "images/avatars/");
    EXPECT_EQ(kex::IM()["R"]["image"].asString(), "image/");
    EXPECT_TRUE(kex::IM()["G"].isNil());  // only at "setup"
    EXPECT_EQ(kex::isNet(), 3);
    EXPECT_EQ(kex::CACHE_KEY(), "");
    EXPECT_EQ(kex::NO_IMAGE(), "image/circle.png");
    EXPECT_TRUE(kex::EVENT() != nullptr);
    EXPECT_FALSE(kex::DT()["noteBattleStatus"].asBool(true));
    EXPECT_TRUE(kex::appText().isNil());

    // A fresh tree: config made with both switches on and the files record; the flag false.
    EXPECT_EQ(tree["config"]["sound"].asNumber(), 1);
    EXPECT_EQ(tree["config"]["notification"].asNumber(), 1);
    EXPECT_TRUE(tree["config"]["files"].isTable());
    // The kind is checked besides the value, since a missing flag would also count as false in a
    // plain truth test.
    EXPECT_TRUE(tree["PLX100"].isBool() && !tree["PLX100"].asBool(true));
    // Config, files and flag are all new, yet the change is announced once for the whole load.
    EXPECT_EQ(treeChanges, 1);
    EXPECT_EQ(kex::DT()["config"]["sound"].asNumber(), 1);

    // A tree from an earlier run keeps its switches and is not touched.
    tree = eng::json::parse(R"({"config":{"sound":0,"notification":0,"files":{"a":1}},"PLX100":true})").value;
    // False, because a config table was found. This time both switches are 0, so defaults written
    // over them would show.
    EXPECT_FALSE(kex::initGlobals(device()));
    EXPECT_EQ(kex::DT()["config"]["sound"].asNumber(), 0);
    EXPECT_EQ(kex::DT()["config"]["notification"].asNumber(), 0);
    EXPECT_EQ(tree["config"]["files"]["a"].asNumber(), 1);
    EXPECT_TRUE(tree["PLX100"].asBool());
    // The language follows the device of this second call, not what the first load had chosen.
    EXPECT_EQ(kex::language(), "en");

    // A damaged config is started afresh rather than read as switches.
    tree = eng::json::parse(R"({"config":"broken"})").value;
    // A string in the place of the table counts as no config: it is replaced and the result is
    // true again.
    EXPECT_TRUE(kex::initGlobals(device()));
    EXPECT_EQ(tree["config"]["sound"].asNumber(), 1);
}

TEST_F(Records, ResetPlayerSharesTheConfigRecord) {
    // Has to come first: the player record takes its language and country from the device and
    // shares the config made here.
    kex::initGlobals(device("es_ES", "es"));
    kex::FX::resetPLAYER();
    // Equality of tables means the same table, so a switch changed through either record shows in
    // the other, as the next lines try in both directions.
    EXPECT_TRUE(kex::PLAYER()["config"] == kex::DT()["config"]);
    kex::PLAYER()["config"].set("sound", 0);
    EXPECT_EQ(kex::DT()["config"]["sound"].asNumber(), 0);
    kex::DT()["config"].set("notification", 0);
    EXPECT_EQ(kex::PLAYER()["config"]["notification"].asNumber(), 0);

    EXPECT_EQ(kex::PLAYER()["playerId"].asNumber(), 0);
    EXPECT_EQ(kex::PLAYER()["image"].asString(), "images/avatars/1.png");
    EXPECT_EQ(kex::PLAYER()["zovraType"].asNumber(), 10);
    EXPECT_EQ(kex::PLAYER()["avatar"].asNumber(), 1);
    EXPECT_EQ(kex::PLAYER()["idCountry"].asNumber(), 1);
    EXPECT_EQ(kex::PLAYER()["keyIdCountry"].asNumber(), 0);
    // This is the language chosen at load, while the country below comes straight from the device.
    EXPECT_EQ(kex::PLAYER()["language"].asString(), "es");
    EXPECT_EQ(kex::PLAYER()["country"].asString(), "US");
    EXPECT_EQ(kex::PLAYER()["fresults"].asString("x"), "");
    EXPECT_TRUE(kex::PLAYER()["info"].isNil());  // comes with the backend's record

    EXPECT_EQ(kex::DEVICE()["version"].asString(), "1.00");
    // The same id stands under two spellings, and readers of either key must find it.
    EXPECT_EQ(kex::DEVICE()["deviceId"].asString(), "dev-123");
    EXPECT_EQ(kex::DEVICE()["deviceID"].asString(), "dev-123");
    EXPECT_EQ(kex::DEVICE()["localIdentifier"].asString(), "es_ES");
    EXPECT_EQ(kex::DEVICE()["namesystem"].asString(), "bench-phone");

    // Holding the old record keeps it alive, so the comparison below is between two existing
    // tables.
    Value before = kex::PLAYER();
    kex::FX::resetPLAYER();
    EXPECT_FALSE(before == kex::PLAYER());  // replaced whole
    // The new player record is tied to the same config again; a copy would split the switches
    // between the two.
    EXPECT_TRUE(kex::PLAYER()["config"] == kex::DT()["config"]);
}

TEST_F(Records, SetupGlobalsFromTheRecordInForce) {
    kex::initGlobals(device());
    // Replaces the whole record in force with four fields. One of them is a version unlike the
    // built-in one, to show which of the two setupGlobals uses.
    kex::PLATFORM() = Value::table({{"appName", "acme"}, {"isZovra", true}, {"version", "9.9"}, {"idApp", 4}});
    kex::setupGlobals();
    EXPECT_EQ(kex::appName().asString(), "acme");
    EXPECT_EQ(kex::idApp().asNumber(), 4);
    EXPECT_TRUE(kex::appTheme().isNil());  // nothing is merged: absent stays absent
    EXPECT_EQ(kex::version().asString(), "1.00");  // always the built-in one
    EXPECT_EQ(kex::versionCode().asString(), "100");
    // The channel takes its name from the record in force, not from the built-in "kex".
    EXPECT_EQ(kex::DT()["channel"].asString(), "acme");
    EXPECT_TRUE(kex::DT()["isZovra"].asBool());
    EXPECT_EQ(kex::DT()["checkPlayerTimer"].asNumber(), 300000);
    EXPECT_EQ(kex::DT()["checkUpdatesTimer"].asNumber(), 600000);
    EXPECT_EQ(kex::DT()["checkInvitesTimer"].asNumber(), 4000);
    EXPECT_FALSE(kex::DT()["barStatus"].asBool(true));
    // These paths are nil after the load alone and come with setupGlobals.
    EXPECT_EQ(kex::IM()["G"]["groups"].asString(), "games/images/groups/");
    EXPECT_TRUE(kex::FILELANG().isTable());
    EXPECT_TRUE(kex::DT()["config"].isTable());  // kept from load
}

TEST_F(Records, SavePlatformFlagsAndStores) {
    kex::initGlobals(device());
    // saveDeviceRecord is unset after the fixture's setup, so savePlatform has to pass over it and
    // still raise the flag.
    kex::FX::savePlatform();  // no store yet: the flag alone
    EXPECT_TRUE(tree["PLX100"].asBool());

    std::string savedName;
    Value saved;
    kex::services().saveDeviceRecord = [&](const std::string& n, const Value& r) {
        savedName = n;
        saved = r;
    };
    // Replaced after the load, so the store must be handed the record as it is at the time of
    // saving.
    kex::PLATFORM() = Value::table({{"appName", "kex"}, {"gs", "hub.example"}});
    kex::FX::savePlatform();
    EXPECT_EQ(savedName, "platform");
    // The store receives the very table in force, not a copy.
    EXPECT_TRUE(saved == kex::PLATFORM());
}

TEST_F(Records, AppTextsAndTheirFallbacks) {
    kex::initGlobals(device("fr_FR", "fr"));
    EXPECT_EQ(kex::language(), "fr");
    // The choice of language and its texts are separate steps: "fr" is chosen already, but the
    // French or English texts wait for refreshINFO.
    EXPECT_TRUE(kex::INFO() == kex::APP_PLATFORM()["ar"]);  // at load: the default's set

    kex::refreshINFO(false);  // no file, no fallback asked: unchanged
    EXPECT_TRUE(kex::INFO() == kex::APP_PLATFORM()["ar"]);
    kex::refreshINFO(true);   // "fr" has no built-in set: English
    EXPECT_EQ(kex::INFO()["error"].asString(), "Error");
    // Unlike refreshINFO(true) this has no built-in set to turn to, so without a file the app text
    // stays nil.
    kex::loadAppText();
    EXPECT_TRUE(kex::appText().isNil());

    // The language in force picks the folder, so for "fr" both functions read this one file. Its
    // texts are not in the built-in sets, which shows where a value came from.
    write("data/fr/zovra.json", R"({"error":"Erreur","waiting":"En attente"})");
    kex::refreshINFO(false);
    EXPECT_EQ(kex::INFO()["error"].asString(), "Erreur");
    kex::loadAppText();
    EXPECT_EQ(kex::appText()["waiting"].asString(), "En attente");

    write("data/fr/zovra.json", R"({"error": "Err)");  // damaged: as if missing
    // The French set loaded before does not linger: with the fallback asked for, a damaged file
    // leads to the English texts.
    kex::refreshINFO(true);
    EXPECT_EQ(kex::INFO()["error"].asString(), "Error");
    write("data/fr/zovra.json", R"(["not", "an", "object"])");
    // The file is valid JSON but an array, which counts as no text, and the "En attente" loaded
    // earlier is cleared.
    kex::loadAppText();
    EXPECT_TRUE(kex::appText().isNil());

    // The language is changed in place. "br" has no file here but does have a built-in set, so its
    // own texts are used and not the English ones.
    kex::language() = "br";
    kex::refreshINFO(true);
    EXPECT_EQ(kex::INFO()["password"].asString(), "Senha");
}

TEST_F(Records, SetupDataWritesTheLocale) {
    kex::initGlobals(device("pt_BR", "pt"));
    kex::setupdata::init();
    // The tree receives the device's values as they are: the language is "pt", although the app
    // itself has settled on "ar" for this device.
    EXPECT_EQ(tree["identifier"].asString(), "pt_BR");
    EXPECT_EQ(tree["language"].asString(), "pt");
    EXPECT_EQ(tree["country"].asString(), "US");
    EXPECT_EQ(tree["ui"].asString(), "en");
}

// ---- the settings file ----

const char* kLocalCloud = R"({
  "appId": "https://127.0.0.1:8443",
  "apiKey": "0f9e8d7c-6b5a-4a3b-9c2d-1e0f9a8b7c6d",
  "oneSignal": ["11111111-2222-4333-8444-555555555555", "123456789012"],
  "imagesPath": "https://127.0.0.1:8444/images/",
  "caFile": "/tmp/cloud/ca.pem",
  "s3Endpoint": "http://127.0.0.1:9000",
  "hubPort": 4100, "pushHost": "127.0.0.1", "pushPort": 4101,
  "probeHost": "127.0.0.1", "probePort": 8443,
  "device": {"environment": "simulator", "localeIdentifier": "en_US"}
})";

TEST_F(Records, SettingsReplaceTheEditionValues) {
    write("cloud.json", kLocalCloud);
    // Loading has to come before initGlobals, which takes its records from the configuration as it
    // then stands.
    kex::settings::Result r = kex::settings::loadFrom({"kexapp", "--settings", (docs / "cloud.json").string()}, "");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.warnings.empty());
    kex::initGlobals(device());
    EXPECT_EQ(kex::PLATFORM()["appId"].asString(), "https://127.0.0.1:8443");
    EXPECT_EQ(kex::PLATFORM()["apiKey"].asString(), "0f9e8d7c-6b5a-4a3b-9c2d-1e0f9a8b7c6d");
    // Arrays count from one, so the second entry of the file's list is read at index 2.
    EXPECT_EQ(kex::PLATFORM()["oneSignal"][2].asString(), "123456789012");
    EXPECT_EQ(kex::APP_PLATFORM()["imagesPath"].asString(), "https://127.0.0.1:8444/images/");
    EXPECT_EQ(kex::PLATFORM()["appName"].asString(), "kex");  // the rest stays built in
    // Keys without a place in the app's record, such as the certificate file, ports and device,
    // are kept in SETTINGS.
    EXPECT_EQ(kex::SETTINGS()["caFile"].asString(), "/tmp/cloud/ca.pem");
    EXPECT_EQ(kex::SETTINGS()["s3Endpoint"].asString(), "http://127.0.0.1:9000");
    EXPECT_EQ(kex::SETTINGS()["hubPort"].asNumber(), 4100);
    EXPECT_EQ(kex::SETTINGS()["pushPort"].asNumber(), 4101);
    EXPECT_EQ(kex::SETTINGS()["probePort"].asNumber(), 8443);
    EXPECT_EQ(kex::SETTINGS()["device"]["environment"].asString(), "simulator");
    // A key goes to one place only: appId has replaced the value in the app's record and is not
    // repeated here.
    EXPECT_TRUE(kex::SETTINGS()["appId"].isNil());
    // The settings lie over the built-in record without changing it, which is what lets reset()
    // bring the defaults back.
    EXPECT_TRUE(kex::app::builtinConfig()["apiKey"].asString() == kex::app::kDefaultApiKey);

    kex::settings::reset();
    EXPECT_EQ(kex::app::config()["apiKey"].asString(), kex::app::kDefaultApiKey);
    EXPECT_TRUE(kex::SETTINGS()["hubPort"].isNil());
}

TEST_F(Records, SettingsAreFoundInOrder) {
    write("arg.json", "{}");
    write("env.json", "{}");
    const std::string arg = (docs / "arg.json").string(), env = (docs / "env.json").string();
    // An absent file is a normal start, told by an empty result and not by an error.
    EXPECT_FALSE(kex::settings::locate({"kexapp"}, docs.string()));  // nothing anywhere: no file
    write("settings.json", "{}");
    EXPECT_EQ(*kex::settings::locate({"kexapp"}, docs.string()), (docs / "settings.json").string());
    // From here each step adds a stronger source while the weaker ones stay in place: the variable
    // beats settings.json in the documents folder, and the argument, in either spelling, beats the
    // variable.
    setenv("KEX_SETTINGS", env.c_str(), 1);
    EXPECT_EQ(*kex::settings::locate({"kexapp"}, docs.string()), env);
    EXPECT_EQ(*kex::settings::locate({"kexapp", "--settings", arg}, docs.string()), arg);
    EXPECT_EQ(*kex::settings::locate({"kexapp", "--settings=" + arg}, docs.string()), arg);
    // The call below is about finding no file at all, and the variable would still name one.
    unsetenv("KEX_SETTINGS");

    // With no argument, variable or folder there is nothing to load; that succeeds with an empty
    // path.
    kex::settings::Result none = kex::settings::loadFrom({"kexapp"}, "");
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.path, "");
}

TEST_F(Records, BadSettingsKeepTheBuiltInValues) {
    const std::string def = kex::app::kDefaultApiKey;
    // ok tells whether the file as a whole could be used, warnings how many of its keys were
    // refused.
    struct Case {
        const char* text;
        bool ok;
        size_t warnings;
    };
    const Case cases[] = {
        {"{\"apiKey\": ", false, 0},                           // not JSON
        {"{\"apiKey\": \"0f1e2d3c-secret-key", false, 0},       // torn inside the key
        {"[1, 2]", false, 0},                                  // not an object
        {"\"text\"", false, 0},
        {R"({"apiKey": 42})", true, 1},                        // wrong kind
        {R"({"appId": "http://backend.example"})", true, 1},   // plain http off this machine
        {R"({"imagesPath": "ftp://x/"})", true, 1},
        {R"({"s3Endpoint": "http://10.0.0.8:9000"})", true, 1},
        {R"({"oneSignal": ["only-one"]})", true, 1},
        {R"({"hubPort": 70000, "pushPort": "x", "probePort": 1.5})", true, 3},
        {R"({"device": "simulator", "caFile": 3})", true, 2},
        {R"({"surprise": true, "languages": "en"})", true, 2},  // unknown; wrong kind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case starts from the built-in values, so what the checks below see is the work of
        // this file alone.
        kex::settings::reset();
        write("bad.json", c.text);
        std::string logged;
        // The sink writes to a local string of this round, so it is taken off right after the
        // load.
        eng::log::setSink([&](std::string_view l) { logged.append(l); });
        kex::settings::Result r = kex::settings::load((docs / "bad.json").string());
        eng::log::setSink(nullptr);
        EXPECT_EQ(r.ok, c.ok) << r.error;
        // The file may hold the backend key: what it says about it never quotes it.
        EXPECT_EQ((r.error + logged).find("secret-key"), std::string::npos) << r.error;
        EXPECT_EQ(r.warnings.size(), c.warnings);
        // Holds for the failed loads and for the refused keys alike: no bad value may reach the
        // record.
        EXPECT_EQ(kex::app::config()["apiKey"].asString(), def);
        EXPECT_EQ(kex::app::config()["appId"].asString(), kex::app::kDefaultAppId);
        // The last case gives a string for languages; had it been taken, the choice of language
        // would have no table to look in.
        EXPECT_TRUE(kex::app::config()["languages"].isTable());
    }
    // Good keys beside a bad one still apply.
    write("mixed.json", R"({"apiKey": 42, "appId": "http://localhost:8080", "hubPort": "1338"})");
    kex::settings::Result r = kex::settings::load((docs / "mixed.json").string());
    EXPECT_TRUE(r.ok);
    // Plain http is accepted here because the address is this machine.
    EXPECT_EQ(kex::app::config()["appId"].asString(), "http://localhost:8080");
    // The port was written as a string and is stored as a number, where "x" in the table above was
    // refused.
    EXPECT_EQ(kex::SETTINGS()["hubPort"].asNumber(), 1338);
    // A file that is named but missing is an error, unlike a search that finds none.
    EXPECT_FALSE(kex::settings::load((docs / "missing.json").string()).ok);
}

}  // namespace
