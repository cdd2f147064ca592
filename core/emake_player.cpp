/*
 * Fills the global PLAYER record from a backend row, stores it, brings it back and forgets it.
 * setupPlayer drives the login path: it sets playerId, lets createPlayer derive the objectId and
 * its keys, copies the row's fields, and then calls createUser, savePlayer and maker. The playerId
 * has to be in PLAYER first, since createPlayer, createUser and maker each hash it afresh. The
 * data tree holds the enciphered user and the player's subtree, while the whole record goes to the
 * static_ store.
 */
#include "core/emake_player.h"

#include "app/globals.h"
#include "app/globals.h"
#include "app/server.h"
#include "core/FX_notices.h"
#include "core/static.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"

namespace kex {

namespace {

// The name is part of what objectIdFor hashes, so a changed appName gives the same player another
// objectId.
std::string editionName() {
    if (appName().isString() && !appName().asString().empty()) return appName().asString();
    return PLATFORM()["appName"].asString();
}

std::string playerIdText(const eng::Value& id) {
    // A missing id counts as "0", so all players without an id share one objectId within an
    // edition.
    if (id.isNil()) return "0";
    // Ids arrive as numbers or numeric texts; both hash as the decimal digits.
    if (auto n = eng::parseNumber(id.asString())) return eng::formatNumber(*n);
    return id.asString();
}

// Creates the player's subtree when it is missing; never clears an existing one.
void ensureSubtree(const std::string& objectId) {
    // The handle shares its table with the data tree, so set() through the const copy still
    // changes the tree itself.
    const eng::Value tree = dataTree();
    if (!tree[objectId].isTable()) {
        tree.set(objectId, eng::Value::table());
        dataTreeChanged();
    }
}

eng::Value textOrEmpty(const eng::Value& v) { return v.isNil() ? eng::Value("") : v; }

}  // namespace

namespace emake {

// Id and name are joined without a separator: 42 or "42" with the name "demo" both hash "42demo".
std::string objectIdFor(const eng::Value& playerId) { return FX::p(playerIdText(playerId) + editionName()); }

void createPlayer() {
    const std::string objectId = objectIdFor(PLAYER()["playerId"]);
    PLAYER().set("objectId", objectId);
    static constexpr std::pair<const char*, const char*> kFlags[] = {
        {"fgames", "G"}, {"fplatform", "P"}, {"fteams", "T"},     {"fcoworkers", "C"},
        {"fshop", "S"},  {"flastgames", "L"}, {"fresults", "R"}, {"fplayer", "U"},
    };
    // With objectId "ab12", fgames becomes "Gab12" and fshop "Sab12".
    for (auto [field, letter] : kFlags) PLAYER().set(field, std::string(letter) + objectId);
    const eng::Value tree = dataTree();
    // Five of the eight keys are reset to false in the tree; fplatform, fteams and fcoworkers get
    // their names in PLAYER but no entry here.
    for (const char* field : {"fgames", "fshop", "flastgames", "fresults", "fplayer"}) {
        tree.set(PLAYER()[field].asString(), false);
    }
    dataTreeChanged();
    ensureSubtree(objectId);
}

// Copies PLAYER as it stands, so username, language and the rest must be set before. The objectId
// is hashed again from playerId instead of being read from PLAYER.
void createUser() {
    eng::Value user = eng::Value::table({
        {"username", PLAYER()["username"]},
        {"name", PLAYER()["name"]},
        {"email", PLAYER()["email"]},
        {"password", PLAYER()["password"]},
        {"language", PLAYER()["language"]},
        {"objectId", objectIdFor(PLAYER()["playerId"])},
        {"playerId", PLAYER()["playerId"]},
        {"info", textOrEmpty(PLAYER()["info"])},
    });
    dataTree().set("U", FX::en(eng::json::stringify(user)));
    dataTreeChanged();
}

eng::Value loadUser() {
    eng::Value stored = dataTree()["U"];
    if (stored.isNil()) throw NoStoredUser("no stored user");
    eng::Value plain = FX::un(stored);
    if (!plain.isString()) throw NoStoredUser("the stored user does not decipher");
    eng::Value user = eng::json::parseOrNil(plain.asString());
    // A JSON array decodes to a table as well, so arrayHint is what tells a list from the expected
    // record.
    if (!user.isTable() || user.tableOrNull()->arrayHint) throw NoStoredUser("the stored user does not decode");
    return user;
}

void savePlayer() {
    // Links the DT.config table itself when there is one, so the language written next shows in
    // both records.
    if (!PLAYER()["config"].isTable()) PLAYER().set("config", DT()["config"].isTable() ? DT()["config"] : eng::Value::table());
    PLAYER()["config"].set("language", language());
    static_::save("player", PLAYER());
}

bool loadPlayer() {
    eng::Value stored = static_::load("player");
    if (!stored.isTable()) return false;
    // The switches live in DT.config (the data tree's copy); the stored record keeps
    // only its language there, so PLAYER.config is DT.config again.
    eng::Value storedConfig = stored["config"];
    // Without a DT.config table the stored config stays in the record as it was loaded.
    eng::Value shared = DT()["config"];
    if (shared.isTable()) {
        if (storedConfig.isTable() && storedConfig["language"].isString())
            shared.set("language", storedConfig["language"]);
        stored.set("config", shared);
    }
    PLAYER() = stored;
    // A missing or empty language leaves the current one in force.
    if (PLAYER()["language"].isString() && !PLAYER()["language"].asString().empty()) {
        language() = PLAYER()["language"].asString();
        LANGUAGE() = language();
    }
    return true;
}

// Works on memory alone: it can be repeated, and an existing subtree is kept.
void maker() {
    const std::string objectId = objectIdFor(PLAYER()["playerId"]);
    PLAYER().set("objectId", objectId);
    ensureSubtree(objectId);
    PLAYER().set("lastId", objectId);
    PLAYER().set("loginType", loginType());
}

void resetUser() {
    FX::killTMX();
    FX::resetPLAYER();
    // Just the stored user goes; the player's subtree and flag keys stay in the tree.
    const eng::Value tree = dataTree();
    if (tree.isTable()) tree.tableOrNull()->remove("U");
    dataTreeChanged();
    // A later player must never send this one's session.
    globals::resetSession();
}

void init() { startStatus() = dataTree()["U"].isNil() ? "hard" : "soft"; }

void setupPlayer(const eng::Value& row) {
    if (!row.isTable()) {
        eng::log::error("setupPlayer: the player row is not a record");
        return;
    }
    // Hashes the id alone, without the edition name that objectIdFor appends.
    CACHE_KEY() = FX::p(playerIdText(row["id"]));
    startStatus() = "hard";
    PLAYER().set("playerId", row["id"]);
    createPlayer();
    for (const char* f : {"email", "username", "name", "avatar", "zovraType", "image", "imageUrl", "profileimage",
                          "totalOpens", "country", "idCountry", "statusId", "active", "playerTypeId", "noteId",
                          "test"}) {
        // A field the row lacks is set to nil, so no value of an earlier player lingers.
        PLAYER().set(f, row[f]);
    }
    PLAYER().set("info", textOrEmpty(row["info"]));
    PLAYER().set("refObjectID", textOrEmpty(row["refObjectID"]));
    eng::Value offered = PLATFORM()["languages"];
    eng::Value lang = row["language"];
    // The languages table is keyed by language code; a code that is no key there gives way to the
    // platform's default, which is also written back into the caller's row.
    bool known = lang.isString() && offered.isTable() && offered.tableOrNull()->has(lang.asString());
    if (!known) {
        lang = PLATFORM()["default"];
        row.set("language", lang);
    }
    PLAYER().set("language", lang);
    // Must follow the language choice above, because createUser copies PLAYER.language into the
    // stored user.
    createUser();
    savePlayer();
    maker();
    language() = PLAYER()["language"].asString();
    LANGUAGE() = language();
}

}  // namespace emake

namespace FX {

void updatePlayerDevice() {
    const DeviceInfo& d = deviceInfo();
    eng::Value request = eng::Value::table({
        {"objectId", emake::objectIdFor(PLAYER()["playerId"])},
        {"playerId", PLAYER()["playerId"]},
        {"version", APP_PLATFORM()["version"]},
        {"platformName", d.platformName},
        {"platformVersion", d.platformVersion},
        {"deviceID", d.deviceId},
        {"uiLanguage", d.uiLanguage},
        {"localIdentifier", d.localIdentifier},
        {"localeLanguage", d.localeLanguage},
    });
    SERVER().runOcean("xApp_update_player_device", request, 0, [](const eng::Value& reply) {
        // The reply is just logged: a failure changes nothing in PLAYER and is not tried again
        // here.
        if (reply["error"].truthy()) eng::log::print("updatePlayerDevice failed: " + reply["error"].asString());
        else eng::log::print("updatePlayerDevice: done");
    });
}

}  // namespace FX

}  // namespace kex
