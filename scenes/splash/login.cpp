/*
 * Holds the login decisions as functions without screen state. Typed text is normalised first,
 * then judge compares the server's reply with the same digest that was sent, and the caller acts
 * on the verdict. The remaining functions build the reset request and read the sign-up switch.
 */
#include "scenes/splash/login.h"

#include "core/emake.h"
#include "core/static.h"
#include "engine/io/text.h"

namespace kex::login {

std::string cleanEmail(const std::string& typed) { return emake::trimOneEmail(eng::text::toLower(typed)); }

std::string passwordDigest(const std::string& typed) { return FX::p(eng::text::toLower(typed)); }

namespace {

// A text error is compared only as text, so the string "-1" is not a lost connection while the
// number -1 is.
bool noConnection(const eng::Value& error) {
    if (error.isString()) return error.asString() == "Timed out";
    return eng::looseEquals(error, -1) || eng::looseEquals(error, -1009);
}

// An error that is neither text nor number, such as a table, becomes the word "Error".
std::string errorText(const eng::Value& error) {
    if (error.isString()) return error.asString();
    if (error.isNumber()) return eng::Value(error).asString();
    return "Error";
}

}  // namespace

Outcome judge(const eng::Value& reply, const eng::Value& platform, const std::string& deviceId,
              const std::string& sentDigest) {
    Outcome o;
    const eng::Value error = reply["error"];
    if (!error.isNil()) {
        o.verdict = noConnection(error) ? Verdict::NoConnection : Verdict::Failed;
        o.error = errorText(error);
        return o;
    }
    const eng::Value row = reply["result"][1];
    if (!row.isTable()) {
        o.verdict = Verdict::NoPlayer;
        return o;
    }
    // The row is stored before the checks because a wrong-password outcome needs its user name for
    // the reset.
    o.row = row;
    const eng::Value rowDevice = row["deviceID"];
    const bool oneDevice = platform["oneDeviceOnly"].isBool() && platform["oneDeviceOnly"].asBool();
    const std::string held = rowDevice.isNil() ? std::string() : rowDevice.asString();
    // A missing value counts as 0 and passes. Of the whole numbers, 2, 3 and 4 are inactive, while
    // 1 and 5 pass.
    const double active = row["active"].asNumber(0);
    if (oneDevice && !held.empty() && held != deviceId) o.verdict = Verdict::OtherDevice;
    else if (active > 1 && active < 5) o.verdict = Verdict::Inactive;
    else if (row["password"].asString() != sentDigest) o.verdict = Verdict::WrongPassword;
    else o.verdict = Verdict::Accepted;
    return o;
}

eng::Value resetRequest(const eng::Value& username, int64_t n) {
    return eng::Value::table({
        {"username", username},
        {"pass", FX::p(eng::Value(static_cast<double>(n)))},
        {"xpass", static_cast<double>(n)},
    });
}

std::optional<bool> createAccountFlag(const eng::Value& platform, const std::string& platformName) {
    const eng::Value flag = platform[platformName == "Android" ? "createAccountAndroid" : "createAccountIOS"];
    // A missing or non-boolean switch stays distinct from false, which the caller uses to place
    // its buttons.
    if (!flag.isBool()) return std::nullopt;
    return flag.asBool();
}

}  // namespace kex::login
