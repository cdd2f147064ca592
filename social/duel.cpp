/*
 * Pairs two players over a lobby channel, then runs a quiz duel between their devices with no
 * referee but the two of them. Lobby messages settle a partner, a host and a room name, and
 * join_a_game trades the lobby channel for that room. There the host draws the questions, the
 * guest accepts them, and answers are resent until the partner acknowledges them. Messages enter
 * through lobby_callback and gameCallBack, which each act only in their own lobbyStatus; they
 * steer the screen by writing a step name into GameQuizMod's state, and DuelMoves::perform carries
 * the duel's steps out.
 */
#include "social/duel.h"

#include <cmath>

#include "app/context.h"
#include "app/globals.h"
#include "app/services.h"
#include "core/FX_notices.h"
#include "core/emake_player.h"
#include "core/lobby_dt.h"
#include "core/msn.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/ui/native.h"
#include "game/game_quiz_mod.h"
#include "game/game_quiz_mod_kit.h"
#include "social/multiplayer.h"

namespace kex::duel {

namespace {

GameQuizMod& Q() { return game_quiz_mod(); }

void diag(const std::string& line) { eng::log::print("duel: " + line); }

void cancel(eng::TimerId& id) { quizkit::cancelTimer(id); }

// Returns 0 when no runtime exists, so callers can store the id without a test. An iterations
// value of 0 repeats until cancelled, which is why the repeating callbacks in this file test their
// own end and cancel themselves.
eng::TimerId after(double ms, std::function<void()> fn, int iterations = 1) {
    if (!eng::Runtime::hasCurrent()) return 0;
    return eng::Runtime::current().performWithDelay(ms, [fn = std::move(fn)](const eng::TimerEvent&) { fn(); },
                                                    iterations);
}

// Writes the id to both PLAYER and the quiz module. fromPartner compares against the module's
// copy, so gameCallBack calls this first.
std::string myObjectId() {
    // The object id is recomputed before any address is tested.
    const std::string id = emake::objectIdFor(PLAYER()["playerId"]);
    PLAYER().set("objectId", id);
    Q().player_objectId = id;
    return id;
}

// A whole number from 1 to 1000 as a peer sent it, else 0.
double magicNumber(const eng::Value& v) {
    if (!v.isNumeric()) return 0;
    const double n = v.asNumber();
    return std::isfinite(n) && n == std::floor(n) && n >= 1 && n <= 1000 ? n : 0;
}

// The cast drops the decimals: 412.0 becomes "412", not "412.000000". Both devices build the room
// name with this, so the text must come out the same on each.
std::string numberText(double n) { return std::to_string(static_cast<int64_t>(n)); }

std::string appTextOr(const char* key, const char* fallback) {
    const eng::Value v = Q().info[key];
    return v.isString() && !v.asString().empty() ? v.asString() : fallback;
}

void statusLine(const std::string& text) {
    if (Q().lobbyMode) Q().lobbyMode->setText(text);
}

// These three fields go back out in every pairMessage, and the receiver checks
// player_friend_objectId to see that it is the one addressed. A missing player id is stored as 0.
void takePartner(const eng::Value& m) {
    GameQuizMod& q = Q();
    q.player_friend_id = m["playerId"].isNil() ? eng::Value(0) : m["playerId"];
    q.player_friend_objectId = m["player_objectId"].asString();
    q.player_friend_name = m["player_name"].asString();
}

// lobbyStatus goes from "lobby" (screen being built) to "lobbyRoom" (pairing), "gameRoom" (duel)
// and "over". Lobby messages count only in the second of these.
bool inLobby() { return Q().lobbyStatus == "lobbyRoom"; }

// The alert that ends a duel whose partner or lobby fell silent; its OK leaves the game.
void overtimeAlert() {
    DuelState& d = state();
    // The alert id is shared with onGiveUp, so whichever ending comes first is shown and the other
    // adds no second alert.
    if (d.alert) return;
    d.alert = eng::showAlert("OVERTIME", "Network ERROR", {"OK"}, [](const eng::AlertEvent& e) {
        state().alert = 0;
        if (e.action == "clicked") Q().state = "touchBack";
    });
}

// A round's entry of keys, or nil before the play screen made them.
eng::Value roundKeys(const std::string& round) { return Q().keys[round]; }

// The six question positions of a "got-list", or nil when they are not whole positions of
// the loaded questions.
eng::Value boundedList(const eng::Value& text) {
    // The length is tested before parsing, so an oversized text from a peer is never parsed.
    if (!text.isString() || text.asString().size() > 1024) return {};
    eng::Value list = eng::json::parseOrNil(text.asString());
    const int64_t n = list.isTable() ? list.length() : 0;
    // A value that is not a table counts as length 0 and is refused here too. Any length from 1 to
    // kRounds passes.
    if (n < 1 || n > kRounds) return {};
    const int64_t count = Q().QUESTIONS.length();
    for (int64_t i = 1; i <= n; ++i) {
        const eng::Value p = list[i];
        // Positions count from 1. With 50 questions loaded, 1 and 50 pass, while 0, 51 or 2.5
        // refuses the whole list rather than the one entry.
        if (!p.isNumeric() || p.asNumber() != std::floor(p.asNumber()) || p.asNumber() < 1 || p.asNumber() > count)
            return {};
    }
    return list;
}

// The answer orders of a "got-list": "1" to "6", each an order of the four answers.
eng::Value boundedOrders(const eng::Value& text) {
    if (!text.isString() || text.asString().size() > 1024) return {};
    eng::Value orders = eng::json::parseOrNil(text.asString());
    if (!orders.isTable()) return {};
    eng::Value out = eng::Value::table();
    for (int r = 1; r <= kRounds; ++r) {
        const eng::Value o = orders[std::to_string(r)];
        if (!o.isTable() || o.length() != 4) return {};
        // Indexed by answer number, so place 0 stays unused. The order 2, 4, 1, 3 passes; 2, 2, 1,
        // 3 fails at the second 2.
        bool seen[5] = {false, false, false, false, false};
        eng::Value copy = eng::Value::array();
        for (int i = 1; i <= 4; ++i) {
            const int64_t a = o[i].isNumeric() ? o[i].asInt(0) : 0;
            // The range tests must come before seen[a], which they keep inside the array. The last
            // comparison refuses fractions such as 2.5, whatever whole number asInt makes of them.
            if (a < 1 || a > 4 || seen[a] || o[i].asNumber() != static_cast<double>(a)) return {};
            seen[a] = true;
            copy.push(a);
        }
        // The result is built afresh from checked numbers, so extra rounds or fields in the peer's
        // table go no further.
        out.set(std::to_string(r), copy);
    }
    return out;
}

// Accepts a number or its text, because the host sends q.level as text: "5" and 5 both give 5.
// Zero means refused, as levels start at 1.
int64_t boundedLevel(const eng::Value& v) {
    if (!v.isNumeric() && !v.isString()) return 0;
    const eng::Value n = v.isNumeric() ? v : eng::json::parseOrNil(v.asString());
    if (!n.isNumeric() || n.asNumber() != std::floor(n.asNumber())) return 0;
    const int64_t l = n.asInt(0);
    return l >= 1 && l <= kMaxLevel ? l : 0;
}

// The running round time comes first, then the game's own setting, then 20 seconds. onKey uses the
// result as the upper limit for a partner's answer time, so it must be above zero.
double roundSeconds() {
    GameQuizMod& q = Q();
    double t = q.time > 0 ? q.time : q.game["time"].asNumber();
    return t > 0 ? t : 20;
}

// Both roles use this one timer: the guest repeats "get-list" and the host repeats "got-list".
// Arming it again replaces the earlier repeat, and it ends by itself once the list is agreed or
// the room is left.
void armListRetry(std::function<void()> send) {
    DuelState& d = state();
    cancel(d.listTimer);
    d.listTimer = after(
        kResendMs,
        [send] {
            if (state().listAgreed || Q().lobbyStatus != "gameRoom") {
                cancel(state().listTimer);
                return;
            }
            send();
        },
        0);
}

// Sends the stored draw without drawing again. The list and the orders travel as JSON text, the
// form that boundedList and boundedOrders require on the other side.
void sendGotList() {
    const DuelState& d = state();
    DuelFields f;
    f.list = d.gotList["list"].asString();
    f.level = d.gotList["level"].asString();
    f.shufle = d.gotList["shufle"];
    send_message("got-list", f);
}

}  // namespace

// initLobby replaces the contents for each new duel, so timer callbacks call this again when they
// fire instead of relying on values they saw when armed.
DuelState& state() { return ctx().get<DuelState>(); }

namespace {
// The fields every lobby and duel message carries: the player, its role, its partner.
eng::Value pairMessage(const std::string& action, const std::string& channel) {
    // Values are read at the moment of sending, so role and partner must be settled before the
    // call. onWantPlay takes its own role from the player_mode sent here.
    const GameQuizMod& q = Q();
    return eng::Value::table({
        {"playerId", q.playerId},
        {"player_objectId", q.player_objectId},
        {"player_name", q.player_name},
        {"player_mode", q.hosting},
        {"player_friend_id", q.player_friend_id},
        {"player_friend_objectId", q.player_friend_objectId},
        {"player_friend_name", q.player_friend_name},
        {"player_magic_number", q.player_magic_number},
        {"action", action},
        {"channel", channel},
    });
}
}  // namespace

void DuelState::stopTimers() {
    // A timer added to DuelState has to be listed here too, or it would go on firing after the
    // duel is left or restarted.
    for (eng::TimerId* t : {&lobbyTimer, &retryTimer, &statusTimer, &joinTimer, &listTimer, &boundTimer}) cancel(*t);
    if (alert) eng::cancelAlert(alert);
    alert = 0;
}

// ---- lobby ----------------------------------------------------------------------------

void initLobby() {
    GameQuizMod& q = Q();
    DuelState& d = state();
    // Timers stop before the state is replaced. The assignment wipes their ids, and a timer still
    // running could then no longer be cancelled.
    d.stopTimers();
    d = DuelState{};
    q.level = std::to_string(q.results["level"].asInt(1));
    q.hosting = q.player_mode = "Guest";
    q.player_magic_number = static_cast<double>(randomInt(1, 1000));
    q.lobbyStatus = "lobbyRoom";
    q.foundPlayer = "";
    // A key of an earlier game must not pass for one of this game's rounds.
    q.keys = eng::Value::table();
    // A provisional room: this player's id followed by its number. Pairing later keeps it if this
    // player hosts and replaces it with the partner's otherwise.
    q.gameRoom = myObjectId() + numberText(q.player_magic_number);
    if (!multiplayer().subscribe(q.lobbyRoom)) diag("the lobby channel \"" + q.lobbyRoom + "\" is refused");
    // Nobody to pair with: the lobby ends after its bound rather than wait for ever.
    d.boundTimer = after(kLobbyBoundMs, [] {
        // The bound covers more than pairing. It runs until "cleanLobby" cancels it, so a pair
        // that meets but never agrees on a list also ends here.
        state().boundTimer = 0;
        if (!state().listAgreed && Q().lobbyStatus != "over") overtimeAlert();
    });
}

// The lobby handlers do not read the gameroom field; they work the room out from the sender's
// object id and number.
void send_message_lobby(const std::string& action) {
    GameQuizMod& q = Q();
    eng::Value m = pairMessage(action, q.lobbyRoom);
    m.set("gameroom", q.gameRoom);
    multiplayer().publish(q.lobbyRoom, m);
}

void publish_my_details() {
    GameQuizMod& q = Q();
    const eng::Value p = PLAYER();
    const eng::Value fl = lobby_dt().friendLobby;
    eng::Value m = eng::Value::table({
        {"action", "want_play"},
        {"game", q.GD["collection"]},
        {"playerId", q.playerId},
        {"player_objectId", q.player_objectId},
        {"player_name", q.player_name},
        {"player_mode", q.hosting},
        {"player_profileimage", p["profileimage"]},
        {"player_image", p["image"]},
        {"player_imageUrl", p["imageUrl"]},
        {"player_avatar", p["avatar"]},
        {"player_zovraType", p["zovraType"]},
        {"player_friend_objectId", q.player_friend_objectId},
        {"player_friend_id", q.player_friend_id},
        {"player_friend_name", q.player_friend_name},
        {"player_badge", q.results["badge"]},
        {"player_level", q.results["level"]},
        {"player_highscore", q.results["highscore"]},
        {"player_group", fl["player_group"]},
        {"player_magic_number", q.player_magic_number},
        {"gameroom", q.gameRoom},
        {"obs", fl["obs"]},
        {"source", q.results["last"]["source"]},
        {"appName", appName()},
        {"appTheme", appTheme()},
        // The device id names the per-device store; it never goes on the hub.
        {"deviceID", ""},
        {"country", p["country"]},
        {"language", p["language"]},
        {"channel", q.lobbyRoom},
    });
    // Lets onWantPlay know that this player's card has already gone out, so it is not sent a
    // second time on joining.
    state().cardSent = true;
    multiplayer().publish(q.lobbyRoom, m);
}

namespace {

// Asks the partner again while its answer to "get" is missing.
void armAskAgain() {
    DuelState& d = state();
    // Cancelling first keeps a single repeat running, even when ties arm it several times. onGet
    // and join_a_game cancel it once the partner has answered.
    cancel(d.retryTimer);
    d.retryTimer = after(
        kResendMs,
        [] {
            DuelState& s = state();
            if (!inLobby() || Q().foundPlayer.empty()) {
                cancel(s.retryTimer);
                return;
            }
            send_message_lobby("get");
        },
        0);
}

void onRollCall() {
    GameQuizMod& q = Q();
    if (!q.foundPlayer.empty()) return;
    // The partner fields are cleared before answering, so "present" goes out addressed to nobody
    // and any unpaired player may take it up.
    q.player_friend_id = 0;
    q.player_friend_objectId = "";
    q.player_friend_name = "";
    q.hosting = "Guest";
    statusLine(appTextOr("rollcall", "RollCall"));
    send_message_lobby("present");
}

void onPresent(const eng::Value& m, const std::string& me) {
    GameQuizMod& q = Q();
    const std::string sender = m["player_objectId"].asString();
    // The first "present" wins and later ones are ignored. The test against this player's own id
    // drops its own message if the channel delivers it back.
    if (sender.empty() || sender == me || !q.foundPlayer.empty()) return;
    takePartner(m);
    // Must be set before armAskAgain, whose repeat stops as soon as it finds foundPlayer empty.
    q.foundPlayer = sender;
    statusLine(appTextOr("found", "Found"));
    send_message_lobby("get");
    armAskAgain();
}

void onGet(const eng::Value& m, const std::string& me) {
    GameQuizMod& q = Q();
    DuelState& d = state();
    const std::string sender = m["player_objectId"].asString();
    // Every player in the lobby may hear a "get", so only one that names this player as the
    // partner counts.
    if (m["player_friend_objectId"].asString() != me || sender.empty() || sender == me) return;
    // One partner per player: a second asker is not taken.
    if (!q.foundPlayer.empty() && sender != q.foundPlayer) return;
    const double theirs = magicNumber(m["player_magic_number"]);
    if (theirs == 0 || d.joined) return;
    takePartner(m);
    // A "get" can pair a player who has not yet found anyone: the one who answered a roll call
    // learns here who picked it.
    if (q.foundPlayer.empty()) q.foundPlayer = sender;
    if (theirs == q.player_magic_number && ++d.ties <= kMaxTies) {
        // Equal numbers pair nobody: draw again and ask once more.
        double mine = static_cast<double>(randomInt(1, 999));
        // Draws from 1 to 1000 without the tied number. After a tie at 412, a draw of 411 stays,
        // 412 becomes 413 and 999 becomes 1000, so the new number always differs from the one the
        // partner sent.
        if (mine >= theirs) mine += 1;
        q.player_magic_number = mine;
        q.gameRoom = me + numberText(mine);
        send_message_lobby("get");
        armAskAgain();
        return;
    }
    // Two sources that keep drawing alike (the same seed) are told apart by object id.
    const bool mineHigher = theirs == q.player_magic_number ? me > sender : theirs < q.player_magic_number;
    if (mineHigher) {
        q.hosting = "Hosting";
        q.gameRoom = me + numberText(q.player_magic_number);
    } else {
        q.hosting = "Guest";
        q.gameRoom = sender + numberText(theirs);
    }
    q.player_mode = q.hosting;
    d.gotGet = true;
    d.partnerNumber = theirs;
    cancel(d.retryTimer);
    statusLine(appTextOr("getting", "Getting Data"));
    // Roles are fixed by now, which the card needs because it carries them. A repeated "get" from
    // the same partner passes through here again and so sends the card again.
    publish_my_details();
    // The partner's card may be lost: the room both agreed on is joined without it.
    if (!d.joinTimer)
        d.joinTimer = after(kJoinAnywayMs, [] {
            state().joinTimer = 0;
            if (inLobby() && !state().joined) {
                diag("the partner's card did not come; joining the agreed room");
                GameQuizMod& g = Q();
                // The card would have filled friendLobby through setFriendLobby. Without it, the
                // id and name known from "get" replace those of a different player left there.
                eng::Value fl = lobby_dt().friendLobby;
                if (fl.isTable() && fl["player_objectId"].asString() != g.player_friend_objectId) {
                    fl.set("player_objectId", g.player_friend_objectId);
                    fl.set("player_name", g.player_friend_name);
                    fl.set("playerId", g.player_friend_id);
                }
                join_a_game(g.gameRoom);
            }
        });
}

void onWantPlay(const eng::Value& m, const std::string& me) {
    GameQuizMod& q = Q();
    DuelState& d = state();
    const std::string sender = m["player_objectId"].asString();
    // Only the partner already chosen is heard, and only while no room is joined, so a late or
    // repeated card cannot change the roles.
    if (sender.empty() || sender != q.foundPlayer || m["player_friend_objectId"].asString() != me || d.joined)
        return;
    const double theirs = magicNumber(m["player_magic_number"]);
    if (theirs == 0) return;
    q.stopLobby();
    // The role is the opposite of the one the sender states, so the two can never both host. A
    // sender that is "Guest" makes this player the host, in the room named by this player's id and
    // number, which is the name onGet built on the other device.
    if (m["player_mode"].asString() == "Guest") {
        q.hosting = "Hosting";
        q.gameRoom = me + numberText(q.player_magic_number);
    } else {
        q.hosting = "Guest";
        q.gameRoom = sender + numberText(theirs);
    }
    q.player_mode = q.hosting;
    takePartner(m);
    lobby_dt().setFriendLobby(m);
    statusLine(appTextOr("play", "Play"));
    // The partner joins on this player's card: it goes out before the lobby is left.
    if (!d.cardSent) publish_my_details();
    join_a_game(q.gameRoom);
}

}  // namespace

// Dispatches lobby messages. Once join_a_game has set "gameRoom", messages still arriving from the
// lobby are dropped here, and unknown actions are ignored.
void lobby_callback(const eng::Value& message) {
    if (!message.isTable() || !inLobby()) return;
    const std::string me = myObjectId();
    const std::string action = message["action"].asString();
    if (action == "rollcall") onRollCall();
    else if (action == "present") onPresent(message, me);
    else if (action == "get") onGet(message, me);
    else if (action == "want_play") onWantPlay(message, me);
}

void join_a_game(const std::string& room) {
    GameQuizMod& q = Q();
    DuelState& d = state();
    // Both the partner's card and the join timer can lead here, so the second call does nothing.
    if (d.joined) return;
    // The name may hold an object id sent by a peer, so it is checked before use. On refusal
    // joined stays false and the lobby continues until its time bound.
    if (!FX::channelNameAllowed(room)) {
        diag("refused the game room \"" + room + "\"");
        return;
    }
    d.joined = true;
    cancel(d.retryTimer);
    cancel(d.joinTimer);
    q.gameRoom = room;
    leaveLobby(q.lobbyRoom);
    q.lobbyStatus = "gameRoom";
    // Sent until the list is agreed, so a partner that joins late still hears it.
    d.statusTimer = after(
        kResendMs,
        [] {
            if (state().listAgreed || Q().lobbyStatus != "gameRoom") {
                cancel(state().statusTimer);
                return;
            }
            sendGameStatus();
        },
        0);
    // Comes after lobbyStatus is set, because gameCallBack drops whatever arrives before it reads
    // "gameRoom".
    multiplayer().subscribe(room);
}

void leaveLobby(const std::string& room) { multiplayer().unsubscribe(room); }

// An empty name stands for the current game room.
void leaveGameRoom(const std::string& room) { multiplayer().unsubscribe(room.empty() ? Q().gameRoom : room); }

// ---- game room ------------------------------------------------------------------------

void send_message(const std::string& action, const DuelFields& f) {
    GameQuizMod& q = Q();
    eng::Value m = pairMessage(action, q.gameRoom);
    m.set("list", f.list);
    m.set("player_level", f.level);
    // Every duel message has the same set of fields, and those an action does not use keep their
    // defaults. A missing shufle is sent as an empty table.
    m.set("shufle", f.shufle.isNil() ? eng::Value::table() : f.shufle);
    m.set("key", f.key);
    m.set("time", f.time);
    m.set("score", f.score);
    // An empty round means the current one. onKey and onGiveMe fill it in because they may speak
    // of an earlier round.
    m.set("round", f.round.empty() ? q.round : f.round);
    multiplayer().publish(q.gameRoom, m);
}

// The partner acts on the first of these and ignores the repeats, so sending it many times does no
// harm.
void sendGameStatus() {
    GameQuizMod& q = Q();
    eng::Value m = pairMessage("game-status", q.gameRoom);
    m.set("player_level", q.results["level"]);
    multiplayer().publish(q.gameRoom, m);
}

bool fromPartner(const eng::Value& m) {
    const GameQuizMod& q = Q();
    const std::string sender = m["player_objectId"].asString();
    // Checks both directions: the sender is the chosen partner and addresses this player. The
    // tests for empty ids keep two unset fields from counting as a match.
    return !sender.empty() && sender == q.player_friend_objectId && !q.player_objectId.empty() &&
           m["player_friend_objectId"].asString() == q.player_objectId;
}

// Turns a number or its text into the key used in the round tables: 3 and "3" both give "3".
// Fractions, 0 and rounds beyond kRounds give the empty text, which callers treat as no round.
std::string boundedRound(const eng::Value& round) {
    eng::Value n = round.isNumeric() ? round : (round.isString() ? eng::json::parseOrNil(round.asString()) : eng::Value());
    if (!n.isNumeric()) return "";
    const double r = n.asNumber();
    if (r != std::floor(r) || r < 1 || r > kRounds) return "";
    return std::to_string(static_cast<int>(r));
}

bool boundedKey(const eng::Value& m, double limit) {
    const eng::Value k = m["key"], t = m["time"], s = m["score"];
    if (!k.isNumeric() || !t.isNumeric() || !s.isNumeric()) return false;
    const double key = k.asNumber(), time = t.asNumber(), score = s.asNumber();
    if (key != std::floor(key) || key < 0 || key > 4) return false;
    if (!std::isfinite(time) || time < 0 || time > limit) return false;
    // The score is the answer time when right and 0 when wrong, as sendPlayKey sends it. With a
    // limit of 20, a time of 7.5 may come with a score of 7.5 or 0; a score of 9 refuses the
    // message.
    if (!std::isfinite(score) || (score != 0 && score != time)) return false;
    // A round whose time ran out has no seconds and no points.
    return key != 0 || (time == 0 && score == 0);
}

// The leading space is there because onGiveUp joins this text to the player's name.
std::string giveUpTitle(const std::string& lang) {
    if (lang == "br" || lang == "pt") return " Desistiu";
    if (lang == "es" || lang == "ar") return " Renunció";
    return " GIVE UP";
}

namespace {

void onGameStatus(const eng::Value& m) {
    DuelState& d = state();
    // The partner repeats its status until the list is agreed, so only the first one may start
    // "showAvatar"; a second would restart the request for the list.
    if (d.partnerStatus) return;
    d.partnerStatus = true;
    Q().player_friend_objectId = m["player_objectId"].asString();
    statusLine(m["player_friend_name"].asString());
    Q().state = "showAvatar";
}

void onGetList() {
    GameQuizMod& q = Q();
    DuelState& d = state();
    if (q.hosting != "Hosting") return;
    statusLine("Config");
    if (!d.listSent) {
        // Drawn once: the same list goes again to every later ask.
        q.shufleCard = eng::Value::table();
        q.gameCreateLevel(eng::Value(q.level));
        d.gotList = eng::Value::table({{"list", eng::json::stringify(q.results["game"]["list"])},
                                       {"level", q.level},
                                       {"shufle", eng::json::stringify(q.shufleCard)}});
        d.listSent = true;
    }
    sendGotList();
    // Repeats until the guest's "start-game" arrives. Once agreed, a late request is still
    // answered, but with a single message.
    if (!d.listAgreed) armListRetry(sendGotList);
}

void onGotList(const eng::Value& m) {
    GameQuizMod& q = Q();
    DuelState& d = state();
    if (q.hosting != "Guest") return;
    if (d.listAgreed) {
        send_message("start-game");  // the host did not hear it yet
        return;
    }
    const eng::Value list = boundedList(m["list"]);
    const eng::Value orders = boundedOrders(m["shufle"]);
    const int64_t level = boundedLevel(m["player_level"]);
    // All three parts are checked before anything is stored, so a refused list leaves the guest's
    // game as it was and its repeating "get-list" asks again.
    if (list.isNil() || orders.isNil() || level == 0) {
        diag("a list out of bounds was dropped");
        return;
    }
    statusLine("Config");
    q.shufleCard = orders;
    q.setGameCreate(eng::Value(level));
    // Set after setGameCreate, so the host's questions stand whatever that call put there. Both
    // players must see the same list.
    q.results["game"].set("list", list);
    q.results["game"].set("pointer", 1);
    q.level = std::to_string(level);
    d.listAgreed = true;
    cancel(d.listTimer);
    send_message("start-game");
    q.state = "cleanLobby";
}

void onStartGame() {
    DuelState& d = state();
    // Repeated "start-game" messages are ignored. If the first is lost, the host goes on sending
    // its list, and the guest answers each copy with another "start-game".
    if (Q().hosting != "Hosting" || !d.listSent || d.listAgreed) return;
    d.listAgreed = true;
    cancel(d.listTimer);
    Q().state = "cleanLobby";
}

void onKey(const eng::Value& m) {
    GameQuizMod& q = Q();
    const std::string r = boundedRound(m["round"]);
    if (r.empty() || !boundedKey(m, roundSeconds())) {
        diag("a key out of bounds was dropped");
        return;
    }
    eng::Value k = roundKeys(r);
    // Before the rounds exist nothing is taken nor acknowledged; the partner sends again.
    if (!k.isTable()) return;
    // Only the first copy of an answer counts. Later copies skip the storing and are just
    // acknowledged, so a resent answer cannot change the result.
    if (!k["receive"].truthy()) {
        eng::Value play = q.friend_["play"][r];
        if (!play.isTable()) {
            play = eng::Value::table();
            q.friend_["play"].set(r, play);
        }
        play.set("card", m["key"].asInt(0));
        play.set("time", m["time"].asNumber());
        play.set("score", m["score"].asNumber());
        k.set("receive", true);
        // Leaves a request that DuelMoves::frame picks up and clears on the screen's next frame.
        q.killFriend = "killFriendTimer";
    }
    // A copy from a round ahead is acknowledged with this device's round, so the partner
    // sends it again once this device is there; a late copy of a round already passed names
    // its own round, or a lost acknowledgement would leave the partner sending it for ever.
    DuelFields f;
    // In round 3, a late copy for round 2 is acknowledged as "2", while one for round 4 is
    // acknowledged as "3".
    f.round = std::stoi(r) < std::atoi(q.round.c_str()) ? r : q.round;
    send_message("receive-key", f);
}

void onReceiveKey(const eng::Value& m) {
    const std::string r = boundedRound(m["round"]);
    eng::Value k = r.empty() ? eng::Value() : roundKeys(r);
    // Marks the entry held in q.keys. sendAgain reads this flag to stop resending, and waitFriend
    // reads it before letting the round end.
    if (k.isTable()) k.set("friendreceive", true);
}

void onGiveUp(const eng::Value& m) {
    GameQuizMod& q = Q();
    DuelState& d = state();
    q.killFriend = "killFriendTimer";
    q.state = "killbothtimers";
    // The timers are stopped even when an alert is already up, for instance after an overtime;
    // only the second alert is left out.
    if (d.alert) return;
    const std::string title = giveUpTitle(language());
    d.alert = eng::showAlert(title, m["player_name"].asString() + title, {"OK"}, [](const eng::AlertEvent& e) {
        state().alert = 0;
        if (e.action == "clicked") Q().state = "touchBack";
    });
}

void onGiveMe(const eng::Value& m) {
    const std::string r = boundedRound(m["round"]);
    // Answers from the history that sendPlayKey keeps, so an earlier round can be sent again. A
    // round not yet answered has no entry and gets no reply.
    const eng::Value h = r.empty() ? eng::Value() : Q().playHistory[r];
    if (!h.isTable()) return;
    DuelFields f;
    f.key = static_cast<int>(h["key"].asInt(0));
    f.time = h["time"].asNumber();
    f.score = h["winner"].asInt(0) == 1 ? f.time : 0;
    f.round = r;
    send_message("key", f);
}

}  // namespace

void gameCallBack(const eng::Value& message) {
    // Room messages count only between join_a_game and leave, which moves lobbyStatus on to
    // "over".
    if (!message.isTable() || Q().lobbyStatus != "gameRoom") return;
    myObjectId();
    // Only the partner found in the lobby speaks in the room.
    if (!fromPartner(message)) return;
    const std::string action = message["action"].asString();
    if (action == "game-status") onGameStatus(message);
    else if (action == "get-list") onGetList();
    else if (action == "got-list") onGotList(message);
    else if (action == "start-game") onStartGame();
    else if (action == "key") onKey(message);
    else if (action == "receive-key") onReceiveKey(message);
    else if (action == "giveup") onGiveUp(message);
    else if (action == "giveme") onGiveMe(message);
}

void sendPlayKey(int slot, double time, int winner) {
    GameQuizMod& q = Q();
    // Recorded before sending so that "giveme" can be served later. A resend comes through here as
    // well and writes the same values again.
    q.playHistory.set(q.round, eng::Value::table({{"key", slot}, {"time", time}, {"winner", winner}}));
    DuelFields f;
    f.key = slot;
    f.time = time;
    f.score = winner == 1 ? time : 0;
    f.round = q.round;
    send_message("key", f);
}

// Runs on the repeating q.timex and looks at the current round only. The round must therefore not
// move on before the partner has acknowledged it, which waitFriend sees to.
void sendAgain() {
    GameQuizMod& q = Q();
    const eng::Value k = roundKeys(q.round);
    if (!k.isTable() || k["friendreceive"].truthy()) {
        cancel(q.timex);
        return;
    }
    sendPlayKey(static_cast<int>(k["tag"].asInt(0)), k["gameTime"].asNumber(), static_cast<int>(k["winner"].asInt(0)));
}

// ---- the play screen's duel ------------------------------------------------------------

namespace {

// The duel's side of the play screen: frame watches for silence, perform runs the named steps,
// answered sends an answer and leave says goodbye. screen_ is borrowed and may be null, so it is
// tested before each use.
class DuelMoves : public PartnerMoves {
public:
    // Two of the timers capture this object, so they must be cancelled before it goes away.
    ~DuelMoves() override { stopAll(); }
    bool duel() const override { return true; }
    void attach(PlayScreen* s) override { screen_ = s; }
    std::string firstState() const override { return "lobby"; }
    std::string gameRoom() const override { return Q().gameRoom; }

    void frame() override {
        GameQuizMod& q = Q();
        if (q.playOn && !overtimeFired_ && q.state != "overtimeend") {
            const eng::Value k = q.keys[q.round];
            const bool arrived = q.friendCard() != 9999 && k["receive"].truthy();
            const double limit = q.time > 0 ? q.time : roundSeconds();
            // The partner's answer is missing, or it came but never heard this one's.
            const bool silent = !arrived && q.roundAllTime > limit + 10;
            const bool unheard = settling_ && !k["friendreceive"].truthy() && q.roundAllTime > limit + 40;
            if (silent || unheard) {
                // Not reset afterwards, so one DuelMoves object raises the overtime at most once.
                overtimeFired_ = true;
                q.state = "overtime";
            }
        }
        if (q.killFriend == "killFriendTimer") {
            // Cleared before the call, so one request from a message handler is served once.
            q.killFriend = "";
            q.killFriendTimer();
        }
    }

    // Each step does its work and may name the next one in q.state. The result is false for a name
    // that is not one of the duel's steps.
    bool perform(const std::string& s) override {
        GameQuizMod& q = Q();
        if (s == "lobby") {
            if (screen_) screen_->showBack(true);
            q.lobbyStatus = "lobby";
            q.createLobby();
            q.hosting = "Guest";
            // Subscribes and moves lobbyStatus on to "lobbyRoom". The first roll call follows only
            // after the 3 seconds of "rolling".
            initLobby();
            q.state = "rolling";
        } else if (s == "rolling") {
            cancel(state().lobbyTimer);
            state().lobbyTimer = after(3000, [] {
                state().lobbyTimer = 0;
                Q().state = "rollCall";
            });
        } else if (s == "rollCall") {
            send_message_lobby("rollcall");
            // Unpaired, the roll is called again: a lost roll call or "present" strands nobody.
            cancel(rollTimer_);
            rollTimer_ = after(
                kRollCallAgainMs,
                [this] {
                    if (!inLobby() || !Q().foundPlayer.empty()) {
                        cancel(rollTimer_);
                        return;
                    }
                    send_message_lobby("rollcall");
                },
                0);
        } else if (s == "showAvatar") {
            q.displayLobbyFriendAvatar();
            // Only the guest asks for the list. The host does nothing more here, because its draw
            // waits for that request in onGetList.
            if (q.hosting == "Guest") {
                q.results["game"].set("list", eng::Value::array());
                send_message("get-list");
                armListRetry([] { send_message("get-list"); });
            }
        } else if (s == "cleanLobby") {
            if (screen_) screen_->showBack(false);
            cancel(state().statusTimer);
            // The list is agreed by now, so the lobby's time bound must end here or it would hang
            // over the game being played.
            cancel(state().boundTimer);
            cancel(rollTimer_);
            cancel(cleanTimer_);
            cleanTimer_ = after(3000, [this] {
                cleanTimer_ = 0;
                GameQuizMod& g = Q();
                for (const eng::TextPtr& t : {g.gamelobbyTitle, g.groupTitle, g.groupObs, g.lobbyMode})
                    if (t) t->setText("");
                if (g.lobbyGroup) g.lobbyGroup->isVisible = false;
                g.stopLobby();
                g.state = "level";
            });
        } else if (s == "waitFriend") {
            waitFriend();
        } else if (s == "overtime") {
            // Moves on at once to a resting state, so that the clocks are stopped and the alert is
            // asked for one time.
            q.state = "overtimeend";
            if (screen_) screen_->stopClocks();
            cancel(q.timex);
            overtimeAlert();
        } else if (s == "overtimeend") {
            q.state = "overtimeend";
        } else if (s == "killbothtimers") {
            if (screen_) screen_->stopClocks();
            cancel(q.timex);
        } else {
            return false;
        }
        return true;
    }

    void answered(int slot, bool right) override {
        GameQuizMod& q = Q();
        const int winner = right ? 1 : 0;
        // Slot 0 means the time ran out. Its seconds are sent as 0 because the partner's
        // boundedKey refuses any other time with key 0.
        const double seconds = slot == 0 ? 0 : q.gameTime;
        settling_ = true;
        shownRound_.clear();
        if (slot > 0) {
            q.alphaMulti(0);
            // Each answer has two marks, tagged 4 apart: slot 2 shows 2 and 6 after alphaMulti has
            // been applied to them all.
            for (int tag : {slot, slot + 4}) {
                auto it = q.posMulti.find(std::to_string(tag));
                if (it != q.posMulti.end() && it->second) it->second->isVisible = true;
            }
        }
        // The entry is replaced, so both flags are carried over. The partner may have answered
        // first, and losing "receive" would make this round wait for an answer already taken.
        q.keys.set(q.round, eng::Value::table({{"tag", slot},
                                                {"gameTime", seconds},
                                                {"winner", winner},
                                                {"receive", q.keys[q.round]["receive"].truthy()},
                                                {"friendreceive", q.keys[q.round]["friendreceive"].truthy()}}));
        sendPlayKey(slot, seconds, winner);
        cancel(q.timex);
        // sendAgain reads the entry stored above, so that has to be in place before this repeat is
        // armed.
        q.timex = after(kResendMs, [] { sendAgain(); }, 0);
        if (slot == 0 && q.friendCard() != 9999) showFriendCard();
    }

    void leave() override {
        GameQuizMod& q = Q();
        if (q.source == "playFriendInvite" || q.source == "playFriend") {
            FX::cancelGameInvite(DT()["lastMessage"]);
            DT().set("lastMessage", eng::Value());
        }
        if (q.lobbyStatus == "gameRoom") {
            // Sent while the room is still joined and before lobbyStatus changes, so the partner
            // learns of the exit instead of waiting for the overtime.
            send_message("giveup");
            q.lobbyStatus = "over";
            leaveGameRoom();
        } else if (!multiplayer().channel.empty()) {
            leaveLobby(q.lobbyRoom);
        }
        stopAll();
    }

    void stop() override { stopAll(); }

private:
    void showFriendCard() {
        GameQuizMod& q = Q();
        // Once a round: the partner's marks go into the trace one time.
        if (shownRound_ == q.round) return;
        shownRound_ = q.round;
        q.setFriendCard();
    }

    void waitFriend() {
        GameQuizMod& q = Q();
        const eng::Value k = q.keys[q.round];
        const bool receive = k["receive"].truthy(), heard = k["friendreceive"].truthy();
        // The round ends only when this device has the partner's answer and the partner has
        // confirmed this one's. That keeps the two devices on the same round.
        if (receive && heard && q.friendCard() != 9999) {
            cancel(q.timex);
            settling_ = false;
            showFriendCard();
            if (screen_) screen_->slideOn();
            return;
        }
        // Once the partner has confirmed, resending stops even though its own answer is still
        // awaited. The state is then set again so the wait goes on.
        if (heard) cancel(q.timex);
        q.state = "waitFriend";
    }

    void stopAll() {
        // Also reached from the destructor, possibly when no runtime is left; the shared game
        // state is not touched then.
        if (!eng::Runtime::hasCurrent()) return;
        GameQuizMod& q = Q();
        cancel(q.timex);
        cancel(rollTimer_);
        cancel(cleanTimer_);
        state().stopTimers();
    }

    PlayScreen* screen_ = nullptr;
    eng::TimerId rollTimer_ = 0, cleanTimer_ = 0;
    bool overtimeFired_ = false;
    // True from the player's answer until waitFriend ends the round. frame looks for a missing
    // acknowledgement only during that time.
    bool settling_ = false;
    std::string shownRound_;
};

}  // namespace

std::unique_ptr<PartnerMoves> makeDuelMoves() { return std::make_unique<DuelMoves>(); }

}  // namespace kex::duel
