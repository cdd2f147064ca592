#pragma once
// Device information and the per-installation secret.
//
// API summary (namespace eng::device):
//   info()                  the device's facts (struct Info, field names as the app's
//                           DEVICE record uses them); cached, and read again when the
//                           documents folder changes
//   setOverrides(table)     replace any field for tests (keys = Info's field names);
//                           nil clears; also read from env vars KEX_DEVICE_<FIELD>
//                           (e.g. KEX_DEVICE_ENVIRONMENT=simulator, KEX_DEVICE_LOCALIDENTIFIER=pt_BR)
//   reset()                 forget the cache (after the documents folder or env changes)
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

const Info& info();
void setOverrides(const Value& table);
void reset();
bool isSimulator();
void applyDiagnostics();

// Files in the documents folder.
constexpr const char* kDeviceIdFile = "device.id";
constexpr const char* kSecretFile = "installation.secret";

std::optional<std::string> installationSecret();

}  // namespace eng::device
