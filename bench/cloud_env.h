#pragma once
// The local cloud a start-up benchmark runs the app against, in a fresh folder of its
// own, with the settings file that points the app at it and an empty documents folder
// for the first install.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "localcloud/server/localcloud.h"

namespace benchenv {

struct Cloud {
    std::unique_ptr<cloud::LocalCloud> lc;
    std::filesystem::path root, settings, installed;
};

// False (and a diagnostic) when the cloud does not start.
inline bool startCloud(Cloud& c, const std::string& name) {
    namespace fs = std::filesystem;
    if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    c.root = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    fs::remove_all(c.root);
    fs::create_directories(c.root);
    cloud::LocalCloudOptions o;
    o.dataDir = c.root / "cloud";
    o.editionDir = fs::path(KEX_BINARY_DIR) / "edition";
    c.lc = std::make_unique<cloud::LocalCloud>(o);
    if (!c.lc->start()) {
        std::fprintf(stderr, "local cloud: %s\n", c.lc->lastError().c_str());
        return false;
    }
    c.settings = c.root / "settings.json";
    c.lc->writeSettings(c.settings);
    c.installed = c.root / "installed";
    fs::create_directories(c.installed);
    return true;
}

}  // namespace benchenv
