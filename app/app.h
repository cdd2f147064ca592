#pragma once
// The whole app as one object, on a runtime and stage it is given: the real clock and
// window from the app host in the binary, the virtual clock and a headless stage in tests.
//
//   eng::testing::Harness h;
//   kex::App app(h.runtime(), h.stage(), {.documentsDir = tmp, .args = {"--settings", f}});
//   app.start();                 // settings, data tree, globals, then the main module
//   h.runtime().advanceUntil([&] { return app.sceneName() == "scenes.splash.splash_view"; }, 8000);
//
// Each App owns its context (app/context.h): every record, module, bus registry and client
// it keeps lives there, and goes, in the reverse order of making, when the App does.
// While the App lives its runtime carries that context, so two Apps on two runtimes run
// side by side in one process (two phones of a duel in one test) without seeing each
// other's state. Code outside the runtime's own work (a test reading an app's records)
// opens a scope first: `auto s = app.scope();` or `app.run([&] { ... })`.

#include <memory>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/services.h"
#include "app/settings.h"
#include "engine/core/runtime.h"
#include "engine/core/value.h"

namespace eng {
class Runtime;
class Stage;
class DataTree;
class PushClient;
}  // namespace eng

namespace kex {

// The app's own names where the engine asks for them.
inline constexpr const char* kAppFolderName = "kexquiz";
inline constexpr const char* kWindowTitle = "kex";
inline constexpr const char* kDeviceEnvironmentPrefix = "KEX_DEVICE_";

struct AppSetup {
    std::string documentsDir;            // "" keeps the engine's documents folder
    std::vector<std::string> args;       // the program arguments the settings are looked up in
    eng::Value deviceOverrides;          // device facts replaced (tests), on top of the settings'
    Services services;                   // empty members are the real services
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
    // Before the host and its window are made (the program's entry): starts on workers
    // what needs only the documents folder, the keys of the device's store files, so the
    // window's making hides them.
    static void prepare(const std::string& documentsDir);

    eng::DataTree* dataTree() { return tree_.get(); }
    std::string sceneName() const;
    const settings::Result& settingsResult() const { return settingsResult_; }
    eng::PushClient* push() { return push_.get(); }
    Context& context() { return *context_; }
    eng::Runtime& runtime() { return rt_; }
    eng::Stage& stage() { return stage_; }
    // Makes this app's runtime (and so its context) current for the life of the scope.
    [[nodiscard]] eng::Runtime::Scope scope() { return eng::Runtime::Scope(rt_); }
    template <class F>
    decltype(auto) run(F&& fn) {
        eng::Runtime::Scope s(rt_);
        return fn();
    }

private:
    eng::Runtime& rt_;
    eng::Stage& stage_;
    AppSetup setup_;
    // Made first and destroyed last: everything below lives in it or reaches it.
    std::unique_ptr<Context> context_;
    std::unique_ptr<eng::DataTree> tree_;
    std::unique_ptr<eng::PushClient> push_;
    settings::Result settingsResult_;
    bool started_ = false;
};

}  // namespace kex
