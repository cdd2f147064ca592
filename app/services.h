#pragma once
// What one app is joined to, in one place: the backend, the bucket store, the web, the
// hub, push and Facebook clients, the alerts and toasts, the stores, the random source.
// A member left empty is the real thing, made from the settings on the app's runtime the
// first time a module needs it; a test fills only what it scripts. The clock is the app's
// runtime (virtual in tests), so it is not a member here.
//
//   kex::AppSetup setup;
//   setup.services.bucket = scriptedBucket;          // everything else stays real
//   setup.services.toast = [&](auto& t) { toasts.push_back(t); };
//
// The App copies its setup's services into its context before anything starts; modules
// read them through services(). Tests of one module on a bare runtime fill services()
// of that runtime's context directly.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/value.h"

namespace eng {
class BackendClient;
class HttpClient;
class FacebookClient;
class HubClient;
}  // namespace eng

namespace kex {

class Alerts;            // the call layer's native alert (app/server.h)
class SrvStorage;        // the bucket operations of the content installer (app/code/srv.h)
class StartupInstaller;  // the content installer as the start-up chain drives it (app/code/srv.h)

struct Services {
    using Reply = std::function<void(const eng::Value& reply)>;

    // ---- backend ----
    // The backend client; empty: one made from the settings (endpoint, key, CA file).
    std::shared_ptr<eng::BackendClient> backend;
    // A scripted backend: every cloud call of the app (name, request table as the module
    // made it, before the call layer adds its envelope, call mode) is answered here
    // instead of by the call layer.
    std::function<void(const std::string& name, eng::Value table, int mode, Reply reply)> call;
    // The player's login (the stored user's at start-up, the login screen's); empty: the
    // call layer sends it to the backend.
    std::function<void(Reply reply)> login;

    // ---- other peers ----
    std::shared_ptr<SrvStorage> bucket;            // empty: the engine's S3 client
    std::shared_ptr<eng::HttpClient> http;         // picture downloads
    std::shared_ptr<eng::FacebookClient> facebook;
    std::function<std::shared_ptr<eng::HubClient>()> hub;   // empty: the engine's hub client
    // Starts the push client with the push identity (app id, sender); empty: none.
    std::function<void(const std::string& appId, const std::string& sender)> push;
    // The connectivity probe; empty: the call layer's probe of the backend's host.
    std::function<void(std::function<void(bool online)>)> probe;

    // ---- what the person sees ----
    std::shared_ptr<Alerts> alerts;                      // empty: the engine's in-app alert
    std::function<void(const std::string&)> toast;       // empty: the engine's toast
    std::function<void()> soundsInit;                    // empty: the sounds module's init

    // ---- stores ----
    // The documents folder; empty: the engine's documents folder of the app's runtime.
    std::function<std::string()> documentsDir;
    // The persistent data tree's root and the call that tells it something changed;
    // empty: a table private to the app.
    std::function<eng::Value()> dataTree;
    std::function<void()> dataTreeChanged;
    // The per-player encrypted store by record name; empty: the files of the documents
    // folder. load gives nil for a record that is not there.
    std::function<eng::Value(const std::string& name)> loadRecord;
    std::function<void(const std::string& name, const eng::Value& record)> saveRecord;
    // Deletes a record of the per-player store; empty: its file in the documents folder.
    std::function<void(const std::string& name)> removeRecord;
    // The per-device encrypted store's save; the store fills in its own when it loads.
    std::function<void(const std::string& name, const eng::Value& record)> saveDeviceRecord;

    // ---- content installer ----
    std::shared_ptr<StartupInstaller> installer;   // empty: the real installer SRV

    // ---- random source ----
    // A whole number drawn uniformly from lo to hi, both included; empty: the runtime's
    // generator, seeded with randomSeed when that is not 0.
    std::function<int64_t(int64_t lo, int64_t hi)> random;
    unsigned randomSeed = 0;
};

// The services of the app whose code runs now.
Services& services();

// A draw from the app's random source.
int64_t randomInt(int64_t lo, int64_t hi);

// A toast through the app's toast service (the engine's toast when none is given; the
// diagnostics when the app has no stage).
void toast(const std::string& text);

}  // namespace kex
