/*
 * Runs a game's home screen on top of the shared game_quiz_mod() object, whose record, template,
 * texts and page groups the builders read. create() loads the package data and may ask for new
 * questions; show() lays out the pages in its "will" phase and adds buttons, texts and touch
 * handling in "did"; hide() and destroy() stop timers, transitions and callbacks. The builders run
 * in a fixed order, because buildSide() finds out whether the game has a battle and buildMainRow()
 * then draws marks for it. Button callbacks check a weak reference to alive_, which expires in
 * destroy(). The GameQuizMod method that draws the high score is defined here too.
 */
#include "game/newsplash.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/code/srv.h"
#include "app/globals.h"
#include "app/server.h"
#include "app/services.h"
#include "app/strings.h"
#include "core/FX.h"
#include "core/overload.h"
#include "core/qarn.h"
#include "core/sounds.h"
#include "core/static.h"
#include "engine/core/log.h"
#include "engine/gfx/stage.h"
#include "engine/io/sound.h"
#include "game/game_quiz_mod.h"
#include "game/game_quiz_mod_kit.h"
#include "libs/Bruvant.h"
#include "libs/Torvil.h"
#include "utils/screen.h"

namespace kex {

namespace {

using quizkit::centredText;
using quizkit::paint;

void diag(const std::string& line) { eng::log::print("newsplash: " + line); }

eng::SceneManager& scenes() { return eng::Stage::current().scenes(); }

// A refused scene change is only logged. The caller gets no result, so whatever it did before the
// call, such as disabling buttons, stays done.
void go(const std::string& scene, const std::string& effect, double time, eng::Value params) {
    if (!scenes().gotoScene(scene, {.effect = effect, .time = time, .params = std::move(params)}))
        diag("\"" + scene + "\" is not there; the screen stays");
}

// Like go(), but opens the scene over this one with a fixed effect and time; `modal` is passed on
// as the overlay's isModal.
void overlay(const std::string& scene, bool modal, eng::Value params) {
    if (!scenes().showOverlay(scene, {.effect = "slideUp", .time = 500, .params = std::move(params), .isModal = modal}))
        diag("\"" + scene + "\" is not there; the screen stays");
}

// Level and badge tables are indexed by decimal strings, so level 3 is looked up as "3". The same
// conversion makes the numbers shown in texts.
std::string key(int64_t n) { return std::to_string(n); }

// A whole percentage of a ratio, halves up.
std::string wholePercent(double ratio) { return key(static_cast<int64_t>(std::floor(ratio * 100 + 0.5))); }

// Looks up a text in the game object's info table; a missing, non-string or empty entry gives the
// fallback, so a caption never depends on the package having it.
std::string appText(const char* name, const char* fallback) {
    const eng::Value v = game_quiz_mod().info[name];
    return v.isString() && !v.asString().empty() ? v.asString() : fallback;
}

// A flag name from the package names a picture file; anything else is not taken.
bool plainName(const std::string& s) {
    // The length must be 1 to 32. With the character test below, no slash or dot gets through, so
    // the name cannot point outside the flags folder.
    if (s.empty() || s.size() > 32) return false;
    // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; });
}

// Returns the player's config table, first putting an empty one into PLAYER() if there is none.
// Callers write through the returned value, which relies on table values sharing their contents
// rather than being deep copies.
eng::Value playerConfig() {
    eng::Value c = PLAYER()["config"];
    if (!c.isTable()) {
        c = eng::Value::table();
        PLAYER().set("config", c);
    }
    return c;
}

// Writes the switch in two places: the live player config, which the sound buttons read, and the
// data tree, when there is one. Both must hold the same value, and dataTreeChanged() has to follow
// the change to the tree.
void setSoundSwitch(int value) {
    playerConfig().set("sound", value);
    eng::Value tree = dataTree();
    if (tree.isTable()) {
        if (!tree["config"].isTable()) tree.set("config", eng::Value::table());
        tree["config"].set("sound", value);
        dataTreeChanged();
    }
}

// Platform flags may be booleans or numbers: a boolean is taken as it is, anything else counts as
// on only when it loosely equals 1.
bool platformSwitch(const char* name) {
    const eng::Value v = PLATFORM()[name];
    return v.isBool() ? v.asBool() : eng::looseEquals(v, 1);
}

eng::ImagePtr picture(eng::Group* parent, const std::string& path, double size, double x, double y,
                      const std::string& name) {
    return quizkit::placedPicture(parent, path, size, x, y, name);
}

}  // namespace

// Pure calculation from its three arguments, so it can be called without a screen. Example: level
// 4 needs 40 and the record has 25, giving ratio 0.625, label "63", "25/40" in the level text and
// 15 still to go.
NewSplashScene::Progress NewSplashScene::progress(const eng::Value& results, const eng::Value& game,
                                                 const eng::Value& systext) {
    Progress p;
    // A record without a level is treated as level 1.
    const int64_t L = results["level"].asInt(1);
    const eng::Value lv = game["level"][key(L)];
    const double levelUP = lv["levelUP"].asNumber();
    const double total = results["game"]["historyLevel"][key(L)]["total"].asNumber();
    // A level that needs nothing, or has no entry in the package, counts as complete; this also
    // avoids dividing by zero. A total beyond the need is held at 1.
    p.levelRatio = levelUP > 0 ? std::clamp(total / levelUP, 0.0, 1.0) : 1.0;
    p.levelLabel = wholePercent(p.levelRatio);
    // Both ends count: start 101 and final 150 give 50.
    const int64_t n = lv["final"].asInt() - lv["start"].asInt() + 1;
    const int64_t up = static_cast<int64_t>(levelUP);
    // The shown count is capped at the need, so a total of 45 with a need of 40 reads "40/40" and
    // `rem` is never negative here.
    const int64_t d = std::min(static_cast<int64_t>(total), up);
    auto t = [&](const char* name) { return systext[name].asString(); };
    p.levelUp = t("levelup") + key(d) + "/" + key(up) + " : " + key(n);
    const int64_t rem = up - d;
    // The last-level text needs both conditions: no following level in the package and the current
    // one filled. A filled level that has a successor goes on to the singular text with 0
    // remaining, since only a remainder above 1 takes the plural.
    if (!game["level"][key(L + 1)].isTable() && d == up) p.levelText = t("lastlevel");
    else if (rem > 1) p.levelText = t("levelpre") + key(rem) + t("levelpos");
    else p.levelText = t("levelpreone") + key(rem) + t("levelposone");

    // Badge progress is measured against the badge after the one held; a record without a badge
    // counts as holding badge 1, so it aims for badge 2. No further entry means the last badge is
    // reached and the pie is full.
    const eng::Value next = game["badges"][key(results["badge"].asInt(1) + 1)];
    const double held = results["game"]["historyBadge"]["total"].asNumber();
    if (!next.isTable()) {
        p.badgeRatio = 1;
        p.badgeText = t("lastbadge");
    } else {
        const double need = next["total"].asNumber();
        p.badgeRatio = need > 0 ? std::clamp(held / need, 0.0, 1.0) : 1.0;
        // With 50 needed and 20 held, `left` is 30 and the ratio 0.4. The fraction is cut off, and
        // the plural wording starts at 2.
        const int64_t left = static_cast<int64_t>(need - held);
        p.badgeText = left > 1 ? t("badgepre") + key(left) + t("badgepos") : t("badgepreone") + key(left) + t("badgeposone");
    }
    p.badgeLabel = wholePercent(p.badgeRatio);
    return p;
}

// Uses find() rather than the map's [] so that asking for a button that was not made does not add
// an empty entry to buttons_.
eng::ButtonPtr NewSplashScene::button(const std::string& id) const {
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

// The page lives in slide_, which the swipe listener replaces on touches; before build() has
// filled it, the answer is 1.
int NewSplashScene::page() const { return static_cast<int>(slide_["status"].asInt(1)); }

// Order matters: setupGame() takes the scene parameters first, and the later steps read the
// collection, the package folder and the game id from the game object.
void NewSplashScene::create(const eng::SceneEvent& e) {
    GameQuizMod& q = game_quiz_mod();
    q.group = view;
    q.setupGame(e.params);
    const eng::Value battles = static_::load("battle_ranking");
    if (!battles.isNil()) DT().set("battles", battles);
    video_ = q.load(q.games_collection_DATA + "video.json");
    // Anything without a "video" table is dropped to nil, so the later isTable() checks on video_
    // are enough to tell whether the game has a video.
    if (!video_["video"].isTable()) video_ = eng::Value();
    refreshQuestions();
    FX::getLastGameRound(q.GD["idGame"], q.GD["collection"].asString(), 0);
}

// Keeps one time stamp per results name under TIME.qTime in the data tree, creating the missing
// tables on the way. Without a data tree nothing is stored or requested.
void NewSplashScene::refreshQuestions() {
    GameQuizMod& q = game_quiz_mod();
    eng::Value tree = dataTree();
    if (!tree.isTable()) return;
    if (!tree["TIME"].isTable()) tree.set("TIME", eng::Value::table());
    if (!tree["TIME"]["qTime"].isTable()) tree["TIME"].set("qTime", eng::Value::table());
    eng::Value times = tree["TIME"]["qTime"];
    const std::string name = q.resultsName();
    const double now = eng::Runtime::current().wallSeconds();
    // A first visit is seeded 200 seconds back, beyond the interval of 100, so the test below
    // passes at once for the refreshing collection.
    if (!times[name].isNumeric()) times.set(name, now - 2 * kRefreshInterval);
    // With a stamp of 1000, a visit at 1090 sends nothing and one at 1101 does. Other collections
    // get their seeded stamp but never a request.
    if (now - times[name].asNumber() > kRefreshInterval && q.GD["collection"].asString() == kRefreshCollection) {
        // Stamped before the request goes out, not on its answer, so quick re-entries do not send
        // it again whatever becomes of the first one.
        times.set(name, now);
        SRV().getQuestionsUpdate(eng::Value::table({{"test", 0}, {"idGame", 1}, {"collection", kRefreshCollection}}));
    }
    dataTreeChanged();
}

// Called once per phase. The group and the game are set again here and not only in create(), so a
// repeated show works with its own parameters and view.
void NewSplashScene::show(const eng::SceneEvent& e) {
    GameQuizMod& q = game_quiz_mod();
    q.group = view;
    q.setupGame(e.params);
    if (e.phase == "will") {
        AX().initGame(q.GD["collection"].asString());
        q.init("none");
        // A stored record replaces the one in memory; setGameData() is called only if there is
        // still no table after that. This must come before build(), which draws from the record.
        const eng::Value stored = static_::load(q.resultsName());
        if (stored.isTable()) q.results = stored;
        if (!q.results.isTable()) q.setGameData();
        eng::Value history = q.results["game"]["historyLevel"];
        // Records that stop before level 10 get empty totals for levels 10 to 20 and are saved at
        // once. Only the "10" entry is tested, so a record that has it is left alone.
        if (history.isTable() && history["10"].isNil()) {
            for (int l = 10; l <= 20; ++l) history.set(key(l), eng::Value::table({{"total", 0}}));
            q.saveResults();
        }
        build();
        return;
    }
    if (e.phase != "did") return;
    scenes().removeHidden();
    EVENT()->emit("scene_did");
    std::weak_ptr<bool> alive = alive_;
    // Each touch passes the slide state through sceneEvent() and keeps what comes back, which is
    // how page() learns of a page change. While the video layer is up touches are ignored, so the
    // pages do not move beneath it.
    swipe_ = eng::Stage::current().addTouchListener([this, alive](const eng::TouchEvent& t) {
        if (alive.expired() || videoLayer_) return false;
        slide_ = game_quiz_mod().sceneEvent(t, slide_);
        return false;
    });
    volume_ = quizkit::after(1000, [] { eng::audio::setVolume(1); });
    buildSide();
    // Built in place by a lambda called at once. On release it disables itself and the main
    // buttons before the scene change, so a second tap during the transition cannot start another
    // one.
    buttons_["home"] = [&] {
        eng::ButtonOptions o;
        o.id = "home";
        o.x = 32 + SX().offsetX;
        o.y = 32 + SX().offsetY;
        o.width = o.height = 42;
        o.defaultFile = q.games_collection_IMAGES + "home_button.png";
        o.overFile = q.games_collection_IMAGES + "home_press.png";
        o.onRelease = [this, alive](const eng::ButtonEvent&) {
            if (alive.expired()) return true;
            buttons_["home"]->setEnabled(false);
            disableFirst();
            FX::deleteBlock();
            go(FX::kHomeScene, "slideUp", 500, eng::Value::table({{"config", "menu"}}));
            return true;
        };
        return eng::newButton(view.get(), std::move(o));
    }();
    buildSound();
    buildFlag();
    buildMainRow();
    q.createSplashHub();
    buildProgressPage();
    if (q.mainBack) {
        eng::ImagePtr back = q.mainBack;
        quizkit::tweenTo(back, {{"xScale", 0.55}, {"yScale", 0.55}},
                         {.time = 5000, .iterations = 0, .reverse = true});
    }
    // The automatic video plays once per results name: the flag in the data tree marks it as done.
    if (video_.isTable() && platformSwitch("isSplashVideo")) {
        const std::string flag = "video" + q.resultsName();
        eng::Value tree = dataTree();
        if (tree.isTable() && tree[flag].isNil()) {
            // Set before the delay, not after playback, so leaving the screen before the timer
            // fires still uses up the automatic showing.
            tree.set(flag, true);
            dataTreeChanged();
            autoVideo_ = quizkit::after(2000, [this, alive] {
                autoVideo_ = 0;
                // The player may have moved to another scene during the delay, hence the check of
                // the current scene's name.
                if (!alive.expired() && scenes().currentName() == kName) startVideo();
            });
        }
    }
}

// Lays out what must be there while the screen comes in: the sliding pages, the bottom band and
// the level ring. It needs q.results and the template to be ready.
void NewSplashScene::build() {
    GameQuizMod& q = game_quiz_mod();
    const Screen& sx = SX();
    const eng::Value tpl = q.template_;
    const eng::Value bg = tpl["background"];
    // The state of the two-page slide: it starts on page 1 and runs from page 1 to page 2. The
    // bullets move by half of the vertical offset.
    slide_ = eng::Value::table({{"status", 1}, {"dX", 0}, {"initial", 1}, {"final", 2},
                                {"bulletPos", tpl["bullets"]["y"].asNumber() + sx.offsetY / 2}});
    if (bg["image"].isString()) {
        slide_.set("mainBack", q.games_collection_IMAGES + bg["image"].asString());
        slide_.set("mainBackParams", eng::Value::table({{"alpha", bg["alpha"].isNumeric() ? bg["alpha"].asNumber() : 1}}));
    }
    q.createSlide(slide_);
    q.setSlide(1);
    eng::GroupPtr band = q.setBottom();
    q.screens[4]->insert(band);
    // Sent behind the other contents of its page group, because it is inserted after them.
    band->toBack();

    const Progress p = progress(q.results, q.game, q.systext);
    const eng::Value pie = tpl["levelpie"];
    // The ring sits near the right edge and moves with the screen's offset and right inset; its
    // number shares the centre and the caption sits 40 below.
    const double rx = 440 - sx.offsetX - sx.rightInset, ry = 40 + sx.offsetY;
    // The arc is the level ratio of a full turn in whole degrees: 0.625 gives 225.
    eng::GroupPtr ring = Torvil.create(26, std::floor(360 * p.levelRatio), 8, quizkit::colour(pie["strokeColor"]),
                                       quizkit::colour(pie["ringColor"]), 3, eng::Color{0, 0, 0, 0},
                                       eng::Color{1, 1, 1, 1});
    ring->name = "levelRing";
    ring->x = rx;
    ring->y = ry;
    q.screens[2]->insert(ring);
    eng::TextOptions o;
    o.text = key(q.results["level"].asInt(1));
    o.x = rx;
    o.y = ry;
    o.font = "native.systemFontBold";
    o.fontSize = 22;
    o.align = "center";
    eng::TextPtr number = eng::newText(q.screens[2].get(), o);
    number->anchorX = number->anchorY = 0.5;
    number->name = "levelNumber";
    number->fill = paint(pie["color"]);
    eng::TextPtr cap = centredText(q.screens[2].get(), appText("level", "Level"), rx, ry + 40, 10);
    cap->name = "levelCaption";
    cap->fill = paint(pie["color"]);
}

// Builds the column of optional buttons, whose presence depends on the platform switches, and then
// sets battleHere_ for buildMainRow().
void NewSplashScene::buildSide() {
    GameQuizMod& q = game_quiz_mod();
    const Screen& sx = SX();
    std::weak_ptr<bool> alive = alive_;
    struct Side {
        const char* id;
        const char* face;  // the pictures' stem: the battles button's is singular
        bool shown;
        std::function<void()> tap;
    };
    const std::vector<Side> all = {
        {"battles", "battle", platformSwitch("isSplashBattles"),
         [&q] {
             go("sc_battle_ranking", "slideUp", 500,
                eng::Value::table({{"collection", q.GD["collection"]}, {"idGame", q.GD["idGame"]},
                                   {"battlesource", "newsplash"}}));
         }},
        {"note", "note", platformSwitch("isSplashNotes"), [] {}},
        {"info", "info", platformSwitch("isSplashInfo"),
         [&q] {
             overlay("pop_game_info", false, eng::Value::table({{"config", "splash"}, {"lang", q.language}}));
         }},
        {"video", "video", platformSwitch("isSplashVideo") && video_.isTable(), [this] { startVideo(); }},
    };
    // Points into `all`, which is constant and outlives the loop. The tap functions are copied
    // into the button callbacks, since `all` is gone when this method returns.
    std::vector<const Side*> shown;
    for (const Side& s : all)
        if (s.shown) shown.push_back(&s);
    const double x = 32 + sx.offsetX + sx.rightInset / 2;
    // Centres the column on y 160 with steps of 48: one button sits at 160, three at 112, 160 and
    // 208.
    double y = 160 - 24.0 * (static_cast<double>(shown.size()) - 1);
    for (const Side* s : shown) {
        eng::ButtonOptions o;
        o.id = s->id;
        o.x = x;
        o.y = y;
        o.width = o.height = 40;
        o.defaultFile = q.games_collection_IMAGES + s->face + "_button.png";
        o.overFile = q.games_collection_IMAGES + s->face + "_press.png";
        o.onRelease = [alive, tap = s->tap](const eng::ButtonEvent&) {
            if (!alive.expired()) tap();
            return true;
        };
        buttons_[s->id] = eng::newButton(view.get(), std::move(o));
        y += 48;
    }
    battleHere_ = false;
    // The battles list is counted from 1, and the search stops at the first entry for this game.
    // Ids are compared loosely, so number and string forms need not match in type.
    const eng::Value battles = DT()["battles"];
    if (battles.isTable()) {
        for (int64_t i = 1; i <= battles.length() && !battleHere_; ++i)
            battleHere_ = battles[i].isTable() && eng::looseEquals(battles[i]["idGame"], q.GD["idGame"]);
    }
    // The button may be switched off although the game has a battle. The count() check keeps []
    // from adding a null entry that would then be dereferenced.
    if (battleHere_ && buttons_.count("battles")) {
        quizkit::tweenTo(buttons_["battles"]->view, {{"alpha", 0}},
                         {.time = 1000, .delay = 1000, .iterations = 0, .reverse = true});
    }
}

// Two buttons share one place with their normal and pressed pictures swapped, and exactly one is
// visible. Both call touchSound(), which goes by the stored setting and not by which button was
// hit.
void NewSplashScene::buildSound() {
    GameQuizMod& q = game_quiz_mod();
    const Screen& sx = SX();
    const double r = 480 - (32 + sx.offsetX) - sx.rightInset / 2;
    std::weak_ptr<bool> alive = alive_;
    for (const auto& [id, face, press] : {std::tuple{"soundOn", "sound_button.png", "sound_press.png"},
                                          std::tuple{"soundOff", "sound_press.png", "sound_button.png"}}) {
        eng::ButtonOptions o;
        o.id = id;
        o.x = r;
        o.y = 144;
        o.width = o.height = 32;
        o.defaultFile = q.games_collection_IMAGES + face;
        o.overFile = q.games_collection_IMAGES + press;
        o.onRelease = [this, alive](const eng::ButtonEvent&) {
            if (!alive.expired()) touchSound();
            return true;
        };
        buttons_[id] = eng::newButton(view.get(), std::move(o));
    }
    const bool on = !eng::looseEquals(PLAYER()["config"]["sound"], 0);
    buttons_["soundOn"]->view->isVisible = on;
    buttons_["soundOff"]->view->isVisible = !on;
}

// Reads the setting, writes the opposite and then swaps the visible button. When turning on, the
// switch is written before the invite sound is played.
void NewSplashScene::touchSound() {
    const bool wasOn = !eng::looseEquals(PLAYER()["config"]["sound"], 0);
    if (wasOn) {
        toast(appText("soundoff", "Sound OFF"));
        setSoundSwitch(0);
    } else {
        toast(appText("soundon", "Sound ON"));
        setSoundSwitch(1);
        AX().play(AX().inviteSound);
    }
    buttons_["soundOn"]->view->isVisible = !wasOn;
    buttons_["soundOff"]->view->isVisible = wasOn;
}

// The package may name a flag for the language; otherwise the language code itself is tried.
void NewSplashScene::buildFlag() {
    GameQuizMod& q = game_quiz_mod();
    const Screen& sx = SX();
    const eng::Value named = q.game["languages"][q.language];
    std::string flag = named.isString() ? named.asString() : q.language;
    // An unacceptable name or a missing picture falls back to "eu". The name test comes first, so
    // a bad name never becomes part of a path.
    if (!plainName(flag) || !q.doesFileExist("images/flags/" + flag + ".png")) flag = "eu";
    eng::ButtonOptions o;
    o.id = "flag";
    o.x = 480 - (32 + sx.offsetX) - sx.rightInset / 2;
    o.y = 184;
    o.width = o.height = 32;
    o.defaultFile = o.overFile = "images/flags/" + flag + ".png";
    std::weak_ptr<bool> alive = alive_;
    o.onRelease = [alive](const eng::ButtonEvent&) {
        if (alive.expired()) return true;
        GameQuizMod& g = game_quiz_mod();
        go("pop_flags", "slideDown", 300,
           eng::Value::table({{"flags", g.GD["languages"]}, {"lang", g.language}, {"from", "newsplash"}}));
        return true;
    };
    buttons_["flag"] = eng::newButton(view.get(), std::move(o));
    // The view's name carries the flag finally chosen, including the fallback.
    buttons_["flag"]->view->name = "flag_" + flag;
}

// Builds the row from a table of entries. It reads battleHere_, so buildSide() must have run, and
// it sets nextMain_, which disableFirst() needs.
void NewSplashScene::buildMainRow() {
    GameQuizMod& q = game_quiz_mod();
    const Screen& sx = SX();
    const eng::Value tpl = q.template_;
    const eng::Value pb = tpl["play_button"];
    const double X = pb["x"].asNumber(), Y = pb["y"].asNumber() - sx.offsetY;
    // In this state the solo and colleague buttons are hidden and disabled, with a standby picture
    // and caption in their places.
    const bool standby = eng::looseEquals(q.GD["isActive"], 3);
    std::weak_ptr<bool> alive = alive_;

    // The last result stands in for nothing until a game was played: the record is then
    // copied as the last result, with its level 0.
    int64_t lastLevel = 0;
    // Only the level is taken from here: above 0 it brings up the results button.
    const eng::Value last = q.loadLastResult();
    if (last.isTable()) {
        lastLevel = last["last"]["level"].asInt(0);
    } else {
        const eng::Value stored = static_::load(q.resultsName());
        if (stored.isTable()) {
            lastLevel = stored["last"]["level"].asInt(0);
            static_::save(q.lastResultName(), stored);
        }
    }

    struct Main {
        const char* id;
        std::string face, press, caption;
        double x;
        bool shown;
        std::function<void()> tap;
    };
    const std::string img = q.games_collection_IMAGES;
    std::vector<Main> row = {
        {"play", img + pb["image"].asString(), img + pb["overimage"].asString(), q.text["play"].asString(), X - 8, true,
         [this] {
             disableFirst();
             AX().play(AX().start);
             go("newgame", "slideUp", 500,
                eng::Value::table({{"multiON", false}, {"gameroom", "none"}, {"groupTitle", "none"}, {"obs", "none"}}));
         }},
        {"colleague", img + "play2_button.png", img + "play2_press.png", q.text["playfriend"].asString(), X + 64, true,
         [this, alive] {
             // The answer may come after the player has left, so the callback checks both that the
             // scene object lives and that it is the current scene. The buttons are disabled only
             // once the connection is confirmed, leaving them usable for another try when offline.
             FX::testCall([this, alive](bool online) {
                 if (alive.expired() || scenes().currentName() != kName) return;
                 if (!online) return toast(appText("interneterror", ""));
                 disableFirst();
                 go("scenelobby", "slideUp", 300, eng::Value::table({{"multiON", true}}));
             });
         }},
        {"results", img + "last_button.png", img + "last_press.png", q.text["results"].asString(), 112, lastLevel > 0,
         [] { go("sceneresults", "slideUp", 500, eng::Value::table({{"source", "newsplash"}})); }},
        {"ranking", img + "rank_button.png", img + "rank_press.png", q.text["ranking"].asString(), 40, true,
         [] { overlay("sc_ranking", true, eng::Value()); }},
    };
    // Names a button that really exists: "results" is skipped below when there is no last level,
    // and "ranking" takes its place.
    nextMain_ = lastLevel > 0 ? "results" : "ranking";
    for (const Main& m : row) {
        if (!m.shown) continue;
        const bool play = std::string(m.id) == "play" || std::string(m.id) == "colleague";
        eng::ButtonOptions o;
        o.id = m.id;
        o.x = m.x;
        o.y = Y;
        o.width = o.height = 42;
        o.defaultFile = m.face;
        o.overFile = m.press;
        o.onRelease = [alive, tap = m.tap](const eng::ButtonEvent&) {
            if (!alive.expired()) tap();
            return true;
        };
        eng::ButtonPtr b = eng::newButton(view.get(), std::move(o));
        buttons_[m.id] = b;
        eng::TextPtr cap = centredText(view.get(), play && standby ? "StandBY" : m.caption, m.x, Y + 30, 10);
        cap->name = std::string("caption_") + m.id;
        if (play && standby) {
            b->hide();
            b->setEnabled(false);
            picture(view.get(), img + "standby_button.png", 42, m.x, Y, "standby");
        }
    }
    if (battleHere_) {
        // Each mark sits 20 to the right of its button: the buttons are at X - 8 and X + 64, the
        // marks at X + 12 and X + 84.
        for (double mx : {X + 12, X + 84}) picture(view.get(), img + "battle_button.png", 24, mx, Y + 14, "battleMark");
    }
}

// Fills the logo page and the wider layer that spans both pages, where an x of W or more falls on
// the second page.
void NewSplashScene::buildProgressPage() {
    GameQuizMod& q = game_quiz_mod();
    const Screen& sx = SX();
    const eng::Value tpl = q.template_;
    const Progress p = progress(q.results, q.game, q.systext);
    const eng::Value colour = tpl["ratios"]["textColor"];
    eng::Group* page1 = q.screens[2].get();
    eng::Group* layer = q.screens[3].get();

    const std::string logoPath = q.games_collection_IMAGES + tpl["logo"]["image"].asString();
    eng::ImagePtr logo = overload::displayImageGr(page1, logoPath, tpl["logo"]["width"].asNumber(),
                                                  tpl["logo"]["height"].asNumber());
    logo->name = "logo";
    logo->x = tpl["logo"]["x"].asNumber();
    logo->y = tpl["logo"]["y"].asNumber() + sx.offsetY;
    // The template gives starting values, not targets. Each current value is saved as the target
    // before the starting one is set, so the logo must already be placed; it then moves from the
    // template's state to its normal one.
    const eng::Value tr = tpl["logo"]["transition"];
    if (tr.isTable()) {
        eng::Transitions::Props to;
        for (const char* prop : {"alpha", "xScale", "yScale", "x", "y", "rotation"}) {
            if (!tr[prop].isNumeric()) continue;
            to.emplace_back(prop, logo->property(prop));
            logo->setProperty(prop, tr[prop].asNumber());
        }
        quizkit::tweenTo(logo, std::move(to), {.time = tr["time"].asNumber(500), .delay = tr["delay"].asNumber(0)});
    }

    eng::GroupPtr strip = q.badges(static_cast<int>(q.results["badge"].asInt(1)), 48, 0, 0, q.text["badges"],
                                   q.games_collection_IMAGES + tpl["badges"]["image"].asString());
    strip->anchorChildren = true;
    strip->x = tpl["badges"]["x"].asNumber();
    strip->y = tpl["badges"]["y"].asNumber();
    strip->alpha = 0.1;
    layer->insert(strip);
    quizkit::tweenTo(strip, {{"alpha", 1}}, {.time = 1000});

    auto text = [&](const std::string& s, double x, double y, double size, const std::string& name) {
        eng::TextPtr t = centredText(layer, s, x, y, size);
        t->fill = paint(colour);
        t->name = name;
    };
    const double W = sx.WIDTH;
    // The two remaining-progress lines are drawn once per page at the same relative place, so they
    // are there on either page; the level count below is for the second page only.
    for (double base : {0.0, W}) {
        text(p.levelText, base + 240, 214, 10, "levelText");
        text(p.badgeText, base + 240, 228, 10, "badgeText");
    }
    text(p.levelUp, W + 240, 190, 14, "levelUp");

    struct Pie {
        const char* colour;
        const char* caption;
        const char* fallback;
        double angle;
        std::string label;
    };
    std::vector<Pie> pies = {{"orange", "level", "Level", 360 * p.levelRatio, p.levelLabel},
                             {"yellow", "badge", "Badge", 360 * p.badgeRatio, p.badgeLabel}};
    const bool retention = platformSwitch("isRetention");
    if (retention) {
        // This ratio is already a whole percentage, unlike the other two: 45 gives an angle of 162
        // and the label "45".
        const int64_t ratio = q.results["game"]["wrongX"]["total"]["ratio"].asInt(0);
        pies.push_back({"blue", "retention", "Retention", 360.0 * ratio / 100, key(ratio)});
    }
    // Three pies stand 120 apart, two stand 160 apart; both sets are centred on 240. The list must
    // have as many positions as there are pies.
    const std::vector<double> xs = retention ? std::vector<double>{120, 240, 360} : std::vector<double>{160, 320};
    for (size_t i = 0; i < pies.size(); ++i) {
        eng::GroupPtr g = q.pie(pies[i].angle, 120, pies[i].colour, pies[i].label);
        g->name = std::string("pie_") + pies[i].caption;
        g->x = W + xs[i];
        g->y = 80;
        layer->insert(g);
        text(appText(pies[i].caption, pies[i].fallback), W + xs[i], 160, 16, std::string("pieCaption_") + pies[i].caption);
    }
}

// Draws into `group`, which show() sets to the scene's view beforehand. The caption and the value
// are 20 apart and share a font size, 14 unless the template gives one.
void GameQuizMod::createSplashHub() {
    const Screen& sx = SX();
    const eng::Value hs = template_["highscore"];
    const double size = hs["fontSize"].isNumeric() ? hs["fontSize"].asNumber() : 14;
    eng::TextPtr cap = centredText(group.get(), text["highscore"].asString(), sx.XX, 278 - sx.offsetY, size);
    cap->fill = paint(hs["color"]);
    cap->name = "highscoreCaption";
    eng::TextPtr val = centredText(group.get(), eng::Value(results["highscore"].asNumber()).asString(), sx.XX,
                                   298 - sx.offsetY, size);
    val->fill = paint(hs["color"]);
    val->name = "homeScore";
}

// Goes through button(), so a button that was not made is passed over. Callers run it just before
// leaving the screen to keep a second tap from starting another change.
void NewSplashScene::disableFirst() {
    for (const std::string& id : {std::string("play"), std::string("colleague"), nextMain_})
        if (eng::ButtonPtr b = button(id)) b->setEnabled(false);
}

// videoLayer_ doubles as the "video is open" mark: while it is set, another call does nothing and
// page swipes are ignored.
void NewSplashScene::startVideo() {
    if (!video_.isTable() || videoLayer_) return;
    GameQuizMod& q = game_quiz_mod();
    const std::string url = video_["video"]["file"].asString();
    videoLayer_ = q.setScreenBlack(0.95);
    view->insert(videoLayer_);
    videoLayer_->alpha = 0;
    quizkit::tweenTo(videoLayer_, {{"alpha", 1}}, {.time = 300});
    std::weak_ptr<bool> alive = alive_;
    // Closes when the touch ends and returns true for every phase.
    videoLayer_->addTouchListener([this, alive](const eng::TouchEvent& t) {
        if (!alive.expired() && t.phase == "ended") closeVideo();
        return true;
    });
    eng::TextPtr l = centredText(view.get(), "loading", 240, 160, 12);
    l->name = "videoLoading";
    loading_ = l;
    // Only a web address is handed to the player: the package names the video, not a file here.
    if (url.size() > 2048 || (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)) {
        // The black layer and the loading text are already up at this point and stay until a tap
        // closes them; no video view is made.
        diag("the game's video address is not a web address");
        return;
    }
    const Screen& sx = SX();
    videoView_ = eng::newVideoView(view.get(), {.x = video_["video"]["x"].asNumber(240),
                                                .y = video_["video"]["y"].asNumber(160),
                                                .width = sx.WIDTH,
                                                .height = sx.HEIGHT,
                                                .listener = [this, alive](const eng::VideoEvent& ev) {
                                                    // A "ready" that arrives after closeVideo() finds
                                                    // videoView_ empty and is ignored.
                                                    if (alive.expired() || ev.phase != "ready" || !videoView_) return;
                                                    if (loading_) loading_->removeSelf();
                                                    loading_.reset();
                                                    videoView_->play();
                                                }});
    // Loading starts only after videoView_ is assigned, because the listener needs it to start
    // playback.
    videoView_->load(url);
}

// Each part is tested separately, as any of them may be absent: the loading text goes when
// playback starts, and a refused address leaves no video view. destroy() also calls this with
// nothing open.
void NewSplashScene::closeVideo() {
    if (videoView_) videoView_->removeSelf();
    videoView_.reset();
    if (loading_) loading_->removeSelf();
    loading_.reset();
    if (videoLayer_) videoLayer_->removeSelf();
    videoLayer_.reset();
}

// Acts as the screen starts to leave, so neither the volume change nor the automatic video fires
// later. Cancelling transitions covers the whole stage, not only this scene's.
void NewSplashScene::hide(const eng::SceneEvent& e) {
    if (e.phase != "will") return;
    quizkit::cancelTimer(volume_);
    quizkit::cancelTimer(autoVideo_);
    eng::Stage::current().transitions().cancelAll();
}

// Repeats the cleanup of hide(). The touch listener belongs to the stage and not to the view, so
// it has to be removed by hand.
void NewSplashScene::destroy(const eng::SceneEvent&) {
    if (swipe_) eng::Stage::current().removeListener(swipe_);
    swipe_ = 0;
    quizkit::cancelTimer(volume_);
    quizkit::cancelTimer(autoVideo_);
    eng::Stage::current().transitions().cancelAll();
    closeVideo();
    // Expires the weak references held by callbacks, so an online check that answers later returns
    // without touching the scene.
    alive_.reset();
    buttons_.clear();
}

}  // namespace kex
