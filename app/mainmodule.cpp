/*
 * Takes the app from load() to its first scene through a chain of events on the app's bus. load()
 * wires the modules, picks the cached platform record or waits for a fetched one, and the handlers
 * then run setup, unzipping, bucket, goSplashOrMenu, setupOver and startup, each passing control
 * on by emitting the next event or by handing work to the installer. The last step goes to the
 * splash scene, or logs the stored user in and lets onLoginReply choose between splash and menu.
 * All steps share one State per context, which unload() clears so that load() can run again.
 */
#include "app/mainmodule.h"
#include "app/context.h"

#include <cstdlib>
#include <ctime>

#include "app/code/srv.h"
#include "app/config.h"
#include "app/globals.h"
#include "app/server.h"
#include "core/FX.h"
#include "core/FX_notices.h"
#include "core/emake_player.h"
#include "core/msn.h"
#include "core/qarn.h"
#include "core/scene_list.h"
#include "core/sounds.h"
#include "core/static.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/gfx/scene.h"
#include "engine/gfx/stage.h"
#include "engine/io/device.h"
#include "engine/io/files.h"
#include "engine/ui/native.h"
#include "game/game_quiz_mod.h"
#include "game/scenes.h"
#include "scenes/menu/menu_view.h"
#include "scenes/scenes.h"
#include "scenes/splash/splash_view.h"
#include "social/bar.h"
#include "social/multiplayer.h"
#include "social/scenes.h"
#include "utils/screen.h"

namespace kex {

namespace {

// The stage and runtime are borrowed pointers, set by load() and nulled by unload(). A listener id
// of 0 means none is registered.
struct State {
    eng::Stage* stage = nullptr;
    eng::Value dropList;
    eng::ImagePtr setupImage;
    eng::TextPtr setupTitle, setupTxt, msnX;
    eng::ListenerId frameListener = 0;
    eng::ListenerId systemListener = 0;
    eng::Runtime* runtime = nullptr;
    int setupRuns = 0;
    bool setupDone = false;
    bool loaded = false;
};

State& st() { return ctx().get<State>(); }

// unload() takes these names off the bus, so the list must cover each event that registerChain and
// load() register. A name left out would keep its handler after unload, and the next load would
// add a second one.
const std::vector<std::string> kChainNames = {"install_did", "setup",      "goUnzip",   "didUnzip",
                                              "bucket",      "goSplashOrMenu", "setupOver", "startup",
                                              "gotoSplash",  "gotoMenu"};

std::string versionCodeText() { return APP_PLATFORM()["versionCode"].asString(); }
// Must give the same key as the one FX::savePlatform sets, since load() reads that flag through
// this name.
std::string plxKey() { return "PLX" + versionCodeText(); }

// Dereferenced without a check: load() puts an installer into the services before anything here
// uses it.
StartupInstaller& installer() { return *services().installer; }

eng::TextPtr makeText(eng::Group* parent, double x, double y) {
    eng::TextOptions o;
    o.x = x;
    o.y = y;
    o.fontSize = 16;
    o.align = "center";
    auto t = eng::newText(parent, o);
    t->anchorX = 0.5;
    t->anchorY = 0.5;
    return t;
}

// Makes the objects on the stage layer, outside any scene, so a scene change does not take them
// away; hideSetupScreen and unload() deal with them. Without a stage nothing is drawn.
void drawSetupScreen() {
    State& s = st();
    if (!s.stage) return;
    eng::Group* top = s.stage->stageLayer().get();
    s.msnX = makeText(top, 416 - SX().offsetX, 95);
    s.msnX->fill = eng::Paint::rgb(0, 0, 0);
    s.msnX->name = "msnX";
    s.setupImage = eng::newImageRect(top, "image/setup.png", eng::fs::Folder::Resource, 64, 64);
    s.setupImage->x = 240;
    s.setupImage->y = 160;
    s.setupImage->alpha = 0.8;
    s.setupImage->name = "setupImage";
    s.setupTitle = makeText(top, 240, 210);
    s.setupTitle->name = "setupTitle";
    s.setupTxt = makeText(top, 240, 230);
    s.setupTxt->name = "setupTxt";
    // Emptied before the listener starts, so it does not bring back texts from an earlier run.
    TX().set("setupTitle", "");
    TX().set("setupTxt", "");
    IX().set("setupImage", "image/setup.png");
    // The installer may write the two texts into TX as plain texts; the screen follows.
    if (s.runtime && !s.frameListener) {
        s.frameListener = s.runtime->addFrameListener([](double) {
            State& s = st();
            // Runs every frame, so a text is set only when it differs from the one shown. Nil and
            // other values that are not strings leave the screen alone. The state is fetched
            // afresh because the objects may have been replaced or reset since the listener was
            // added.
            if (s.msnX && TX()["msnX"].isString() && TX()["msnX"].asString() != s.msnX->text())
                s.msnX->setText(TX()["msnX"].asString());
            if (s.setupTitle && TX()["setupTitle"].isString() && TX()["setupTitle"].asString() != s.setupTitle->text())
                s.setupTitle->setText(TX()["setupTitle"].asString());
            if (s.setupTxt && TX()["setupTxt"].isString() && TX()["setupTxt"].asString() != s.setupTxt->text())
                s.setupTxt->setText(TX()["setupTxt"].asString());
        });
    }
}

// Only hides the objects, which stay in State until unload(), so a late setSetupTitle or
// setSetupTxt still has something to write to. The msnX text is left visible.
void hideSetupScreen() {
    State& s = st();
    for (eng::DisplayObject* o : {static_cast<eng::DisplayObject*>(s.setupImage.get()),
                                  static_cast<eng::DisplayObject*>(s.setupTitle.get()),
                                  static_cast<eng::DisplayObject*>(s.setupTxt.get())}) {
        if (o) o->isVisible = false;
    }
}

void gotoScene(const char* name) {
    if (st().stage) st().stage->scenes().gotoScene(name);
}

// ---- the chain -------------------------------------------------------------------

void onSetup() {
    State& s = st();
    // The bus's once mark already drops this handler after its first run; the flag keeps
    // a second "setup" harmless even if the handler were registered again.
    if (s.setupDone) return;
    s.setupDone = true;
    ++s.setupRuns;
    eng::log::print("setup: the record in force");
    // Prints a redacted copy, because the record itself carries the pass phrase and keys.
    PT(mainmodule::redactedRecord(PLATFORM()));
    installer().init();
    multiplayer().load();
    // The quiz module shows the app texts of the language; the main module hands them
    // over, as it is the one floor that sees both the social and the quiz modules.
    game_quiz_mod().info = loadAppTextFile(language());
    MSN().load();
    setupGlobals();
    // Also makes DEVICE, from which onGoUnzip takes the platform name.
    FX::resetPLAYER();
    updateFaceImage() = false;
    bar::status() = false;
    drawSetupScreen();
    // Stored divided by 1000: a runtime clock of 2500 becomes 2.5. Without a runtime it is 0.
    dt().set("setupTime", (s.runtime ? s.runtime->now() : 0) / 1000.0);
    if (Bruvant* e = installer().emitter()) e->emit("testSRV");
    // Comes last, so the globals, the player and the setup screen exist before the next step runs.
    EVENT()->emit("goUnzip");
}

void onGoUnzip() {
    // A stored "unzip" record means the packed files were unpacked in an earlier run. Only when it
    // is nil, and not on Android, is the zips folder listed and given to the installer; otherwise
    // the chain goes straight to "bucket".
    eng::Value done = static_::loadP("unzip");
    std::string platformName = DEVICE().isTable() ? DEVICE()["platformName"].asString() : deviceInfo().platformName;
    if (done.isNil() && platformName != "Android") {
        std::vector<std::string> names;
        for (const std::string& n : eng::fs::list(eng::fs::join(eng::fs::resourceDir(), "zips"))) {
            if (n == "." || n == ".." || n == ".DS_Store") continue;
            names.push_back(n);
        }
        installer().unzipLocalFiles(names, "didUnzip", "Setup");
        // No "bucket" from here: onDidUnzip emits it once "didUnzip" arrives, so the next step
        // waits for the files.
        return;
    }
    EVENT()->emit("bucket");
}

void onDidUnzip() {
    // An empty table is enough as a mark, because onGoUnzip asks only whether the record is nil.
    static_::savePAsync("unzip", eng::Value::table());
    EVENT()->emit("bucket");
}

void onBucket() {
    // The map is kept per version: versionCode 12 looks for "AWS12", so an updated app finds none
    // and takes the path of a first install.
    eng::Value map = static_::loadP("AWS" + versionCodeText());
    if (!map.isTable()) {
        installer().setAWS(false);
        installer().setInstall(InstallMode::Waiting);
        installer().installApp();
        return;
    }
    installer().setAWS(map);
    // With a map already stored the app can go on offline, so the probe's answer picks the mode:
    // Waiting when online, Quiet when not. The mode is set before installApp in both cases. The
    // function captures nothing, so it may be called after onBucket has returned.
    auto go = [](bool online) {
        installer().setInstall(online ? InstallMode::Waiting : InstallMode::Quiet);
        installer().installApp();
    };
    if (services().probe) services().probe(go);
    else FX::testCall(go);
}

void onGoSplashOrMenu() {
    // The login screen may come at the end of this chain: its pictures decode meanwhile.
    qarn().prefetchMainBack();
    hideSetupScreen();
    // Marks this version's record as cached only now that the chain has come this far; a first
    // start that stops earlier leaves the flag false, and the next one waits for a fetched record
    // again.
    FX::savePlatform();
    EVENT()->emit("setupOver");
}

void onSetupOver() {
    if (services().soundsInit) services().soundsInit();
    else AX().init();
    setupdata::init();
    emake::init();
    loadAppText();
    bar::setupInviteBar();
    // Emitted last: onStartup reads the stored user through emake, which is initialised above.
    EVENT()->emit("startup");
}

// Decides whether there is someone to log in. A stored user needs a username, a password and a
// player record; lacking any of them leads to the splash scene. Otherwise the login is sent and
// onLoginReply chooses the scene.
void onStartup() {
    eng::Value user;
    try {
        user = emake::loadUser();
    } catch (const emake::NoStoredUser& e) {
        eng::log::print(std::string("startup: ") + e.what());
        user = eng::Value();
    }
    // Done before the login data is checked, so a stored language applies on the splash scene too.
    if (user.isTable() && user["language"].isString() && !user["language"].asString().empty())
        language() = user["language"].asString();
    if (!user.isTable() || user["username"].asString().empty() || user["password"].asString().empty()) {
        EVENT()->emit("gotoSplash");
        return;
    }
    // Both ids are set and the tree entry is ensured before emake::loadPlayer runs. If that fails,
    // resetPLAYER below wipes the ids again, so the splash scene does not start with half a
    // player.
    PLAYER().set("playerId", user["playerId"]);
    const std::string objectId = emake::objectIdFor(user["playerId"]);
    PLAYER().set("objectId", objectId);
    if (!dataTree()[objectId].isTable()) {
        dataTree().set(objectId, eng::Value::table());
        dataTreeChanged();
    }
    if (!emake::loadPlayer()) {
        // A stored user without its player record has nothing to log in with.
        eng::log::print("startup: the stored user has no player record; taken as no stored user");
        FX::resetPLAYER();
        EVENT()->emit("gotoSplash");
        return;
    }
    // "soft" means going on with the local records; onLoginReply raises it to "hard" when the
    // server answers without an error.
    startStatus() = "soft";
    auto done = [](const eng::Value& reply) { mainmodule::onLoginReply(reply); };
    SERVER().login(done);
}

void onGotoSplash() { gotoScene(SplashView::kName); }

void onGotoMenu() {
    // Takes off the bus the names gathered in the drop list: install_did and whatever game entry
    // has added to the shared table.
    FX::offEvents(*EVENT(), st().dropList);
    gotoScene(MenuView::kName);
}

// The first four steps use `on` and stay registered, so setupDone is what holds onSetup to one run
// per load. The later steps use `once` and need another load() before they can run again.
void registerChain() {
    EVENT()->on("setup", [](const eng::Value&) { onSetup(); });
    EVENT()->on("goUnzip", [](const eng::Value&) { onGoUnzip(); });
    EVENT()->on("didUnzip", [](const eng::Value&) { onDidUnzip(); });
    EVENT()->on("bucket", [](const eng::Value&) { onBucket(); });
    EVENT()->once("goSplashOrMenu", [](const eng::Value&) { onGoSplashOrMenu(); });
    EVENT()->once("setupOver", [](const eng::Value&) { onSetupOver(); });
    EVENT()->once("startup", [](const eng::Value&) { onStartup(); });
    EVENT()->once("gotoSplash", [](const eng::Value&) { onGotoSplash(); });
    EVENT()->once("gotoMenu", [](const eng::Value&) { onGotoMenu(); });
}

// Replaces the values of the named keys at each level down to depth 16, counting the record itself
// as 0; the limit bounds the recursion. A matching key is replaced whole, even when its value is a
// table.
void redactInPlace(const eng::Value& t, int depth) {
    if (!t.isTable() || depth > 16) return;
    // The keys are collected first so that the table is not written to while it is being iterated.
    std::vector<eng::Key> keys;
    for (const auto& [k, v] : *t.tableOrNull()) keys.push_back(k);
    for (const eng::Key& k : keys) {
        eng::Value v = t[k];
        if (!k.isInt() && (k.asString() == "ZOVRA" || k.asString() == "password" || k.asString() == "passwordMd5" ||
                           k.asString() == "sessionToken")) {
            t.set(k, "<redacted>");
        } else if (v.isTable()) {
            redactInPlace(v, depth + 1);
        }
    }
}

}  // namespace

namespace mainmodule {

eng::Value redactedRecord(const eng::Value& record) {
    if (!record.isTable()) return record;
    // Tables are shared, so the copy must be deep: redacting the record directly would destroy the
    // pass phrase and keys the app is using.
    eng::Value copy = record.deepCopy();
    redactInPlace(copy, 0);
    // "key" and "secret" are too general to redact everywhere, so they are handled only inside
    // `s3`. Absent ones stay absent.
    eng::Value s3 = copy["s3"];
    if (s3.isTable()) {
        if (!s3["key"].isNil()) s3.set("key", "<redacted>");
        if (!s3["secret"].isNil()) s3.set("secret", "<redacted>");
    }
    return copy;
}

// The order matters: the installer, the scenes, the store and the client are in place first, then
// the chain is registered, and only then may "setup" be emitted. A second call without unload()
// unloads first, so handlers and listeners are not doubled.
void load(eng::Stage& stage) {
    State& s = st();
    if (s.loaded) unload();
    s.stage = &stage;
    s.runtime = &stage.runtime();
    Services& sv = services();
    if (!sv.installer) sv.installer = srvInstaller();
    s.setupRuns = 0;
    s.setupDone = false;
    s.loaded = true;

    // The status bar has no desktop counterpart; the random numbers get their seed.
    if (sv.randomSeed) s.runtime->seedRandom(sv.randomSeed);

    // The push client, with the built-in record's identity.
    if (sv.push) {
        eng::Value ids = APP_PLATFORM()["oneSignal"];
        // Lists count from 1 here, so these are the first and second entries.
        sv.push(ids[1].asString(), ids[2].asString());
    }
    eng::device::applyDiagnostics();
    SX().load();

    registerScenes(stage.scenes(), mainmodule::scenes());

    static_::install();
    // A client given by the services, or left from an earlier load, is kept. It has to exist
    // before the call layer is loaded, which takes its client from there.
    if (!globals::client()) globals::setupClient(stage.runtime());
    SERVER().load();

    s.dropList = eng::Value::array({"install_did"});
    // Game entry adds its bus names to this same list.
    FX::mainDropList() = s.dropList;
    EVENT()->once("install_did", [](const eng::Value&) { eng::log::print("install_did"); });

    installer().load();
    registerChain();

    // First fetch: the install mode is not set yet, so it runs silently.
    installer().setInstall(InstallMode::Quiet);
    installer().getPlatform(eng::Value());

    const eng::Value tree = dataTree();
    if (tree[plxKey()].isNil()) {
        tree.set(plxKey(), false);
        dataTreeChanged();
    }
    // The cached record is read only when the PLX flag says this version finished an earlier
    // start. It must then be a table and pass the shape check, or the start goes on as if nothing
    // were cached.
    eng::Value cached = tree[plxKey()].truthy() ? static_::loadP("platform") : eng::Value();
    // A cached record that is not of the shape the app reads counts as none.
    if (cached.isTable() && !srv::platformShapeError(cached).empty()) {
        eng::log::error("start-up: the cached platform record is refused: " + srv::platformShapeError(cached));
        cached = eng::Value();
    }
    // With a usable cached record the app starts on it at once and fetches in Quiet mode. Without
    // one the mode is Waiting, and "setup" is not emitted here, so the chain does not start on the
    // built-in record by itself.
    if (cached.isTable()) {
        installer().setInstall(InstallMode::Quiet);
        PLATFORM() = cached;
        // An empty or missing pass phrase leaves the one in force, which is the device id after
        // initGlobals.
        if (cached["ZOVRA"].isString() && !cached["ZOVRA"].asString().empty()) ZOVRA() = cached["ZOVRA"].asString();
        installer().getPlatform(eng::Value::table());
        EVENT()->emit("setup");
    } else {
        // A record flagged as cached that no longer opens counts as none.
        installer().setInstall(InstallMode::Waiting);
        installer().getPlatform(eng::Value::table());
    }

    DT().set("noteBattleStatus", false);
    // The notice handlers: push and main-channel notices are filed from here on.
    notices::registerHandlers();
    s.systemListener = s.runtime->addSystemListener([](const std::string& kind) { onSystemEvent(kind); });
}

void unload() {
    State& s = st();
    // The runtime pointer is borrowed and its runtime may be gone by now, so it is only compared
    // with the current one and used when they match.
    if (s.runtime && eng::Runtime::hasCurrent() && &eng::Runtime::current() == s.runtime) {
        if (s.frameListener) s.runtime->removeFrameListener(s.frameListener);
        if (s.systemListener) s.runtime->removeSystemListener(s.systemListener);
    }
    // Cleared even when the listeners could not be removed, since drawSetupScreen adds its frame
    // listener only when the id is 0.
    s.frameListener = s.systemListener = 0;
    for (const std::string& n : kChainNames) EVENT()->off(n);
    notices::unregisterHandlers();
    for (eng::DisplayPtr o : {eng::DisplayPtr(s.setupImage), eng::DisplayPtr(s.setupTitle),
                              eng::DisplayPtr(s.setupTxt), eng::DisplayPtr(s.msnX)}) {
        if (o) o->removeSelf();
    }
    s.setupImage.reset();
    s.setupTitle.reset();
    s.setupTxt.reset();
    s.msnX.reset();
    s.stage = nullptr;
    s.runtime = nullptr;
    s.loaded = false;
}

eng::Value dropList() { return st().dropList; }

std::vector<SceneEntry> scenes() {
    std::vector<SceneEntry> all;
    for (auto&& list : {coreScenes(), scenesScenes(), socialScenes(), gameScenes()})
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

int setupRuns() { return st().setupRuns; }

void toast(const std::string& text) { kex::toast(text); }

void onSystemEvent(const std::string& kind) {
    if (!DT().isTable()) return;
    // Holds the latest event only: one of the four application events is stored by name, and any
    // other kind leaves an empty string. Before DT exists the event is ignored.
    DT().set("onSystemEvent", "");
    if (kind == "applicationExit" || kind == "applicationStart" || kind == "applicationSuspend" ||
        kind == "applicationResume") {
        DT().set("onSystemEvent", kind);
    }
    // Only raised here; resuming does not lower it again in this handler.
    if (kind == "applicationSuspend") game_quiz_mod().applicationSuspend = true;
}

// Sorts the reply into four outcomes. No table, or an error, opens the menu on local records; an
// inactive player is told so and reset; a row that is missing or does not match the stored user is
// reset as well; a matching row updates the player and opens the menu. Both resets lead to the
// splash scene.
void onLoginReply(const eng::Value& reply) {
    // A reply without error is a success even with no result: it confirms no user.
    if (!reply.isTable() || !reply["error"].isNil()) {
        // Offline access by design: the home screen opens on the local records.
        EVENT()->emit("gotoMenu");
        return;
    }
    startStatus() = "hard";
    eng::Value result = reply["result"];
    // The first row of the result, as lists count from 1. An empty result gives nil, which counts
    // as an unconfirmed user below.
    eng::Value row = result.isTable() ? result[1] : eng::Value();
    if (row.isTable() && eng::looseEquals(row["active"], 0)) {
        eng::Value text = game_quiz_mod().info.isTable() ? game_quiz_mod().info["playerinactive"] : eng::Value();
        toast(text.isString() && !text.asString().empty() ? text.asString() : "Player Inactive");
        emake::resetUser();
        EVENT()->emit("gotoSplash");
        return;
    }
    // Both the username and the password must equal those in PLAYER, so the row of another user is
    // never filed as this player.
    if (!row.isTable() || row["password"].asString() != PLAYER()["password"].asString() ||
        row["username"].asString() != PLAYER()["username"].asString()) {
        emake::resetUser();
        EVENT()->emit("gotoSplash");
        return;
    }
    emake::setupPlayer(row);
    EVENT()->emit("gotoMenu");
}

}  // namespace mainmodule

// Writes TX as well as the text object: the frame listener copies TX to the screen, so a text set
// on the object alone would be overwritten at the next frame. Before the screen is drawn only TX
// changes, and drawSetupScreen empties it.
void setSetupTitle(const std::string& text) {
    TX().set("setupTitle", text);
    if (st().setupTitle) st().setupTitle->setText(text);
}

void setSetupTxt(const std::string& text) {
    TX().set("setupTxt", text);
    if (st().setupTxt) st().setupTxt->setText(text);
}

// The picture stands for the whole screen, since it is made and hidden together with the title and
// text.
bool setupScreenVisible() { return st().setupImage && st().setupImage->isVisible; }
std::string setupTitleText() { return st().setupTitle ? st().setupTitle->text() : std::string(); }
std::string setupTxtText() { return st().setupTxt ? st().setupTxt->text() : std::string(); }
eng::TextPtr msnX() { return st().msnX; }

}  // namespace kex
