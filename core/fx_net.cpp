/*
 * Finds out whether the backend can be reached and opens the connection notice. probeTarget takes
 * host and port from the backend address and lets the settings replace either one. testCall probes
 * that target, keeps the result in isNet and then hands it to the callback, which may be null.
 */
#include "core/fx_net.h"

#include "app/backend.h"
#include "app/globals.h"
#include "app/settings.h"
#include "core/pop_internet.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/net/tcp.h"

namespace kex {

namespace {

// "https://host:port/..." -> host and port (443 or 80 by scheme when none is given).
ProbeTarget fromUrl(const std::string& url) {
    ProbeTarget t;
    std::string rest = url;
    int port = 443;
    if (auto p = rest.find("://"); p != std::string::npos) {
        // Compares the whole scheme, so "https" does not match and keeps 443.
        if (rest.compare(0, p, "http") == 0) port = 80;
        rest = rest.substr(p + 3);
    }
    rest = rest.substr(0, rest.find('/'));
    // Drops a "user:password@" part, whose colon would otherwise be taken for the port's.
    if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    std::string host = rest;
    // An IPv6 host is full of colons, so the brackets mark its end: "[::1]:8080" gives "::1" and
    // 8080.
    if (!rest.empty() && rest[0] == '[') {
        auto close = rest.find(']');
        host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':')
            port = std::atoi(rest.c_str() + close + 2);
    } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = std::atoi(rest.c_str() + colon + 1);
    }
    t.host = host;
    t.port = port;
    return t;
}

}  // namespace

ProbeTarget probeTarget() {
    ProbeTarget t = fromUrl(globals::record().appId);
    if (SETTINGS()["probeHost"].isString() && !SETTINGS()["probeHost"].asString().empty())
        t.host = SETTINGS()["probeHost"].asString();
    if (SETTINGS()["probePort"].isNumeric()) t.port = static_cast<int>(SETTINGS()["probePort"].asInt());
    return t;
}

namespace FX {

void testCall(std::function<void(bool)> callback) {
    ProbeTarget t = probeTarget();
    if (t.host.empty() || t.port <= 0 || t.port > 65535) {
        eng::log::error("probe: no host and port to probe, taken as offline");
        isNet() = 0;
        // Posted, not called, so the callback comes after testCall has returned here as well.
        if (callback) eng::Runtime::current().post([callback] { callback(false); });
        return;
    }
    eng::probe(eng::Runtime::current(), t.host, t.port, kProbeTimeoutMs, [callback](bool online) {
        isNet() = online ? 1 : 0;
        if (callback) callback(online);
    });
}

void test() { testCall(nullptr); }

void popInternet(const eng::Value& tag) {
    showPopInternet(eng::Value::table({{"tag", tag}}));
}

void checkNet() { showPopInternet(eng::Value()); }

}  // namespace FX
}  // namespace kex
