/*
 * Builds the configuration record on demand and keeps it in the app context. The first config()
 * call lays the settings overrides over the builtinConfig() defaults; later calls return that
 * stored record, with nil marking "not built yet". Overrides are read only during that build, so
 * settings loaded afterwards have no effect until resetConfig() clears the record. messageSet()
 * works on whatever record it is given, not on the stored one.
 */
#include "app/config.h"

#include <memory>

#include "app/context.h"
#include "app/settings.h"

namespace kex::app {

namespace {

// All eight arguments are plain strings matched by position, so a swapped pair still compiles; the
// order is that of kMessageKeys.
eng::Value messages(const char* error, const char* interneterror, const char* ok, const char* cancel,
                    const char* user, const char* password, const char* download, const char* install) {
    return eng::Value::table({
        {"error", error},
        {"interneterror", interneterror},
        {"ok", ok},
        {"cancel", cancel},
        {"user", user},
        {"password", password},
        {"download", download},
        {"install", install},
    });
}

struct ConfigInForce {
    eng::Value record;
};

eng::Value& inForce() { return ctx().get<ConfigInForce>().record; }

}  // namespace

// Each call builds a new table, so changing the result leaves the record in force alone.
eng::Value builtinConfig() {
    return eng::Value::table({
        {"api", "xApp_get_platformV2"},
        {"appName", "kex"},
        {"isBlueYellow", false},
        {"keyIOS", false},
        {"keyAndroid", false},
        {"createAccount", true},
        {"oneDeviceOnly", false},
        {"facePhoto", true},
        {"configInfoShow", false},
        {"idApp", 1},
        {"appTheme", "default"},
        {"appType", "enterprise"},
        {"version", "1.00"},
        {"versionCode", "100"},
        {"appId", kDefaultAppId},
        {"apiKey", kDefaultApiKey},
        {"oneSignal", eng::Value::array({kDefaultOneSignalAppId, kDefaultOneSignalSender})},
        {"imagesPath", kDefaultImagesPath},
        {"languages", eng::Value::table({{"br", "br"}, {"ar", "ar"}, {"es", "es"}, {"en", "uk"}, {"fr", "fr"}})},
        {"default", "ar"},
        {"pt", messages("Erro", "Verifique a internet, por favor", "OK", "Cancelar", "Email", "Password",
                        "Download", "Instalando")},
        {"es", messages("Erro", "Comprobar Internet, por favor", "OK", "Cancelar", "Email", "Password",
                        "Download", "Instalando")},
        {"ar", messages("Erro", "Comprobar Internet, por favor", "OK", "Cancelar", "Email", "Password",
                        "Download", "Instalando")},
        {"br", messages("Erro", "Verifique a internet, por favor", "OK", "Cancelar", "Email", "Senha",
                        "Baixando", "Instalando")},
        {"en", messages("Error", "Please check the internet", "OK", "Cancel", "Email", "Password",
                        "Downloading", "Install")},
    });
}

const eng::Value& config() {
    eng::Value& record = inForce();
    if (record.isNil()) {
        record = builtinConfig();
        const eng::Table* over = settings::overrides().tableOrNull();
        if (over) {
            // Replaces whole top-level entries without merging: an override of "pt" holding only
            // "ok" drops the other seven texts. The deep copy keeps later edits of the record out
            // of the settings' own tables.
            for (const auto& [k, v] : *over) record.set(k, v.deepCopy());
        }
    }
    return record;
}

// A reference obtained earlier from config() reads nil after this, until config() is called again.
void resetConfig() { inForce() = eng::Value(); }

// Testing for a table, not just for presence, matters because languages share the record with
// plain settings: "default" finds the text "ar" and so falls back to "en".
eng::Value messageSet(const eng::Value& record, const std::string& lang) {
    eng::Value set = record[lang];
    if (set.isTable()) return set;
    set = record["en"];
    return set.isTable() ? set : eng::Value();
}

}  // namespace kex::app
