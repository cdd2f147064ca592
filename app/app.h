#pragma once
// The whole app as one object, on a runtime and stage it is given: the real clock and
// window from the app host in the binary, the virtual clock and a headless stage in tests.
//
//   eng::testing::Harness h;
//   kex::App app(h.runtime(), h.stage(), {.documentsDir = tmp, .args = {"--settings", f}});
//   app.start();                 // settings, data tree, globals, then the main module
//   h.runtime().advanceUntil([&] { return app.sceneName() == "scenes.splash.splash_view"; }, 8000);
//
// Only one App lives at a time: the app's records are process-wide globals. Its
// destructor unloads the main module, saves the data tree and forgets the backend client
// and the hooks, so a test can start a fresh App over the same or another folder.
//
// API summary (namespace kex):
//   AppSetup        documentsDir, args (--settings FILE among them), deviceOverrides,
//                   services (mainmodule::Services), alerts, build
//   App(rt, stage, setup), start() -> bool, stop()
//   dataTree(), sceneName(), settingsResult(), push()

#include <memory>
#include <string>
#include <vector>

#include "app/mainmodule.h"
#include "app/server.h"
#include "app/settings.h"
#include "engine/core/value.h"

namespace eng {
class Runtime;
class Stage;
class DataTree;
class PushClient;
}  // namespace eng

namespace kex {

struct AppSetup {
    std::string documentsDir;            // "" keeps the engine's documents folder
    std::vector<std::string> args;       // the program arguments the settings are looked up in
    eng::Value deviceOverrides;          // device facts replaced (tests), on top of the settings'
    mainmodule::Services services;
    std::shared_ptr<Alerts> alerts;      // the call layer's alert; the engine's in-app alert when null
    std::string build;
};

class App {
public:
    App(eng::Runtime& rt, eng::Stage& stage, AppSetup setup);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // False when the settings named cannot be used; the app still starts on the built-in
    // values in that case, as a phone app would with no configuration.
    bool start();
    void stop();

    eng::DataTree* dataTree() { return tree_.get(); }
    std::string sceneName() const;
    const settings::Result& settingsResult() const { return settingsResult_; }
    eng::PushClient* push() { return push_.get(); }

private:
    eng::Runtime& rt_;
    eng::Stage& stage_;
    AppSetup setup_;
    std::unique_ptr<eng::DataTree> tree_;
    std::unique_ptr<eng::PushClient> push_;
    settings::Result settingsResult_;
    bool started_ = false;
};

// The receive handler of the push client. Notices are acted on by the notice handlers of
// the home screen; until they are in, a notice is only written to the diagnostics.
void DidReceiveRemoteNotification(const std::string& message, const eng::Value& additionalData, bool isActive);

}  // namespace kex
