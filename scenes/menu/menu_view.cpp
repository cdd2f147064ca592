/*
 * Draws the home screen and runs its menu, settings buttons, strip of games and player picture.
 * create() loads texts and theme and makes the event bus; show() builds the parts that are renewed
 * at each visit and starts a chain of bus events, stepA() to stepF(), in which stored lists let a
 * step go on at once and absent ones make it wait for a request. hide() stops timers, tweens and
 * handlers, and destroy() gives back the shared quiz module. Callbacks hold a weak pointer to
 * alive_, and many also test shown_, so that late ones do nothing.
 */
#include "scenes/menu/menu_view.h"

#include "app/globals.h"
#include "app/server.h"
#include "app/services.h"
#include "app/strings.h"
#include "core/FX.h"
#include "core/FX_notices.h"
#include "core/emake.h"
#include "core/msn.h"
#include "core/overload.h"
#include "core/sounds.h"
#include "core/static.h"
#include "engine/core/log.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/tween.h"
#include "engine/io/files.h"
#include "engine/ui/native.h"
#include "game/game_quiz_mod.h"
#include "scenes/menu/menu_rules.h"
#include "utils/screen.h"

namespace kex {

namespace {

constexpr const char* kUpdateNotice = "pop_app_update";
constexpr const char* kIconFolder = "games/images/icons/";
constexpr const char* kNoIcon = "games/images/noicon.png";
// The bus events of the load chain in the order they are reached; stepA() clears old handlers
// under these names before it registers new ones.
constexpr const char* kChain[] = {"getTeams_OK",  "getPlayerGamesTeams_OK", "getMainMenu_OK",
                                  "go_setMenu",   "get_last_games",         "go_games_list"};

void diag(const std::string& line) { eng::log::print("home: " + line); }

double num(const eng::Value& v, double fallback) { return v.isNumeric() ? v.asNumber() : fallback; }

eng::SceneManager& scenes() { return eng::Stage::current().scenes(); }

eng::Runtime* runtime() { return eng::Runtime::hasCurrent() ? &eng::Runtime::current() : nullptr; }

// The id is taken by reference and zeroed, so a second call does nothing and callers need no check
// of their own.
void cancel(eng::TimerId& id) {
    if (id && runtime()) runtime()->cancelTimer(id);
    id = 0;
}

// Returns the config table inside the data tree, creating it when absent, so writes through the
// result reach the tree. Without a data tree the caller gets a detached empty table: reads find
// nil and writes are not kept.
eng::Value configTree() {
    eng::Value tree = dataTree();
    if (!tree.isTable()) return eng::Value::table();
    eng::Value c = tree["config"];
    if (!c.isTable()) {
        c = eng::Value::table();
        tree.set("config", c);
        dataTreeChanged();
    }
    return c;
}

eng::Value playerConfig() {
    eng::Value c = PLAYER()["config"];
    if (!c.isTable()) {
        c = eng::Value::table();
        PLAYER().set("config", c);
    }
    return c;
}

// Writes a switch in both places it lives.
void setSwitch(const char* name, int value) {
    playerConfig().set(name, value);
    configTree().set(name, value);
    // The tree has to be told of a change after the write; the other writes to it here follow the
    // same order.
    dataTreeChanged();
}

// Both an absent playerId and one loosely equal to 0 mean that nobody is signed in.
bool signedIn() {
    const eng::Value id = PLAYER()["playerId"];
    return !id.isNil() && !eng::looseEquals(id, 0);
}

eng::TextPtr smallText(eng::Group* parent, const std::string& s, double x, double y, double size) {
    eng::TextOptions o;
    o.text = s;
    o.x = x;
    o.y = y;
    o.fontSize = size;
    o.align = "center";
    auto t = eng::newText(parent, o);
    // Centred on its point by default; a caller that wants an edge instead, as the version label
    // does, changes anchorX afterwards.
    t->anchorX = t->anchorY = 0.5;
    return t;
}

}  // namespace

// Looks in the app's texts first and then in the quiz module's. An empty string counts as missing,
// so it falls through to the next set and at last to the fallback.
std::string MenuView::text(const char* key, const char* fallback) const {
    for (const eng::Value& set : {appText(), game_quiz_mod().info}) {
        eng::Value v = set.isTable() ? set[key] : eng::Value();
        if (v.isString() && !v.asString().empty()) return v.asString();
    }
    return fallback;
}

eng::Button* MenuView::button(const std::string& id) const {
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second.get();
}

// ---- build ---------------------------------------------------------------------------

void MenuView::create(const eng::SceneEvent&) {
    // Once per player: the key of the player's cache entry in the data tree.
    if (CACHE_KEY().empty()) CACHE_KEY() = "CACHE" + FX::p(PLAYER()["objectId"].asString() + "cache");
    // The player's cache entry is made only when it is not a table yet, so data stored by an
    // earlier run is kept.
    if (eng::Value tree = dataTree(); tree.isTable() && !tree[CACHE_KEY()].isTable()) {
        tree.set(CACHE_KEY(), eng::Value::table());
        dataTreeChanged();
    }
    // The probe only refreshes isNet for the screens that read it; without a player there is
    // nobody to read it.
    if (signedIn()) FX::test();

    eng::Value stored = configTree();
    // The stored switches win over those in the player's record, and an absent one leaves the
    // record alone. This has to happen before the buttons are built, since they read
    // playerConfig().
    for (const char* sw : {"sound", "notification"})
        if (!stored[sw].isNil()) playerConfig().set(sw, stored[sw]);

    GameQuizMod& q = game_quiz_mod();
    // The quiz module is shared, so the view marks itself as its owner here; destroy() compares
    // this group with its own view before it clears anything.
    q.group = view;
    eng::setActivityIndicator(false);
    // The loaded texts replace both sets that text() searches. If the language cannot be read, the
    // earlier sets stay in use.
    eng::Value texts = emake::loadZovra(language());
    if (texts.isTable()) {
        q.info = texts;
        appText() = texts;
    }
    if (eng::Value en = emake::loadZovra(std::string("en")); en.isTable()) FILELANG().set("en", en);

    loadTemplate();
    drawTheme();
    std::weak_ptr<bool> alive = alive_;
    // The module can keep this handler longer than the view lives, so the weak pointer is tested
    // before any member is touched.
    q.menuTouch = [this, alive](const eng::TouchEvent& e) { return !alive.expired() && menuTouch(e); };

    const Screen& sx = SX();
    eng::TextPtr label = smallText(view.get(), std::string(kLabel) + APP_PLATFORM()["version"].asString(),
                                   476 - sx.offsetX, 320 - sx.offsetY - kStripHeight - 6, 6);
    // With the anchor at the right edge, the label ends at x and a longer version text grows to
    // the left, not off the screen.
    label->anchorX = 1;
    label->name = "poweredBy";

    bus_ = Bruvant::new_();
    // Lets other code resume a test on this screen by name. A missing index reads as 0, for which
    // resumeTest() does nothing.
    defineMethod("resumeTest", [this, alive](const eng::Value& event) {
        if (!alive.expired()) resumeTest(static_cast<int>(event["index"].asInt(0)));
        return eng::Value();
    });
    defineMethod("enableEvents", [this, alive](const eng::Value&) {
        if (!alive.expired()) armSwipe(true);
        return eng::Value();
    });
}

void MenuView::loadTemplate() {
    // themeFolder_ and template_ are set together, because the template's picture names are
    // relative to that folder. When the theme's own template cannot be read, the folder named
    // after the app is tried.
    themeFolder_ = "themes/" + appTheme().asString() + "/";
    template_ = emake::load(themeFolder_ + "template/app.json");
    if (!template_.isTable()) {
        themeFolder_ = "themes/" + appName().asString() + "/";
        template_ = emake::load(themeFolder_ + "template/app.json");
    }
    if (!template_.isTable()) {
        diag("no theme template can be read; the screen has no background or logos");
        // An empty table lets drawTheme() look up its entries and find nil, so each picture is
        // skipped.
        template_ = eng::Value::table();
    }
}

void MenuView::drawTheme() {
    GameQuizMod& q = game_quiz_mod();
    // A slide of a single page: initial, final and current status are all 1. The table is handed
    // to sceneEvent() later, which returns the next state.
    slide_ = eng::Value::table({{"status", 1}, {"initial", 1}, {"final", 1}, {"dX", 0},
                                {"bulletPos", 230 - SX().offsetY}});
    eng::Value start = template_["backgroundstart"];
    if (start.isTable() && !start["image"].asString().empty()) {
        slide_.set("mainBack", themeFolder_ + start["image"].asString());
        slide_.set("mainBackParams", eng::Value::table({{"alpha", num(start["alpha"], 1)}}));
    }
    q.createSlide(slide_);
    // The pictures below go into layers 0 and 3 of screens, so nothing is drawn unless
    // createSlide() made all five.
    if (q.screens.size() != 5) return;
    drawPicture(template_["backgroundoverlay"], themeFolder_, 0, false, "backgroundOverlay");
    drawPicture(template_["logo"], themeFolder_, 3, false, "logo");
    drawPicture(template_["applogo"], themeFolder_, 3, false, "applogo");
    // The folder is empty here, so this entry's image must already hold its full path.
    if (appTheme().asString() != "ZOVRA") drawPicture(template_["qarnlogo"], "", 3, true, "qarnlogo");
}

void MenuView::drawPicture(const eng::Value& entry, const std::string& folder, int layer, bool scaleUp,
                           const char* name) {
    // Entries without a picture name are skipped. For the others each missing number has a
    // default, which puts a 100 by 100 picture in the middle of the 480 by 320 area, at 240, 160.
    if (!entry.isTable() || entry["image"].asString().empty()) return;
    GameQuizMod& q = game_quiz_mod();
    eng::ImagePtr pic = overload::displayImageGr(q.screens[layer].get(), folder + entry["image"].asString(),
                                                 num(entry["width"], 100), num(entry["height"], 100));
    pic->name = name;
    pic->x = num(entry["x"], 240);
    pic->y = num(entry["y"], 160);
    pic->anchorX = num(entry["anchorX"], 0.5);
    pic->anchorY = num(entry["anchorY"], 0.5);
    pic->alpha = num(entry["alpha"], 1);
    // The bump is added only to a scale given in the template: 0.5 becomes 0.6 with scaleUp, while
    // a missing scale stays exactly 1.
    const double bump = scaleUp ? 0.1 : 0;
    pic->xScale = entry["xScale"].isNumeric() ? entry["xScale"].asNumber() + bump : 1;
    pic->yScale = entry["yScale"].isNumeric() ? entry["yScale"].asNumber() + bump : 1;
}

// ---- settings buttons ------------------------------------------------------------------

void MenuView::createButtons() {
    // show() calls this at each visit, so the old group and map entries go first; otherwise a
    // second set would lie over the first.
    if (buttonGroup_) buttonGroup_->removeSelf();
    buttons_.clear();
    buttonGroup_ = eng::newGroup(view.get());
    buttonGroup_->name = "settingsButtons";
    std::weak_ptr<bool> alive = alive_;
    // Builds one button, stores it under its id for button() and the later lookups, and wraps its
    // action so that a release after destroy() does nothing.
    auto make = [&](const std::string& id, const std::string& face, const std::string& press, double size, double x,
                    double y, std::function<void()> run) {
        eng::ButtonOptions o;
        o.id = id;
        o.x = x;
        o.y = y;
        o.width = o.height = size;
        o.defaultFile = "images/buttons/" + face;
        o.overFile = "images/buttons/" + press;
        o.onRelease = [alive, run = std::move(run)](const eng::ButtonEvent&) {
            if (!alive.expired()) run();
            return true;
        };
        buttons_[id] = eng::newButton(buttonGroup_.get(), std::move(o));
        buttons_[id]->view->name = "button_" + id;
    };
    const Screen& sx = SX();
    const double left = 28 + sx.offsetX, top = 28 + sx.offsetY, right = 480 - sx.offsetX - 24;

    make("settings", "config_button.png", "config_press.png", 42, left, top, [this] {
        // The answer of the network test comes later, when the screen may be hidden or destroyed,
        // so both are checked before the screen is left.
        FX::testCall([alive = std::weak_ptr<bool>(alive_), this](bool online) {
            if (alive.expired() || !shown_) return;
            if (!online) return toast(text("interneterror", ""));
            leave("scenes.config.config_view", eng::Value::table({{"config", "menu"}}), false);
        });
    });
    // y runs down the left column, and only a button that is built takes a place. With a top of
    // 28, info is at 78 and share at 122; without share, the key button moves up to 122.
    double y = top + 50;
    make("info", "info_button.png", "info_press.png", 32, left, y, [] {
        scenes().showOverlay("sc_terms", {.effect = "slideUp", .time = 500,
                                          .params = eng::Value::table({{"config", "menu"}})});
    });
    if (facebookEnable().isBool() && facebookEnable().asBool()) {
        y += 44;
        make("share", "facebookshare_button.png", "facebookshare_press.png", 42, left, y, [] { emake::shareFacebookApp(); });
    }
    if (appType().asString() == "enterprise") {
        y += 44;
        make("key", "key_button.png", "key_press.png", 32, left, y, [this] {
            FX::testCall([alive = std::weak_ptr<bool>(alive_), this](bool online) {
                if (alive.expired() || !shown_) return;
                if (!online) return toast(text("interneterror", ""));
                scenes().showOverlay("pop_key", {.effect = "slideUp", .time = 500, .isModal = true});
            });
        });
        const bool android = DEVICE()["platformName"].asString() == "Android";
        const eng::Value flag = PLATFORM()[android ? "keyAndroid" : "keyIOS"];
        // Only a boolean false for this platform hides the button; an absent flag leaves it
        // visible. A hidden button still keeps its place in the column.
        if (flag.isBool() && !flag.asBool()) buttons_["key"]->hide();
    }
    if (appName().asString() == "ZOVRA") {
        y += 44;
        make("platform", "platform_button.png", "platform_press.png", 42, left, y,
             [this] { leave("sceneplatform", eng::Value::table({{"config", "menu"}}), false); });
    }
    // Each switch has two buttons at the same point with swapped faces, and both call the same
    // method. The visibility set at the end shows one of them.
    make("soundOn", "sound_button.png", "sound_press.png", 32, right, 108, [this] { touchSound(); });
    make("soundOff", "sound_press.png", "sound_button.png", 32, right, 108, [this] { touchSound(); });
    make("notificationOn", "note_press.png", "note_button.png", 32, right, 146, [this] { touchNotification(); });
    make("notificationOff", "note_button.png", "note_press.png", 32, right, 146, [this] { touchNotification(); });
    if (PLATFORM()["isPig"].isBool() && PLATFORM()["isPig"].asBool()) {
        make("pig", "pig_button.png", "pig_press.png", 58, right - 50, 190, [] {
            FX::sendBattle(0, eng::Value::table({{"idGame", 1}, {"playerId", 1}, {"idBattle", 1},
                                                 {"battle", "Teste Battle Pig"}}));
        });
    }
    // The starting faces come from the player's config, which create() has brought in line with
    // the stored switches.
    const bool sound = eng::looseEquals(playerConfig()["sound"], 1);
    const bool note = eng::looseEquals(playerConfig()["notification"], 1);
    buttons_["soundOn"]->view->isVisible = sound;
    buttons_["soundOff"]->view->isVisible = !sound;
    buttons_["notificationOn"]->view->isVisible = note;
    buttons_["notificationOff"]->view->isVisible = !note;
}

void MenuView::animateButtons() {
    // The built position is read as the target, the button is moved outside the screen, and a
    // tween brings it back. It therefore has to run after createButtons(), and optional buttons
    // that were not built are skipped.
    auto& tr = eng::Stage::current().transitions();
    const Screen& sx = SX();
    auto slideX = [&](const char* id, double time) {
        eng::Button* b = button(id);
        if (!b) return;
        const double to = b->view->x;
        b->view->x = -128;
        tr.to(buttons_[id]->view, {{"x", to}}, {.time = time});
    };
    slideX("info", 900);
    slideX("share", 1000);
    slideX("key", 1300);
    slideX("platform", 1400);
    if (eng::Button* b = button("settings")) {
        const double to = b->view->y;
        b->view->y = -128 + sx.offsetY;
        tr.to(buttons_["settings"]->view, {{"y", to}}, {.time = 1200});
    }
}

void MenuView::touchSound() {
    // The config is the state, not the visible face: it is read to choose the new value, written
    // in both places by setSwitch(), and read again to set the faces.
    if (eng::looseEquals(playerConfig()["sound"], 1)) {
        toast(text("soundoff", "Sound OFF"));
        setSwitch("sound", 0);
    } else {
        toast(text("soundon", "Sound ON"));
        setSwitch("sound", 1);
        AX().play(AX().inviteSound);
    }
    const bool on = eng::looseEquals(playerConfig()["sound"], 1);
    if (button("soundOn")) buttons_["soundOn"]->view->isVisible = on;
    if (button("soundOff")) buttons_["soundOff"]->view->isVisible = !on;
}

void MenuView::touchNotification() {
    if (eng::looseEquals(playerConfig()["notification"], 1)) {
        toast(text("notificationoff", "Notifications OFF"));
        setSwitch("notification", 0);
        // The subscription follows the switch at once. Tags are sent only when it is turned on,
        // after the subscription itself.
        FX::SetSubscription(false);
    } else {
        toast(text("notificationon", "Notifications ON"));
        setSwitch("notification", 1);
        AX().play(AX().inviteSound);
        FX::SetSubscription(true);
        FX::SendTags();
    }
    const bool on = eng::looseEquals(playerConfig()["notification"], 1);
    if (button("notificationOn")) buttons_["notificationOn"]->view->isVisible = on;
    if (button("notificationOff")) buttons_["notificationOff"]->view->isVisible = !on;
}

void MenuView::armSwipe(bool on) {
    // The old listener goes first, so arming twice still leaves one listener and a swipe is
    // handled once.
    if (swipe_) eng::Stage::current().removeListener(swipe_);
    swipe_ = 0;
    if (!on) return;
    std::weak_ptr<bool> alive = alive_;
    swipe_ = eng::Stage::current().addTouchListener([this, alive](const eng::TouchEvent& e) {
        if (alive.expired()) return false;
        // sceneEvent() takes the slide's state and returns the new one, which must be kept because
        // the next touch event continues from it.
        slide_ = game_quiz_mod().sceneEvent(e, slide_);
        return false;
    });
}

// ---- the menu ----------------------------------------------------------------------

void MenuView::showLevel(int level) {
    GameQuizMod& q = game_quiz_mod();
    // Showing the level that is already current does not hide it first.
    if (level != level_) q.hideMenu(level_);
    level_ = level;
    // A tween still running on the target level is stopped before showMenu(), so that the two do
    // not move the same group.
    if (auto it = q.grMenu.find(std::to_string(level)); it != q.grMenu.end() && it->second)
        eng::Stage::current().transitions().cancelObject(it->second.get());
    q.showMenu(level);
}

void MenuView::leave(const std::string& scene, const eng::Value& params, bool hideLevel) {
    // Blocks further menu touches while the scene changes, as menuTouch() returns early when this
    // is set; show() clears it.
    pressed_ = true;
    if (hideLevel) game_quiz_mod().hideMenu(level_);
    if (!scenes().gotoScene(scene, {.effect = "slideUp", .time = 500, .params = params}))
        diag("\"" + scene + "\" is not there yet; the home screen stays");
}

// Acts on the release of a menu key. A target level stored on the key comes before the tag's own
// action; after that the tag table chooses between another level and another scene. Touches that
// lead nowhere still return true.
bool MenuView::menuTouch(const eng::TouchEvent& e) {
    if (e.phase != "ended") return true;
    if (pressed_ || !e.target) return true;
    const std::string tag = e.target->userData["tag"].asString();
    const double gotoLevel = e.target->userData["gotoLevel"].asNumber();
    // The sound is chosen from the tag alone and plays before the lookup, so a tag without an
    // action is heard too.
    AX().play(tag == "Back" ? AX().back_button : AX().menu_button);
    if (gotoLevel > 0) {
        pressed_ = true;
        showLevel(static_cast<int>(gotoLevel));
        pressed_ = false;
        return true;
    }
    const home::MenuAction* a = home::menuAction(tag);
    if (!a) return true;
    // Rows with an empty scene name all have a level, as "Zovra" with 2 and "Back" with 1, so
    // leave() below never gets an empty name from the table.
    if (a->level > 0) {
        showLevel(a->level);
        return true;
    }
    leave(std::string(a->scene), home::menuParams(tag), a->hidesLevel);
    return true;
}

void MenuView::resumeTest(int index) {
    if (index == 2) leave("sceneintrotest", eng::Value::table({{"testFriend", 0}}), true);
    else if (index == 1)
        leave("scenes.config.config_viewfriend", eng::Value::table({{"testFriend", 1}, {"config2", "nophoto"}}), true);
}

// ---- show and hide -----------------------------------------------------------------

void MenuView::show(const eng::SceneEvent& e) {
    GameQuizMod& q = game_quiz_mod();
    q.group = view;
    if (e.phase == "will") {
        pressed_ = false;
        DT().set("onSystemEvent", "");
        // The main module's status text follows TX.msnX; the home screen empties it.
        TX().set("msnX", "");
        return;
    }
    if (e.phase != "did") return;
    // Set before the chain starts, since the chain's handlers drop their event while the screen is
    // not shown.
    shown_ = true;
    pressed_ = false;
    scenes().removeHidden();
    // Has to come before stepA(), because the chain decides from these lists whether to wait for a
    // request.
    readLists();
    if (!static_::load("battle_ranking").isTable()) FX::getBattles(0, 0, "");
    createButtons();
    if (q.mainBack) {
        auto& tr = eng::Stage::current().transitions();
        // Scale 0.5 to 0.55 and back, for as long as the screen shows.
        auto step = std::make_shared<std::function<void(double)>>();
        std::weak_ptr<bool> alive = alive_;
        *step = [&tr, back = q.mainBack, step = std::weak_ptr<std::function<void(double)>>(step), alive](double to) {
            // The function refers to itself weakly and pulseHolder_ keeps it alive, so it forms no
            // ownership cycle and resetting the holder ends the loop. Each tween's end starts the
            // next: 0.55 is above 0.52 and leads to 0.5, which leads back to 0.55, 5 seconds each.
            auto self = step.lock();
            if (!self || alive.expired()) return;
            tr.to(back, {{"xScale", to}, {"yScale", to}},
                  {.time = 5000, .onComplete = [self, to](eng::DisplayObject&) { (*self)(to > 0.52 ? 0.5 : 0.55); }});
        };
        (*step)(0.55);
        pulseHolder_ = step;
    }
    clearStrip();
    const Screen& sx = SX();
    // The strip is made empty at the bottom edge and filled later by buildStrip(), which does
    // nothing if it does not exist.
    strip_ = eng::newScrollView(view.get(), {.id = "lastGames",
                                             .left = sx.offsetX,
                                             .top = 320 - sx.offsetY - kStripHeight,
                                             .width = 480 - 2 * sx.offsetX,
                                             .height = kStripHeight,
                                             .verticalScrollDisabled = true,
                                             .backgroundColor = {0, 0, 0, 0.3f},
                                             .hideScrollBar = true,
                                             .listener = {}});
    strip_->view->name = "lastGamesStrip";

    stepA();
    if (signedIn()) firstShow();
    updateNotice();
    if (signedIn()) home::startChecks();
    armSwipe(true);
    animateButtons();
    if (signedIn()) home::resendQueue();
    startCallback();
    std::weak_ptr<bool> alive = alive_;
    // hide() removes all bus handlers, so registering these at each show does not pile them up.
    // iconTouched() emits both events around its work.
    bus_->on("enable", [this, alive](const eng::Value&) {
        if (!alive.expired()) setItemsArmed(true);
    });
    bus_->on("disable", [this, alive](const eng::Value&) {
        if (!alive.expired()) setItemsArmed(false);
    });
    pressed_ = false;
}

void MenuView::firstShow() {
    // The flag lives in DT, not in the view, so connecting is done once even when the home screen
    // is built again.
    if (DT()["isConnected"].truthy()) return;
    DT().set("isConnected", true);
    eng::Value tree = dataTree();
    const std::string objectId = PLAYER()["objectId"].asString();
    // An empty objectId is refused, as it would make an entry under an empty key.
    if (tree.isTable() && !objectId.empty() && !tree[objectId].isTable()) {
        tree.set(objectId, eng::Value::table());
        dataTreeChanged();
    }
    FX::connectMain();
    // Brings the push subscription in line with the stored switch; anything other than 1,
    // including an absent value, unsubscribes.
    if (eng::looseEquals(configTree()["notification"], 1)) {
        FX::SetSubscription(true);
        FX::SendTags();
    } else {
        FX::SetSubscription(false);
    }
}

void MenuView::updateNotice() {
    if (!home::updateNoticeDue(PLATFORM(), APP_PLATFORM())) return;
    if (!scenes().showOverlay(kUpdateNotice, {.effect = "slideUp", .time = 500}))
        diag("the update notice is not there yet");
}

void MenuView::hide(const eng::SceneEvent& e) {
    if (e.phase == "will") {
        // Cleared first, so that a callback arriving during the rest of the work finds the screen
        // hidden.
        shown_ = false;
        armSwipe(false);
        eng::Stage::current().transitions().cancelAll();
        pulseHolder_.reset();
        cancel(lastGamesTimer_);
        // Removes the chain, icon and enable handlers in one go, which is why the two name lists
        // below can simply be emptied.
        if (bus_) bus_->allOff();
        chainNames_.clear();
        iconEvents_.clear();
        return;
    }
    // The picture stays until the transition has ended, so it does not vanish while the screen is
    // still moving.
    if (e.phase == "did") dropPicture();
}

void MenuView::destroy(const eng::SceneEvent&) {
    // Repeats the stops of hide(), all of which tolerate being done twice, so the order of calls
    // before this does not matter.
    shown_ = false;
    armSwipe(false);
    cancel(lastGamesTimer_);
    dropPicture();
    clearStrip();
    pulseHolder_.reset();
    if (bus_) {
        bus_->allOff();
        Bruvant::release(bus_);
        bus_.reset();
    }
    GameQuizMod& q = game_quiz_mod();
    // Another screen may have taken the module over already; its handler and groups must then be
    // left alone.
    if (q.group == view) {
        q.menuTouch = nullptr;
        q.grMenu.clear();
        q.screens.clear();
        q.bullets.clear();
        q.mainBack.reset();
        q.group.reset();
    }
    buttons_.clear();
    buttonGroup_.reset();
    *alive_ = false;
    // The callbacks hold only weak pointers to the old flag, so replacing it makes them expire.
    // This is what the alive.expired() tests rely on.
    alive_ = std::make_shared<bool>(false);
}

// ---- the load chain ----------------------------------------------------------------

void MenuView::readLists() {
    GameQuizMod& q = game_quiz_mod();
    struct Held {
        const char* record;
        const char* member;
    };
    for (const Held& h : {Held{"player_teams", "playerTeams"}, Held{"menu_buttons", "menuButtons"},
                          Held{"player_app_games", "games"}, Held{"player_games_groups", "game_groups"},
                          Held{"battle_ranking", "battles"}}) {
        eng::Value v = static_::load(h.record);
        // A record that is not a table clears the member to nil, so a list from an earlier visit
        // cannot pass for a stored one in the chain.
        DT().set(h.member, v.isTable() ? v : eng::Value());
    }
    eng::Value gamesTable = static_::load("gamesTable");
    eng::Value appsTable = static_::load("appsTable");
    // Both tables must be stored for stepE() to use mode 0; one alone gives mode 2. The module
    // itself gets empty tables in place of missing ones.
    tablesStored_ = gamesTable.isTable() && appsTable.isTable();
    q.gamesTable = gamesTable.isTable() ? gamesTable : eng::Value::table();
    q.appsTable = appsTable.isTable() ? appsTable : eng::Value::table();
}

void MenuView::chainOn(const std::string& name, std::function<void()> step) {
    std::weak_ptr<bool> alive = alive_;
    chainNames_.push_back(name);
    bus_->on(name, [this, alive, name, step = std::move(step)](const eng::Value&) {
        if (alive.expired() || !shown_) return;
        // One run per show; the handler goes before the step, which may emit the next.
        bus_->off(name);
        step();
    });
}

void MenuView::stepA() {
    // Handlers from an earlier start are dropped, so each event runs its step once.
    for (const char* n : kChain) bus_->off(n);
    chainNames_.clear();
    chainOn("getTeams_OK", [this] { stepB(); });
    chainOn("getPlayerGamesTeams_OK", [this] { stepC(); });
    // Only the fetched path of stepC() comes through this event; the stored path emits
    // "go_setMenu" directly, and both meet in stepD().
    chainOn("getMainMenu_OK", [this] { bus_->emit("go_setMenu"); });
    chainOn("go_setMenu", [this] { stepD(); });
    chainOn("get_last_games", [this] { stepE(); });
    chainOn("go_games_list", [this] { stepF(); });
    // The pattern of the first three steps: with a stored list the request is made with 0 and the
    // chain goes on at once; without one it is made with 2 and an event name, and the chain waits
    // for that event.
    if (DT()["playerTeams"].isTable()) {
        FX::getTeams(0);
        bus_->emit("getTeams_OK");
    } else {
        FX::getTeams(2, "getTeams_OK");
    }
}

void MenuView::stepB() {
    if (DT()["games"].isTable()) {
        FX::getPlayerGamesTeams(0);
        bus_->emit("getPlayerGamesTeams_OK");
    } else {
        FX::getPlayerGamesTeams(2, "getPlayerGamesTeams_OK");
    }
}

void MenuView::stepC() {
    if (DT()["menuButtons"].isTable()) {
        FX::getMainMenu(0);
        bus_->emit("go_setMenu");
    } else {
        FX::getMainMenu(2, "getMainMenu_OK");
    }
}

void MenuView::stepD() {
    GameQuizMod& q = game_quiz_mod();
    q.group = view;
    // The old groups are taken off the screen before the map is cleared, since clearing it alone
    // would not remove them from their parent.
    for (auto& [k, g] : q.grMenu)
        if (g) g->removeSelf();
    q.grMenu.clear();
    q.setMenu();
    // Set directly and not through showLevel(), because the groups are new and there is no earlier
    // level to hide.
    level_ = 1;
    q.showMenu(1);
    menuShown_ = !q.grMenu.empty();
    bus_->emit("get_last_games");
}

void MenuView::stepE() {
    cancel(lastGamesTimer_);
    if (!runtime()) return;
    std::weak_ptr<bool> alive = alive_;
    // The mode is fixed now and captured, so the request uses what readLists() found for this
    // show.
    const int mode = tablesStored_ ? 0 : 2;
    lastGamesTimer_ = runtime()->performWithDelay(kLastGamesDelayMs, [this, alive, mode](const eng::TimerEvent&) {
        if (alive.expired()) return;
        // The timer has fired, so its id is forgotten before the request and a later cancel() does
        // not use it.
        lastGamesTimer_ = 0;
        FX::getLastGames(mode, "go_games_list");
    });
}

void MenuView::stepF() {
    GameQuizMod& q = game_quiz_mod();
    // The tables are loaded again because the request may have stored new ones. One that cannot be
    // read leaves the module's present table in place.
    eng::Value gamesTable = static_::load("gamesTable");
    eng::Value appsTable = static_::load("appsTable");
    if (gamesTable.isTable()) q.gamesTable = gamesTable;
    if (appsTable.isTable()) q.appsTable = appsTable;
    buildStrip();
}

// ---- the strip ----------------------------------------------------------------------

void MenuView::clearStrip() {
    // Listeners are removed before the items that hold their ids are dropped.
    for (Item& it : items_)
        if (it.area && it.tap) it.area->removeListener(it.tap);
    items_.clear();
    if (strip_) strip_->removeSelf();
    strip_.reset();
}

void MenuView::buildStrip() {
    if (!strip_) return;
    for (Item& it : items_) {
        if (it.area && it.tap) it.area->removeListener(it.tap);
        if (it.group) it.group->removeSelf();
    }
    items_.clear();
    // The icon handlers belong to the old items; setIcon() registers new ones for pictures that
    // are still absent.
    for (const std::string& ev : iconEvents_) bus_->off(ev);
    iconEvents_.clear();
    eng::Value table = game_quiz_mod().gamesTable;
    if (!table.isTable()) return;
    int n = 0;
    for (const auto& [k, collection] : *table.tableOrNull()) setIcon(k.str(), collection.asString(), ++n);
    // The last item is centred at kItemSpacing * n - 27, so the content runs 43 beyond that point
    // and the item can be scrolled fully into view.
    strip_->setScrollSize(kItemSpacing * n + 16, kStripHeight);
    strip_->refresh();
}

bool MenuView::stripPoint(const std::string& key, double& x, double& y) const {
    if (!strip_) return false;
    for (const Item& it : items_) {
        if (it.key != key || !it.area) continue;
        // An item's place on the stage is the strip's left and top edge plus its place in the
        // content plus the scroll offset: 0 + 200 - 50 gives 150. When false is returned, x and y
        // are left as they were.
        const eng::Bounds frame = strip_->view->contentBounds();
        const eng::Point offset = strip_->getContentPosition();
        x = frame.xMin + it.area->x + offset.x;
        y = frame.yMin + it.area->y + offset.y;
        return true;
    }
    return false;
}

void MenuView::setIcon(const std::string& key, const std::string& collection, int n) {
    eng::Value d = game_quiz_mod().appsTable[key];
    Item it;
    it.key = key;
    it.collection = collection;
    it.idGame = d["idGame"];
    it.icon = d["icon"].asString();
    it.group = eng::newGroup();
    it.group->name = "stripItem_" + key;
    // n counts from 1, so each item lies one kItemSpacing to the right of the one before.
    const double cx = kItemSpacing * n - 27;
    auto area = eng::newRect(it.group.get(), cx, 45, 70, 90);
    // An almost transparent rectangle takes the touches for the whole cell, so a tap on the title
    // or beside the icon counts as well.
    area->fill = eng::Paint::rgb(0, 0, 0, 0.01);
    area->isHitTestable = true;
    area->name = "stripArea_" + key;
    it.area = area;
    const double x = cx + SX().leftInset / 2;
    const std::string local = kIconFolder + it.icon;
    // The name becomes part of a file path and of a download path, so one that fails this check is
    // neither looked up nor fetched and the item keeps the placeholder.
    const bool safe = notices::safePictureName(d["icon"]);
    const bool present = safe && emake::doesFileExist(local);
    it.picture = overload::displayImageGr(it.group.get(), present ? local : kNoIcon, 40, 40);
    it.picture->x = x;
    it.picture->y = 26;
    it.picture->name = "stripIcon_" + key;
    smallText(it.group.get(), FX::languageText(d["game"], language()), x, 56, 7)->name = "stripTitle_" + key;
    for (const home::Badge& b : home::stripBadges(d, DT()["battles"])) {
        auto badge = overload::displayImageGr(it.group.get(), "games/" + collection + "/images/" + b.file, 16, 16);
        badge->x = x + b.dx;
        badge->y = 38;
        badge->name = "stripBadge_" + b.file;
    }
    // The local path doubles as the event's name. The handler is registered before the download
    // starts, so even an immediate finish reaches repaint().
    if (safe && !present) {
        std::weak_ptr<bool> alive = alive_;
        iconEvents_.push_back(local);
        bus_->on(local, [this, alive, local](const eng::Value&) {
            if (!alive.expired() && shown_) repaint(local);
        });
        emake::downloadImage(local, PLATFORM()["imagesPath"].asString() + "images/games/" + it.icon);
    }
    strip_->insert(it.group);
    items_.push_back(std::move(it));
    // Called after each item is added; items that already have a listener are skipped, so only the
    // new one is armed.
    setItemsArmed(true);
}

void MenuView::repaint(const std::string& path) {
    // One repaint serves every item with this picture, so the handler is not needed again.
    bus_->off(path);
    for (Item& it : items_) {
        if (kIconFolder + it.icon != path || !it.picture) continue;
        eng::ImagePtr fresh = overload::displayImageGr(it.group.get(), path, 40, 40);
        fresh->x = it.picture->x;
        fresh->y = it.picture->y;
        fresh->name = it.picture->name;
        it.picture->removeSelf();
        // The new picture has taken the old one's place and name, and the item must point to it,
        // since a later repaint reads its position from here.
        it.picture = fresh;
    }
    if (strip_) strip_->refresh();
}

void MenuView::setItemsArmed(bool on) {
    std::weak_ptr<bool> alive = alive_;
    for (Item& it : items_) {
        if (!it.area) continue;
        if (!on) {
            if (it.tap) it.area->removeListener(it.tap);
            // A tap of 0 means not armed, and the test below relies on it to keep one listener per
            // item.
            it.tap = 0;
            continue;
        }
        if (it.tap) continue;
        // The handler captures the key and not a reference to the item, because items_ can move
        // its elements when it grows. The item is looked up again at each touch.
        const std::string key = it.key;
        it.tap = it.area->addTouchListener([this, alive, key](const eng::TouchEvent& e) {
            if (alive.expired()) return false;
            if (e.phase != "ended") return true;
            for (const Item& i : items_)
                if (i.key == key) {
                    iconTouched(i);
                    break;
                }
            return true;
        });
    }
}

void MenuView::iconTouched(const Item& item) {
    GameQuizMod& q = game_quiz_mod();
    // Takes the tap listeners off all items while this one is handled; the "enable" at the end
    // puts them back.
    bus_->emit("disable");
    eng::Value d = q.appsTable[item.key];
    q.GD = d;
    // Results are stored under the collection followed by the game's id, so "quiz" with "12" is
    // looked up as "quiz12".
    const std::string results = item.collection + d["idGame"].asString();
    eng::Value stored = d.isTable() ? static_::load(results) : eng::Value();
    const home::Entry entry = home::stripEntry(d, stored.isTable());
    eng::SceneOptions options{.effect = "slideDown",
                              .time = 300,
                              .params = eng::Value::table({{"collection", d["collection"]},
                                                           {"idGame", d["idGame"]},
                                                           {"appscene", "start"},
                                                           {"resultGame", "No-Game"},
                                                           {"lastGameScore", 0},
                                                           {"finish", false}})};
    switch (entry) {
    case home::Entry::Ignore: break;
    case home::Entry::Locked: toast(text("gamelocked", "Game is not active")); break;
    case home::Entry::NotInstalled: toast(text("gamescloud", "Game not installed")); break;
    case home::Entry::GameHome:
        // Stored results are handed to the module before the scene changes. The Fetch case clears
        // them instead, so results of the game opened before are not left there.
        q.results = stored;
        pressed_ = true;
        if (!scenes().gotoScene(FX::kGameHomeScene, options)) diag("the game home screen is not there yet");
        break;
    case home::Entry::Fetch:
        q.results = eng::Value();
        FX::gameSplash(options);
        toast(text("loading", "Loading!"));
        break;
    }
    // bus_ is tested because destroy() resets it, and the scene change above may have led there.
    if (bus_) bus_->emit("enable");
}

// ---- the player's picture and flag --------------------------------------------------

void MenuView::startCallback() {
    const eng::Value p = PLAYER();
    const std::string file = p["profileimage"].asString();
    // A player with another image value, or whose file is already on the device, gets the picture
    // at once. Only "profile.jpg" without a local file goes on to the download.
    if (p["image"].asString() != "profile.jpg" || (!file.empty() && emake::doesFileExist(file))) return showPicture();
    if (!notices::safePictureName(p["profileimage"]) || !runtime()) return;
    emake::downloadImage(file, p["imageUrl"]);
    // A poll from an earlier show is stopped, so only one runs.
    cancel(photoTimer_);
    std::weak_ptr<bool> alive = alive_;
    // Looks for the file once a second, at most kPhotoTries times. The count is shared with the
    // handler so that the last try also clears the timer's id; if the file never comes, no picture
    // is drawn.
    auto tries = std::make_shared<int>(0);
    photoTimer_ = runtime()->performWithDelay(
        1000,
        [this, alive, file, tries](const eng::TimerEvent&) {
            if (alive.expired()) return;
            ++*tries;
            if (emake::doesFileExist(file)) {
                cancel(photoTimer_);
                showPicture();
            } else if (*tries >= kPhotoTries) {
                cancel(photoTimer_);
            }
        },
        kPhotoTries);
}

void MenuView::showPicture() {
    // Removes an earlier picture and stops the poll, so repeated calls leave a single group.
    dropPicture();
    picture_ = eng::newGroup(view.get());
    picture_->name = "playerPicture";
    picture_->insert(emake::profileImage());
    std::string country = PLAYER()["country"].asString();
    // tolower() is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char first.
    for (char& c : country) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string flag = "images/flags/" + country + ".png";
    // The country goes into a file path, so its name is checked as well as the file: "BR" gives
    // images/flags/br.png when it is there, and anything else shows the eu flag.
    if (!notices::safePictureName(country + ".png") || !emake::doesFileExist(flag)) flag = "images/flags/eu.png";
    const Screen& sx = SX();
    auto f = overload::displayImageGr(picture_.get(), flag, 30, 30);
    f->name = "playerFlag";
    f->x = 432 - 32 - sx.offsetX;
    f->y = 48 + 32 + sx.offsetY;
}

void MenuView::dropPicture() {
    // The poll stops together with the picture, since it would otherwise draw a new one after the
    // screen has gone.
    cancel(photoTimer_);
    if (picture_) picture_->removeSelf();
    picture_.reset();
}

}  // namespace kex
