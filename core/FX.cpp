/*
 * Fetches the player's lists and saved game records from the backend, keeps copies on the device
 * and announces results through named events. A request goes out through SERVER().runOcean, and
 * its reply is checked, written to the shared tables (DT(), game_quiz_mod(), the data tree) and to
 * static_ storage, and only then is the event emitted. List requests carry a tag so that just the
 * latest reply of each kind is used. Entering a game registers its event handlers before asking
 * for the record, because the answer may come at once. Finished results wait in the stored
 * "backups" queue and are sent from its head.
 */
#include "core/FX.h"

#include <map>

#include "app/context.h"
#include "app/globals.h"
#include "app/server.h"
#include "app/services.h"
#include "app/strings.h"
#include "core/static.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/gfx/stage.h"
#include "engine/io/files.h"
#include "engine/ui/native.h"
#include "game/game_quiz_mod.h"

namespace kex::FX {

namespace {

// A results record bigger than this is not a record the app wrote.
constexpr size_t kMaxRecordText = 8 * 1024 * 1024;

// The outcomes that end a game entry. gameSplash registers one handler for each, and
// removeEntryHandlers clears them together, so a new outcome has to be added here as well as
// there.
const char* const kEntryEvents[] = {"NOROUND_SERVER", "SAVEGAME", "BAD_SERVER"};

struct State {
    std::string emitEvent;
    eng::Value mainDropList;
    // The latest request of each list; a reply to an earlier one is stale.
    std::map<std::string, uint64_t> latest;
    // Shared by all lists and raised before use, so the first tag is 1. The 0 that the map gives
    // an unknown list therefore never equals a tag that was handed out.
    uint64_t nextTag = 0;
};

// Looked up in the app context on each call instead of being held in a global of this namespace.
State& st() { return ctx().get<State>(); }

void diag(const std::string& line) { eng::log::print("FX: " + line); }

// Call this before sending and capture the tag in the reply handler. If teams gets tag 1, the menu
// 2 and teams again 3, the reply carrying 1 is dropped while the menu's 2 is still the latest of
// its own list.
uint64_t tagRequest(const std::string& list) {
    State& s = st();
    return s.latest[list] = ++s.nextTag;
}

bool stale(const std::string& list, uint64_t tag) {
    const bool old = st().latest[list] != tag;
    if (old) diag("a reply of " + list + " to an earlier request arrived after a later request; dropped");
    return old;
}

// A reply that is not a table counts as a failure, so code past this check may index the reply.
bool failed(const eng::Value& reply) { return !reply.isTable() || !reply["error"].isNil(); }

void emitIfNamed(const std::string& event) {
    if (!event.empty()) EVENT()->emit(event);
}

eng::Value playerRequest() { return eng::Value::table({{"playerId", PLAYER()["playerId"]}}); }

std::string docs() {
    std::string d = documentsDir();
    return d.empty() ? eng::fs::documentsDir() : d;
}

// A documents file named from backend values; a name that would leave the folder is not there.
bool documentExists(const std::string& name) {
    // safeJoin yields no path for a name it refuses, and that is reported the same way as a
    // missing file.
    auto path = eng::fs::safeJoin(docs(), name);
    return path && eng::fs::isFile(*path);
}

// The package's game.json stands for the whole package. The empty name is refused first, as it
// would otherwise be looked up as "games//data/game.json".
bool packageInstalled(const eng::Value& collection) {
    const std::string c = collection.asString();
    return !c.empty() && documentExists("games/" + c + "/data/game.json");
}

std::string idText(const eng::Value& id) { return id.asString(); }

void showToast(const std::string& text) {
    if (services().toast) services().toast(text);
    else eng::showToast(text);
}

std::string appTextOr(const char* key, const std::string& fallback) {
    // The app's texts are searched before the current game's info, and the first non-empty string
    // wins; an empty text counts as missing.
    for (const eng::Value& set : {appText(), game_quiz_mod().info}) {
        eng::Value v = set.isTable() ? set[key] : eng::Value();
        if (v.isString() && !v.asString().empty()) return v.asString();
    }
    return fallback;
}

// A missing subtree is attached to the data tree before it is returned, so that what callers write
// into it belongs to the tree. When the tree itself is not a table, the caller gets a loose table
// and nothing written there is kept.
eng::Value playerSubtree() {
    eng::Value tree = dataTree();
    const std::string objectId = PLAYER()["objectId"].asString();
    if (!tree.isTable()) return eng::Value::table();
    eng::Value sub = tree[objectId];
    if (!sub.isTable()) {
        sub = eng::Value::table();
        tree.set(objectId, sub);
        dataTreeChanged();
    }
    return sub;
}

// A top-level map of the data tree, made when missing.
eng::Value treeMap(const char* name) {
    eng::Value tree = dataTree();
    if (!tree.isTable()) return eng::Value::table();
    eng::Value m = tree[name];
    if (!m.isTable()) {
        m = eng::Value::table();
        tree.set(name, m);
        dataTreeChanged();
    }
    return m;
}

// Without a current Runtime the time is 0, so callers must not take the result for a real clock
// reading in that case.
double nowSeconds() { return eng::Runtime::hasCurrent() ? eng::Runtime::current().wallSeconds() : 0; }

bool sceneIs(const std::string& name) {
    return eng::Stage::hasCurrent() && eng::Stage::current().scenes().currentName() == name;
}

void gotoScene(const std::string& name, const eng::SceneOptions& options) {
    if (eng::Stage::hasCurrent()) eng::Stage::current().scenes().gotoScene(name, options);
}

// The list a getter stores: the reply's `result` when it is a table, else nothing.
bool listResult(const eng::Value& reply, const std::string& name, eng::Value& out) {
    eng::Value r = reply["result"];
    if (!r.isTable()) {
        diag(name + " answered without a list; the stored copy stays");
        return false;
    }
    out = r;
    return true;
}

// A getter of one list: request, latest-reply rule, store and DT member.
void getList(const std::string& function, eng::Value request, int mode, const std::string& store,
             const char* member, const std::string& event) {
    // The tag is kept per function name, not per request. Two battle rankings asked for different
    // games therefore compete, and only the reply to the later request is stored.
    const uint64_t tag = tagRequest(function);
    // Captures by copy because the reply may come after getList has returned. Only the pointer of
    // member is copied, so it must outlive the request; the callers here pass literals.
    SERVER().runOcean(function, std::move(request), mode, [=](const eng::Value& reply) {
        // A stale or failed reply changes nothing and emits nothing, so a listener cannot count on
        // the event arriving after every request.
        if (stale(function, tag) || failed(reply)) return;
        eng::Value list;
        if (!listResult(reply, function, list)) return;
        static_::saveAsync(store, list);
        DT().set(member, list);
        emitIfNamed(event);
    });
}

void removeEntryHandlers() {
    for (const char* n : kEntryEvents) EVENT()->off(n);
}

}  // namespace

// One slot for all calls: getLastGames writes it and callbackLastGames reads it when the reply
// arrives, so the name emitted is the one set last.
std::string& emitEvent() { return st().emitEvent; }
eng::Value& mainDropList() { return st().mainDropList; }

// The player's objectId is part of the key, so each player has a separate waiting period.
std::string lastGamesThrottleKey() { return "xApp_get_last_games" + PLAYER()["objectId"].asString(); }

// ---- lists ---------------------------------------------------------------------------

void normaliseGames(const eng::Value& games) {
    static const char* const kOverridden[] = {"game", "description", "idGroup", "collection",
                                              "languages", "zovraCode", "icon", "iconPath"};
    const int64_t n = games.length();
    // Lists are indexed from 1 up to and including their length.
    for (int64_t i = 1; i <= n; ++i) {
        eng::Value d = games[i];
        if (!d.isTable()) continue;
        for (const char* field : kOverridden) {
            // A "gticon" of "b.png" replaces "icon" and is then cleared, so a second pass over the
            // same entry finds no override and leaves "icon" as it is.
            const std::string gt = std::string("gt") + field;
            eng::Value v = d[gt];
            // Only the empty text and the number 0 mean "no override"; the text "0" is one.
            const bool none = v.isNil() || (v.isString() && v.asString().empty()) ||
                              (v.isNumber() && v.asNumber() == 0);
            if (!none) d.set(field, v);
            d.set(gt, eng::Value());
        }
        eng::Value langs = d["languages"];
        std::string list;
        if (langs.isString()) {
            list = langs.asString();
        } else if (langs.isTable()) {
            // A copy that was normalised before carries its codes as a list already.
            for (int64_t k = 1; k <= d["flags"].length(); ++k) list += (k > 1 ? "," : "") + d["flags"][k].asString();
        }
        string_::languagesToArray(list, ",", d, docs());
        // This only ever sets the lock. An entry whose package is installed keeps whatever isLock
        // it came with.
        if (!packageInstalled(d["collection"])) d.set("isLock", 2);
    }
}

void getPlayerGamesTeams(int mode, const std::string& event) {
    const std::string function = "xApp_get_player_games_teams";
    const uint64_t tag = tagRequest(function);
    SERVER().runOcean(function, playerRequest(), mode, [=](const eng::Value& reply) {
        if (stale(function, tag) || failed(reply)) return;
        eng::Value result = reply["result"];
        // The games list is required and its absence rejects the whole reply, while missing groups
        // merely become an empty list below.
        if (!result.isTable() || !result["games"].isTable()) {
            diag(function + " answered without a games list; the stored copy stays");
            return;
        }
        eng::Value groups = result["groups"].isTable() ? result["groups"] : eng::Value::array();
        DT().set("games", result["games"]);
        DT().set("game_groups", groups);
        // Has to come before the save: getLastGames loads "player_app_games" straight into DT(),
        // without normalising it again.
        normaliseGames(DT()["games"]);
        static_::saveAsync("player_app_games", DT()["games"]);
        static_::saveAsync("player_games_groups", DT()["game_groups"]);
        emitIfNamed(event);
    });
}

void getMainMenu(int mode, const std::string& event) {
    getList("xApp_get_active_menu", playerRequest(), mode, "menu_buttons", "menuButtons", event);
}

void getTeams(int mode, const std::string& event) {
    getList("xApp_get_teams", playerRequest(), mode, "player_teams", "playerTeams", event);
}

void getBattles(int mode, const eng::Value& idGame, const std::string& event) {
    eng::Value request = playerRequest();
    // A nil idGame is sent as 0, so the field is present in each request.
    request.set("idGame", idGame.isNil() ? eng::Value(0) : idGame);
    getList("xApp_get_battle_rank", request, mode, "battle_ranking", "battles", event);
}

// Shows what is stored first, then decides whether to ask the backend. The stored games, strip and
// totals are loaded into DT() and game_quiz_mod() before the throttle is looked at, so they are in
// place even when no request follows.
void getLastGames(int mode, const std::string& event) {
    emitEvent() = event;
    eng::Value sub = playerSubtree();
    GameQuizMod& q = game_quiz_mod();
    eng::Value games = static_::load("player_app_games");
    if (games.isTable()) DT().set("games", games);
    eng::Value gamesTable = static_::load("gamesTable");
    eng::Value appsTable = static_::load("appsTable");
    q.gamesTable = gamesTable.isTable() ? gamesTable : eng::Value::table();
    q.appsTable = appsTable.isTable() ? appsTable : eng::Value::table();
    q.totalGamesList = sub["totalGamesList"].isNumeric() ? sub["totalGamesList"] : eng::Value(0);

    // With neither table stored there is nothing to show, so the request is made whatever the
    // throttle says. One stored table is enough to let the throttle decide.
    bool call = !gamesTable.isTable() && !appsTable.isTable();
    if (!call) {
        const std::string key = lastGamesThrottleKey();
        eng::Value last = TEMPO()[key];
        const double now = nowSeconds();
        // The time is noted when the request is sent, not when it succeeds, so a failed request
        // uses up the period too. At exactly last + kLastGamesPeriod the call is still held back.
        if (last.isNil() || last.asNumber() + kLastGamesPeriod < now) {
            TEMPO().set(key, now);
            call = true;
        }
    }
    // Here the event is emitted before getLastGames returns, so listeners must be registered
    // before the call.
    if (!call) {
        emitIfNamed(emitEvent());
        return;
    }
    const std::string function = "xApp_get_last_games";
    const uint64_t tag = tagRequest(function);
    eng::Value request = playerRequest();
    request.set("limit", kLastGamesLimit);
    SERVER().runOcean(function, request, mode, [=](const eng::Value& reply) {
        // Only staleness is checked here; failures are passed on, because callbackLastGames
        // answers them from the stored tables.
        if (stale(function, tag)) return;
        callbackLastGames(reply);
    });
}

void callbackLastGames(const eng::Value& reply) {
    GameQuizMod& q = game_quiz_mod();
    eng::Value sub = playerSubtree();
    // After a failure the stored tables are put back in place. The event follows only if a strip
    // was stored; otherwise the player sees the toast and no event is emitted.
    if (failed(reply)) {
        eng::Value gamesTable = static_::load("gamesTable");
        eng::Value appsTable = static_::load("appsTable");
        q.gamesTable = gamesTable.isTable() ? gamesTable : eng::Value::table();
        q.appsTable = appsTable.isTable() ? appsTable : eng::Value::table();
        q.totalGamesList = sub["totalGamesList"].isNumeric() ? sub["totalGamesList"] : eng::Value(0);
        if (!gamesTable.isTable()) {
            showToast(appTextOr("interneterror", "NO INTERNET!!!"));
            return;
        }
        emitIfNamed(emitEvent());
        return;
    }
    eng::Value apps = eng::Value::table();
    eng::Value strip = eng::Value::table();
    int64_t total = 0;
    // Without a games list nothing is offered; the strip stays empty and the event follows.
    eng::Value games = DT()["games"];
    for (int64_t i = 1, n = games.length(); i <= n; ++i) {
        eng::Value d = games[i];
        if (!d.isTable()) continue;
        // Games with another isActive value never enter apps, which also keeps them out of the
        // strip, as both loops below draw on apps.
        if (eng::looseEquals(d["isActive"], 1) || eng::looseEquals(d["isActive"], 3)) apps.set(idText(d["idGame"]), d);
    }
    // Fixed games are placed before the backend's rows, so they are in the strip even if the
    // player has not played them lately. The pointer cannot be null, since apps was created as a
    // table above.
    for (const auto& [k, d] : *apps.tableOrNull()) {
        if (!eng::looseEquals(d["isFixed"], 1)) continue;
        if (packageInstalled(d["collection"])) {
            strip.set(k, d["collection"].asString());
            ++total;
        } else {
            // A fixed game without its package is locked and left out for now; a row for it in the
            // reply can still add it below.
            d.set("isLock", 2);
        }
    }
    eng::Value rows = reply["result"];
    for (int64_t i = 1, n = rows.length(); i <= n; ++i) {
        eng::Value row = rows[i];
        if (!row.isTable()) continue;
        const std::string id = idText(row["idGame"]);
        eng::Value d = apps[id];
        // Skips rows without an id, games not in apps and ids already placed. With apps holding 7
        // and 9, 7 fixed and installed, the rows 7, 9, 12 add only 9: 7 is there already and 12 is
        // unknown, so total ends at 2.
        if (id.empty() || !d.isTable() || !strip[id].isNil()) continue;
        strip.set(id, row["collection"].asString());
        ++total;
        if (!packageInstalled(row["collection"])) d.set("isLock", 2);
    }
    q.appsTable = apps;
    q.gamesTable = strip;
    q.totalGamesList = total;
    static_::saveAsync("gamesTable", strip);
    static_::saveAsync("appsTable", apps);
    // The total goes to the data tree as well, because getLastGames reads it back from there while
    // the two tables come from static_ storage.
    sub.set("totalGamesList", total);
    dataTreeChanged();
    emitIfNamed(emitEvent());
}

// ---- game entry ----------------------------------------------------------------------

void gameSplash(const eng::SceneOptions& options) {
    GameQuizMod& q = game_quiz_mod();
    eng::Value params = options.params;
    std::string collection = params["collection"].asString();
    // Values in the scene parameters take precedence; the game currently loaded in GD fills in
    // what they leave out.
    if (collection.empty()) collection = q.GD["collection"].asString();
    eng::Value idGame = params["idGame"].isNil() ? q.GD["idGame"] : params["idGame"];

    treeMap("GWS").set(collection, eng::Runtime::hasCurrent() ? eng::Runtime::current().localDateTime() : "");
    dataTreeChanged();

    eng::Value stored = static_::load(q.resultsName());
    q.results = stored.isTable() ? stored : eng::Value();
    // A stored record opens the game home at once and the fetch at the end is skipped. Handlers
    // left by an earlier entry are removed before the scene changes.
    if (stored.isTable()) {
        removeEntryHandlers();
        gotoScene(kGameHomeScene, options);
    }

    // The options are copied since the event comes later. Whichever event fires first removes the
    // handlers of the other two, which would otherwise react to a later entry with these old
    // options.
    auto toGameHome = [options](const eng::Value&) {
        removeEntryHandlers();
        // The game home may already be open, from the stored record for example, and must not be
        // entered a second time.
        if (!sceneIs(kGameHomeScene)) gotoScene(kGameHomeScene, options);
    };
    EVENT()->once("NOROUND_SERVER", toGameHome);
    EVENT()->once("SAVEGAME", toGameHome);
    EVENT()->once("BAD_SERVER", [](const eng::Value&) {
        removeEntryHandlers();
        showToast(appTextOr("interneterror", "NO INTERNET!!!"));
        gotoScene(kHomeScene, {});
    });
    eng::Value& drop = mainDropList();
    if (!drop.isTable()) drop = eng::Value::array();
    for (const char* n : kEntryEvents) {
        bool listed = false;
        for (int64_t i = 1; i <= drop.length() && !listed; ++i) listed = drop[i].asString() == n;
        // Each entry names the same three events; listing them once keeps the list bounded.
        if (!listed) drop.push(n);
    }
    // The handlers stand before the fetch is sent, so even an answer given at once finds them.
    if (!stored.isTable()) getLastGameRound(idGame, collection, 0);
}

namespace {

// Whether "backups" holds a finished record of this game that the backend has not taken
// yet: the record on the device is then newer than any the backend can give back.
bool queuedForUpload(const eng::Value& idGame, const std::string& collection) {
    // Both the collection and the idGame must match, as the same pair names the stored record.
    const eng::Value queue = static_::load("backups");
    if (!queue.isTable()) return false;
    for (int64_t i = 1; i <= queue.length(); ++i) {
        const eng::Value g = queue[i]["game"];
        if (g["collection"].asString() == collection && eng::looseEquals(g["idGame"], idGame)) return true;
    }
    return false;
}

}  // namespace

void getLastGameRound(const eng::Value& idGame, const std::string& collection, int mode) {
    eng::Value ts = treeMap("RESULTS_TS");
    eng::Value request = playerRequest();
    request.set("idGame", idGame);
    // Sends the timestamp noted with the last record accepted for this collection, or nil if there
    // has been none.
    request.set("TS", ts[collection]);
    // The storage key is the collection followed by the id: "quiz" and 7 give "quiz7". saveBackup
    // builds the same key to remove a record, so the two must stay alike.
    const std::string name = collection + idText(idGame);
    SERVER().runOcean("xApp_get_game_data", request, mode, [=](const eng::Value& reply) {
        GameQuizMod& q = game_quiz_mod();
        // A game of this record being played owns it: a reply that comes back meanwhile
        // must not put an older record in its place.
        if (q.playOn && eng::looseEquals(q.GD["idGame"], idGame) && q.GD["collection"].asString() == collection) {
            diag("a results record of " + name + " came back during its game and was left aside");
            return;
        }
        // A record waiting in "backups" is newer than the backend's: keep the device's.
        if (!failed(reply) && queuedForUpload(idGame, collection)) {
            eng::Value stored = static_::load(name);
            // If the queue names the game but no record is stored, there is nothing to protect and
            // the backend's reply is handled as usual.
            if (stored.isTable()) {
                q.results = stored;
                EVENT()->emit("SAVEGAME");
                return;
            }
        }
        // Falls back on the device's record, and the event name tells listeners whether one was
        // found.
        if (failed(reply)) {
            eng::Value stored = static_::load(name);
            q.results = stored.isTable() ? stored : eng::Value();
            EVENT()->emit(stored.isTable() ? "ERROR_YESSTATIC" : "ERROR_NOSTATIC");
            return;
        }
        // Only the first row is used. An empty list gives nil here and is treated as "no round
        // saved".
        eng::Value row = reply["result"].isTable() ? reply["result"][1] : eng::Value();
        if (!row.isTable()) {
            // The backend answered and has no record, so the device's copy is dropped from storage
            // and memory before listeners hear of it.
            removeStaticGameCollection(name);
            q.setGameData();
            EVENT()->emit("NOROUND_SERVER");
            return;
        }
        eng::Value decoded = decodeResultsRow(row);
        if (decoded.isTable()) {
            q.results = decoded;
            static_::saveAsync(name, decoded);
            // The timestamp is noted only for a record that decoded. After an undecodable one the
            // next request still sends the earlier timestamp.
            treeMap("RESULTS_TS").set(collection, row["timestamp"]);
            dataTreeChanged();
            EVENT()->emit("SAVEGAME");
            return;
        }
        // An unreadable record does not overwrite the stored one: that is loaded into results, or
        // nil if there is none, before BAD_SERVER is emitted.
        diag("the saved results record of " + name + " does not decode");
        eng::Value stored = static_::load(name);
        q.results = stored.isTable() ? stored : eng::Value();
        EVENT()->emit("BAD_SERVER");
    });
}

eng::Value decodeResultsRow(const eng::Value& row) {
    eng::Value text = row["json"];
    // The size is checked before parsing, so an oversized text costs no parse. Every refusal
    // returns nil, as does valid JSON that is not a table, so callers need only test isTable.
    if (!text.isString() || text.asString().size() > kMaxRecordText) return eng::Value();
    eng::Value decoded = eng::json::parseOrNil(text.asString());
    return decoded.isTable() ? decoded : eng::Value();
}

// Clears storage and memory together; dropping only one would leave the old record usable through
// the other.
void removeStaticGameCollection(const std::string& name) {
    static_::remove(name);
    game_quiz_mod().results = eng::Value();
}

// ---- play lock and queued results ------------------------------------------------------

void checkBlock(const eng::Value& idGame) {
    eng::Value one = game_quiz_mod().GD["oneDeviceOnly"];
    eng::Value request = playerRequest();
    request.set("idGame", idGame);
    // A game that does not set oneDeviceOnly is sent as 2.
    request.set("gameOneDeviceOnly", one.isNil() ? eng::Value(2) : one);
    request.set("deviceID", DEVICE()["deviceId"]);
    SERVER().runOcean("xApp_get_block", request, 0, [](const eng::Value& reply) {
        // Any other answer, a failure included, lets play go on.
        if (!failed(reply) && reply["result"]["result"].asString() == "NOPLAY") EVENT()->emit("NOPLAY");
    });
}

void deleteBlock() {
    eng::Value request = playerRequest();
    request.set("idGame", game_quiz_mod().GD["idGame"]);
    request.set("deviceId", DEVICE()["deviceId"]);
    // The reply is ignored, so the caller learns nothing about whether the block was removed.
    SERVER().runOcean("xApp_delete_block", request, 0, [](const eng::Value&) {});
}

// Sends only the oldest queued result; the next goes out from the reply handler once this one is
// settled, so results reach the backend in queue order.
void saveBackup() {
    eng::Value list = static_::load("backups");
    eng::Value head = list.isTable() ? list[1] : eng::Value();
    if (!head.isTable()) return;
    eng::Value one = PLATFORM()["oneDeviceOnly"];
    head.set("oneDeviceOnly", one.isNil() ? eng::Value(false) : one);
    SERVER().runOcean("xApp_save_game_resultV2", head, 0, [list, head](const eng::Value& reply) {
        const bool ok = !failed(reply);
        const bool notValid = reply.isTable() && reply["error"].asString() == "NotValid";
        // Any other failure, such as no connection, leaves the entry at the head, and the next
        // call of saveBackup tries it again.
        if (!ok && !notValid) return;
        if (notValid) {
            // On these two scenes a refused result is left alone, both the record and its queue
            // entry, and the chain stops until saveBackup is called again.
            if (sceneIs(kGameHomeScene) || sceneIs("newgame")) return;
            // The game's fields may sit under "game" or directly in the entry, so both shapes lead
            // to the right storage key.
            eng::Value g = head["game"].isTable() ? head["game"] : head;
            static_::remove(g["collection"].asString() + idText(g["idGame"]));
        }
        // Reached for an accepted result and for a refused one, since sending a refused result
        // again would block those behind it.
        list.tableOrNull()->removeAt(1);
        static_::saveAsync("backups", list);
        // The nested call loads "backups" again, so it depends on load returning the list just
        // handed to saveAsync.
        if (list.length() > 0) saveBackup();
    });
}

}  // namespace kex::FX
