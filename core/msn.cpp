#include "core/msn.h"

#include "app/context.h"
#include "app/globals.h"
#include "app/services.h"
#include "app/settings.h"
#include "core/FX_notices.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/net/hub.h"

namespace kex {

namespace {
constexpr int kHubPort = 1337;
}

Msn& MSN() { return ctx().get<Msn>(); }

void Msn::load() { loaded = true; }

namespace FX {

void fileMainMessage(const eng::Value& message) {
    if (!message.isTable() || message["action"].asString() != "invite") return;
    const eng::Value me = PLAYER()["playerId"];
    if (me.isNil() || eng::looseEquals(me, 0) || !eng::looseEquals(message["player_friend_id"], me)) return;
    saveGameInvite(message);
}

bool connectMain() {
    Msn& m = MSN();
    if (m.hub) return true;
    if (!eng::Runtime::hasCurrent()) return false;
    m.hub = services().hub ? services().hub() : std::make_shared<eng::HubClient>(eng::Runtime::current());
    if (!m.hub) return false;
    // The handler reaches the app's MSN through the context the runtime makes current.
    m.hub->on_message = [](const eng::Value& message) {
        if (!message.isTable()) return;
        Msn& msn = MSN();
        if (msn.onMessage) msn.onMessage(message);
        else fileMainMessage(message);
    };
    const std::string channel = DT()["channel"].asString();
    // The settings may move the hub off its usual port (the local cloud on free ports).
    const eng::Value port = SETTINGS().isTable() ? SETTINGS()["hubPort"] : eng::Value();
    const int p = port.isNumeric() ? static_cast<int>(port.asNumber()) : kHubPort;
    if (!m.hub->subscribe(PLATFORM()["gs"].asString(), p, channel)) {
        eng::log::print("msn: the main channel \"" + channel + "\" is refused");
        m.hub.reset();
        return false;
    }
    return true;
}

}  // namespace FX

}  // namespace kex
