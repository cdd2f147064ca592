/*
 * Finds, reads and checks the settings object, then splits it in two: keys of the built-in record
 * become overrides, and the other known keys go to SETTINGS(). loadFrom() runs locate(), load()
 * and apply() in turn, and apply() is the step that swaps in both tables and resets the
 * configuration. Both tables sit in one state object held by the app's context. A refused key
 * costs a warning, while a file that cannot be read or holds no object leaves the tables as they
 * were.
 */
#include "app/settings.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "app/config.h"
#include "app/context.h"
#include "engine/core/log.h"
#include "engine/io/files.h"

namespace kex {

namespace {
struct SettingsState {
    eng::Value settings = eng::Value::table();
    eng::Value overrides = eng::Value::table();
};
SettingsState& settingsState() { return ctx().get<SettingsState>(); }
}  // namespace

eng::Value& SETTINGS() { return settingsState().settings; }

namespace settings {

namespace {

eng::Value& overridesInForce() { return settingsState().overrides; }

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// TLS everywhere except to this machine: plain http is taken only for loopback.
bool allowedAddress(const std::string& url) {
    if (startsWith(url, "https://")) return url.size() > 8;
    if (!startsWith(url, "http://")) return false;
    std::string_view rest = std::string_view(url).substr(7);
    for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
        if (startsWith(rest, host)) {
            // What follows the host must be nothing, a port or a path: "localhost:8080/x" passes,
            // while "localhostess" leaves "ess" and is refused.
            std::string_view after = rest.substr(host.size());
            if (after.empty() || after[0] == ':' || after[0] == '/') return true;
        }
    }
    return false;
}

// Comparing with the floor refuses fractions: 80 passes, 80.5 does not.
bool isPort(const eng::Value& v) {
    if (!v.isNumeric()) return false;
    double n = v.asNumber();
    return n >= 1 && n <= 65535 && std::floor(n) == n;
}

bool sameKind(const eng::Value& builtin, const eng::Value& v) { return builtin.type() == v.type(); }

}  // namespace

std::optional<std::string> locate(const std::vector<std::string>& args, const std::string& documentsDir) {
    for (size_t i = 0; i < args.size(); ++i) {
        // The first match in argument order wins. A "--settings" that ends the list has no file
        // name and is passed over, so the later sources still get their turn.
        if (args[i] == "--settings" && i + 1 < args.size()) return args[i + 1];
        if (startsWith(args[i], "--settings=")) return args[i].substr(11);
    }
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv("KEX_SETTINGS"); env && *env) return std::string(env);
    if (!documentsDir.empty()) {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::path(documentsDir) / "settings.json";
        // The error_code form gives false instead of throwing when the folder cannot be examined.
        if (std::filesystem::is_regular_file(p, ec)) return p.string();
    }
    return std::nullopt;
}

Result apply(const eng::Value& object) {
    Result r;
    // A JSON array is a table too and is told apart by arrayHint. The return comes before either
    // table is touched.
    if (!object.isTable() || object.tableOrNull()->arrayHint) {
        r.ok = false;
        r.error = "settings: not a JSON object";
        return r;
    }
    const eng::Value builtin = app::builtinConfig();
    eng::Value over = eng::Value::table();
    eng::Value plain = eng::Value::table();
    auto skip = [&](const std::string& key, const std::string& why) {
        r.warnings.push_back("settings: " + key + " skipped: " + why);
    };
    for (const auto& [k, v] : *object.tableOrNull()) {
        const std::string key = k.str();
        // Built-in fields are matched first, so the names tested further down are reached only
        // when the built-in record lacks them.
        if (!k.isInt() && builtin.tablePtr()->has(k)) {
            if (!sameKind(builtin[k], v)) {
                skip(key, std::string("expected ") + builtin[k].typeName());
            } else if ((key == "appId" || key == "imagesPath") && !allowedAddress(v.asString())) {
                skip(key, "needs https (plain http only to this machine)");
            } else if (key == "oneSignal" &&
                       !(v.length() == 2 && v[1].isString() && v[2].isString() && !v[1].asString().empty())) {
                skip(key, "expected [application id, sender number]");
            } else {
                // The deep copy keeps a later change to the caller's object from reaching the
                // overrides.
                over.set(k, v.deepCopy());
            }
        } else if (key == "caFile" || key == "pushHost" || key == "probeHost") {
            if (v.isString() && !v.asString().empty()) plain.set(k, v);
            else skip(key, "expected a text");
        } else if (key == "s3Endpoint") {
            if (v.isString() && allowedAddress(v.asString())) plain.set(k, v);
            else skip(key, "expected an https address (plain http only to this machine)");
        } else if (key == "hubPort" || key == "pushPort" || key == "probePort") {
            // Stores the number read from the value, so callers find a plain number whatever form
            // passed the check.
            if (isPort(v)) plain.set(k, v.asNumber());
            else skip(key, "expected a port number 1..65535");
        } else if (key == "packageMaxBytes" || key == "packageEntryMaxBytes" || key == "packageMaxRatio" ||
                   key == "installMaxBytes") {
            if (v.isNumeric() && v.asNumber() > 0) plain.set(k, v.asNumber());
            else skip(key, "expected a number above 0");
        } else if (key == "device") {
            if (v.isTable()) plain.set(k, v.deepCopy());
            else skip(key, "expected a table");
        } else {
            skip(key, "unknown key");
        }
    }
    for (const std::string& w : r.warnings) eng::log::error(w);
    // Both tables are replaced whole: a key set by an earlier call and absent from this object is
    // gone afterwards. The reset comes last because the record is built from the overrides in
    // force.
    overridesInForce() = over;
    SETTINGS() = plain;
    app::resetConfig();
    return r;
}

Result load(const std::string& path) {
    Result r;
    r.path = path;
    eng::fs::JsonFile file = eng::fs::readJson(path);
    if (file.state == eng::fs::JsonFile::State::Missing) {
        r.ok = false;
        r.error = "settings: cannot read " + path;
        eng::log::error(r.error);
        return r;
    }
    if (!file.ok()) {
        r.ok = false;
        r.error = "settings: " + path + " is not valid JSON: " + file.error;
        eng::log::error(r.error);
        return r;
    }
    Result applied = apply(file.value);
    // apply() knows no file, so the path is filled in here, for failures as well.
    applied.path = path;
    if (!applied.ok) {
        applied.error += " (" + path + ")";
        eng::log::error(applied.error);
    }
    return applied;
}

// Makes the same checks as load() and the start of apply(), without logging or storing anything. A
// new reason for load() to refuse a file has to be added here too.
std::string problemWith(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return "settings: " + path + " is a folder, not a file";
    eng::fs::JsonFile file = eng::fs::readJson(path);
    if (file.state == eng::fs::JsonFile::State::Missing) return "settings: cannot read " + path;
    if (!file.ok()) return "settings: " + path + " is not valid JSON: " + file.error;
    if (!file.value.isTable() || file.value.tableOrNull()->arrayHint) return "settings: " + path + " is not a JSON object";
    return {};
}

Result loadFrom(const std::vector<std::string>& args, const std::string& documentsDir) {
    std::optional<std::string> path = locate(args, documentsDir);
    // A default Result has ok set and an empty path, which is how a caller tells "no file" from
    // "file applied".
    if (!path) return Result{};
    return load(*path);
}

const eng::Value& overrides() { return overridesInForce(); }

void reset() {
    overridesInForce() = eng::Value::table();
    SETTINGS() = eng::Value::table();
    app::resetConfig();
}

}  // namespace settings
}  // namespace kex
