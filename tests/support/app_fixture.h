#pragma once
// Pieces that the app-level test programs share: a scripted stand-in for the
// native alerts, and a fresh set of app-wide records over a private documents
// folder, so each test starts from the state the app has at load.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/config.h"
#include "app/globals.h"
#include "app/server.h"
#include "app/settings.h"
#include "engine/io/device.h"
#include "engine/io/files.h"

namespace kextest {

// Records every alert and answers them when a test presses a button.
class FakeAlerts : public kex::Alerts {
public:
    struct Shown {
        std::string title, message;
        std::vector<std::string> buttons;
        std::function<void(int)> done;
        bool answered = false;
    };
    void show(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
              std::function<void(int)> done) override {
        shown.push_back({title, message, buttons, std::move(done)});
    }
    // Presses a button of the latest alert still standing.
    bool press(int index) {
        for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
            if (!it->answered) {
                it->answered = true;
                auto done = it->done;
                done(index);
                return true;
            }
        }
        return false;
    }
    size_t standing() const {
        size_t n = 0;
        for (auto& s : shown) n += s.answered ? 0 : 1;
        return n;
    }
    std::vector<Shown> shown;
};

// An empty folder of its own for one test, under the system's temporary folder.
inline std::string freshFolder(const std::string& prefix) {
    static int counter = 0;
    auto dir = std::filesystem::temp_directory_path() /
               (prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// The device every app-level test runs on.
inline kex::DeviceInfo testDevice() {
    kex::DeviceInfo dev;
    dev.deviceId = "device-abc";
    dev.platformName = "Linux";
    dev.platformVersion = "6.1";
    dev.uiLanguage = "en";
    dev.localIdentifier = "en_US";
    dev.localeLanguage = "en";
    dev.country = "US";
    dev.model = "pc";
    return dev;
}

// The app-wide records as the main module makes them, over `docs`; with a table
// for `tree`, that table stands in for the persistent data tree.
inline void freshGlobals(const std::string& docs, eng::Value tree = eng::Value()) {
    eng::fs::setDocumentsDir(docs);
    eng::device::reset();
    kex::services() = {};
    kex::services().documentsDir = [d = docs] { return d; };
    if (tree.isTable()) kex::services().dataTree = [t = tree] { return t; };
    kex::settings::reset();
    kex::app::resetConfig();
    kex::initGlobals(testDevice());
    kex::setupGlobals();
    kex::FX::resetPLAYER();
}

}  // namespace kextest
