#include "app/app.h"

#include "app/backend.h"
#include "app/config.h"
#include "app/globals.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/gfx/scene.h"
#include "engine/gfx/stage.h"
#include "engine/io/datatree.h"
#include "engine/io/device.h"
#include "engine/io/files.h"
#include "engine/net/push.h"
#include "engine/ui/native.h"

namespace kex {

namespace {

// The call layer's retry alert on the engine's in-app alert (buttons counted from 0 there,
// from 1 here; a cancelled alert is a dismissal).
class EngineAlerts : public Alerts {
public:
    void show(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
              std::function<void(int)> done) override {
        eng::showAlert(title, message, buttons, [done = std::move(done)](const eng::AlertEvent& e) {
            if (done) done(e.action == "clicked" ? e.index - 1 : -1);
        });
    }
};

}  // namespace

void DidReceiveRemoteNotification(const std::string& message, const eng::Value&, bool isActive) {
    eng::log::print(std::string("push notice") + (isActive ? " (active): " : ": ") + message);
}

App::App(eng::Runtime& rt, eng::Stage& stage, AppSetup setup) : rt_(rt), stage_(stage), setup_(std::move(setup)) {}

App::~App() { stop(); }

bool App::start() {
    if (started_) return settingsResult_.ok;
    started_ = true;
    if (!setup_.documentsDir.empty()) eng::fs::setDocumentsDir(setup_.documentsDir);
    const std::string docs = eng::fs::documentsDir();

    // Settings before anything reads the built-in record.
    settings::reset();
    app::resetConfig();
    globals::reset();
    settingsResult_ = settings::loadFrom(setup_.args, docs);

    eng::Value overrides = eng::Value::table();
    if (SETTINGS()["device"].isTable())
        for (const auto& [k, v] : *SETTINGS()["device"].tableOrNull()) overrides.set(k, v);
    if (setup_.deviceOverrides.isTable())
        for (const auto& [k, v] : *setup_.deviceOverrides.tableOrNull()) overrides.set(k, v);
    eng::device::setOverrides(overrides.tableOrNull()->empty() ? eng::Value() : overrides);
    eng::device::reset();

    tree_ = std::make_unique<eng::DataTree>(rt_);
    HOOKS() = {};
    HOOKS().documentsDir = [] { return eng::fs::documentsDir(); };
    HOOKS().dataTree = [t = tree_.get()] { return t->root(); };
    HOOKS().dataTreeChanged = [t = tree_.get()] { t->markDirty(); };

    initGlobals(deviceInfoFrom(eng::device::info(), setup_.build));
    setAlerts(setup_.alerts ? setup_.alerts : std::make_shared<EngineAlerts>());

    mainmodule::Services services = setup_.services;
    if (!services.pushInit) {
        services.pushInit = [this](const std::string& appId, const std::string& sender) {
            std::string host = SETTINGS()["pushHost"].asString();
            int port = static_cast<int>(SETTINGS()["pushPort"].asNumber(0));
            if (host.empty() || port <= 0) return;  // no push service to reach here
            push_ = std::make_unique<eng::PushClient>(rt_);
            push_->setRelay(host, port);
            push_->setDeviceId(deviceInfo().deviceId);
            push_->init(appId, sender, DidReceiveRemoteNotification);
        };
    }
    mainmodule::load(stage_, std::move(services));
    return settingsResult_.ok;
}

void App::stop() {
    if (!started_) return;
    started_ = false;
    mainmodule::unload();
    push_.reset();
    if (tree_) tree_->save();
    globals::reset();
    setAlerts(nullptr);
    HOOKS() = {};
    tree_.reset();
}

std::string App::sceneName() const { return stage_.scenes().currentName(); }

}  // namespace kex
