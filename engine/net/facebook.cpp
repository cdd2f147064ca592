/*
 * Answers login, request and dialog calls from a profile and a chosen outcome held in memory,
 * without network traffic. A successful login() sets the token that isLoggedIn() tests; request()
 * and showDialog() answer with an error until then and again after logout(). These three calls
 * build their event at once and pass it to later(), which posts it, so an event reflects the state
 * at the time of the call.
 */
#include "engine/net/facebook.h"

#include <ctime>
#include <memory>

#include "engine/core/runtime.h"
#include "engine/io/crypto.h"

namespace eng {

namespace {

Value event(const char* type) { return Value::table({{"name", "fbconnect"}, {"type", type}}); }

Value requestError(const std::string& message) {
    Value e = event("request");
    e.set("isError", true);
    e.set("response", Value::table({{"error", Value::table({{"message", message}})}}));
    return e;
}

}  // namespace

FacebookClient::FacebookClient(Runtime& rt) : rt_(rt) {}

// The posted closure owns the listener and the event and does not hold this, so it needs no live
// client when it runs.
void FacebookClient::later(Listener listener, Value ev) {
    if (!listener) return;
    rt_.post([listener = std::move(listener), ev] { listener(ev); });
}

Value FacebookClient::profileField(const std::string& name) const {
    if (name == "picture") {
        return Value::table({{"data", Value::table({{"url", profile_["picture"].asString()}})}});
    }
    return profile_[name];
}

// A cancelled or failed attempt leaves an earlier token and its permissions in place, so a
// logged-in client stays logged in.
void FacebookClient::login(const std::vector<std::string>& permissions, Listener listener) {
    Value ev = event("session");
    if (outcome_ == "loginCancelled") {
        ev.set("phase", "loginCancelled");
    } else if (outcome_ == "loginFailed") {
        ev.set("phase", "loginFailed");
        ev.set("isError", true);
        ev.set("response", "The login could not be completed");
    } else {
        // Each login issues a fresh token, as the service does.
        token_ = crypto::hex(crypto::randomBytes(16));
        permissions_ = permissions;
        ev.set("phase", "login");
        ev.set("token", token_);
        ev.set("expiration", static_cast<double>(std::time(nullptr) + 60LL * 24 * 3600));
    }
    later(std::move(listener), ev);
}

void FacebookClient::request(const std::string& path, const std::string& method, const Value& params,
                             Listener listener) {
    if (!isLoggedIn()) return later(std::move(listener), requestError("not logged in"));
    if (method != "GET") return later(std::move(listener), requestError("unsupported method"));
    std::string p = path;
    while (!p.empty() && p.front() == '/') p.erase(0, 1);
    Value response = Value::table();
    if (p == "me") {
        std::string fields = params["fields"].asString();
        if (fields.empty()) fields = "id,name";
        size_t at = 0;
        // For "id,name" the first pass takes "id" and moves at to 3; the second finds no comma,
        // takes "name" and moves at to 8, past the size of 7, which ends the loop.
        while (at <= fields.size()) {
            size_t comma = fields.find(',', at);
            if (comma == std::string::npos) comma = fields.size();
            std::string f = fields.substr(at, comma - at);
            if (!f.empty()) response.set(f, profileField(f));
            at = comma + 1;
        }
        // The id comes back even when not asked for: fields "picture" yields picture and id.
        if (response["id"].isNil()) response.set("id", profile_["id"]);
    } else if (p == "me/picture") {
        response = profileField("picture");
    } else {
        return later(std::move(listener), requestError("unknown path"));
    }
    Value ev = event("request");
    ev.set("isError", false);
    ev.set("response", response);
    later(std::move(listener), ev);
}

void FacebookClient::showDialog(const std::string& action, const Value& params, Listener listener) {
    lastAction_ = action;
    // Copied deeply so that later changes to the caller's table do not alter lastDialogParams().
    lastParams_ = params.deepCopy();
    Value ev = event("dialog");
    if (!isLoggedIn() || action != "feed") {
        ev.set("isError", true);
        ev.set("response", isLoggedIn() ? "unknown dialog" : "not logged in");
    } else {
        ev.set("isError", false);
        ev.set("response", "shared");
    }
    later(std::move(listener), ev);
}

void FacebookClient::logout() {
    token_.clear();
    permissions_.clear();
}

}  // namespace eng
