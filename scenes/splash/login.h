#pragma once
// The rules of the login screen, apart from its view: what typed text becomes, what the
// login reply decides, what the password reset sends, and whether the screen offers
// sign-up. The scene "scenes.splash.splash_view" (splash_view.h) applies them.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/value.h"

namespace kex::login {

// The e-mail field's text as the player types it: lower case, cleaned of what an
// address cannot hold.
std::string cleanEmail(const std::string& typed);
// The password as sent and stored: the MD5 hex of the typed text in lower case, so
// every password is used in lower case.
std::string passwordDigest(const std::string& typed);

enum class Verdict {
    Accepted,
    NoConnection,   // toast `interneterror`
    Failed,         // another call failure: its `error` shown as it is
    NoPlayer,       // no row for the e-mail: toast `emailinvalidmsn`
    OtherDevice,    // the one-device rule: toast `playerdevice`
    Inactive,       // toast `playerinactive`
    WrongPassword,  // the wrong-password alert, which offers the reset
};

struct Outcome {
    Verdict verdict = Verdict::NoPlayer;
    eng::Value row;         // the player row, when the reply had one
    std::string error;      // the reply's error text, for Failed
};

// The login reply judged: a failed call, no row, then the checks one device, inactive,
// password in that order, the first that fails deciding. `oneDeviceOnly` counts only
// when it is exactly true; an account without a stored device passes the device check.
Outcome judge(const eng::Value& reply, const eng::Value& platform, const std::string& deviceId,
              const std::string& sentDigest);

// The password reset's request fields for the row's user name and the drawn number n.
eng::Value resetRequest(const eng::Value& username, int64_t n);

// Whether the screen offers sign-up: the platform record's switch for the device's kind
// (Android or the others); nullopt when the record does not say.
std::optional<bool> createAccountFlag(const eng::Value& platform, const std::string& platformName);

}  // namespace kex::login
