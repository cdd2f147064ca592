#pragma once
// Shared by the start-up tests: the local cloud (backend and hub, no bucket store) for the
// whole program, a scripted content installer that fetches the platform record for real
// and installs on command, a fake native alert, and a fixture that starts the whole app
// headless on the virtual clock over a private documents folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/code/srv.h"
#include "tests/support/app_fixture.h"
#include "app/globals.h"
#include "app/code/srv.h"
#include "app/mainmodule.h"
#include "app/server.h"
#include "core/static.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/gfx/testing/harness.h"
#include "engine/io/files.h"
#include "localcloud/server/localcloud.h"

namespace sutest {

namespace fs = std::filesystem;

inline fs::path tempPath(const std::string& tag) {
    static int n = 0;
    fs::path p = fs::temp_directory_path() / ("kex_startup_" + std::to_string(::getpid()) + "_" + tag + "_" +
                                              std::to_string(n++));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// One local cloud for the program; its settings written twice: as they are ("online") and
// with the backend and the probe on a port where nothing listens ("offline").
class Cloud {
public:
    static Cloud& get() {
        static Cloud c;
        return c;
    }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    cloud::LocalCloud& lc() { return *lc_; }
    std::string online() const { return online_.string(); }
    std::string offline() const { return offline_.string(); }
    nlohmann::json settings() const { return lc_->settings(); }

private:
    Cloud() {
        fs::path dir = tempPath("cloud");
        cloud::LocalCloudOptions o;
        o.dataDir = dir / "data";
        o.withBucketStore = false;
        lc_ = std::make_unique<cloud::LocalCloud>(o);
        ok_ = lc_->start();
        if (!ok_) {
            error_ = lc_->lastError();
            return;
        }
        online_ = dir / "online.json";
        offline_ = dir / "offline.json";
        nlohmann::json s = lc_->settings();
        std::ofstream(online_) << s.dump();
        s["appId"] = "https://127.0.0.1:" + std::to_string(closedPort());
        s["probeHost"] = "127.0.0.1";
        s["probePort"] = closedPort();
        std::ofstream(offline_) << s.dump();
    }
    // A port that refuses at once: bound by nobody (port 9 is discard, closed here).
    static int closedPort() { return 9; }

    std::unique_ptr<cloud::LocalCloud> lc_;
    fs::path online_, offline_;
    bool ok_ = false;
    std::string error_;
};

using kextest::FakeAlerts;

// Fetches the platform record through the call layer as the installer does, and
// otherwise records what the chain asks of it. installApp in mode 0 lets start-up go on
// at once; in mode 2 it waits for finish().
class ScriptedInstaller : public kex::StartupInstaller {
public:
    ScriptedInstaller() : emitter_(kex::Bruvant::new_()) {}
    ~ScriptedInstaller() override { kex::Bruvant::release(emitter_); }

    void getPlatform(const eng::Value& params) override {
        ++fetches;
        eng::Value request = params.isTable() ? params : eng::Value::table();
        request.set("app", kex::PLATFORM()["appName"]);
        kex::SERVER().runOcean("xApp_get_platformV2", request, install_, [this](const eng::Value& reply) {
            if (!reply["error"].isNil() || !reply["result"].isTable()) return;
            ++replies;
            kex::PLATFORM() = reply["result"];
            if (kex::PLATFORM()["ZOVRA"].isString()) kex::ZOVRA() = kex::PLATFORM()["ZOVRA"].asString();
            kex::dataTree().set("PLX" + kex::APP_PLATFORM()["versionCode"].asString(), true);
            kex::dataTreeChanged();
            kex::static_::saveP("platform", kex::PLATFORM());
            if (install_ > 0) {
                ++setupEmits;
                kex::EVENT()->emit("setup");
            }
        });
    }
    void init() override {
        ++inits;
        install_ = 0;
    }
    void unzipLocalFiles(const std::vector<std::string>& names, const std::string& event,
                         const std::string& title) override {
        unzipped = names;
        unzipTitle = title;
        eng::Runtime::current().post([this, event] { emitter_->emit(event); });
    }
    void installApp() override {
        installModes.push_back(install_);
        if (install_ == 0) {
            kex::EVENT()->emit("goSplashOrMenu");
            return;
        }
        waiting = true;
        if (autoFinish) eng::Runtime::current().post([this] { finish(); });
    }
    void finish() {
        if (!waiting) return;
        waiting = false;
        kex::static_::saveP("AWS" + kex::APP_PLATFORM()["versionCode"].asString(), eng::Value::table({{"x", "1"}}));
        emitter_->emit("installAppOver");
        kex::EVENT()->emit("goSplashOrMenu");
    }
    void setInstall(kex::InstallMode mode) override { install_ = static_cast<int>(mode); }
    kex::InstallMode install() const override { return static_cast<kex::InstallMode>(install_); }
    void setAWS(const eng::Value& map) override { aws = map; }
    kex::Bruvant* emitter() override { return emitter_.get(); }

    int fetches = 0, replies = 0, setupEmits = 0, inits = 0;
    std::vector<int> installModes;
    std::vector<std::string> unzipped;
    std::string unzipTitle;
    eng::Value aws;
    bool waiting = false;
    bool autoFinish = true;

private:
    kex::Bruvant::Ptr emitter_;
    int install_ = 0;
};

class StartupFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Cloud::get().ok()) GTEST_SKIP() << "local cloud: " << Cloud::get().error();
        docs = tempPath("docs");
    }
    void TearDown() override {
        app.reset();
        harness.reset();
        if (!docs.empty()) fs::remove_all(docs);
    }

    // Starts the app over `docs` with the given settings file.
    void startApp(const std::string& settingsFile, std::function<void(kex::Services&)> tweak = {}) {
        app.reset();
        harness.reset();
        harness = std::make_unique<eng::testing::Harness>();
        installer = std::make_shared<ScriptedInstaller>();
        alerts = std::make_shared<FakeAlerts>();
        kex::AppSetup setup;
        setup.documentsDir = docs.string();
        setup.args = {"--settings", settingsFile};
        setup.services.alerts = alerts;
        setup.deviceOverrides = deviceOverrides;
        setup.services.installer = installer;
        setup.services.toast = [this](const std::string& t) { toasts.push_back(t); };
        if (tweak) tweak(setup.services);
        app = std::make_unique<kex::App>(harness->runtime(), harness->stage(), std::move(setup));
        app->start();
    }
    bool runUntil(const std::function<bool()>& pred, double ms = 20000) {
        return harness->runtime().advanceUntil(pred, ms);
    }
    bool reachScene(const std::string& name, double ms = 20000) {
        return runUntil([&] { return app->sceneName() == name; }, ms);
    }
    void stopApp() {
        app.reset();
        harness.reset();
    }

    fs::path docs;
    std::unique_ptr<eng::testing::Harness> harness;
    std::unique_ptr<kex::App> app;
    std::shared_ptr<ScriptedInstaller> installer;
    std::shared_ptr<FakeAlerts> alerts;
    std::vector<std::string> toasts;
    eng::Value deviceOverrides;
};

inline constexpr const char* kSplash = "scenes.splash.splash_view";
inline constexpr const char* kMenu = "scenes.menu.menu_view";

}  // namespace sutest
