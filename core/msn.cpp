/*
 * Holds the player's one connection to the hub's main channel and builds the records sent over it.
 * Subscribing checks the channel name, replaces any open client and routes each incoming table to
 * the handler in onMessage or, when none is set, to the invite filter, which stores invites meant
 * for this player. Publishing stamps the channel on a message and hands it to wire when that is
 * set, otherwise to the client opened by subscribing.
 */
#include "core/msn.h"

#include <cmath>

#include "app/context.h"
#include "app/globals.h"
#include "app/services.h"
#include "app/settings.h"
#include "core/FX_notices.h"
#include "core/emake_player.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/net/hub.h"

namespace kex {

namespace {
constexpr int kHubPort = 1337;
constexpr size_t kMaxChannelName = 100;

// Only nil and "" give way to the fallback; a 0 or false is kept as it is.
eng::Value orText(const eng::Value& v, const std::string& fallback) {
    return v.isNil() || (v.isString() && v.asString().empty()) ? eng::Value(fallback) : v;
}

// A client factory in the services wins over the real client. Without a current runtime the result
// is null, which makes subscribe return false.
std::shared_ptr<eng::HubClient> makeClient() {
    if (!eng::Runtime::hasCurrent()) return nullptr;
    return services().hub ? services().hub() : std::make_shared<eng::HubClient>(eng::Runtime::current());
}
}  // namespace

Msn& MSN() { return ctx().get<Msn>(); }

void Msn::load() {
    loaded = true;
    host = PLATFORM()["gs"].asString();
    port = FX::hubPort();
}

// A refused name returns before anything is touched, so the connection in force survives it. An
// empty handler leaves the earlier onMessage in place.
bool Msn::subscribe(const std::string& name, std::function<void(const eng::Value&)> handler) {
    if (!FX::channelNameAllowed(name)) {
        eng::log::print("msn: the main channel \"" + name + "\" is refused");
        return false;
    }
    // The connection it replaces is closed, not left open and unread.
    if (hub) hub->close();
    hub.reset();
    channel = name;
    if (handler) onMessage = std::move(handler);
    // With wire set no client is made: publish hands its messages to wire, and only the channel
    // name is kept here.
    if (wire) return true;
    hub = makeClient();
    if (!hub) return false;
    // The handler reaches the app's MSN through the context the runtime makes current.
    hub->on_message = [](const eng::Value& message) {
        if (!message.isTable()) return;
        Msn& msn = MSN();
        if (msn.onMessage) msn.onMessage(message);
        else FX::fileMainMessage(message);
    };
    // Before load() has run, host and port are read from the settings at each call; afterwards the
    // stored pair is used.
    const std::string h = loaded ? host : FX::hubHost();
    const int p = loaded && port > 0 ? port : FX::hubPort();
    if (!hub->subscribe(h, p, name)) {
        hub.reset();
        channel.clear();
        return false;
    }
    return true;
}

bool Msn::publish(const std::string& name, eng::Value message) {
    if (!message.isTable()) return false;
    message.set("channel", name);
    if (wire) {
        wire(name, message);
        return true;
    }
    return hub && hub->publish(message);
}

// The name is ignored because there is only one channel at a time. onMessage stays, so a later
// subscribe without a handler still uses it.
void Msn::unsubscribe(const std::string&) {
    if (hub) hub->close();
    hub.reset();
    channel.clear();
}

namespace FX {

void fileMainMessage(const eng::Value& message) {
    if (!message.isTable() || message["action"].asString() != "invite") return;
    const eng::Value me = PLAYER()["playerId"];
    // A player without an id, or with id 0, takes no invites: userDetails writes player_friend_id
    // 0 by default, which would otherwise match.
    if (me.isNil() || eng::looseEquals(me, 0) || !eng::looseEquals(message["player_friend_id"], me)) return;
    saveGameInvite(message);
}

bool connectMain() {
    if (!eng::Runtime::hasCurrent()) return false;
    return MSN().subscribe(DT()["channel"].asString(), MSN().onMessage);
}

namespace {
eng::Value userDetails(const std::string& action, bool withId, int standing) {
    const eng::Value p = PLAYER();
    const std::string objectId = p["objectId"].asString();
    eng::Value m = eng::Value::table({
        {"action", action},
        {"player_objectId", emake::objectIdFor(p["playerId"])},
        {"player_id", p["playerId"]},
        {"player_name", p["name"]},
        {"player_info", orText(p["info"], "")},
        {"player_image", orText(p["image"], "profile.jpg")},
        {"player_profileimage", orText(p["profileimage"], objectId + ".jpg")},
        {"player_imageUrl", p["imageUrl"]},
        {"player_avatar", p["avatar"]},
        {"player_zovraType", p["zovraType"]},
        {"player_badge", standing},
        {"player_level", standing},
        {"player_friend_objectId", 0},
        {"player_friend_id", 0},
        {"player_friend_name", ""},
        {"player_friend_highscore", 0},
        {"player_highscore", 0},
        {"country", p["country"]},
        {"game", ""},
        {"gameroom", ""},
        {"obs", ""},
        {"channel", DT()["channel"]},
        {"player_group", ""},
        {"source", ""},
    });
    if (withId) {
        // The id is objectId plus whole seconds: "ab" at 1700000000.9 gives "ab1700000000", so two
        // messages within one second share an id.
        const double now = eng::Runtime::hasCurrent() ? eng::Runtime::current().wallSeconds() : 0;
        m.set("id", objectId + std::to_string(static_cast<int64_t>(std::floor(now))));
    }
    return m;
}
}  // namespace

eng::Value setUserDetails(const std::string& action, bool withId) { return userDetails(action, withId, 1); }

eng::Value setUserDetailsCall(const std::string& action, bool withId,
                              const std::function<eng::Value(eng::Value)>& callback) {
    eng::Value m = userDetails(action, withId, 0);
    // The callback's return value replaces the message.
    return callback ? callback(m) : m;
}

std::string hubHost() { return PLATFORM()["gs"].asString(); }

int hubPort() {
    // The settings may move the hub off its usual port (the local cloud on free ports).
    const eng::Value port = SETTINGS().isTable() ? SETTINGS()["hubPort"] : eng::Value();
    return port.isNumeric() ? static_cast<int>(port.asNumber()) : kHubPort;
}

// "room-1.a" passes the checks made here, while "a__b", an empty name or one of 101 bytes fails.
bool channelNameAllowed(const std::string& channel) {
    if (channel.empty() || channel.size() > kMaxChannelName) return false;
    for (unsigned char c : channel) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return channel.find("__") == std::string::npos && eng::hubframe::validChannel(channel);
}

}  // namespace FX

}  // namespace kex
