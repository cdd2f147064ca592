#pragma once
// Whole-app tests against the whole local cloud: a fresh folder with the local cloud
// (backend, hub, push relay, and the bucket store seeded with the built demo edition) and
// its settings file, and frames paced by the wall clock while real peers answer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/runtime.h"
#include "localcloud/server/localcloud.h"

namespace kextest {

class EditionCloud {
public:
    EditionCloud() = default;
    EditionCloud(const EditionCloud&) = delete;
    EditionCloud& operator=(const EditionCloud&) = delete;
    ~EditionCloud() { stop(); }

    // Starts it in a fresh temporary folder named after `tag`. False, with the reason in
    // skipReason(), when the demo edition is not built or the cloud cannot start: the
    // caller skips the test then. withEdition false leaves the bucket store out.
    bool start(const std::string& tag, bool withEdition = true) {
        const std::filesystem::path edition = std::filesystem::path(KEX_BINARY_DIR) / "edition";
        if (withEdition && !std::filesystem::is_directory(edition / "bucket/kex-app/kex")) {
            skip_ = "the demo edition is not built";
            return false;
        }
        root = std::filesystem::temp_directory_path() / ("kex_" + tag + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        options_ = cloud::LocalCloudOptions{};
        options_.dataDir = root / "cloud";
        if (withEdition) options_.editionDir = edition;
        options_.withBucketStore = withEdition;
        return startServers();
    }
    // Stops the servers and starts them again over the same data (a device that went
    // offline and comes back); the settings file is written anew.
    bool restart() {
        if (lc) lc->stop();
        return startServers();
    }
    const std::string& skipReason() const { return skip_; }
    void stop() {
        if (lc) lc->stop();
        lc.reset();
        if (!root.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
            root.clear();
        }
    }

    std::filesystem::path root, settings;
    std::unique_ptr<cloud::LocalCloud> lc;

private:
    bool startServers() {
        lc = std::make_unique<cloud::LocalCloud>(options_);
        if (!lc->start()) {
            skip_ = "local cloud: " + lc->lastError();
            return false;
        }
        settings = root / "settings.json";
        if (!lc->writeSettings(settings)) {
            skip_ = "the settings file could not be written";
            return false;
        }
        return true;
    }
    cloud::LocalCloudOptions options_;
    std::string skip_;
};

// Runs `frame` (one frame of every app under test) until `done` holds or `seconds` of
// wall time pass. Real peers (the TLS backend, node's bucket store) answer in wall time,
// so frames are paced by it rather than raced.
inline bool paceUntil(const std::function<void()>& frame, const std::function<bool()>& done, double seconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

}  // namespace kextest
