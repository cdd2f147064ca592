/*
 * Shows the current game's ranking for a team picked in a second table. The list screen holds the
 * selection as its group status, and the request and cache hooks both read it from there. Each
 * reply record passes through rankingRow, which fills the gaps, so drawRow can work from complete
 * values. The list is built once in create, after the texts it needs are loaded, and both ways out
 * run close.
 */
#include "social/sc_ranking.h"

#include "app/globals.h"
#include "app/strings.h"
#include "core/emake.h"
#include "engine/core/log.h"
#include "engine/gfx/stage.h"
#include "game/game_quiz_mod.h"
#include "utils/screen.h"

namespace kex {

namespace {

// With no game set the id is 0, so requests and the cache key still carry a value.
eng::Value currentGameId() {
    const eng::Value id = game_quiz_mod().GD["idGame"];
    return id.isNil() ? eng::Value(0) : id;
}

eng::Value orDefault(const eng::Value& v, eng::Value def) { return v.isNil() ? std::move(def) : v; }

}  // namespace

lists::ScreenSpec ScRanking::screenSpec() {
    lists::ScreenSpec s;
    s.scene = kName;
    s.templateFile = kTemplate;
    s.firstSelection = lists::kNotChosen;
    s.listEntry = 0;
    s.groupEntry = 1;
    s.spinnerButton = 1;
    s.handlers = {"touchHome", "touchRefresh", "onRowRenderGroup", "onRowTouchGroup", "onRowRenderList",
                  "onRowTouchList"};
    s.groupsFunctions = {kTeamsFunction};
    s.listFunctions = {kRankingFunction};
    s.scrollBarFromTemplate = false;
    return s;
}

eng::Value ScRanking::teamsRequest() {
    return eng::Value::table({{"playerId", PLAYER()["playerId"]}, {"idGame", currentGameId()}});
}

eng::Value ScRanking::rankingRequest(int64_t selection) {
    return eng::Value::table({{"idTeam", static_cast<double>(selection)},
                              {"limit", kLimit},
                              {"playerId", PLAYER()["playerId"]},
                              {"idGame", currentGameId()},
                              {"hasTeam", true}});
}

eng::Value ScRanking::rankingRow(const eng::Value& record, const eng::Value& params, size_t pos) {
    // Looks a field up through the template's mapping. level and team at the end skip it and are
    // read from the record under their own names.
    auto m = [&](const char* key) { return lists::mapped(record, params, key); };
    eng::Value row = eng::Value::table();
    row.set("row", static_cast<double>(pos));
    // Stored as "name", not "groupTitle", and already in its list form; drawRow reads it under
    // this key.
    row.set("name", lists::listName(m("groupTitle").asString()));
    // From here on a default replaces nil only, so an empty text from the backend stays empty.
    row.set("groupId", orDefault(m("groupId"), 1));
    row.set("image", orDefault(m("image"), ""));
    row.set("country", lists::countryFlag(m("countryImage")));
    row.set("imageUrl", orDefault(m("imageUrl"), ""));
    row.set("profileimage", orDefault(m("profileimage"), "image/circle.png"));
    row.set("zovraType", orDefault(m("zovraType"), ""));
    row.set("highscore", orDefault(m("highscore"), ""));
    // The default leads drawRow to badge1.png and to the entry "1" of the badge names.
    row.set("badge", orDefault(m("badge"), "1"));
    row.set("level", orDefault(record["level"], ""));
    row.set("team", orDefault(record["team"], ""));
    return row;
}

void ScRanking::create(const eng::SceneEvent&) {
    GameQuizMod& q = game_quiz_mod();
    // The app texts of the app language; the game home screen below reads them from now on.
    eng::Value texts = emake::loadZovra(language());
    if (texts.isTable()) q.info = texts;
    q.group = view;
    closing_ = false;
    lists::Hooks hooks;
    hooks.groupsRequest = [](lists::ListScreen&) { return teamsRequest(); };
    hooks.listRequest = [](lists::ListScreen& s) { return rankingRequest(s.groupStatus()); };
    hooks.listCacheKey = [](lists::ListScreen& s) {
        // Game and team together make the key, so a stored ranking cannot be shown for another
        // pair: game 12 with team 3 gives "12.3", and team 3 without a game gives "0.3".
        return currentGameId().asString("0") + "." + std::to_string(s.groupStatus());
    };
    hooks.listRow = [](lists::ListScreen& s, const eng::Value& record, size_t pos) {
        return rankingRow(record, s.listSpec() ? s.listSpec()->row.params : eng::Value::table(), pos);
    };
    hooks.renderList = [this](lists::ListScreen& s, eng::RowEvent& e) { drawRow(s, e); };
    hooks.touchList = lists::touchRankingRow;
    hooks.touchHome = [this](lists::ListScreen&) { close(); };
    hooks.fallback = [this](lists::ListScreen&, eng::Group* v) {
        // Nothing to wire: the title, and a way back to the game home screen.
        eng::TextOptions o;
        o.text = FX::languageText(game_quiz_mod().GD["game"], language());
        o.fontSize = 18;
        o.align = "center";
        eng::TextPtr t = eng::newText(v, o);
        t->anchorX = t->anchorY = 0.5;
        t->x = 240;
        // The offset moves the title along with the screen's visible area.
        t->y = 20 + SX().offsetY;
        t->name = "pageTitle";
        eng::ButtonPtr back = game_quiz_mod().createGoBack([this] { close(); });
        if (back) {
            v->insert(back->view);
            back->view->name = "homeButton";
            // Kept in a member so that the button outlives this hook; destroy releases it.
            fallbackBack_ = back;
        }
    };
    list_ = lists::ListScreen::make(screenSpec(), std::move(hooks));
    list_->build(view.get(), FX::languageText(q.GD["game"], language()), q.text["ranking"].asString());
}

void ScRanking::close() {
    // The home button can be tapped again while the overlay slides away; the flag makes that tap
    // do nothing. Only create clears it.
    if (closing_) return;
    closing_ = true;
    eng::Stage::current().scenes().hideOverlay(false, "slideDown", 300);
}

void ScRanking::hide(const eng::SceneEvent& e) {
    if (e.phase == "will" && list_) list_->leave();
}

void ScRanking::destroy(const eng::SceneEvent&) {
    // Needed for a scene that is destroyed without a "will" hide; the list is left before its last
    // reference here is dropped.
    if (list_) list_->leave();
    list_.reset();
    fallbackBack_.reset();
}

void ScRanking::drawRow(lists::ListScreen& s, eng::RowEvent& e) {
    const std::optional<lists::RankingRow> r = lists::beginRankingRow(s, e);
    if (!r) return;
    eng::Group* g = r->group;
    const eng::Value& p = r->params;
    const lists::RowSpec& rs = *r->spec;
    const size_t pos = r->pos;
    const double h = r->height, w = r->width;
    const bool first = r->first;
    // The first row uses white for all its texts, while the others take their colours from the
    // template's row spec.
    const std::string nameColour = first ? "white" : rs.color("groupTitle");
    const std::string textColour = first ? "white" : rs.color("obs");
    const GameQuizMod& q = game_quiz_mod();
    lists::drawRankPosition(g, pos, rs, 18, h);
    lists::drawRankPicture(s, g, p, p["country"].asString(), h);

    // Text column.
    const double tx = 96, tw = std::max(0.0, w - 128);
    // The texts start at 96, and the width given to the name and teams stops 32 short of the right
    // edge, where the badge sits: a row 300 wide leaves 172, and one under 128 leaves 0.
    lists::drawRowText(g, p["highscore"].asString(), tx, 10, 0, 12, textColour)->name = "rankScore";
    // The label comes from the app texts, with "Level" standing in if there is none. An unknown
    // level was stored as an empty text, so the label then stands alone.
    const std::string level = q.info["level"].asString("Level") + " " + p["level"].asString();
    lists::drawRowText(g, level, tx + 72, 10, 0, 10, textColour)->name = "rankLevel";
    lists::drawRowText(g, p["name"].asString(), tx, h / 2, tw, rs.fontSize("groupTitle", 12), nameColour)->name =
        "rankName";
    lists::drawRowText(g, lists::teamNames(p["team"], language()), tx, h - 9, tw, 8, textColour)->name = "rankTeams";

    // Badge at the right end, its number on a small disc, its name under it.
    const std::string badge = p["badge"].asString("1");
    const std::string images = "games/" + q.GD["collection"].asString() + "/images/";
    // In a row 300 wide and 60 high the badge is centred at 278, 25, and the disc at 262, 13,
    // towards its upper left.
    const double bx = w - 22, by = h / 2 - 5;
    const std::string badgeFile = "badge" + badge + ".png";
    // The badge value comes from the reply and becomes part of a file name, so it is used only if
    // the result is a bare name; otherwise an empty name is passed. Badge, disc and number are
    // added in this order so that each lies over the one before.
    lists::drawPicture(g, lists::bareName(badgeFile) ? images + badgeFile : "", bx, by, 32)->name = "rankBadge";
    lists::drawPicture(g, images + "blue_circle.png", bx - 16, by - 12, 16);
    eng::TextOptions bn;
    bn.text = badge;
    bn.fontSize = 10;
    bn.align = "center";
    eng::TextPtr badgeNumber = eng::newText(g, bn);
    badgeNumber->anchorX = badgeNumber->anchorY = 0.5;
    // Same centre as the disc; move both together.
    badgeNumber->x = bx - 16;
    badgeNumber->y = by - 12;
    eng::TextOptions nm;
    // The name is looked up by the badge's text form, the same value that chose the picture, so
    // the two belong together.
    nm.text = q.text["badges"][badge]["name"].asString();
    nm.fontSize = 7;
    nm.align = "center";
    eng::TextPtr badgeName = eng::newText(g, nm);
    badgeName->anchorX = badgeName->anchorY = 0.5;
    badgeName->x = bx;
    badgeName->y = h - 7;
    badgeName->name = "rankBadgeName";
    // A colour name that is not known leaves the text with its default fill.
    if (auto c = lists::namedColour(textColour)) badgeName->fill = eng::Paint::rgb(c->r, c->g, c->b, c->a);
}

}  // namespace kex
