/*
 * Shows the player's teams and the members of the selected team, and in lobby mode turns a tap on
 * a member into a match invitation. create reads the mode, fills the hooks and hands them to a
 * ListScreen, which calls back for requests, row values, drawing and taps. A backend record
 * becomes row values in memberRow; the same values feed drawMember and, on a tap, fillFriendLobby
 * and invitation. The mode in source_ and the ghost value in showGhost_ are read when a hook runs,
 * so they must be set before the list needs them. The quiz module and DT are shared with the lobby
 * scene.
 */
#include "social/sc_teams.h"

#include <cmath>

#include "app/globals.h"
#include "app/server.h"
#include "app/strings.h"
#include "core/emake.h"
#include "core/FX.h"
#include "core/FX_notices.h"
#include "core/lobby_dt.h"
#include "core/msn.h"
#include "core/static.h"
#include "engine/core/log.h"
#include "engine/gfx/stage.h"
#include "engine/io/text.h"
#include "game/game_quiz_mod.h"
#include "game/game_quiz_mod_kit.h"
#include "social/info_text.h"
#include "utils/screen.h"

namespace kex {

namespace {

eng::SceneManager& scenes() { return eng::Stage::current().scenes(); }

eng::Value orDefault(const eng::Value& v, eng::Value def) { return v.isNil() ? std::move(def) : v; }

// An absent or empty value takes the default.
eng::Value orWhenEmpty(const eng::Value& v, eng::Value def) {
    // memberRow turns a missing playerId or country into an empty string, so orDefault would no
    // longer catch it; this form still does.
    return v.isNil() || (v.isString() && v.asString().empty()) ? std::move(def) : v;
}

// `waiting` of the app texts (the quiz module's copy when they are not loaded).
std::string waitingText() {
    for (const eng::Value& set : {appText(), game_quiz_mod().info}) {
        const eng::Value v = set.isTable() ? set["waiting"] : eng::Value();
        if (v.isString()) return v.asString();
    }
    return "";
}

// A member's name as its row shows it.
std::string shownName(const eng::Value& name) { return lists::listName(FX::languageText(name, language())); }

// A number when the value is one (or its text), the value otherwise.
eng::Value numberOr(const eng::Value& v) { return v.isNumeric() ? eng::Value(v.asNumber()) : v; }

double styleNumber(const lists::RowSpec& r, const char* element, const char* key, double def) {
    const eng::Value v = r.tpl[element][key];
    return v.isNumeric() ? v.asNumber() : def;
}

}  // namespace

lists::ScreenSpec ScTeams::screenSpec() {
    lists::ScreenSpec s;
    s.scene = kName;
    s.templateFile = kTemplate;
    s.startEvent = "startTeams";
    s.refreshEvent = "refreshTeams";
    s.firstSelection = lists::kNotChosen;
    s.listEntry = 0;
    s.groupEntry = 1;
    s.spinnerButton = 1;
    s.handlers = {"touchHome",       "touchRefresh",    "touchKey",       "onRowRenderGroup",
                  "onRowTouchGroup", "onRowRenderList", "onRowTouchList"};
    s.groupsFunctions = {kTeamsFunction};
    s.listFunctions = {kMembersFunction};
    return s;
}

eng::Value ScTeams::membersRequest(int64_t selection, const eng::Value& showGhost) {
    eng::Value r = eng::Value::table({{"idTeam", static_cast<double>(selection)}});
    // Nil means no team has been tapped yet, and the key is then left out: selection 7 alone gives
    // {idTeam 7}, and with a ghost value of 2 it gives {idTeam 7, showGhost 2}.
    if (!showGhost.isNil()) r.set("showGhost", showGhost);
    return r;
}

// Fields read through m follow the template's field map, so their source key can differ by
// template; the rest are read from the record under fixed names. Every field gets a value when the
// record lacks it, so drawing and the challenge need not test for nil. An empty string in the
// record stays empty here.
eng::Value ScTeams::memberRow(const eng::Value& record, const eng::Value& params, size_t pos) {
    auto m = [&](const char* key) { return lists::mapped(record, params, key); };
    const eng::Value flag = record["countryImage"];
    eng::Value row = eng::Value::table();
    row.set("row", static_cast<double>(pos));
    row.set("name", orDefault(m("groupTitle"), ""));
    row.set("obs", orDefault(m("obs"), ""));
    row.set("groupId", orDefault(m("groupId"), 1));
    row.set("image", orDefault(record["image"], ""));
    row.set("avatar", orDefault(record["avatar"], 1));
    row.set("country", orDefault(record["country"], ""));
    // A flag is joined to the folder only when lists::bareName accepts it: de.png becomes
    // images/flags/de.png. A refused value gets the eu.png picture.
    row.set("countryImage", lists::bareName(flag) ? "images/flags/" + flag.asString() : "images/flags/eu.png");
    row.set("imageUrl", orDefault(record["imageUrl"], ""));
    row.set("profileimage", orDefault(record["profileimage"], "image/circle.png"));
    row.set("objectId", orDefault(record["objectId"], ""));
    row.set("playerId", orDefault(record["playerId"], ""));
    row.set("zovraType", orDefault(record["zovraType"], ""));
    row.set("badge", orDefault(record["badge"], 1));
    row.set("level", orDefault(record["level"], 1));
    row.set("team", orDefault(record["team"], ""));
    return row;
}

bool ScTeams::keyButtonShown(const eng::Value& platform, const std::string& platformName) {
    const eng::Value v = platform[platformName == "Android" ? "keyAndroid" : "keyIOS"];
    return !(v.isBool() && !v.asBool());
}

// The seconds are appended as decimal text: player 17, collection abc and 1000 seconds give id
// 171000 and game room 17abc1000. Two challenges by one player in the same second would share the
// id, so the caller must not allow a quick second one.
ScTeams::Ids ScTeams::challengeIds(const eng::Value& playerId, const std::string& collection, int64_t seconds) {
    const std::string me = playerId.asString("0");
    const std::string t = std::to_string(seconds);
    return {me + t, me + collection + t};
}

// The roles are the reverse of those in invitation: here the player_ fields describe the tapped
// member and the player_friend_ fields the local player. The ids must be the same ones the message
// gets, or the two sides would not refer to one match.
void ScTeams::fillFriendLobby(const eng::Value& member, const Ids& ids) {
    const eng::Value gd = game_quiz_mod().GD;
    const eng::Value me = PLAYER();
    // The reset has to come before the fields are set, or it would undo them; friendLobby is read
    // after it for the same reason.
    lobby_dt().resetFriendLobby();
    eng::Value fl = lobby_dt().friendLobby;
    fl.set("id", ids.id);
    fl.set("game", gd["collection"]);
    fl.set("idGame", gd["idGame"]);
    fl.set("player_objectId", member["objectId"]);
    fl.set("playerId", orWhenEmpty(member["playerId"], 0));
    fl.set("player_name", shownName(member["name"]));
    fl.set("player_image", member["image"]);
    fl.set("player_profileimage", member["profileimage"]);
    fl.set("player_imageUrl", orDefault(member["imageUrl"], ""));
    fl.set("player_avatar", orWhenEmpty(member["avatar"], 1));
    fl.set("player_zovraType", orWhenEmpty(member["zovraType"], 10));
    fl.set("player_badge", 0);
    fl.set("player_level", "?");
    fl.set("player_highscore", "????");
    fl.set("player_friend_objectId", me["objectId"]);
    fl.set("player_friend_id", me["playerId"]);
    fl.set("player_friend_name", me["name"]);
    fl.set("player_group", "");
    fl.set("gameroom", ids.gameroom);
    fl.set("obs", waitingText() + " \n " + me["name"].asString());
    fl.set("source", "playFriendInvite");
    for (const char* k : {"appName", "appTheme", "deviceID", "language"}) fl.set(k, "");
    fl.set("country", orWhenEmpty(member["country"], "globe"));
}

// Builds the message from the inviter's side: player_ is the local player, player_friend_ the
// tapped member. Badge and high score are those show stored in the quiz module, with 1 and 0 when
// they are nil or empty.
eng::Value ScTeams::invitation(const eng::Value& member, const Ids& ids) {
    const GameQuizMod& q = game_quiz_mod();
    const eng::Value gd = q.GD;
    const eng::Value me = PLAYER();
    // q.level is text: an empty one gives 1, a numeric one such as 12 is sent as a number, and
    // other text goes out unchanged.
    const eng::Value level = q.level.empty() ? eng::Value(1) : numberOr(eng::Value(q.level));
    const eng::Value name = member["name"];
    return eng::Value::table({
        {"action", "invite"},
        {"id", ids.id},
        {"game", gd["collection"]},
        {"idGame", gd["idGame"]},
        {"player_objectId", me["objectId"]},
        {"playerId", me["playerId"]},
        {"player_name", me["name"]},
        {"player_image", me["image"]},
        {"player_profileimage", me["profileimage"]},
        {"player_imageUrl", me["imageUrl"]},
        {"player_avatar", me["avatar"]},
        {"player_zovraType", me["zovraType"]},
        {"gameTitle", FX::languageText(gd["game"], language())},
        {"player_badge", orWhenEmpty(q.badge, 1)},
        {"player_level", level},
        {"player_highscore", orWhenEmpty(q.highscore, 0)},
        {"player_friend_objectId", member["objectId"]},
        {"player_friend_id", orWhenEmpty(member["playerId"], 0)},
        {"player_friend_name", name.isNil() ? std::string() : shownName(name)},
        {"player_group", ""},
        {"gameroom", ids.gameroom},
        {"obs", waitingText() + " \n" + me["name"].asString()},
        {"channel", DT()["channel"]},
        {"source", "playFriendInvite"},
        {"appName", PLATFORM()["appName"]},
        {"appTheme", PLATFORM()["appTheme"]},
        // The device id names the per-device store and half of the backend envelope; it
        // does not go out to every listener of the main channel.
        {"deviceID", ""},
        {"country", me["country"]},
        {"language", me["language"]},
        {"status", "new"},
    });
}

// challenged_ is set before any work, so a second tap during the delay stops at the first line;
// create clears it. The lobby and the message are complete before anything is sent, and the scene
// change is only scheduled.
void ScTeams::challenge(const eng::Value& member) {
    if (challenged_) return;
    challenged_ = true;
    const eng::Value gd = game_quiz_mod().GD;
    // One reading serves the lobby and the message alike. The fraction is dropped: 1000.9 becomes
    // 1000.
    const int64_t now = static_cast<int64_t>(std::floor(eng::Runtime::current().wallSeconds()));
    const Ids ids = challengeIds(PLAYER()["playerId"], gd["collection"].asString(), now);
    fillFriendLobby(member, ids);
    eng::Value message = invitation(member, ids);
    DT().set("lastMessage", message);
    const eng::Value channel = DT()["channel"];
    FX::publishNote(channel, message);
    MSN().publish(channel.asString(), message);
    eng::Value params = eng::Value::table({{"multiON", true},
                                           {"gameroom", ids.gameroom},
                                           {"groupTitle", PLAYER()["name"]},
                                           {"obs", waitingText() + " \n" + shownName(member["name"])},
                                           {"source", "playFriendInvite"}});
    std::weak_ptr<bool> alive = alive_;
    // The callback holds a bare this, so the alive token is tested before any member is touched;
    // params is captured by value because the local is gone by then.
    playTimer_ = quizkit::after(kPlayDelayMs, [this, alive, params] {
        if (alive.expired()) return;
        playTimer_ = 0;
        // The player may have left within the delay; opening the play scene then would pull them
        // out of another screen.
        if (scenes().currentName() != kName) return;
        scenes().gotoScene(kPlayScene, {.effect = "slideUp", .time = 300, .params = params});
    });
}

// A missing or non-string source gives directory mode. create and show both call this, so the mode
// follows the parameters of the latest event.
void ScTeams::readSource(const eng::SceneEvent& e) {
    const eng::Value s = e.params["source"];
    source_ = s.isString() ? s.asString() : "";
}

// readSource must run before the titles are chosen and the list is built, since both the texts and
// the listRow hook depend on the mode. The challenge flag and ghost value of an earlier visit are
// cleared at the same point.
void ScTeams::create(const eng::SceneEvent& e) {
    GameQuizMod& q = game_quiz_mod();
    const eng::Value texts = emake::loadZovra(language());
    if (texts.isTable()) q.info = texts;
    q.group = view;
    const eng::Value teams = static_::load("player_teams");
    DT().set("playerTeams", teams.isTable() ? teams : eng::Value::array());
    readSource(e);
    challenged_ = false;
    showGhost_ = eng::Value();

    lists::Hooks hooks;
    hooks.groupsRequest = [](lists::ListScreen&) { return eng::Value::table({{"playerId", PLAYER()["playerId"]}}); };
    hooks.groupRow = [](lists::ListScreen& s, const eng::Value& record, size_t pos) {
        eng::Value row =
            lists::standardGroupRow(record, s.groupSpec() ? s.groupSpec()->row.params : eng::Value::table(), pos);
        // The standard row is extended with the record's showGhost, which touchGroup later reads
        // from the row params.
        row.set("showGhost", record["showGhost"]);
        return row;
    };
    hooks.listRequest = [this](lists::ListScreen& s) { return membersRequest(s.groupStatus(), showGhost_); };
    hooks.listRow = [this](lists::ListScreen& s, const eng::Value& record, size_t pos) -> eng::Value {
        // The challenger is not among the colleagues to challenge.
        if (lobbyMode() && eng::looseEquals(record["playerId"], PLAYER()["playerId"])) return eng::Value();
        return memberRow(record, s.listSpec() ? s.listSpec()->row.params : eng::Value::table(), pos);
    };
    hooks.touchGroup = [this](lists::ListScreen& s, eng::RowEvent& e) {
        if (e.phase != "release") return;
        // The ghost value has to be stored before select, because a members request made for the
        // new selection reads it. A team record without showGhost gives 2.
        const eng::Value ghost = e.row.params["showGhost"];
        showGhost_ = ghost.isNil() ? eng::Value(2) : ghost;
        s.select(e.row.params["groupId"].asInt(lists::kNotChosen));
    };
    hooks.renderList = [this](lists::ListScreen& s, eng::RowEvent& e) { drawMember(s, e); };
    hooks.touchList = [this](lists::ListScreen& s, eng::RowEvent& e) { touchMember(s, e); };
    hooks.touchHome = [this](lists::ListScreen&) { leave(); };
    hooks.touchKey = [](lists::ListScreen&) {
        FX::testCall([](bool online) {
            if (!online) return toast(social::infoText({"interneterror"}));
            scenes().showOverlay("pop_key", {.effect = "slideUp", .time = 500, .isModal = true});
        });
    };
    hooks.fallback = [this](lists::ListScreen&, eng::Group* v) {
        eng::ButtonPtr back = game_quiz_mod().createGoBack([this] { leave(); });
        if (!back) return;
        v->insert(back->view);
        back->view->name = "homeButton";
        fallbackBack_ = back;
    };
    const bool lobby = lobbyMode();
    const std::string title =
        lobby ? social::infoText({"challengeteams", "menuteams"}) : social::infoText({"menuteams"});
    const std::string sub =
        lobby ? social::infoText({"challengeteamssub", "menuteamssub"}) : social::infoText({"menuteamssub"});
    list_ = lists::ListScreen::make(screenSpec(), std::move(hooks));
    list_->build(view.get(), title, sub);
    if (eng::ButtonPtr key = list_->button("keyButton"))
        if (!keyButtonShown(PLATFORM(), deviceInfo().platformName)) key->hide();
}

// In lobby mode this also loads the player's stored standing in the current game, which invitation
// reads when a member is tapped; directory mode sends no invitation and stops before that.
void ScTeams::show(const eng::SceneEvent& e) {
    if (e.phase != "did") return;
    scenes().removeHidden();
    readSource(e);
    if (!lobbyMode()) return;
    GameQuizMod& q = game_quiz_mod();
    const eng::Value record = static_::load(q.resultsName());
    // No record of this game: the message says 1, 1 and 0, not another game's standing.
    q.badge = q.highscore = eng::Value();
    if (!record.isTable()) return;
    q.badge = record["badge"];
    q.highscore = record["highscore"];
    if (!record["level"].isNil()) q.level = record["level"].asString();
}

// The list is left as the transition begins; destroy calls leave again, which covers a scene
// removed without being hidden.
void ScTeams::hide(const eng::SceneEvent& e) {
    if (e.phase == "will" && list_) list_->leave();
}

// The pending scene change is cancelled first, so a destroyed scene cannot open the play screen.
// The list is left before its pointer is dropped.
void ScTeams::destroy(const eng::SceneEvent&) {
    quizkit::cancelTimer(playTimer_);
    if (list_) list_->leave();
    list_.reset();
    fallbackBack_.reset();
}

// Both exits pass multiON false. A challenge still waiting for its delay is not cancelled here:
// the scene name test in its callback stops it, or destroy does.
void ScTeams::leave() {
    const bool lobby = lobbyMode();
    scenes().gotoScene(lobby ? "newsplash" : FX::kHomeScene,
                       {.effect = "slideDown",
                        .time = 300,
                        .params = eng::Value::table({{"config", "menu"}, {"multiON", false}})});
}

void ScTeams::drawMember(lists::ListScreen& s, eng::RowEvent& e) {
    const lists::TableSpec* spec = s.listSpec();
    if (!spec || !e.row.view) return;
    eng::Group* g = e.row.view.get();
    const eng::Value p = e.row.params;
    const lists::RowSpec& rs = spec->row;
    const double h = e.row.height;
    const double w = lists::tableFrame(*spec, SX().offsetX, SX().offsetY).width;

    const double px = styleNumber(rs, "imageUrl", "x", 32);
    const double size = styleNumber(rs, "imageUrl", "width", 46);
    lists::drawEntryPicture(s, g, p, px, h / 2, size);
    // The mark sits near the picture's lower right corner. With the defaults and a row 50 high, x
    // is 32 + 23 - 4 = 51 and y is 25 + 23 - 6 = 42.
    lists::drawTypeMark(g, p["zovraType"], px + size / 2 - 4, h / 2 + size / 2 - 6);

    eng::TextOptions o;
    o.text = shownName(p["name"]);
    o.width = 200;
    o.fontSize = rs.fontSize("groupTitle", 12);
    o.align = "left";
    eng::TextPtr name = eng::newText(g, o);
    name->anchorX = 0;
    name->anchorY = 0.5;
    name->x = styleNumber(rs, "groupTitle", "x", 64);
    name->y = styleNumber(rs, "groupTitle", "y", h / 2 - 8);
    name->name = "memberName";
    if (auto c = lists::namedColour(rs.color("groupTitle"))) name->fill = eng::Paint::rgb(c->r, c->g, c->b, c->a);

    o.text = lists::teamNames(p["team"], language());
    o.width = 170;
    o.fontSize = rs.fontSize("obs", 9);
    eng::TextPtr teams = eng::newText(g, o);
    teams->anchorX = 0;
    teams->anchorY = 0.5;
    teams->x = styleNumber(rs, "obs", "x", 64);
    teams->y = styleNumber(rs, "obs", "y", h / 2 + 10);
    teams->name = "memberTeams";
    if (auto c = lists::namedColour(rs.color("obs"))) teams->fill = eng::Paint::rgb(c->r, c->g, c->b, c->a);

    const std::string flag = eng::text::asciiLower(p["countryImage"].asString());
    // Placed from the table's right edge inward, clear of the screen inset: a table 320 wide with
    // an inset of 20 gives x = 285.
    eng::ImagePtr f = lists::drawPicture(g, flag, w - 15 - SX().rightInset, h / 2, 30);
    f->name = "memberFlag";
}

void ScTeams::touchMember(lists::ListScreen&, eng::RowEvent& e) {
    if (!lobbyMode()) {
        // Browsing only: the row shows no touched look.
        const eng::Color white{1, 1, 1, 1};
        e.table->setRowColor(e.row.index, white, white);
        return;
    }
    // Only the release counts, so the earlier phases of a touch send nothing. The row params are
    // memberRow's values, which challenge expects.
    if (e.phase == "release") challenge(e.row.params);
}

}  // namespace kex
