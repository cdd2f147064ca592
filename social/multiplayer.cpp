/*
 * Carries real-time messages both ways over one room connection. Outgoing messages pass through
 * publish, which stamps the player's identity and hands them to wire or to the hub client.
 * Incoming ones reach route, which picks the main-channel actions or the duel code by channel
 * name. The main connection feeds callback_main too, through the handler that load installs, and
 * the main-channel replies go out on that connection. Subscribing replaces the previous room
 * connection, so one channel is current at a time.
 */
#include "social/multiplayer.h"

#include "app/context.h"
#include "app/globals.h"
#include "app/services.h"
#include "core/FX_notices.h"
#include "core/msn.h"
#include "core/partner_moves.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/net/hub.h"
#include "game/game_quiz_mod.h"
#include "social/duel.h"

namespace kex {

Multiplayer& multiplayer() { return ctx().get<Multiplayer>(); }

namespace {
// The fallback replaces nil and empty text; a value of another type, such as a number, passes
// through unchanged.
eng::Value orText(const eng::Value& v, const std::string& fallback) {
    return v.isNil() || (v.isString() && v.asString().empty()) ? eng::Value(fallback) : v;
}
}  // namespace

void stampIdentity(eng::Value& message, const std::string& channel) {
    const eng::Value p = PLAYER();
    const std::string objectId = p["objectId"].asString();
    message.set("channel", channel);
    message.set("player_objectId", p["objectId"]);
    message.set("player_name", p["name"]);
    message.set("player_Id", p["playerId"]);
    message.set("player_info", orText(p["info"], ""));
    message.set("player_image", orText(p["image"], "profile.jpg"));
    message.set("player_profileimage", orText(p["profileimage"], objectId + ".jpg"));
    message.set("player_imageUrl", p["imageUrl"]);
    message.set("player_avatar", p["avatar"]);
    message.set("player_zovraType", p["zovraType"]);
}

// The installed handlers capture nothing and look the module up when they run, so they hold no
// pointer to this object. Host and port are fixed here; subscribe asks FX for them while load has
// not run.
void Multiplayer::load() {
    loaded = true;
    host = FX::hubHost();
    port = FX::hubPort();
    MSN().onMessage = [](const eng::Value& m) { multiplayer().callback_main(m); };
    duelPartnerSource() = [] { return duel::makeDuelMoves(); };
    gameRoomLeaver() = [](const std::string& room) { duel::leaveGameRoom(room); };
}

// The name is checked before anything changes, so a refused name leaves the current connection and
// channel as they were.
bool Multiplayer::subscribe(const std::string& name) {
    if (!FX::channelNameAllowed(name)) {
        eng::log::print("multiplayer: refused to subscribe \"" + name + "\"");
        return false;
    }
    // Recorded before the connection is tried, so a channel whose connection then fails is listed
    // too.
    channels.push(name);
    // The connection it replaces is closed, not left open and unread.
    if (hub) hub->close();
    hub.reset();
    channel = name;
    // With wire set, the channel counts as subscribed although no client is opened; publish then
    // hands messages to wire.
    if (wire) return true;
    if (!eng::Runtime::hasCurrent()) return false;
    hub = services().hub ? services().hub() : std::make_shared<eng::HubClient>(eng::Runtime::current());
    if (!hub) return false;
    // The handler is in place before the client subscribes, so a message delivered at once still
    // finds the router.
    hub->on_message = [](const eng::Value& m) { multiplayer().route(m); };
    // Host and port fall back separately: when loaded with port 0, the stored host is used with
    // the port from FX.
    if (!hub->subscribe(loaded ? host : FX::hubHost(), loaded && port > 0 ? port : FX::hubPort(), name)) {
        hub.reset();
        channel.clear();
        return false;
    }
    return true;
}

// A message that is not a table is refused before stamping. The hub call receives no channel name,
// so the name given here travels in the message's "channel" field, while wire gets it as an
// argument as well.
bool Multiplayer::publish(const std::string& name, eng::Value message) {
    if (!message.isTable()) return false;
    stampIdentity(message, name);
    if (wire) {
        wire(name, message);
        return true;
    }
    return hub && hub->publish(message);
}

// The argument is ignored: whatever room connection is open gets closed. It is dropped and the
// channel cleared before the main connection is renewed.
void Multiplayer::unsubscribe(const std::string&) {
    if (hub) hub->close();
    hub.reset();
    channel.clear();
    FX::connectMain();
}

void Multiplayer::rollCall(const std::string& group) {
    eng::Value m = FX::setUserDetailsCall("rollCall", true);
    m.set("group", group);
    m.set("channel", DT()["channel"]);
    publish(DT()["channel"].asString(), m);
}

void Multiplayer::route(const eng::Value& message) {
    if (!message.isTable()) return;
    const std::string ch = message["channel"].asString();
    // The main channel is tested first, so it wins if the lobby room ever has the same name.
    if (ch == DT()["channel"].asString()) {
        callback_main(message);
    } else if (ch == game_quiz_mod().lobbyRoom) {
        duel::lobby_callback(message);
    } else {
        duel::gameCallBack(message);
    }
}

void Multiplayer::callback_main(const eng::Value& message) {
    // Tested again here because messages from the main connection do not come through route.
    if (!message.isTable()) return;
    const std::string action = message["action"].asString();
    namespace mc = mainchannel;
    if (action == "rollCall") mc::rollCall(message);
    else if (action == "replyRollCall") mc::replyRollCall(message);
    else if (action == "here") mc::here(message);
    else if (action == "replyHere") mc::replyHere(message);
    else if (action == "invite") mc::invite(message);
    else if (action == "cancel") mc::cancel(message);
    else if (action == "playied") mc::playied(message);
}

namespace mainchannel {

namespace {
std::string myObjectId() { return PLAYER()["objectId"].asString(); }

// Sets `status` on the listed invitations of that id that the message's sender made.
void markInvites(const eng::Value& message, const char* status) {
    eng::Value invites = NT()["gameInvites"];
    if (!invites.isTable()) return;
    const std::string sender = message["player_objectId"].asString();
    for (int64_t i = 1; i <= invites.length(); ++i) {
        eng::Value entry = invites[i];
        // The loop goes on after a match, so several listed entries with the same id and sender
        // all take the status.
        if (!entry.isTable() || !eng::looseEquals(entry["id"], message["id"])) continue;
        // Only the inviter speaks for its invitation; anyone else could otherwise cancel
        // every invitation whose id it guessed.
        if (sender.empty() || entry["player_objectId"].asString() != sender) continue;
        entry.set("status", status);
    }
}
}  // namespace

bool fromMe(const eng::Value& message) { return message["player_objectId"].asString() == myObjectId(); }

bool toMe(const eng::Value& message) {
    const std::string me = myObjectId();
    // An empty own id is refused, since it would otherwise equal an empty address in the message.
    return !me.empty() && message["player_friend_objectId"].asString() == me;
}

bool forMyId(const eng::Value& message) {
    const eng::Value me = PLAYER()["playerId"];
    return !me.isNil() && !eng::looseEquals(me, 0) && eng::looseEquals(message["player_friend_id"], me);
}

void rollCall(const eng::Value& message) {
    if (fromMe(message)) return;
    eng::Value reply = FX::setUserDetailsCall("replyRollCall", true);
    reply.set("player_friend_objectId", message["player_objectId"]);
    MSN().publish(DT()["channel"].asString(), reply);
}

void replyRollCall(const eng::Value& message) {
    if (fromMe(message)) return;
    eng::Value list = DT()["onlineUsers"];
    if (!list.isTable()) {
        list = eng::Value::array();
        DT().set("onlineUsers", list);
    }
    // New replies go to the end, so index 1 holds the oldest: with 500 kept, the next one makes
    // 501 and the entry at index 1 is removed.
    list.push(message);
    while (list.length() > kMaxOnlineUsers) list.tableOrNull()->removeAt(1);
}

void here(const eng::Value& message) {
    if (!toMe(message)) return;
    eng::Value reply = FX::setUserDetails("replyHere", true);
    reply.set("player_friend_objectId", message["player_objectId"]);
    MSN().publish(DT()["channel"].asString(), reply);
}

void replyHere(const eng::Value& message) {
    if (!toMe(message)) return;
    message.set("status", "replyHere");
}

void invite(const eng::Value& message) {
    if (!forMyId(message)) return;
    // The status is set before filing, so the invitation is handed over already marked "new".
    message.set("status", "new");
    FX::saveGameInvite(message);
}

void cancel(const eng::Value& message) {
    if (!forMyId(message)) return;
    markInvites(message, "cancel");
}

void playied(const eng::Value& message) {
    if (!forMyId(message)) return;
    markInvites(message, "playied");
    eng::Value reply = FX::setUserDetailsCall("playied", true);
    reply.set("player_friend_objectId", message["player_objectId"]);
    MSN().publish(DT()["channel"].asString(), reply);
}

}  // namespace mainchannel

}  // namespace kex
