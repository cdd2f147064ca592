#pragma once
// Facebook client: the stand-in that answers from a local fake profile.
//
// API summary
//   FacebookClient fb(runtime);
//   fb.setAppId(id);
//   fb.setProfile(Value::table({{"id",..},{"name",..},{"email",..},{"picture", url}}));
//   fb.setLoginOutcome("login" | "loginCancelled" | "loginFailed");   // what the "user" chooses
//   fb.isLoggedIn(); fb.accessToken();
//   fb.login({"publish_actions","email"}, listener)
//        -> {name="fbconnect", type="session", phase="login", token, expiration}
//           or phase "loginCancelled", or phase "loginFailed" with isError and response
//   fb.request("me", "GET", {fields="picture"}, listener)
//        -> {name="fbconnect", type="request", isError=false, response={...}}
//           "me": the fields asked for (id, name, email, picture = {data = {url}});
//           "me/picture" with redirect "0": {data = {url}}
//   fb.showDialog("feed", params, listener) -> {type="dialog", response="shared"}
//   fb.lastDialogAction(); fb.lastDialogParams();   the last dialog asked for, as asked
//   fb.logout();
// Every listener runs on a later frame, never inside the call. Calls other
// than login while logged out answer with isError true.

#include <functional>
#include <string>
#include <vector>

#include "engine/core/value.h"

namespace eng {

class Runtime;

class FacebookClient {
public:
    using Listener = std::function<void(const Value& event)>;

    explicit FacebookClient(Runtime& rt);

    void setAppId(std::string id) { appId_ = std::move(id); }
    const std::string& appId() const { return appId_; }
    void setProfile(const Value& profile) { profile_ = profile.deepCopy(); }
    void setLoginOutcome(std::string phase) { outcome_ = std::move(phase); }

    bool isLoggedIn() const { return !token_.empty(); }
    const std::string& accessToken() const { return token_; }
    const std::vector<std::string>& permissions() const { return permissions_; }

    void login(const std::vector<std::string>& permissions, Listener listener);
    void request(const std::string& path, const std::string& method, const Value& params, Listener listener);
    void showDialog(const std::string& action, const Value& params, Listener listener);
    void logout();
    // What the last showDialog asked for (a copy of its parameters), logged in or not:
    // what a real dialog would have shown.
    const std::string& lastDialogAction() const { return lastAction_; }
    const Value& lastDialogParams() const { return lastParams_; }

private:
    void later(Listener listener, Value event);
    Value profileField(const std::string& name) const;

    Runtime& rt_;
    std::string appId_;
    Value profile_ = Value::table();
    std::string outcome_ = "login";
    std::string token_;
    std::vector<std::string> permissions_;
    std::string lastAction_;
    Value lastParams_;
};

}  // namespace eng
