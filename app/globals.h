#pragma once
// The module `globals` (the backend client's settings and the client, namespace
// kex::globals, at the end of this file), and the app-wide records and globals that the main module makes when it loads,
// the language choice, FX::resetPLAYER and FX::savePlatform, and the app texts
// with their fallbacks.
//
// Records are eng::Value tables shared by reference: PLAYER.config is DT.config
// itself, so a switch changed through one is seen through the other. Records
// are replaced whole (a new table), never freed; readers go through the global
// each time rather than keeping an old table.
//
// Start-up order (the app, then the main module):
//   1. settings::loadFrom(args, documentsDir)   (app/settings.h)
//   2. services() filled (documents folder, data tree; the encrypted store fills
//      saveDeviceRecord)
//   3. initGlobals(deviceInfo)
//   4. at "setup": setupGlobals() and FX::resetPLAYER()

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/services.h"
#include "engine/core/value.h"
#include "engine/io/device.h"
#include "engine/net/backend.h"
#include "libs/Bruvant.h"

namespace kex {

// What the device reports, with the app's build, which the device cannot know.
struct DeviceInfo : eng::device::Info {
    std::string build;
};

DeviceInfo deviceInfoFrom(const eng::device::Info& info, std::string build = "");



// ---- made when the main module loads, in this order ----
eng::Value& NT();  // gameInvites, gameBattles, gameSmartNotes, appflashCards, appSmartCards
eng::Value& PLATFORM();  // the record in force
eng::Value& APP_PLATFORM();  // the built-in record, for version and versionCode
std::string& language();  // current language code
eng::Value& INFO();  // alert texts in force
eng::Value& TMX();  // the three repeating timers
eng::Value& DT();  // shared run-time data
eng::Value& TX();  // setup screen texts
eng::Value& IX();  // setup screen image, scratch images
eng::Value& fn(); eng::Value& tx(); eng::Value& dt();  // scratch tables
std::string& ZOVRA();  // per-player store pass phrase; the device id until the platform record's
std::string& LANGUAGE();  // copy of the language chosen at load
eng::Value& LG(); eng::Value& IMT(); eng::Value& IMGD(); eng::Value& IMG();
eng::Value& IM();  // image folders R, A, G (at "setup"), T
std::string& CACHE_KEY();  // MD5 hex of the player id after login
int& isNet();  // 3 not probed yet, 1 online, 0 offline
int& popUP();  // button chosen in the connection notice
std::string& NO_IMAGE();
Bruvant::Ptr& EVENT();  // the app-wide bus; exists from program start
std::string& sessionToken(); std::string& sessionExpiry();
eng::Value& TEMPO();  // time of the last throttled call per key
std::string& startStatus();  // "soft" or "hard"
eng::Value& deviceID();  // id, new, oldVersion, newInstall
std::string& fb_user_id(); std::string& fb_session_expiry(); std::string& fb_session_token(); std::string& fb_name(); std::string& fb_email(); std::string& fb_picture(); std::string& fb_cmd();
std::string& loginType();  // "email" or "facebook" once logged in
eng::Value& PLAYER();  // made by FX::resetPLAYER
eng::Value& DEVICE();  // made by FX::resetPLAYER
eng::Value& appText();  // nil until loaded at "setupOver"

// ---- added at "setup" (setupGlobals) ----
eng::Value& appFacebookID(); eng::Value& appName(); eng::Value& idApp(); eng::Value& appTheme(); eng::Value& appType();  // the record in force
eng::Value& version(); eng::Value& versionCode();  // the built-in record
eng::Value& facebookEnable(); eng::Value& missionsEnable(); eng::Value& zovragramEnable();  // isFacebook, isMissions, isZovra
eng::Value& FILELANG();  // the home screen keeps the "en" app texts in FILELANG.en
bool& updateFaceImage();

// Every load-time global with its default, in the order above, then the language choice.
// True when it changed the data tree (its `config`, `PLX<versionCode>`).
bool initGlobals(const DeviceInfo& device);
const DeviceInfo& deviceInfo();
// "pt_br" -> "pt", "en_us" -> "en", else the lower-cased locale language; a language the
// record does not offer gives its `default`.
std::string chooseLanguage(std::string_view localeIdentifier, std::string_view localeLanguage,
                           const eng::Value& record);
// The globals and DT members that "setup" sets from the record in force and the built-in
// record, and IM.G.
void setupGlobals();

// The built-in record's alert texts of lang ("en" when it has none).
eng::Value builtinMessageSet(const std::string& lang);
// "data/<lang>/zovra.json" of the documents folder, or nil.
eng::Value loadAppTextFile(const std::string& lang);
// INFO from the language's file; when that fails and builtinFallback is set, the built-in
// set (the call layer loads with false, the content installer with true).
void refreshINFO(bool builtinFallback);
// appText from the file of LANGUAGE; nil when missing or unreadable, with no fallback.
void loadAppText();

// services().documentsDir(), "" until it is set.
std::string documentsDir();
// The data tree in force (services().dataTree, or the private stand-in).
eng::Value dataTree();
void dataTreeChanged();

// A table to the diagnostic output, in Bruvant::p's format.
void printTable(const eng::Value& table, const std::string& indent = "");
void PT(const eng::Value& table, const std::string& indent = "");

namespace setupdata {
// Writes the locale's `country`, `identifier`, `language` and the `ui` language into the data tree.
void init();
}  // namespace setupdata

namespace FX {
// New PLAYER and DEVICE, the device from initGlobals' DeviceInfo.
void resetPLAYER();
// PLX<versionCode> = true, and PLATFORM to the per-device store as "platform" through
// services().saveDeviceRecord.
void savePlatform();
}  // namespace FX

}  // namespace kex

// The module `globals`: the backend client's settings and the client itself.
//
// appId (the endpoint) and apiKey are copied from the built-in record in force when
// the record is first made (settings have replaced them by then); the main module
// then sets up the client with them, the local cloud's CA file when the settings name
// one, and TLS verification on, and the call layer takes the client from here.

namespace eng {
class Runtime;
}  // namespace eng

namespace kex::globals {

struct BackendRecord {
    std::string appId;
    std::string apiKey;
    std::shared_ptr<eng::BackendClient> client;
};

// client stays null until setupClient.
BackendRecord& record();
// Makes the client from record() and the settings.
eng::BackendClient* setupClient(eng::Runtime& rt);
// services().backend when given, else the client made by setupClient, or null when none
// was set up.
eng::BackendClient* client();
// Forgets the session token. The stored user's reset (emake.resetUser) calls it, so a
// later player never sends the earlier player's session.
void resetSession();
// Tests: forgets everything.
void reset();

}  // namespace kex::globals
