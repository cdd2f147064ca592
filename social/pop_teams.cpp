/*
 * Turns one table of lobbies into a single scene change. The list is described by a screen spec
 * and a set of hooks; each record becomes row values, and a release hands those values to choose,
 * which enters the lobby only if playParams accepts its key. The quiz module is global state
 * shared with other screens, so create sets it up before the list, whose titles and black
 * background come from it.
 */
#include "social/pop_teams.h"

#include "app/globals.h"
#include "app/strings.h"
#include "core/msn.h"
#include "core/sounds.h"
#include "engine/gfx/stage.h"
#include "game/game_quiz_mod.h"

namespace kex {

lists::ScreenSpec PopTeams::screenSpec() {
    lists::ScreenSpec s;
    s.scene = kName;
    s.templateFile = kTemplate;
    s.twoTables = false;
    s.groupEntry = 0;
    s.spinnerButton = 0;
    s.firstSelection = 1;
    s.handlers = {"touchRefresh", "onRowRenderGroup", "onRowTouchGroup"};
    s.groupsFunctions = {kLobbiesFunction};
    return s;
}

eng::Value PopTeams::lobbyRow(const eng::Value& record, const eng::Value& params, size_t pos) {
    eng::Value row = lists::standardGroupRow(record, params, pos);
    // choose sees only the row's values, not the backend record, so the key that playParams checks
    // has to be copied into the row here.
    row.set("lobbyKey", lists::mapped(record, params, "lobbyKey"));
    return row;
}

eng::Value PopTeams::playParams(const eng::Value& row) {
    const eng::Value key = row["lobbyKey"];
    // The check every channel name from outside passes before it is subscribed.
    if (!key.isString() || !FX::channelNameAllowed(key.asString())) return {};
    return eng::Value::table({{"multiON", true},
                              {"gameroom", key},
                              {"groupTitle", row["groupTitle"]},
                              {"obs", row["obs"]},
                              {"source", "play"}});
}

void PopTeams::create(const eng::SceneEvent& e) {
    GameQuizMod& q = game_quiz_mod();
    q.group = view;
    eng::Value event = eng::Value::table({{"params", e.params}});
    q.setupGame(event);
    chosen_ = false;
    lists::Hooks hooks;
    hooks.background = [](lists::ListScreen&, eng::Group* v) { v->insert(game_quiz_mod().setScreenBlack(0.9)); };
    hooks.groupRow = [](lists::ListScreen& s, const eng::Value& record, size_t pos) {
        return lobbyRow(record, s.groupSpec() ? s.groupSpec()->row.params : eng::Value::table(), pos);
    };
    hooks.renderGroup = [](lists::ListScreen& s, eng::RowEvent& ev) { lists::drawGroupRow(s, ev, false); };
    hooks.touchGroup = [this](lists::ListScreen&, eng::RowEvent& ev) {
        if (ev.phase == "release") choose(ev.row.params);
    };
    hooks.fallback = [this](lists::ListScreen&, eng::Group* v) {
        eng::ButtonPtr cancel = game_quiz_mod().createCancel([] {
            eng::Stage::current().scenes().hideOverlay(false, "slideDown", 300);
        });
        if (cancel) {
            v->insert(cancel->view);
            cancel->view->name = "cancelButton";
            // The member keeps the button alive after this hook returns; destroy lets it go.
            fallbackCancel_ = cancel;
        }
    };
    list_ = lists::ListScreen::make(screenSpec(), std::move(hooks));
    list_->build(view.get(), q.text["playfriend"].asString(), q.info["challengelobbysub"].asString());
}

void PopTeams::show(const eng::SceneEvent& e) {
    if (e.phase != "did") return;
    eng::Value event = eng::Value::table({{"params", e.params}});
    game_quiz_mod().setupGame(event);
}

void PopTeams::choose(const eng::Value& row) {
    // The flag is set only once a key has passed, so a refused lobby leaves the others open to a
    // tap, while a second release during the 300 ms slide starts nothing.
    if (chosen_) return;
    eng::Value params = playParams(row);
    if (params.isNil()) {
        if (list_) list_->diag("the lobby key \"" + row["lobbyKey"].asString() + "\" is not a channel name; not entered");
        return;
    }
    chosen_ = true;
    GameQuizMod& q = game_quiz_mod();
    AX().initGame(q.GD["collection"].asString());
    AX().play(AX().start);
    eng::Stage::current().scenes().gotoScene("newgame", {.effect = "slideUp", .time = 300, .params = params});
}

void PopTeams::hide(const eng::SceneEvent& e) {
    if (e.phase == "will" && list_) list_->leave();
}

void PopTeams::destroy(const eng::SceneEvent&) {
    // Also covers a scene that is destroyed without having been hidden first.
    if (list_) list_->leave();
    list_.reset();
    fallbackCancel_.reset();
}

}  // namespace kex
