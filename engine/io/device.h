#pragma once
// Device information and the per-installation secret.
//
// API summary (namespace eng::device):
//   info()                  the device's facts (struct Info, field names as the app's
//                           DEVICE record uses them); cached, and read again when the
//                           documents folder changes
//   setOverrides(table)     replace any field for tests (keys = Info's field names);
//                           nil clears; also read from env vars <prefix><FIELD>
//                           (e.g. APP_DEVICE_ENVIRONMENT=simulator, APP_DEVICE_LOCALIDENTIFIER=pt_BR)
//   setEnvironmentPrefix(p) the prefix of those variables ("APP_DEVICE_" unless the app names its own)
//   reset()                 forget the cache (after the documents folder or env changes)
//   The cache, the overrides and the prefix are the current runtime's own, so two apps side
//   by side are two devices; outside any runtime (or never set by one) the process's.
//   isSimulator()           environment == "simulator"
//   applyDiagnostics()      turn diagnostic output on exactly in the simulator
//   installationSecret()    a random per-installation secret kept in the documents folder,
//                           mode 0600, made on first use; nullopt if it cannot be kept
//
// The device id is random, kept in a file in the documents folder, so it is stable per
// installation. It travels in clear (hub messages, object names), so it is never used
// as a key: the secret is.

#include <optional>
#include <string>

#include "engine/core/value.h"

namespace eng::device {

struct Info {
    std::string deviceId;
    std::string namesystem;        // the device's name (host name)
    std::string model;
    std::string platformName;
    std::string platformVersion;
    std::string environment;       // "device", or "simulator" by setting
    std::string localIdentifier;   // "pt_BR"
    std::string localeLanguage;    // "pt"
    std::string country;           // "BR"
    std::string uiLanguage;        // "pt"
};

// The same record for the life of the runtime (or process) it belongs to, read again in place.
const Info& info();
void setOverrides(const Value& table);
constexpr const char* kDefaultEnvironmentPrefix = "APP_DEVICE_";
void setEnvironmentPrefix(std::string prefix);
std::string environmentPrefix();
void reset();
bool isSimulator();
void applyDiagnostics();

// Files in the documents folder.
constexpr const char* kDeviceIdFile = "device.id";
constexpr const char* kSecretFile = "installation.secret";

std::optional<std::string> installationSecret();

}  // namespace eng::device
