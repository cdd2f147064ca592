#include "app/app.h"

#include "app/globals.h"
#include "app/mainmodule.h"
#include "app/server.h"
#include "app/config.h"
#include "core/FX_notices.h"
#include "core/static.h"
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

App::App(eng::Runtime& rt, eng::Stage& stage, AppSetup setup)
    : rt_(rt), stage_(stage), setup_(std::move(setup)), context_(std::make_unique<Context>()) {
    attach(rt_, context_.get());
}

App::~App() {
    stop();
    auto s = scope();
    context_->clear();
    attach(rt_, nullptr);
}

bool App::start() {
    if (started_) return settingsResult_.ok;
    started_ = true;
    auto s = scope();
    // The engine names nothing of the app; the app names its folder and its variables.
    eng::fs::setAppFolderName(kAppFolderName);
    eng::device::setEnvironmentPrefix(kDeviceEnvironmentPrefix);
    if (!setup_.documentsDir.empty()) eng::fs::setDocumentsDir(setup_.documentsDir);
    const std::string docs = eng::fs::documentsDir();

    // The services first: every module below reaches its peers through them.
    services() = setup_.services;
    settingsResult_ = settings::loadFrom(setup_.args, docs);

    eng::Value overrides = eng::Value::table();
    if (SETTINGS()["device"].isTable())
        for (const auto& [k, v] : *SETTINGS()["device"].tableOrNull()) overrides.set(k, v);
    if (setup_.deviceOverrides.isTable())
        for (const auto& [k, v] : *setup_.deviceOverrides.tableOrNull()) overrides.set(k, v);
    eng::device::setOverrides(overrides.tableOrNull()->empty() ? eng::Value() : overrides);
    eng::device::reset();

    tree_ = std::make_unique<eng::DataTree>(rt_);
    // The timed saves sync the file on a worker, off the frames the player sees.
    tree_->setBackgroundWrites(true);
    Services& sv = services();
    if (!sv.documentsDir) sv.documentsDir = [] { return eng::fs::documentsDir(); };
    if (!sv.dataTree) sv.dataTree = [t = tree_.get()] { return t->root(); };
    if (!sv.dataTreeChanged) sv.dataTreeChanged = [t = tree_.get()] { t->markDirty(); };
    if (!sv.alerts) sv.alerts = std::make_shared<EngineAlerts>();
    if (!sv.push) {
        sv.push = [this](const std::string& appId, const std::string& sender) {
            std::string host = SETTINGS()["pushHost"].asString();
            int port = static_cast<int>(SETTINGS()["pushPort"].asNumber(0));
            if (host.empty() || port <= 0) return;  // no push service to reach here
            push_ = std::make_unique<eng::PushClient>(rt_);
            push_->setRelay(host, port);
            push_->setDeviceId(deviceInfo().deviceId);
            notices::initPush(*push_, appId, sender);
        };
    }

    initGlobals(deviceInfoFrom(eng::device::info(), setup_.build));
    mainmodule::load(stage_);
    return settingsResult_.ok;
}

void App::stop() {
    if (!started_) return;
    started_ = false;
    auto s = scope();
    mainmodule::unload();
    push_.reset();
    if (tree_) tree_->save();
    // The modules go before the data tree and the push client their handlers reach.
    context_->clear();
    tree_.reset();
}

void App::prepare(const std::string& documentsDir) { static_::prewarmKeys(documentsDir); }

std::string App::sceneName() const { return stage_.scenes().currentName(); }

}  // namespace kex
