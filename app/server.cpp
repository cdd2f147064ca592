/*
 * Sends requests to the backend, handles their failures and probes whether the network can be
 * reached. runOcean stamps a shared envelope on the request table and gives it to an OceanCall,
 * which goes through Server::send and lets the mode decide what a repeated failure does. The
 * profile calls build their own tables from PLAYER and DEVICE and use send directly, so this code
 * neither retries them nor shows an alert. Requests read the shared tables when they are built, so
 * those must be filled first. The probe records its answer in isNet before it calls back.
 */
#include "app/server.h"
#include "app/context.h"

#include "app/globals.h"
#include "app/globals.h"
#include "app/settings.h"
#include "engine/gfx/scene.h"
#include "engine/gfx/stage.h"
#include "engine/net/tcp.h"
#include "app/services.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/net/backend.h"

namespace kex {

Server& SERVER() { return ctx().get<Server>(); }

namespace {


// Only nil is replaced: a stored false, 0 or empty text counts as a value and is sent as it is.
eng::Value orDefault(const eng::Value& v, eng::Value def) { return v.isNil() ? def : v; }

std::string deviceIdOrNone() {
    const std::string& id = deviceInfo().deviceId;
    return id.empty() ? std::string("NO DEVICE") : id;
}

// The edition name and id as the direct calls send them: the globals set at "setup",
// the record in force before that.
eng::Value editionName() { return appName().isNil() ? PLATFORM()["appName"] : appName(); }
eng::Value editionId() { return idApp().isNil() ? PLATFORM()["idApp"] : idApp(); }

// "?" is the not-yet-known type; it goes as 10 like a player without a type.
eng::Value zovraNumber(const eng::Value& v, const eng::Value& whenNotNumber) {
    if (v.isString() && v.asString() == "?") return 10;
    if (v.isNumeric()) return v.asNumber();
    return whenNotNumber;
}

// A player without an avatar gets picture 1, so the path built from this becomes
// "images/avatars/1.png".
std::string avatarText(const eng::Value& avatar) { return avatar.isNil() ? std::string("1") : avatar.asString("1"); }

// Writes through a const handle: the table behind it changes, which is how helpers like
// deviceFields fill the caller's request.
void copyFields(const eng::Value& to, const eng::Value& from, std::initializer_list<const char*> keys) {
    for (const char* k : keys) to.set(k, from[k]);
}

// The seven device fields both profile calls send; the request key is spelt
// "localindentifier", as the backend reads it.
void deviceFields(const eng::Value& t) {
    const eng::Value d = DEVICE();
    copyFields(t, d, {"deviceID", "uiLanguage", "version", "platformName", "platformVersion", "localeLanguage"});
    t.set("localindentifier", d["localIdentifier"]);
}

// One runOcean call: its table, its mode, its callback and how many failures it has seen.
struct OceanCall : std::enable_shared_from_this<OceanCall> {
    std::string name;
    eng::Value table;
    int mode = 0;
    Server::Callback callback;
    int failures = 0;

    void finish(const eng::Value& reply) {
        // The callback is moved out and cleared before it runs, so it can fire only once, even if
        // it starts another call itself.
        Server::Callback cb = std::move(callback);
        callback = nullptr;
        if (cb) cb(reply);
    }

    void sendNow() {
        auto self = shared_from_this();
        // The same table goes out on each attempt. The envelope was written once in runOcean, so a
        // retry still carries the values of that moment.
        Server::send(name, table, [self](const eng::Value& reply) { self->onReply(reply); });
    }

    void onReply(const eng::Value& reply) {
        if (reply["error"].isNil()) {
            finish(reply);
            return;
        }
        ++failures;
        if (failures == 1) {
            sendNow();
            return;
        }
        // Reached from the second failure on. Mode 0 hands the failed reply to the caller, modes 1
        // and 2 ask the user, and any other mode ends without calling back.
        switch (mode) {
            case 0: finish(reply); break;
            case 1:
            case 2: ask(); break;
            default:
                // The caller asked to hear nothing; the failure is at least written down.
                eng::log::error("runOcean: " + name + " failed twice in mode " + std::to_string(mode) + " (" +
                                reply["errorCode"].asString() + "), nobody is told");
                callback = nullptr;
                break;
        }
    }

    void ask() {
        Alerts* a = alerts();
        if (!a) {
            eng::log::error("runOcean: " + name + " needs the retry alert but no alert service is set");
            // With nobody to ask, mode 1 ends as if the user had cancelled. Mode 2 promises its
            // caller nothing but a success, so its callback is dropped unheard.
            if (mode == 1) finish(Server::cancelledReply());
            else callback = nullptr;
            return;
        }
        // The order matters: the handler below takes choice 0 as OK, so this button must stay
        // first. Mode 2 shows it alone.
        std::vector<std::string> buttons{INFO()["ok"].asString()};
        if (mode == 1) buttons.push_back(INFO()["cancel"].asString());
        auto self = shared_from_this();
        a->show(INFO()["error"].asString(), INFO()["interneterror"].asString(), buttons, [self](int choice) {
            // Mode 2 has no way out but a success, so a dismissal sends again too;
            // in mode 1 a dismissal is the user walking away, the same as Cancel.
            if (choice == 0 || self->mode == 2) self->sendNow();
            else self->finish(Server::cancelledReply());
        });
    }
};

}  // namespace

Alerts* alerts() { return services().alerts.get(); }

void Server::load() { refreshINFO(false); }

void Server::send(const std::string& name, const eng::Value& table, Callback callback) {
    if (eng::BackendClient* c = globals::client()) {
        c->run(name, table, std::move(callback));
        return;
    }
    eng::log::error("backend: no client set up, " + name + " is not sent");
    // Without a client the caller still gets a reply with "error" set, so the usual failure
    // handling, including runOcean's resend, works unchanged.
    eng::Value reply = eng::Value::table({{"error", "Timed out"}, {"errorCode", -1}, {"name", name}});
    if (eng::Runtime::hasCurrent()) {
        // Posted so that the callback runs after send has returned. Without a runtime there is no
        // queue, and the callback runs inside send.
        eng::Runtime::current().post([callback, reply] {
            if (callback) callback(reply);
        });
    } else if (callback) {
        callback(reply);
    }
}

void Server::writeEnvelope(const eng::Value& t) {
    t.set("app", orDefault(PLATFORM()["appName"], ""));
    t.set("idApp", orDefault(PLATFORM()["idApp"], 1));
    t.set("versionCode", orDefault(APP_PLATFORM()["versionCode"], 100));
    // Three cases: without a player table the id is 0; a known playerId replaces whatever the
    // caller put in; a player table without an id leaves the caller's own "playerId" untouched.
    if (!PLAYER().isTable()) t.set("playerId", 0);
    else if (!PLAYER()["playerId"].isNil()) t.set("playerId", PLAYER()["playerId"]);
    t.set("oneDeviceOnly", orDefault(PLATFORM()["oneDeviceOnly"], false));
    // The id goes out under both spellings, and as "NO DEVICE" when the device has none.
    t.set("deviceID", deviceIdOrNone());
    t.set("deviceId", deviceIdOrNone());
}

// What a mode 1 caller gets when the user declines to retry. "error" is set, so a plain error
// check treats it as a failure, and code 222 tells it apart from a backend reply.
eng::Value Server::cancelledReply() { return eng::Value::table({{"error", true}, {"code", 222}}); }

void Server::runOcean(const std::string& name, eng::Value table, int mode, Callback callback) {
    if (!table.isTable()) table = eng::Value::table();
    // A scripted call replaces the whole path: it gets the table without the envelope, and the
    // resend and alert logic does not run.
    if (const auto& scripted = services().call) {
        scripted(name, std::move(table), mode, std::move(callback));
        return;
    }
    writeEnvelope(table);
    auto call = std::make_shared<OceanCall>();
    call->name = name;
    call->table = table;
    call->mode = mode;
    call->callback = std::move(callback);
    call->sendNow();
}

eng::Value Server::loginFields() {
    return eng::Value::table({
        {"app", editionName()},
        {"idApp", editionId()},
        {"username", PLAYER()["username"]},
        {"password", PLAYER()["password"]},
    });
}

eng::Value Server::createPlayerFields() {
    const eng::Value p = PLAYER();
    // Unless the image is "profile.jpg", both picture paths are rebuilt from the avatar and stored
    // in PLAYER itself. This has to come before the copying below, which reads image and imageUrl
    // back from the same table.
    if (p.isTable() && p["image"].asString() != "profile.jpg") {
        const std::string n = avatarText(p["avatar"]);
        p.set("image", "images/avatars/" + n + ".png");
        p.set("imageUrl", "/images/avatars/" + n + ".png");
    }
    eng::Value t = eng::Value::table();
    copyFields(t, p, {"language", "username", "password", "name"});
    t.set("info", orDefault(p["info"], ""));
    copyFields(t, p, {"email", "avatar"});
    // A type that is neither "?" nor numeric goes as nil here, whereas updatePlayerFields sends 10
    // for it.
    t.set("zovraType", zovraNumber(p["zovraType"], eng::Value()));
    copyFields(t, p,
               {"image", "imageUrl", "profileimage", "objectId", "refObjectID", "totalOpens", "country", "idCountry"});
    deviceFields(t);
    t.set("statusId", 1);
    t.set("active", 1);
    t.set("playerTypeId", 1);
    t.set("noteId", "");
    t.set("test", 0);
    t.set("app", editionName());
    t.set("idApp", editionId());
    return t;
}

eng::Value Server::updatePlayerFields() {
    const eng::Value p = PLAYER();
    eng::Value t = eng::Value::table();
    copyFields(t, p, {"playerId", "language", "username", "password", "name"});
    t.set("info", orDefault(p["info"], ""));
    t.set("email", p["email"]);
    t.set("avatar", orDefault(p["avatar"], 1));
    t.set("zovraType", zovraNumber(p["zovraType"], 10));
    if (p["image"].asString() == "profile.jpg") {
        copyFields(t, p, {"image", "imageUrl"});
    } else {
        // Only the request carries the avatar picture; PLAYER keeps what it has.
        const std::string n = avatarText(p["avatar"]);
        t.set("image", "images/avatars/" + n + ".png");
        t.set("imageUrl", "/images/avatars/" + n + ".png");
    }
    copyFields(t, p, {"profileimage", "objectId", "refObjectID", "totalOpens"});
    t.set("test", orDefault(p["test"], 0));
    deviceFields(t);
    t.set("app", editionName());
    t.set("idApp", editionId());
    return t;
}

void Server::login(Callback callback) {
    if (const auto& scripted = services().login) {
        scripted(std::move(callback));
        return;
    }
    send("xApp_login_player", loginFields(), std::move(callback));
}
void Server::createPlayer(Callback callback) {
    send("xApp_save_player_info", createPlayerFields(), std::move(callback));
}
void Server::updatePlayer(Callback callback) {
    send("xApp_update_player_info", updatePlayerFields(), std::move(callback));
}

// ---- older members ----

void Server::teste(Callback callback) {
    // Sends nothing: the callback gets a fixed error reply before the method returns.
    status = "running";
    if (callback) callback(eng::Value::table({{"error", true}, {"code", 22}}));
}

void Server::getObjectOcean(const eng::Value& game) {
    eng::Value n = orDefault(game, 0);
    eng::Value t = eng::Value::table({{"username", "teste"}, {"game", n}});
    for (int i = 2; i <= 11; ++i) t.set("game" + std::to_string(i), "232323");
    // A success only raises total. A failure is stored in oceanResult under the game's text, so a
    // later failure for the same game replaces the earlier one. The reply uses this object, which
    // must still exist when it arrives.
    send("myteste", t, [this, n](const eng::Value& reply) {
        if (reply["error"].isNil()) ++total;
        else oceanResult.set(n.asString(), reply["error"]);
    });
}

void Server::registerPush(eng::Value params, Callback callback) {
    send("push", params.isTable() ? params : eng::Value::table(), std::move(callback));
}

void Server::upload(const std::string& file, Callback) {
    // The backend of this app has no file store; success is the only thing that would
    // call back, so nothing does.
    eng::log::print("SERVER.upload: no file store for " + file);
}

// Goes to send directly, so there is at most one attempt and no alert. Of the envelope only app
// and idApp are added, without the defaults writeEnvelope would use.
void Server::runOceanNew(const std::string& name, eng::Value params, Callback callback) {
    if (!params.isTable()) params = eng::Value::table();
    params.set("app", PLATFORM()["appName"]);
    params.set("idApp", PLATFORM()["idApp"]);
    if (callback) send(name, params, std::move(callback));
}

void Server::selectGroups(Callback callback) {
    eng::Value t = eng::Value::table({{"playerId", PLAYER()["playerId"]},
                                      {"playersgroupsTS", "0000-00-00 00:00:00"},
                                      {"groupsTS", "0000-00-00 00:00:00"}});
    // Callers get only the "result" part; in mode 0 a failed reply arrives here too, and its error
    // is not passed on.
    runOcean("app_groups_player", t, 0, [callback](const eng::Value& r) {
        if (callback) callback(r["result"]);
    });
}

void Server::updateView_groups_player(const eng::Value& TSplayer, const eng::Value& TSgroups, Callback callback) {
    eng::Value t = eng::Value::table({{"playerId", PLAYER()["playerId"]},
                                      {"TSplayer", orDefault(TSplayer, "0000-00-00 00:00:00")},
                                      {"TSgroups", orDefault(TSgroups, "0000-00-00 00:00:00")}});
    runOcean("api_view_groups_player", t, 0, [callback](const eng::Value& r) {
        if (!callback) return;
        eng::Value result = r["result"];
        // Rows count from 1, so a missing first row means no rows. The caller then gets a fresh
        // empty table flagged as an array instead of nil, and a failed call looks the same as an
        // empty answer.
        if (result[1].isNil()) {
            result = eng::Value::table();
            result.tableOrNull()->arrayHint = true;
        }
        callback(result);
    });
}

void Server::getSchema(const eng::Value& table, Callback callback) {
    runOcean("schema", eng::Value::table({{"table", table}}), 0, [callback](const eng::Value& r) {
        if (callback) callback(r["result"]);
    });
}

// This lookup and the two below use mode 1 and pass the whole reply on, so their callbacks must be
// ready for cancelledReply.
void Server::getPlayerObjectId(const eng::Value& objectId, Callback callback) {
    runOcean("app_get_player_objectId", eng::Value::table({{"objectId", objectId}}), 1, std::move(callback));
}

void Server::getPlayerEmail(const eng::Value& email, Callback callback) {
    runOcean("app_get_player_email", eng::Value::table({{"email", email}}), 1, std::move(callback));
}

void Server::getPlayerId(const eng::Value& email, Callback callback) {
    runOcean("app_get_playerId", eng::Value::table({{"email", email}}), 1, std::move(callback));
}

void Server::getGroupsPlayers(Callback callback) {
    runOcean("app_groups_player", eng::Value::table({{"playerId", PLAYER()["playerId"]}}), 0,
             [callback](const eng::Value& r) {
                 if (callback) callback(r["result"]);
             });
}


// ---- the connectivity probe and the connection notice ----

namespace {

// "https://host:port/..." -> host and port (443 or 80 by scheme when none is given).
ProbeTarget fromUrl(const std::string& url) {
    ProbeTarget t;
    std::string rest = url;
    int port = 443;
    if (auto p = rest.find("://"); p != std::string::npos) {
        // Compares the whole scheme, so "https" does not match and keeps 443.
        if (rest.compare(0, p, "http") == 0) port = 80;
        rest = rest.substr(p + 3);
    }
    rest = rest.substr(0, rest.find('/'));
    // Drops a "user:password@" part, whose colon could otherwise be taken for the one before the
    // port.
    if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    std::string host = rest;
    // An IPv6 address has colons of its own, so the bracket form is handled before the split at
    // the last colon: "[::1]:8080" gives "::1" and 8080.
    if (!rest.empty() && rest[0] == '[') {
        auto close = rest.find(']');
        host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':')
            port = std::atoi(rest.c_str() + close + 2);
    } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = std::atoi(rest.c_str() + colon + 1);
    }
    t.host = host;
    t.port = port;
    return t;
}

void showNotice(const eng::Value& params) {
    if (!eng::Stage::hasCurrent()) {
        eng::log::error("pop_internet: no stage to show the notice on");
        return;
    }
    eng::SceneOptions opt;
    opt.effect = "slideDown";
    opt.time = 500;
    opt.isModal = true;
    opt.params = params;
    eng::Stage::current().scenes().showOverlay(kPopInternetScene, opt);
}

}  // namespace

ProbeTarget probeTarget() {
    ProbeTarget t = fromUrl(globals::record().appId);
    // Host and port are overridden separately, so a setting for one leaves the other as read from
    // the record's URL.
    if (SETTINGS()["probeHost"].isString() && !SETTINGS()["probeHost"].asString().empty())
        t.host = SETTINGS()["probeHost"].asString();
    if (SETTINGS()["probePort"].isNumeric()) t.port = static_cast<int>(SETTINGS()["probePort"].asInt());
    return t;
}

namespace FX {

void testCall(std::function<void(bool)> callback) {
    ProbeTarget t = probeTarget();
    // Port text that is not a number comes out of atoi as 0 and is caught here, as are
    // out-of-range ports from the settings.
    if (t.host.empty() || t.port <= 0 || t.port > 65535) {
        eng::log::error("probe: no host and port to probe, taken as offline");
        isNet() = 0;
        // Posted, so the caller hears the answer after testCall has returned, while isNet already
        // reads 0.
        if (callback) eng::Runtime::current().post([callback] { callback(false); });
        return;
    }
    eng::probe(eng::Runtime::current(), t.host, t.port, kProbeTimeoutMs, [callback](bool online) {
        // Set before the callback, so code run from it can already rely on isNet.
        isNet() = online ? 1 : 0;
        if (callback) callback(online);
    });
}

// Probes only to refresh isNet; nobody is told the outcome.
void test() { testCall(nullptr); }

void popInternet(const eng::Value& tag) { showNotice(eng::Value::table({{"tag", tag}})); }

void checkNet() { showNotice(eng::Value()); }

}  // namespace FX

}  // namespace kex
