#include "app/globals.h"

#include <optional>

#include "app/config.h"
#include "app/context.h"
#include "app/services.h"
#include "app/settings.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/io/files.h"
#include "engine/io/text.h"

namespace kex {

namespace {

// Every record the app keeps for its life, one set per app.
struct Records {
    eng::Value NT, PLATFORM, APP_PLATFORM;
    std::string language;
    eng::Value INFO, TMX, DT, TX, IX, fn, tx, dt;
    std::string ZOVRA;
    std::string LANGUAGE;
    eng::Value LG, IMT, IMGD, IMG, IM;
    std::string CACHE_KEY;
    int isNet = 3;
    int popUP = 0;
    std::string NO_IMAGE = "image/circle.png";
    // Made with the app, before any emission, so every module can register on it.
    Bruvant::Ptr EVENT = Bruvant::new_();
    std::string sessionToken, sessionExpiry;
    eng::Value TEMPO;
    std::string startStatus;
    eng::Value deviceID;
    std::string fb_user_id, fb_session_expiry, fb_session_token, fb_name, fb_email, fb_picture, fb_cmd;
    std::string loginType;
    eng::Value PLAYER, DEVICE;
    eng::Value appText;
    eng::Value appFacebookID, appName, idApp, appTheme, appType;
    eng::Value version, versionCode;
    eng::Value facebookEnable, missionsEnable, zovragramEnable;
    eng::Value FILELANG;
    bool updateFaceImage = false;
    DeviceInfo device;
    // Starts as a table, not nil, so dataTree() can hand it out at once when no service supplies a
    // tree.
    eng::Value standInTree = eng::Value::table();
};

// Looks the records up in ctx() on each call, so the reference belongs to the app whose code runs
// at that moment. The struct is made on first use, which means an accessor works before
// initGlobals but then gives the member defaults: nil for a record such as PLAYER, 3 for isNet.
Records& R() { return ctx().get<Records>(); }

}  // namespace

eng::Value& NT() { return R().NT; }
eng::Value& PLATFORM() { return R().PLATFORM; }
eng::Value& APP_PLATFORM() { return R().APP_PLATFORM; }
std::string& language() { return R().language; }
eng::Value& INFO() { return R().INFO; }
eng::Value& TMX() { return R().TMX; }
eng::Value& DT() { return R().DT; }
eng::Value& TX() { return R().TX; }
eng::Value& IX() { return R().IX; }
eng::Value& fn() { return R().fn; }
eng::Value& tx() { return R().tx; }
eng::Value& dt() { return R().dt; }
std::string& ZOVRA() { return R().ZOVRA; }
std::string& LANGUAGE() { return R().LANGUAGE; }
eng::Value& LG() { return R().LG; }
eng::Value& IMT() { return R().IMT; }
eng::Value& IMGD() { return R().IMGD; }
eng::Value& IMG() { return R().IMG; }
eng::Value& IM() { return R().IM; }
std::string& CACHE_KEY() { return R().CACHE_KEY; }
int& isNet() { return R().isNet; }
int& popUP() { return R().popUP; }
std::string& NO_IMAGE() { return R().NO_IMAGE; }
Bruvant::Ptr& EVENT() { return R().EVENT; }
std::string& sessionToken() { return R().sessionToken; }
std::string& sessionExpiry() { return R().sessionExpiry; }
eng::Value& TEMPO() { return R().TEMPO; }
std::string& startStatus() { return R().startStatus; }
eng::Value& deviceID() { return R().deviceID; }
std::string& fb_user_id() { return R().fb_user_id; }
std::string& fb_session_expiry() { return R().fb_session_expiry; }
std::string& fb_session_token() { return R().fb_session_token; }
std::string& fb_name() { return R().fb_name; }
std::string& fb_email() { return R().fb_email; }
std::string& fb_picture() { return R().fb_picture; }
std::string& fb_cmd() { return R().fb_cmd; }
std::string& loginType() { return R().loginType; }
eng::Value& PLAYER() { return R().PLAYER; }
eng::Value& DEVICE() { return R().DEVICE; }
eng::Value& appText() { return R().appText; }
eng::Value& appFacebookID() { return R().appFacebookID; }
eng::Value& appName() { return R().appName; }
eng::Value& idApp() { return R().idApp; }
eng::Value& appTheme() { return R().appTheme; }
eng::Value& appType() { return R().appType; }
eng::Value& version() { return R().version; }
eng::Value& versionCode() { return R().versionCode; }
eng::Value& facebookEnable() { return R().facebookEnable; }
eng::Value& missionsEnable() { return R().missionsEnable; }
eng::Value& zovragramEnable() { return R().zovragramEnable; }
eng::Value& FILELANG() { return R().FILELANG; }
bool& updateFaceImage() { return R().updateFaceImage; }

namespace {

DeviceInfo& gDeviceRef() { return R().device; }
eng::Value& standInTree() { return R().standInTree; }

// An empty table looks the same as a list or as an object, so the hint marks this one as a list.
eng::Value emptyList() {
    eng::Value t = eng::Value::table();
    t.tableOrNull()->arrayHint = true;
    return t;
}

// Name of the flag for this app version in the data tree: a versionCode of 12 gives "PLX12", so a
// new version starts with a flag of its own. It needs APP_PLATFORM to be filled first. The main
// module builds the same name for itself, and the two must stay alike.
std::string plxKey() { return "PLX" + APP_PLATFORM()["versionCode"].asString(); }

// The tree's `config`: sound and notification on unless stored otherwise, and
// the downloaded files' record. Returns true when it had to change the tree.
bool prepareTreeConfig(const eng::Value& tree) {
    // Each missing part is filled separately and stored choices are kept. A tree without `config`
    // ends with sound 1, notification 1 and an empty `files`, and the result is true; a tree that
    // has all three gives false and need not be saved.
    bool changed = false;
    eng::Value config = tree["config"];
    if (!config.isTable()) {
        if (!config.isNil()) eng::log::error("data tree: config is not a table, starting it afresh");
        config = eng::Value::table({{"sound", 1}});
        // The tree now holds this very table, so the members set further down through `config`
        // land in the tree as well.
        tree.set("config", config);
        changed = true;
    }
    if (config["notification"].isNil()) {
        config.set("notification", 1);
        changed = true;
    }
    if (config["files"].isNil()) {
        config.set("files", eng::Value::table());
        changed = true;
    }
    return changed;
}

}  // namespace

std::string documentsDir() { return services().documentsDir ? services().documentsDir() : std::string(); }

eng::Value dataTree() {
    if (services().dataTree) {
        eng::Value t = services().dataTree();
        if (t.isTable()) return t;
    }
    return standInTree();
}

void dataTreeChanged() {
    if (services().dataTreeChanged) services().dataTreeChanged();
}

const DeviceInfo& deviceInfo() { return gDeviceRef(); }

DeviceInfo deviceInfoFrom(const eng::device::Info& info, std::string build) {
    return DeviceInfo{info, std::move(build)};
}

std::string chooseLanguage(std::string_view localeIdentifier, std::string_view localeLanguage,
                           const eng::Value& record) {
    const std::string id = eng::text::asciiLower(localeIdentifier);
    std::string code;
    // These two identifiers decide the language by themselves, whatever localeLanguage says.
    // Others go by the language part: "es_MX" with "ES" gives "es", provided the record offers it.
    if (id == "pt_br") code = "pt";
    else if (id == "en_us") code = "en";
    else code = eng::text::asciiLower(localeLanguage);
    eng::Value offered = record["languages"];
    // `languages` is searched by key, so the codes must be its keys and not its values. An empty
    // code, a record without the table and an unknown code all end at `default`.
    if (code.empty() || !offered.isTable() || !offered.tablePtr()->has(code)) {
        return record["default"].asString();
    }
    return code;
}

bool initGlobals(const DeviceInfo& device) {
    // Stored first because FX::resetPLAYER and setupdata::init read the device from here later on.
    gDeviceRef() = device;
    const eng::Value tree = dataTree();

    NT() = eng::Value::table({
        {"gameInvites", emptyList()},
        {"gameBattles", emptyList()},
        {"gameSmartNotes", emptyList()},
        {"appflashCards", emptyList()},
        {"appSmartCards", emptyList()},
    });
    // Both names start on the built-in record. A cached record later replaces PLATFORM alone, so
    // version and versionCode, and the PLX key made from them, keep describing the installed app.
    PLATFORM() = app::config();
    APP_PLATFORM() = app::config();
    // The default language comes first because the built-in message set needs one. The locale's
    // choice further down changes language(), LANGUAGE() and DT.config, while INFO keeps these
    // texts until refreshINFO runs.
    language() = APP_PLATFORM()["default"].asString();
    INFO() = builtinMessageSet(language());
    TMX() = eng::Value::table();
    DT() = eng::Value::table();
    TX() = eng::Value::table();
    IX() = eng::Value::table();
    fn() = eng::Value::table();
    tx() = eng::Value::table();
    dt() = eng::Value::table();
    ZOVRA() = device.deviceId;
    LANGUAGE() = language();
    LG() = eng::Value::table();
    IMT() = eng::Value::table();
    IMGD() = eng::Value::table();
    IMG() = eng::Value::table();
    IM() = eng::Value::table({
        {"R", eng::Value::table({{"image", "image/"}})},
        {"A", eng::Value::table({
                  {"images", "images/"},
                  {"avatars", "images/avatars/"},
                  {"icons", "images/icons/"},
                  {"buttons", "images/buttons/"},
                  {"flags", "images/flags/"},
              })},
        {"T", eng::Value::table()},
    });
    CACHE_KEY() = "";
    isNet() = 3;
    popUP() = 0;
    NO_IMAGE() = "image/circle.png";
    // An existing bus is kept, because modules may have registered on it already and a new one
    // would lose their handlers.
    if (!EVENT()) EVENT() = Bruvant::new_();
    sessionToken() = "";
    sessionExpiry() = "";
    TEMPO() = eng::Value::table();
    startStatus() = "";
    deviceID() = eng::Value::table({
        {"id", device.deviceId},
        {"new", false},
        {"oldVersion", false},
        {"newInstall", false},
    });
    fb_user_id() = fb_session_expiry() = fb_session_token() = fb_name() = fb_email() = fb_picture() = fb_cmd() = "";
    loginType() = "";
    appText() = eng::Value();

    bool changed = prepareTreeConfig(tree);
    const eng::Value treeConfig = tree["config"];
    // A new table with the tree's two switches copied in, not the tree's own `config`: a later
    // change to DT.config does not reach the tree by itself.
    DT().set("config", eng::Value::table({
                         {"sound", treeConfig["sound"]},
                         {"notification", treeConfig["notification"]},
                         {"language", language()},
                     }));
    DT().set("noteBattleStatus", false);
    // Only a missing flag is written, so the true that FX::savePlatform left in an earlier run
    // survives and the cached record can be used.
    if (tree[plxKey()].isNil()) {
        tree.set(plxKey(), false);
        changed = true;
    }

    // The language from the device's locale, offered by the built-in record.
    language() = chooseLanguage(device.localIdentifier, device.localeLanguage, APP_PLATFORM());
    LANGUAGE() = language();
    DT()["config"].set("language", language());

    // Both possible changes are reported with one call, and a tree that was complete is not
    // reported at all.
    if (changed) dataTreeChanged();
    return changed;
}

// Copies values out of the records, so it has to run once PLATFORM holds the record to be used; a
// PLATFORM replaced afterwards does not alter these globals until this runs again. Version and
// versionCode come from the built-in record, the rest from the one in force.
void setupGlobals() {
    appFacebookID() = PLATFORM()["appFacebookID"];
    appName() = PLATFORM()["appName"];
    idApp() = PLATFORM()["idApp"];
    appTheme() = PLATFORM()["appTheme"];
    appType() = PLATFORM()["appType"];
    version() = APP_PLATFORM()["version"];
    versionCode() = APP_PLATFORM()["versionCode"];
    facebookEnable() = PLATFORM()["isFacebook"];
    missionsEnable() = PLATFORM()["isMissions"];
    zovragramEnable() = PLATFORM()["isZovra"];
    // A record without a pass phrase keeps the one in force (see the player store).
    if (PLATFORM()["ZOVRA"].isString() && !PLATFORM()["ZOVRA"].asString().empty())
        ZOVRA() = PLATFORM()["ZOVRA"].asString();
    FILELANG() = eng::Value::table();
    updateFaceImage() = false;
    if (!IM().isTable()) IM() = eng::Value::table();
    // Added beside the R, A and T folders from initGlobals, which stay as they are.
    IM().set("G", eng::Value::table({
                    {"images", "games/images/"},
                    {"icons", "games/images/icons/"},
                    {"groups", "games/images/groups/"},
                }));
    if (!DT().isTable()) DT() = eng::Value::table();
    DT().set("channel", appName());
    DT().set("isZovra", PLATFORM()["isZovra"]);
    DT().set("onlineUsers", emptyList());
    DT().set("barStatus", false);
    DT().set("barInfoStatus", false);
    DT().set("lastMessage", eng::Value::table());
    DT().set("splash", 0);
    DT().set("isConnected", false);
    DT().set("checkPlayerTimer", 300000);
    DT().set("checkUpdatesTimer", 600000);
    DT().set("checkInvitesTimer", 4000);
}

namespace FX {

// Replaces PLAYER and DEVICE with new tables, so a handle taken before still shows the old player.
// The language is the one in force at the time of the call.
void resetPLAYER() {
    if (!DT().isTable()) DT() = eng::Value::table();
    if (!DT()["config"].isTable()) {
        // PLAYER.config below takes this table itself, so it must exist before PLAYER is made.
        DT().set("config", eng::Value::table({{"sound", 1}, {"notification", 1}, {"language", language()}}));
    }
    PLAYER() = eng::Value::table({
        {"objectId", ""},
        {"playerId", 0},
        {"refObjectID", ""},
        {"name", ""},
        {"username", ""},
        {"password", ""},
        {"image", "images/avatars/1.png"},
        {"profileimage", ""},
        {"imageUrl", ""},
        {"zovraType", 10},
        {"avatar", 1},
        {"email", ""},
        {"language", language()},
        {"country", gDeviceRef().country},
        {"idCountry", 1},
        {"config", DT()["config"]},
        {"key", ""},
        {"keyCountry", ""},
        {"keyIdCountry", 0},
        {"test", 0},
    });
    // Set to empty strings rather than left nil, so the members exist before any data arrives.
    for (const char* k : {"games", "teams", "platform", "coworkers", "shop", "lastgames", "fgames", "fplatform",
                          "fteams", "fcoworkers", "fshop", "flastgames", "fresults", "fplayer"}) {
        PLAYER().set(k, "");
    }
    DEVICE() = eng::Value::table({
        {"version", APP_PLATFORM()["version"]},
        {"deviceId", gDeviceRef().deviceId},
        {"deviceID", gDeviceRef().deviceId},
        {"namesystem", gDeviceRef().namesystem},
        {"model", gDeviceRef().model},
        {"environment", gDeviceRef().environment},
        {"platformName", gDeviceRef().platformName},
        {"platformVersion", gDeviceRef().platformVersion},
        {"build", gDeviceRef().build},
        {"uiLanguage", gDeviceRef().uiLanguage},
        {"localIdentifier", gDeviceRef().localIdentifier},
        {"localeLanguage", gDeviceRef().localeLanguage},
    });
}

void savePlatform() {
    const eng::Value tree = dataTree();
    // mainmodule::load tests this flag at the next start and looks for the cached "platform"
    // record only when it is true. The flag is set even when there is no store to take the record,
    // so load also checks what it reads.
    tree.set(plxKey(), true);
    dataTreeChanged();
    if (services().saveDeviceRecord) services().saveDeviceRecord("platform", PLATFORM());
    else eng::log::print("savePlatform: no per-device store yet, only the flag was kept");
}

}  // namespace FX

eng::Value builtinMessageSet(const std::string& lang) {
    // The fallback serves calls made before initGlobals has filled APP_PLATFORM.
    const eng::Value& record = APP_PLATFORM().isTable() ? APP_PLATFORM() : app::config();
    return app::messageSet(record, lang);
}

eng::Value loadAppTextFile(const std::string& lang) {
    const std::string docs = documentsDir();
    // The language becomes a folder name, so one with a separator, dot or colon is refused: "pt"
    // leads to data/pt/zovra.json, while "../pt" gives nil without touching the disk.
    if (docs.empty() || lang.empty() || lang.find_first_of("/\\.:") != std::string::npos) return eng::Value();
    const std::string name = "data/" + lang + "/zovra.json";
    eng::fs::JsonFile file = eng::fs::readJson(docs, name);
    // A missing file is an ordinary case and gives nil without a log line; a file that exists but
    // is unreadable or not an object is logged. The arrayHint test turns away a JSON array, which
    // is a table too.
    if (file.state == eng::fs::JsonFile::State::Missing) return eng::Value();
    if (!file.ok() || !file.value.isTable() || file.value.tableOrNull()->arrayHint) {
        eng::log::error("app texts: " + eng::fs::join(docs, name) + " is not a JSON object, ignored");
        return eng::Value();
    }
    return file.value;
}

void refreshINFO(bool builtinFallback) {
    // INFO is replaced only when there is something to put in: with no usable file and no
    // fallback, the texts in force stay.
    eng::Value texts = loadAppTextFile(language());
    if (texts.isTable()) INFO() = texts;
    else if (builtinFallback) INFO() = builtinMessageSet(language());
}

// Goes by LANGUAGE, the copy made at load, so the stored user's language that the main module puts
// into language() does not change which file is read.
void loadAppText() { appText() = loadAppTextFile(LANGUAGE()); }

void printTable(const eng::Value& table, const std::string& indent) { Bruvant::p(table, indent); }
void PT(const eng::Value& table, const std::string& indent) { Bruvant::p(table, indent); }

namespace setupdata {
void init() {
    const eng::Value tree = dataTree();
    tree.set("country", gDeviceRef().country);
    tree.set("identifier", gDeviceRef().localIdentifier);
    tree.set("language", gDeviceRef().localeLanguage);
    tree.set("ui", gDeviceRef().uiLanguage);
    dataTreeChanged();
}
}  // namespace setupdata

}  // namespace kex

namespace kex::globals {

namespace {

// A type of its own, because the context finds its objects by type. Each app thus has its own
// backend settings and client.
struct BackendSlot {
    std::optional<BackendRecord> record;
};
std::optional<BackendRecord>& slot() { return ctx().get<BackendSlot>().record; }

}  // namespace

BackendRecord& record() {
    auto& r = slot();
    if (!r) {
        // The settings are copied once, at the first call. A later change of the configuration has
        // no effect until reset() empties the slot, so the settings must be loaded before anything
        // calls this.
        r.emplace();
        const eng::Value& cfg = app::config();
        r->appId = cfg["appId"].asString();
        r->apiKey = cfg["apiKey"].asString();
    }
    return *r;
}

// Builds and configures the client before storing it, so the record never holds one that is half
// set up. The returned pointer is borrowed: the record owns the client and lets go of it at the
// next setupClient or reset.
eng::BackendClient* setupClient(eng::Runtime& rt) {
    BackendRecord& r = record();
    auto c = std::make_shared<eng::BackendClient>(rt);
    eng::BackendConfig cfg;
    cfg.endpoint = r.appId;
    cfg.applicationId = app::config()["appName"].asString();
    cfg.apiKey = r.apiKey;
    cfg.caFile = SETTINGS()["caFile"].asString();
    c->setup(std::move(cfg));
    r.client = std::move(c);
    return r.client.get();
}

eng::BackendClient* client() {
    // A client given by the services wins over one made here. Otherwise the slot is read directly
    // rather than through record(), so merely asking for the client does not copy the settings too
    // early.
    if (const auto& given = services().backend) return given.get();
    return slot() ? slot()->client.get() : nullptr;
}

void resetSession() {
    // Clears the token of whichever client is in use, a given one included; with no client there
    // is nothing to forget.
    if (eng::BackendClient* c = client()) c->clearSessionToken();
}

// Drops the copied settings and this record's hold on the client. A client given by the services
// is not affected.
void reset() { slot().reset(); }

}  // namespace kex::globals
