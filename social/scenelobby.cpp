/*
 * Lets the player choose how to start a match, against a colleague or through a team lobby, and
 * can show a running count of online players. create builds two buttons from one table of choices;
 * a press first disables both, then opens the next scene or overlay. enableButtons and touchCloud
 * are also registered by name, so callers outside the class can restore the buttons or start the
 * count. The count is a repeating timer that reads DT's onlineUsers, and destroy stops it.
 */
#include "social/scenelobby.h"

#include "app/globals.h"
#include "core/qarn.h"
#include "core/sounds.h"
#include "engine/core/log.h"
#include "engine/gfx/stage.h"
#include "game/game_quiz_mod.h"
#include "game/game_quiz_mod_kit.h"
#include "social/info_text.h"
#include "social/multiplayer.h"
#include "utils/screen.h"

namespace kex {

namespace {

void diag(const std::string& line) { eng::log::print("scenelobby: " + line); }

eng::SceneManager& scenes() { return eng::Stage::current().scenes(); }

eng::TextPtr caption(eng::Group* parent, const std::string& s, double x, double y, double size, double wrap,
                     const std::string& name) {
    eng::TextPtr t = quizkit::centredText(parent, s, x, y, size);
    if (wrap > 0) t->setWrapWidth(wrap);
    t->name = name;
    return t;
}

// The scene event as the quiz module reads it: the change's parameters under `params`.
eng::Value sceneEvent(const eng::SceneEvent& e) { return eng::Value::table({{"params", e.params}}); }

}  // namespace

void SceneLobby::create(const eng::SceneEvent& e) {
    GameQuizMod& q = game_quiz_mod();
    q.group = view;
    q.multiON = e.params["multiON"].truthy();
    q.multiOFF = e.params["multiOFF"].truthy();
    q.setupGame(sceneEvent(e));
    const Screen& sx = SX();
    const std::string img = q.games_collection_IMAGES;

    eng::GroupPtr back = qarn().sceneGame(img + q.template_["backgroundgame"]["image"].asString());
    back->name = "lobby_background";
    view->insert(back);

    std::weak_ptr<bool> alive = alive_;
    back_ = q.createGoBackGame([alive] {
        if (alive.expired()) return;
        scenes().gotoScene("newsplash", {.effect = "slideDown",
                                         .time = 300,
                                         .params = eng::Value::table({{"config", "menu"}, {"multiON", false}})});
    });
    view->insert(back_->view);

    struct Choice {
        const char* id;
        const char* face;
        const char* press;
        double x;
        std::string label;
        std::function<void()> open;
    };
    const Choice choices[] = {
        {"colleague", "lobby_friends_button.png", "lobby_friends_press.png", 240 - 80,
         social::infoText({"challengeworker", "worker"}),
         [] {
             scenes().gotoScene("sc_teams", {.effect = "slideUp",
                                             .time = 300,
                                             .params = eng::Value::table(
                                                 {{"playId", ""}, {"source", "lobby"}, {"multiON", true}})});
         }},
        {"lobby", "lobby_groups_button.png", "lobby_groups_press.png", 240 + 80,
         social::infoText({"challengegroups", "groups"}),
         [this, alive] {
             // choose has already disabled both buttons, so when the overlay cannot be shown they
             // are enabled again here; otherwise neither choice could be pressed. When it is shown
             // they stay disabled until enableButtons is called.
             const bool shown = scenes().showOverlay(
                 "pop_teams", {.effect = "slideUp",
                               .time = 300,
                               .params = eng::Value::table({{"playId", ""}, {"multiON", true}}),
                               .isModal = true});
             if (!shown && !alive.expired()) {
                 diag("the team-lobby picker is not there");
                 enableButtons();
             }
         }},
    };
    for (const Choice& c : choices) {
        eng::ButtonOptions o;
        o.id = c.id;
        o.x = c.x;
        o.y = 160;
        o.width = o.height = 128;
        o.defaultFile = img + c.face;
        o.overFile = img + c.press;
        // open is copied into the callback because choices ends with create. choose must run
        // before open: the other way round it would disable the buttons that a failed overlay had
        // just restored.
        o.onRelease = [this, alive, open = c.open](const eng::ButtonEvent&) {
            if (alive.expired()) return true;
            choose();
            open();
            return true;
        };
        eng::ButtonPtr b = eng::newButton(view.get(), std::move(o));
        b->view->name = std::string("lobby_") + c.id;
        (std::string(c.id) == "colleague" ? colleague_ : lobby_) = b;
        // The label's y is 160 + 64 + 16 = 240: half the button's height of 128, and 16 more.
        caption(view.get(), c.label, c.x, 160 + 64 + 16, 16, 200, std::string("lobby_") + c.id + "_label");
    }
    // offsetY moves the title and the count in opposite directions: with 10 the title is at 40 and
    // the count at 290.
    caption(view.get(), social::infoText({"challenge"}), 240, 30 + sx.offsetY, 32, 0, "lobby_title");
    count_ = caption(view.get(), "", 240, 300 - sx.offsetY, 16, 0, "lobby_count");
    lastCount_ = 0;
    defineMethod("enableButtons", [this, alive](const eng::Value&) {
        if (!alive.expired()) enableButtons();
        return eng::Value();
    });
    defineMethod("touchCloud", [this, alive](const eng::Value&) {
        return eng::Value(!alive.expired() && touchCloud());
    });
}

// q.group is shared, and sc_teams for one puts its own view there, so this scene claims the module
// again once it is on screen.
void SceneLobby::show(const eng::SceneEvent& e) {
    if (e.phase != "did") return;
    scenes().removeHidden();
    GameQuizMod& q = game_quiz_mod();
    q.group = view;
    q.setupGame(sceneEvent(e));
}

void SceneLobby::destroy(const eng::SceneEvent&) {
    stopCount();
    colleague_.reset();
    lobby_.reset();
    back_.reset();
    count_.reset();
}

void SceneLobby::choose() {
    if (colleague_) colleague_->setEnabled(false);
    if (lobby_) lobby_->setEnabled(false);
}

void SceneLobby::enableButtons() {
    if (colleague_) colleague_->setEnabled(true);
    if (lobby_) lobby_->setEnabled(true);
}

std::string SceneLobby::countText() const { return count_ ? count_->text() : ""; }

void SceneLobby::stopCount() { quizkit::cancelTimer(countTimer_); }

// The old list is emptied before the roll call, so names gathered earlier are not counted as
// answers. A count still running is stopped before the new one starts, so that two timers do not
// write to the label.
bool SceneLobby::touchCloud() {
    DT().set("onlineUsers", eng::Value::array());
    AX().play(AX().inviteSound);
    multiplayer().rollCall("");
    stopCount();
    if (!eng::Runtime::hasCurrent()) return true;
    std::weak_ptr<bool> alive = alive_;
    countTimer_ = eng::Runtime::current().performWithDelay(
        kCountMs,
        [this, alive](const eng::TimerEvent& t) {
            if (alive.expired()) return;
            // The last run clears the id, since the timer ends by itself after kCountRuns.
            if (t.count >= kCountRuns) countTimer_ = 0;
            const eng::Value online = DT()["onlineUsers"];
            const int64_t n = online.isTable() ? online.length() : 0;
            // The sound marks a change only: a count going 0, 2, 2 plays it once, while the label
            // is rewritten on each run.
            if (n != lastCount_) {
                lastCount_ = n;
                AX().play(AX().rightSound);
            }
            if (count_) count_->setText(std::to_string(n));
        },
        kCountRuns);
    return true;
}

}  // namespace kex
