/*
 * Files incoming notices into the five lists of NT and acts on them from repeating timers. Push
 * payloads are filed straight from the receive handler, while the save functions emit on EVENT and
 * the bus handlers append the entry. The invitation scan shows one waiting invitation and
 * schedules the battle scan, which fetches missing pictures and opens a note once they are on
 * disk. An entry's "status" steers both scans: "new" means it still waits. The push client, the
 * bar's two callbacks and the handler switch are shared through NoticeState, so initPush,
 * registerHandlers and setInvitationBar belong before the work that uses them.
 */
#include "core/FX_notices.h"

#include "app/context.h"
#include "app/globals.h"
#include "app/server.h"
#include "app/code/srv.h"
#include "core/emake.h"
#include "core/emake_player.h"
#include "core/FX.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/gfx/scene.h"
#include "engine/gfx/stage.h"
#include "engine/net/push.h"
#include "engine/ui/native.h"
#include "game/game_quiz_mod.h"

namespace kex {

namespace {

// Kept in the app context. The push client is borrowed by address, so it must outlive later
// subscription and tag calls. handlersOn records that the handlers are wanted, not that the bus
// holds them at this moment.
struct NoticeState {
    eng::PushClient* push = nullptr;
    std::function<void(const eng::Value&)> barMessage;
    std::function<void()> barShow;
    bool handlersOn = false;
};

NoticeState& st() { return ctx().get<NoticeState>(); }

const char* const kLists[] = {"gameInvites", "gameBattles", "gameSmartNotes", "appflashCards", "appSmartCards"};

// NT with its five lists, made when a notice arrives before the records are.
eng::Value notes() {
    if (!NT().isTable()) NT() = eng::Value::table();
    // A slot holding anything but a table is replaced by an empty array, which is why
    // cancelGameInvite and the battle scan use the table pointer without a null test.
    for (const char* name : kLists)
        if (!NT()[name].isTable()) NT().set(name, eng::Value::array());
    return NT();
}

// The value refers to the table stored in NT, so appending to it or removing from it changes the
// stored list.
eng::Value list(const char* name) { return notes()[name]; }

// Appends, dropping the oldest entries beyond the bound.
void append(const eng::Value& target, const eng::Value& entry) {
    eng::Table* t = target.tableOrNull();
    if (!t) return;
    // Pushing comes before trimming: with 200 entries held, the new one makes 201, and removing
    // index 1 drops the oldest.
    t->push(entry);
    while (t->length() > notices::kMaxNotices) t->removeAt(1);
}

// Two missing ids do not count as equal, so notices without an id are never taken for duplicates
// of one another.
bool sameId(const eng::Value& a, const eng::Value& b) { return !a.isNil() && !b.isNil() && eng::looseEquals(a, b); }

bool listed(const eng::Value& entries, const eng::Value& id) {
    for (int64_t i = 1; i <= entries.length(); ++i)
        if (sameId(entries[i]["id"], id)) return true;
    return false;
}

// Looks in the current game's info first, then in the app texts, then takes the fallback. An empty
// text counts as absent, so it cannot blank out a message.
std::string appTextOr(const char* key, const char* fallback) {
    for (const eng::Value& set : {game_quiz_mod().info, appText()}) {
        eng::Value v = set.isTable() ? set[key] : eng::Value();
        if (v.isString() && !v.asString().empty()) return v.asString();
    }
    return fallback;
}

// Prefers the app's own alert service and falls back to the engine's native alert when there is
// none.
void alert(const std::string& title, const std::string& message) {
    if (Alerts* a = alerts()) a->show(title, message, {"OK"}, [](int) {});
    else eng::showAlert(title, message, {"OK"}, [](const eng::AlertEvent&) {});
}

// Null when no stage exists, so callers have to test the result before changing scenes.
eng::SceneManager* scenes() { return eng::Stage::hasCurrent() ? &eng::Stage::current().scenes() : nullptr; }

std::string currentScene() {
    eng::SceneManager* sm = scenes();
    return sm ? sm->currentName() : std::string();
}

// A missing, zero or negative setting yields the fallback; without "checkInvitesTimer" the
// invitation scan runs every 4000 ms.
double period(const char* key, double fallback) {
    double v = DT()[key].asNumber(0);
    return v > 0 ? v : fallback;
}

// A filled slot means the timer was already started, so a repeated start does not stack a second
// one. The stored id is what killTMX needs to cancel it.
void startTimer(const char* slot, double ms, void (*run)()) {
    if (!TMX().isTable()) TMX() = eng::Value::table();
    if (!TMX()[slot].isNil() || !eng::Runtime::hasCurrent()) return;
    eng::TimerId id = eng::Runtime::current().performWithDelay(ms, [run](const eng::TimerEvent&) { run(); },
                                                               notices::kTimerRuns);
    TMX().set(slot, static_cast<double>(id));
}

void logReply(const std::string& what, const eng::Value& reply) {
    if (!reply["error"].isNil()) eng::log::print(what + ": failed: " + reply["error"].asString());
    else eng::log::print(what + ": done");
}

// ---- the bus handlers ---------------------------------------------------------------

const char* const kHandlerNames[] = {"insertInvite", "insertBattle", "insertFlasCard", "insertSmartCard",
                                     "insertSmartNote"};

// An emission without arguments becomes nil, which the handlers then ignore.
eng::Value firstArg(const Bruvant::Args& a) { return a.empty() ? eng::Value() : a[0]; }

// Files the table with the status it came with; checkGameInvites shows it only if that status is
// "new".
void onInsertInvite(const eng::Value&, const Bruvant::Args& a) {
    eng::Value inv = firstArg(a);
    if (!inv.isTable()) return;
    append(list("gameInvites"), inv);
    toast(appTextOr("receivedinvite", "Invitation from ") + inv["player_name"].asString());
}

// There is no duplicate test here: two notices of one battle make two entries.
void onInsertBattle(const eng::Value&, const Bruvant::Args& a) {
    eng::Value b = firstArg(a);
    if (!b.isTable()) return;
    append(list("gameBattles"), b);
    toast(appTextOr("receivedbattle", "Received New Battle"));
}

// Takes any value but nil, not just tables, and shows no toast.
void appendTo(const char* name, const Bruvant::Args& a) {
    eng::Value n = firstArg(a);
    if (!n.isNil()) append(list(name), n);
}

// Does nothing while the switch is off, so a filing after unregisterHandlers does not bring the
// handlers back. The hasHandler tests matter because a handler registered twice would file one
// notice twice.
void ensureHandlers() {
    if (!st().handlersOn || !EVENT()) return;
    Bruvant& e = *EVENT();
    if (!e.hasHandler("insertInvite")) e.on("insertInvite", onInsertInvite);
    if (!e.hasHandler("insertBattle")) e.on("insertBattle", onInsertBattle);
    if (!e.hasHandler("insertFlasCard"))
        e.on("insertFlasCard", [](const eng::Value&, const Bruvant::Args& a) { appendTo("appflashCards", a); });
    if (!e.hasHandler("insertSmartCard"))
        e.on("insertSmartCard", [](const eng::Value&, const Bruvant::Args& a) { appendTo("appSmartCards", a); });
    if (!e.hasHandler("insertSmartNote"))
        e.on("insertSmartNote", [](const eng::Value&, const Bruvant::Args& a) { appendTo("gameSmartNotes", a); });
}

// ---- the battle scan's pictures -------------------------------------------------------

struct Picture {
    // local is a path in the documents folder; remote is the tail joined to the platform's
    // imagesPath.
    std::string local, remote;
};

// The four pictures of a battle, or none when a name is not a bare file name or the
// battle's game is not offered.
std::vector<Picture> picturesOf(const eng::Value& battle) {
    eng::Value game = game_quiz_mod().appsTable[battle["idGame"].asString()];
    if (!game.isTable()) return {};
    const eng::Value collection = game["collection"];
    // The names are checked before any path is built, because they become parts of both a file
    // path and a download address.
    for (const eng::Value& n : {collection, game["icon"], battle["battleInfoImage"], battle["battleIcon"],
                                battle["battleListImage"]})
        if (!notices::safePictureName(n)) return {};
    const std::string c = collection.asString();
    // With collection "space" and battleIcon "a.png", the local path is
    // "games/space/images/battles/icons/a.png" and the remote one
    // "images/games/battle/icons/a.png"; the remote side does not carry the collection.
    return {
        {"games/" + c + "/images/battles/info/" + battle["battleInfoImage"].asString(),
         "images/games/battle/info/" + battle["battleInfoImage"].asString()},
        {"games/images/icons/" + game["icon"].asString(), "images/games/" + game["icon"].asString()},
        {"games/" + c + "/images/battles/icons/" + battle["battleIcon"].asString(),
         "images/games/battle/icons/" + battle["battleIcon"].asString()},
        {"games/" + c + "/images/battles/list/" + battle["battleListImage"].asString(),
         "images/games/battle/list/" + battle["battleListImage"].asString()},
    };
}

// Yields nil when the ranking has no such battle, and also when the notice carries no idBattle.
eng::Value battleOf(const eng::Value& battles, const eng::Value& idBattle) {
    for (int64_t i = 1; i <= battles.length(); ++i)
        if (sameId(battles[i]["idBattle"], idBattle)) return battles[i];
    return eng::Value();
}

// Without a stage the user is still reset and just the scene change is left out.
void signOut(const char* key, const char* fallback) {
    toast(appTextOr(key, fallback));
    emake::resetUser();
    if (eng::SceneManager* sm = scenes()) sm->gotoScene(notices::kLoginScene, {.effect = "slideUp", .time = 300});
}

}  // namespace

// ---- push -------------------------------------------------------------------------------

void DidReceiveRemoteNotification(const std::string&, const eng::Value& data, bool) {
    // This path does not go through the bus, so it works without the handlers and shows no toast
    // for filed invitations and battles.
    if (!data.isTable()) return;
    notes();
    for (const char* key : notices::kPayloadKeys) {
        eng::Value v = data[key];
        if (v.isNil()) continue;
        const std::string k = key;
        if (k == "invitation") {
            // Returning before the status is set keeps an invitation that was already handled from
            // turning "new" again when the push is delivered twice.
            if (!v.isTable() || listed(list("gameInvites"), v["id"])) return;
            v.set("status", "new");
            append(list("gameInvites"), v);
        } else if (k == "battle") {
            if (!v.isTable()) return;
            // Overwrites whatever status the payload carried, since the battle scan opens only
            // entries marked "new".
            v.set("status", "new");
            append(list("gameBattles"), v);
        } else if (k == "smartnote") {
            // A smartnote is shown at once and not filed. A payload that is not a table gives the
            // title "SmartNote" and the text "No Message".
            eng::Value title = v.isTable() ? v["title"] : eng::Value();
            eng::Value message = v.isTable() ? v["message"] : eng::Value();
            alert(title.isNil() ? "SmartNote" : title.asString(), message.isNil() ? "No Message" : message.asString());
        }
        // One payload yields one notice: with both "battle" and "smartnote" present, the battle is
        // filed and no alert appears. Keys without a branch, such as "flashcard", end here with
        // nothing filed.
        return;
    }
}

namespace notices {

// The client is stored before init runs, so a subscription or tag call made during init already
// finds it.
void initPush(eng::PushClient& client, const std::string& appId, const std::string& sender) {
    st().push = &client;
    client.init(appId, sender, DidReceiveRemoteNotification);
}

// The switch goes on first because ensureHandlers returns at once while it is off.
void registerHandlers() {
    st().handlersOn = true;
    ensureHandlers();
}

// The switch is cleared even when there is no bus, so a later filing does not register the
// handlers.
void unregisterHandlers() {
    st().handlersOn = false;
    if (!EVENT()) return;
    for (const char* n : kHandlerNames) EVENT()->off(n);
}

// Either callback may be empty; showBar tests them separately.
void setInvitationBar(std::function<void(const eng::Value&)> showMessage, std::function<void()> showBar) {
    st().barMessage = std::move(showMessage);
    st().barShow = std::move(showBar);
}

// Numbers are accepted because a collection or picture may be named by one; they are checked as
// text. "a..b" passes, since without a separator it cannot climb out of a folder.
bool safePictureName(const eng::Value& name) {
    if (!name.isString() && !name.isNumber()) return false;
    const std::string s = name.asString();
    if (s.empty() || s.size() > 200 || s == "." || s == "..") return false;
    for (char c : s)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

}  // namespace notices

namespace FX {

// ---- filing -----------------------------------------------------------------------------

void saveGameInvite(const eng::Value& invitation) {
    // An id already listed stops here, before the emission, so a repeated invitation neither adds
    // an entry nor shows a second toast.
    if (!invitation.isTable() || listed(list("gameInvites"), invitation["id"])) return;
    ensureHandlers();
    EVENT()->emit("insertInvite", invitation);
}

void saveBattleNote(const eng::Value& battle) {
    ensureHandlers();
    // Nothing is marked on the way: the battle must already carry status "new" for the scan to
    // open it, and the handler drops anything that is not a table.
    EVENT()->emit("insertBattle", battle);
}

void cancelGameInvite(const eng::Value& invitation) {
    if (!invitation.isTable()) return;
    eng::Value invites = list("gameInvites");
    eng::Table* t = invites.tableOrNull();
    // Walks backwards because removeAt shifts the later entries down; going forward would skip the
    // neighbour of a removed one. Every entry with the id goes, not just the first.
    for (int64_t i = t->length(); i >= 1; --i)
        if (sameId(t->get(i)["id"], invitation["id"])) t->removeAt(i);
}

// ---- backend ----------------------------------------------------------------------------

void publishNote(const eng::Value& channel, const eng::Value& message) {
    eng::Value request = eng::Value::table({{"playerId", PLAYER()["playerId"]},
                                            {"channel", channel},
                                            {"message", message},
                                            {"deviceId", deviceInfo().deviceId}});
    // The reply is ignored, so a refused note shows no sign here.
    SERVER().runOcean("xApp_send_noteV2", request, 0, [](const eng::Value&) {});
}

void sendBattle(int mode, eng::Value message) {
    if (!message.isTable()) message = eng::Value::table();
    // A table handed in by the caller is shared, not copied, so the caller's own table is marked
    // "new" as well.
    message.set("status", "new");
    eng::Value request = eng::Value::table(
        {{"idGame", 1}, {"idBattle", 1}, {"battle", "Teste Battle"}, {"message", message}});
    SERVER().runOcean("xApp_send_battleV2", request, mode, [](const eng::Value& r) { logReply("sendBattle", r); });
}

void runKey(const eng::Value& key) {
    eng::Value request = eng::Value::table({{"playerId", PLAYER()["playerId"]}, {"key", key}});
    SERVER().runOcean("xApp_set_key", request, 1, [](const eng::Value& reply) {
        // The key is emptied only once the backend returns a result; after a failure it stays in
        // PLAYER and can be sent again.
        if (!reply["result"].isNil()) PLAYER().set("key", "");
    });
}

void runAPI(const std::string& name) {
    eng::Value request = eng::Value::table({{"playerId", PLAYER()["playerId"]}});
    // The name is captured by value because the reply arrives after this call has returned.
    SERVER().runOcean(name, request, 0, [name](const eng::Value& r) { logReply("runAPI " + name, r); });
}

// ---- push subscription and tags -------------------------------------------------------

void SetSubscription(bool on) {
    if (eng::PushClient* p = st().push) p->setSubscription(on);
    else eng::log::print("push: no push client; subscription unchanged");
}

// objectId is derived from the player id here rather than read from PLAYER.
eng::Value pushTags() {
    const DeviceInfo& d = deviceInfo();
    const eng::Value p = PLAYER();
    return eng::Value::table({
        {"name", p["name"].asString()},
        {"zovraType", p["zovraType"].asString()},
        {"playerId", p["playerId"].asString()},
        {"info", p["info"].asString()},
        {"objectId", emake::objectIdFor(p["playerId"])},
        {"email", p["email"].asString()},
        {"country", p["country"].asString()},
        {"language", p["language"].asString()},
        {"platformName", d.platformName},
        {"platformVersion", d.platformVersion},
        {"localIdentifier", d.localIdentifier},
        {"appname", appName().asString()},
    });
}

void SendTags() {
    if (eng::PushClient* p = st().push) p->sendTags(pushTags());
    else eng::log::print("push: no push client; tags not sent");
}

// ---- periodic checks --------------------------------------------------------------------

void isPlayerActive() {
    const eng::Value asked = PLAYER()["playerId"];
    eng::Value request = eng::Value::table({{"playerId", asked}});
    SERVER().runOcean("xApp_player_active", request, 0, [asked](const eng::Value& reply) {
        // An error or a reply without a row leaves the player signed in, so a lost connection
        // signs nobody out.
        if (!reply["error"].isNil() || !eng::looseEquals(PLAYER()["playerId"], asked)) return;
        const eng::Value row = reply["result"][1];
        if (!row.isTable()) return;
        const double active = row["active"].asNumber(0);
        // Whole values 2, 3 and 4 sign the player out; 0, 1, and 5 or more pass on to the device
        // rule. A missing value counts as 0.
        if (active > 1 && active < 5) {
            signOut("playerinactive", "Player Inactive, please contact the administrator");
            return;
        }
        const std::string device = row["deviceID"].asString();
        if (PLATFORM()["oneDeviceOnly"] != eng::Value(true) || device == deviceInfo().deviceId) return;
        // An empty device id means no device has claimed the account, so this one is registered. A
        // different id means another device holds it, and this one is signed out.
        if (device.empty()) FX::updatePlayerDevice();
        else signOut("playerdevice", "You can only login in one device");
    });
}

void checkUpdates() {
    Srv& srv = SRV();
    // Set before the two calls because they work on the same Srv object. The mode is not put back
    // here, so it stays in force afterwards.
    srv.install = InstallMode::Quiet;
    srv.getPlatform(eng::Value::table());
    srv.installAppFiles();
}

void checkGameInvites() {
    // Scheduled ahead of the early returns, so battles are scanned even when the invitation part
    // stops at once. At the default period of 4000 ms the scan falls halfway between two passes.
    if (eng::Runtime::hasCurrent())
        eng::Runtime::current().performWithDelay(notices::kBattleScanDelayMs,
                                                 [](const eng::TimerEvent&) { checkGameBattles(); });
    // During play or while the bar is up, the entries keep their status, so a "new" invitation
    // waits for a later pass.
    if (currentScene() == notices::kPlayScene || DT()["barStatus"].truthy()) return;
    const eng::Value me = PLAYER()["playerId"];
    const bool signedIn = me.asNumber(0) > 0;
    eng::Value invites = list("gameInvites");
    for (int64_t i = 1; i <= invites.length(); ++i) {
        eng::Value inv = invites[i];
        if (signedIn && inv["status"].asString() == "new" && eng::looseEquals(inv["player_friend_id"], me)) {
            // Marked before the bar opens, so the next pass does not show it again. The return
            // leaves later entries untouched, which limits a pass to one invitation.
            inv.set("status", "show");
            toast("GO Play");
            showBar(inv);
            return;
        }
        // Applies to entries for other players and also to ones already shown: "show" becomes
        // "notme" on the next pass that reaches them.
        if (inv.isTable()) inv.set("status", "notme");
    }
}

void checkGameBattles() {
    eng::SceneManager* sm = scenes();
    // The note may be the current scene or an overlay, so both names are tested. The flag also
    // blocks a second note.
    if ((sm && (sm->currentName() == notices::kNoteBattleScene || sm->overlayName() == notices::kNoteBattleScene)) ||
        DT()["noteBattleStatus"].truthy())
        return;
    const eng::Value battles = DT()["battles"];
    // Without a ranking the pass only requests it; marking entries "nobattle" now would discard
    // notices that the ranking may contain.
    if (battles.isNil()) {
        FX::getBattles(0);
        return;
    }
    // The variable has the name of the namespace, yet notices:: below still finds the constants,
    // because C++ ignores variables when it looks up a name before "::".
    eng::Value notices = list("gameBattles");
    eng::Table* t = notices.tableOrNull();
    bool opened = false;
    // The loop header does not advance i: branches that keep the entry do so, while a removal
    // moves the next entry into the same index.
    for (int64_t i = 1; i <= t->length();) {
        eng::Value entry = t->get(i);
        eng::Value battle = battleOf(battles, entry["idBattle"]);
        if (battle.isNil()) {
            if (entry.isTable()) entry.set("status", "nobattle");
            ++i;
            continue;
        }
        if (entry["status"].asString() != "new") {
            ++i;
            continue;
        }
        std::vector<Picture> pictures = picturesOf(battle);
        if (pictures.empty()) {
            eng::log::print("battle scan: battle " + battle["idBattle"].asString() +
                            " has no offered game or a picture name that is not a file name; left waiting");
            ++i;
            continue;
        }
        // Missing pictures are requested together and the entry stays "new", so a later pass opens
        // the note once the files exist. This also runs after a note was opened, which prepares
        // the next ones.
        bool ready = true;
        for (const Picture& p : pictures) {
            if (emake::doesFileExist(p.local)) continue;
            ready = false;
            // The two parts are joined without a separator, so imagesPath has to end in a slash.
            emake::downloadImage(p.local, PLATFORM()["imagesPath"].asString() + p.remote);
        }
        if (!ready || opened || !sm) {
            ++i;
            continue;
        }
        opened = true;
        // The flag and the removal come before the overlay, so a scan that runs while the note is
        // opening finds neither a free screen nor the same entry.
        DT().set("noteBattleStatus", true);
        t->removeAt(i);
        sm->showOverlay(notices::kNoteBattleScene, {.effect = "slideUp",
                                                    .time = 500,
                                                    .params = eng::Value::table({{"battleRow", battle}}),
                                                    .isModal = true});
    }
}

// The period is read once, at the start; a changed setting takes effect only after killTMX and a
// new start.
void startIsPlayerActiveTimer() {
    startTimer("startPlayerActive", period("checkPlayerTimer", notices::kDefaultPlayerPeriodMs), isPlayerActive);
}

void startTimerUpdates() {
    startTimer("startTimerUpdates", period("checkUpdatesTimer", notices::kDefaultUpdatesPeriodMs), checkUpdates);
}

void startTimerInvites() {
    startTimer("startTimerInvites", period("checkInvitesTimer", notices::kDefaultInvitesPeriodMs), checkGameInvites);
}

// Emptying the slots matters as much as cancelling, since startTimer refuses a filled slot. A
// battle scan already scheduled by checkGameInvites is not kept in TMX and still runs.
void killTMX() {
    if (!TMX().isTable()) return;
    for (const char* slot : {"startPlayerActive", "startTimerUpdates", "startTimerInvites"}) {
        eng::Value id = TMX()[slot];
        if (id.isNumber() && eng::Runtime::hasCurrent())
            eng::Runtime::current().cancelTimer(static_cast<eng::TimerId>(id.asInt()));
        TMX().set(slot, eng::Value());
    }
}

// The message is set before the bar is shown, so the bar does not appear with an earlier
// invitation's text.
void showBar(const eng::Value& invitation) {
    if (st().barMessage) st().barMessage(invitation);
    if (st().barShow) st().barShow();
}

}  // namespace FX

}  // namespace kex
