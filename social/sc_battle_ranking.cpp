/*
 * Links a table of battles to the ranking of the chosen one. The link is chosen_: a tap copies
 * four fields of the battle into it, and both request builders read it whenever the list screen
 * asks through its hooks. Everything is built in show, with the quiz module's texts loaded first
 * because the titles come from them. Opening the note leaves chosen_ untouched.
 */
#include "social/sc_battle_ranking.h"

#include <algorithm>
#include <cmath>

#include "app/globals.h"
#include "app/strings.h"
#include "core/FX.h"
#include "core/FX_notices.h"
#include "core/emake.h"
#include "core/overload.h"
#include "engine/core/log.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/tween.h"
#include "game/game_quiz_mod.h"
#include "utils/screen.h"

namespace kex {

namespace {

constexpr double kPictureWidth = 200, kPictureHeight = 140, kInfoSize = 32;

eng::SceneManager& scenes() { return eng::Stage::current().scenes(); }

// Either sign is enough: the overlay's name or the status flag. touchBattle and openNote both ask
// here, so a tap can neither change the ranking under the note nor open a second one.
bool noteShown() {
    return scenes().overlayName() == notices::kNoteBattleScene || DT()["noteBattleStatus"].truthy();
}

// Replaces nil only; an empty string or a 0 from the backend is kept.
eng::Value orDefault(const eng::Value& v, eng::Value def) { return v.isNil() ? std::move(def) : v; }

// Paints the shape with a documents picture; false when it cannot be read.
bool fillWith(const eng::ShapePtr& shape, const std::string& file) {
    // The file name is set on a shared object that the next line reads, so the two must stay
    // together. On failure the shape keeps the fill it had, which lets a placeholder stand if a
    // later attempt fails too.
    overload::paintDocDir().filename = file;
    eng::Paint p = overload::paintDocDir().paint();
    if (p.type == eng::Paint::Type::None) return false;
    shape->fill = p;
    return true;
}

// A name that is not known gives red. The alpha multiplies the colour's own, so an opaque colour
// drawn with 0.6 ends at 0.6.
eng::Color colourOf(const std::string& colourName, double alpha) {
    eng::Color c = lists::namedColour(colourName).value_or(eng::Color{1, 0, 0, 1});
    c.a = static_cast<float>(c.a * alpha);
    return c;
}

// The x of a battle row's picture: the middle of the row and the right inset.
double pictureX(const lists::ListScreen& s) {
    // Used both to draw the row and to test touches on the info button, so the two agree. Without
    // a table spec the width counts as 240, which with a right inset of 0 puts the picture at x =
    // 120.
    const lists::TableSpec* g = s.groupSpec();
    const double w = g ? lists::tableFrame(*g, SX().offsetX, SX().offsetY).width : 240;
    return (w + SX().rightInset) / 2;
}

}  // namespace

lists::ScreenSpec ScBattleRanking::screenSpec() {
    lists::ScreenSpec s;
    s.scene = kName;
    s.templateFile = kTemplate;
    s.firstSelection = 1;
    s.listEntry = 0;
    s.groupEntry = 1;
    s.spinnerButton = 1;
    s.handlers = {"touchHome", "touchRefresh", "onRowRenderGroup", "onRowTouchGroup", "onRowRenderList",
                  "onRowTouchList"};
    s.groupsFunctions = {kBattlesFunction};
    s.listFunctions = {kRankingFunction};
    s.cacheEmptyList = false;
    return s;
}

std::string ScBattleRanking::statusColour(const eng::Value& idStatus) {
    // A missing status counts as 0 and so ends as red.
    const double s = idStatus.asNumber(0);
    return s == 2 ? "green" : s == 3 ? "dodgerblue" : "red";
}

std::string ScBattleRanking::homeScene(const std::string& battlesource) {
    if (battlesource == "menu") return FX::kHomeScene;
    if (battlesource == "newsplash") return FX::kGameHomeScene;
    return "";
}

eng::Value ScBattleRanking::battlesRequest() const {
    return eng::Value::table({{"playerId", PLAYER()["playerId"]}, {"idGame", chosen_["idGame"]}});
}

eng::Value ScBattleRanking::rankingRequest() const {
    return eng::Value::table({{"idTeam", chosen_["idTeam"]},
                              {"startDate", chosen_["startDate"]},
                              {"endDate", chosen_["endDate"]},
                              {"limit", kLimit},
                              {"playerId", PLAYER()["playerId"]},
                              {"idGame", chosen_["idGame"]},
                              {"hasTeam", true}});
}

void ScBattleRanking::create(const eng::SceneEvent&) {}

void ScBattleRanking::show(const eng::SceneEvent& e) {
    // The "did" phase only drops hidden scenes; the building below belongs to "will".
    if (e.phase == "did") scenes().removeHidden();
    if (e.phase != "will") return;
    // Built anew on every visit, also when the scene was kept from an earlier one.
    if (list_) list_->leave();
    while (view->numChildren() > 0) view->child(0)->removeSelf();
    GameQuizMod& q = game_quiz_mod();
    eng::Value texts = emake::loadZovra(language());
    // If the texts cannot be loaded, the ones already in the quiz module stay in use.
    if (texts.isTable()) q.info = texts;
    q.group = view;
    leaving_ = false;
    // A missing or non-text source counts as "menu", so home still leads somewhere. An unknown
    // text is kept as it is, and homeScene then answers "" for it.
    battlesource_ = e.params["battlesource"].isString() ? e.params["battlesource"].asString() : "menu";
    // Reset before the new list exists, so that its request hooks cannot send the choice of an
    // earlier visit.
    chosen_ = eng::Value::table({{"idGame", 0}, {"idTeam", 0}, {"startDate", ""}, {"endDate", ""}});

    lists::Hooks hooks;
    hooks.groupsRequest = [this](lists::ListScreen&) { return battlesRequest(); };
    hooks.listRequest = [this](lists::ListScreen&) { return rankingRequest(); };
    // The row holds the whole battle record.
    hooks.groupRow = [](lists::ListScreen&, const eng::Value& record, size_t pos) {
        // A copy, so that adding "row" does not alter the record itself. A record that is not a
        // table becomes a row holding only its position.
        eng::Value row = record.isTable() ? record.deepCopy() : eng::Value::table();
        row.set("row", static_cast<double>(pos));
        return row;
    };
    hooks.listRow = [](lists::ListScreen& s, const eng::Value& record, size_t pos) {
        eng::Value row = lists::mappedRow(record, s.listSpec() ? s.listSpec()->row.params : eng::Value::table(), pos);
        // These two are read under their own names rather than through the template's mapping, and
        // nil becomes an empty text.
        row.set("level", orDefault(record["level"], ""));
        row.set("team", orDefault(record["team"], ""));
        return row;
    };
    hooks.renderGroup = [this](lists::ListScreen& s, eng::RowEvent& ev) { drawBattle(s, ev); };
    hooks.touchGroup = [this](lists::ListScreen& s, eng::RowEvent& ev) {
        if (ev.phase != "release" || !ev.row.view) return;
        // The info button takes its own place in the row: a release there is not a choice.
        const lists::TableSpec* spec = s.groupSpec();
        if (!spec) return;
        const lists::Frame f = lists::tableFrame(*spec, SX().offsetX, SX().offsetY);
        // Turns the touch point into row coordinates: take off the table's corner, add the scroll
        // offset, then take off the top padding and the row's top. With y 300, table top 100,
        // offset 150, padding 0 and row top 320, ly is 30.
        const double lx = ev.x - f.left;
        const double ly = ev.y - f.top + ev.table->contentOffset() - spec->topPadding - ev.row.top;
        // 74 and 32 are the button's place in drawBattle and must change together with it. The hit
        // area is a square reaching 16 to each side, so an ly of 30 is 2 from the middle and
        // counts as on the button, if x fits too.
        const double ix = pictureX(s) + 74;
        const bool onInfo = std::abs(lx - ix) <= kInfoSize / 2 && std::abs(ly - 32) <= kInfoSize / 2;
        touchBattle(ev.row.params, onInfo);
    };
    hooks.renderList = [this](lists::ListScreen& s, eng::RowEvent& ev) { drawRanking(s, ev); };
    hooks.touchList = [this](lists::ListScreen& s, eng::RowEvent& ev) { touchRanking(s, ev); };
    hooks.touchHome = [this](lists::ListScreen&) { touchHome(); };
    list_ = lists::ListScreen::make(screenSpec(), std::move(hooks));
    list_->build(view.get(), q.info["menubattles"].asString("Battles"), q.info["menubattlessub"].asString(""));
}

void ScBattleRanking::hide(const eng::SceneEvent& e) {
    if (e.phase != "will") return;
    // This cancels the transitions of the whole stage, not just those started by this screen.
    eng::Stage::current().transitions().cancelAll();
    if (list_) list_->leave();
}

void ScBattleRanking::destroy(const eng::SceneEvent&) {
    eng::Stage::current().transitions().cancelAll();
    if (list_) list_->leave();
    list_.reset();
}

void ScBattleRanking::touchBattle(const eng::Value& battle, bool onInfoButton) {
    if (!list_ || !list_->alive()) return;
    // Tested before anything is written to chosen_, so looking at a battle's note does not change
    // which ranking is shown.
    if (onInfoButton) return openNote(battle);
    if (noteShown()) return;
    // Written before select and reloadList, because the ranking request is built from chosen_; in
    // the other order it could be sent with the previous battle's team and dates.
    for (const char* f : {"idGame", "idTeam", "startDate", "endDate"}) chosen_.set(f, battle[f]);
    if (!list_->select(battle["idBattle"].asInt(0))) {
        // The chosen battle again: its ranking is asked for again.
        list_->reloadList();
        if (auto t = list_->table(lists::kGroupTable)) t->reloadData();
    }
}

void ScBattleRanking::openNote(const eng::Value& battle) {
    if (noteShown()) return;
    // The copy protects the table's own row, which still needs its position, while the next line
    // clears the "row" value that the groupRow hook added.
    eng::Value row = battle.deepCopy();
    row.set("row", eng::Value());
    scenes().showOverlay(notices::kNoteBattleScene,
                         {.effect = "slideUp", .time = 500, .params = eng::Value::table({{"battleRow", row}})});
}

void ScBattleRanking::touchHome() {
    const std::string to = homeScene(battlesource_);
    // leaving_ keeps a second tap during the slide from starting another scene change; the next
    // show clears it.
    if (to.empty() || leaving_) return;
    leaving_ = true;
    scenes().gotoScene(to, {.effect = "slideDown", .time = 300});
}

void ScBattleRanking::drawBattle(lists::ListScreen& s, eng::RowEvent& e) {
    const lists::TableSpec* spec = s.groupSpec();
    if (!spec || !e.row.view) return;
    eng::Group* g = e.row.view.get();
    const eng::Value b = e.row.params;
    const double h = e.row.height, x = pictureX(s);
    const std::string colour = statusColour(b["idStatus"]);
    // The loose comparison lets an id that arrives as text, such as "7", match the numeric
    // selection 7.
    const bool selected = eng::looseEquals(b["idBattle"], static_cast<double>(s.groupStatus()));
    if (selected) {
        e.table->setRowColor(e.row.index, colourOf(colour, 1), eng::Color{1, 1, 1, 0.3f});
    }
    // The collection becomes part of a path, so it is checked first. If it is refused, images
    // stays empty, and both the list picture and the info button go without a file name.
    const bool folder = notices::safePictureName(b["collection"]);
    const std::string images = folder ? "games/" + b["collection"].asString() + "/images/" : "";

    eng::ShapePtr pic = eng::newRect(g, x, h / 2, kPictureWidth, kPictureHeight);
    pic->name = "battlePicture";
    const eng::Value listImage = b["battleListImage"];
    const std::string file =
        folder && notices::safePictureName(listImage) ? images + "battles/list/" + listImage.asString() : "";
    // The local file is tried first. The placeholder covers both a refused name and a file not yet
    // there, but only the second case starts a download, since file is empty in the first.
    if (file.empty() || !fillWith(pic, file)) {
        fillWith(pic, kNoListImage);
        if (!file.empty()) {
            const std::string path = s.tpl() ? s.tpl()->doc["imageListPath"].asString() : "";
            emake::downloadImage(file, PLATFORM()["imagesPath"].asString() + path + listImage.asString());
            // The row may be redrawn or removed before the download ends. The weak pointer does
            // not keep the old shape alive, and the parent check skips one that is held elsewhere
            // but no longer on display.
            std::weak_ptr<eng::DisplayObject> weak = pic;
            s.awaitFile(
                file,
                [weak, file] {
                    auto target = std::static_pointer_cast<eng::Shape>(weak.lock());
                    if (target && target->parent()) fillWith(target, file);
                },
                true);
        }
    }
    // The chosen row already carries the status colour as its background, so only the others get
    // the strip.
    if (!selected) {
        eng::ShapePtr strip = eng::newRect(g, x, 142, kPictureWidth, 8);
        const eng::Color c = colourOf(colour, 0.6);
        strip->fill = eng::Paint::rgb(c.r, c.g, c.b, c.a);
        strip->name = "battleStrip";
    }
    eng::ImagePtr info = overload::displayImageGr(g, images.empty() ? "" : images + "info_button.png", kInfoSize, kInfoSize);
    info->x = x + 74;
    info->y = 32;
    info->name = "battleInfo";
}

void ScBattleRanking::drawRanking(lists::ListScreen& s, eng::RowEvent& e) {
    const std::optional<lists::RankingRow> r = lists::beginRankingRow(s, e);
    // No result means there is nothing to draw into, and the row is left alone.
    if (!r) return;
    eng::Group* g = r->group;
    const eng::Value& p = r->params;
    const lists::RowSpec& rs = *r->spec;
    const size_t pos = r->pos;
    const double h = r->height, w = r->width;
    const bool first = r->first;
    lists::drawRankPosition(g, pos, rs, 24, h);

    const std::string textColour = first ? "white" : rs.color("obs");
    lists::drawRowText(g, p["highscore"].asString(), 104, 10, 0, 12, textColour)->name = "rankScore";
    lists::drawRowText(g, FX::languageText(p["team"], language()), 104, 36, 0, 8, textColour)->name = "rankTeam";
    // The name starts at 104 and leaves 24 free at the right: a row 300 wide gives it 172. The
    // lower bound keeps a row narrower than 128 from yielding a negative width.
    lists::drawRowText(g, lists::listName(p["groupTitle"].asString()), 104, 24, std::max(0.0, w - 128),
                       rs.fontSize("groupTitle", 12), first ? "white" : rs.color("groupTitle"))
        ->name = "rankName";

    lists::drawRankPicture(s, g, p, lists::countryFlag(p["countryImage"]), h);
}

void ScBattleRanking::touchRanking(lists::ListScreen& s, eng::RowEvent& e) { lists::touchRankingRow(s, e); }

}  // namespace kex
