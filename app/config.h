#pragma once
// The built-in configuration record of the edition (module app.config): its
// name, the cloud function of the platform record, backend and push identity,
// image host, languages and their default, feature switches, theme, edition
// type, version and version code, and the message sets of the alerts.
//
// The backend address (`appId`), its application key (`apiKey`), the push
// identity (`oneSignal`) and the image host (`imagesPath`) are settings of the
// edition: the values here are their defaults, and a settings file replaces
// them (app/settings.h) before the record is first handed out.

#include <array>

#include "engine/core/value.h"

namespace kex::app {

inline constexpr std::array<const char*, 8> kMessageKeys = {
    "error", "interneterror", "ok", "cancel", "user", "password", "download", "install"};

// Defaults of the edition settings.
inline constexpr const char* kDefaultAppId = "https://backend.kexquiz.example";
inline constexpr const char* kDefaultApiKey = "5b0d2e6c-8f3a-4c71-9e2b-7a1d4f6c3e90";
inline constexpr const char* kDefaultOneSignalAppId = "c3f8a1d2-6b4e-4f0a-8d59-2e7b1c9a4f63";
inline constexpr const char* kDefaultOneSignalSender = "418273905162";
inline constexpr const char* kDefaultImagesPath = "https://images.kexquiz.example/images/";

// The same table on every call, as a loaded module is; PLATFORM and APP_PLATFORM
// start as it.
const eng::Value& config();
// A fresh copy with the defaults only, no settings applied.
eng::Value builtinConfig();
// Tests: forgets the record in force; the next config() builds it again from the
// defaults and the settings loaded by then.
void resetConfig();
// A language the record offers without a set of its own ("fr") gets the "en" set; nil
// when neither exists.
eng::Value messageSet(const eng::Value& record, const std::string& lang);

}  // namespace kex::app
