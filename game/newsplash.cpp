#include "game/newsplash.h"

#include "app/globals.h"
#include "app/strings.h"
#include "core/FX.h"
#include "core/qarn.h"
#include "core/static.h"
#include "engine/gfx/stage.h"
#include "engine/io/sound.h"
#include "game/game_quiz_mod.h"
#include "game/game_quiz_mod_kit.h"

namespace kex {

namespace {

void go(const std::string& scene, const std::string& effect, double time, eng::Value params) {
    eng::Stage::current().scenes().gotoScene(scene, {.effect = effect, .time = time, .params = std::move(params)});
}

void overlay(const std::string& scene, bool modal, eng::Value params) {
    eng::Stage::current().scenes().showOverlay(
        scene, {.effect = "slideUp", .time = 500, .params = std::move(params), .isModal = modal});
}

}  // namespace

eng::ButtonPtr NewSplashScene::button(const std::string& id) const {
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

void NewSplashScene::create(const eng::SceneEvent&) {
    GameQuizMod& q = game_quiz_mod();
    q.group = view;
    q.setupGame(eng::Value::table());
    eng::Value stored = static_::load(q.resultsName());
    if (stored.isTable()) q.results = stored;
    if (!q.results.isTable()) q.setGameData();
    q.levelStatus();
    if (!q.loadLastResult().isTable()) q.saveLastResult();
    build();
    FX::getLastGameRound(q.GD["idGame"], q.GD["collection"].asString(), 0);
}

void NewSplashScene::build() {
    GameQuizMod& q = game_quiz_mod();
    view->insert(qarn().sceneGame(q.games_collection_IMAGES + q.template_["backgroundgame"]["image"].asString()));
    eng::Value r = q.results;
    const std::string gameName = FX::languageText(q.GD["game"], q.language);
    quizkit::centredText(view.get(), gameName, 240, 40, 22)->name = "gameName";
    eng::TextPtr lv = quizkit::centredText(
        view.get(), (q.info["level"].isNil() ? std::string("Level") : q.info["level"].asString()) + " " +
                        eng::Value(r["level"].asInt(1)).asString(),
        240, 80, 18);
    lv->name = "homeLevel";
    eng::GroupPtr b = q.badges(static_cast<int>(r["badge"].asInt(1)), 38, 130, 125);
    view->insert(b);
    quizkit::centredText(view.get(), eng::Value(r["highscore"].asNumber()).asString(), 240, 180, 22)->name =
        "homeScore";
    struct Key {
        const char* id;
        const char* label;
        double x;
        std::function<void()> tap;
    };
    const eng::Value last = q.loadLastResult();
    const bool hasLast = last.isTable() && last["last"]["level"].asInt(0) != 0;
    std::vector<Key> keys = {
        {"play", "Play", 240,
         [] {
             go("newgame", "slideUp", 500,
                eng::Value::table({{"multiON", false}, {"gameroom", "none"}, {"groupTitle", "none"}, {"obs", "none"}}));
         }},
        {"colleague", "Duel", 70, [] { go("scenelobby", "slideUp", 300, eng::Value::table({{"multiON", true}})); }},
        {"results", "Results", 140,
         [] { go("sceneresults", "slideUp", 500, eng::Value::table({{"source", "newsplash"}})); }},
        {"ranking", "Ranking", 340, [] { overlay("sc_ranking", true, eng::Value::table()); }},
        {"battles", "Battles", 410,
         [&q] {
             go("sc_battle_ranking", "slideUp", 500,
                eng::Value::table({{"collection", q.GD["collection"]}, {"idGame", q.GD["idGame"]},
                                   {"battlesource", "newsplash"}}));
         }},
    };
    for (const Key& k : keys) {
        if (std::string(k.id) == "results" && !hasLast) continue;
        eng::ButtonOptions o;
        o.id = k.id;
        o.label = k.label;
        o.x = k.x;
        o.y = std::string(k.id) == "play" ? 240 : 285;
        o.width = std::string(k.id) == "play" ? 140 : 64;
        o.height = std::string(k.id) == "play" ? 40 : 30;
        o.cornerRadius = 8;
        auto tap = k.tap;
        o.onRelease = [tap](const eng::ButtonEvent&) {
            tap();
            return true;
        };
        buttons_[k.id] = eng::newButton(view.get(), o);
    }
    buttons_["home"] = q.createGoBack([] {
        FX::deleteBlock();
        go("scenes.menu.menu_view", "slideUp", 500, eng::Value::table({{"config", "menu"}}));
    });
    view->insert(buttons_["home"]->view);
}

void NewSplashScene::show(const eng::SceneEvent& e) {
    if (e.phase != "did") return;
    eng::Stage::current().scenes().removeHidden();
    volume_ = eng::Runtime::current().performWithDelay(1000, [](const eng::TimerEvent&) { eng::audio::setVolume(1); });
}

void NewSplashScene::hide(const eng::SceneEvent& e) {
    if (e.phase != "will") return;
    quizkit::cancelTimer(volume_);
    eng::Stage::current().transitions().cancelAll();
}

void NewSplashScene::destroy(const eng::SceneEvent&) {
    quizkit::cancelTimer(volume_);
    buttons_.clear();
}

}  // namespace kex
