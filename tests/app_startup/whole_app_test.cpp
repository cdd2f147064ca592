// The whole app with the real content installer against the whole local cloud (bucket
// store seeded with the demo edition): a first start installs the edition and reaches the
// login screen; a second start over the same folder gets there from its cache, with
// nothing downloaded again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/code/srv.h"
#include "app/globals.h"
#include "app/mainmodule.h"
#include "engine/gfx/testing/harness.h"
#include "engine/ui/native.h"
#include "localcloud/server/localcloud.h"

namespace fs = std::filesystem;

TEST(WholeApp, FirstStartInstallsTheEditionAndTheSecondComesFromTheCache) {
    const fs::path edition = fs::path(KEX_BINARY_DIR) / "edition";
    if (!fs::is_directory(edition / "bucket/kex-app/kex")) GTEST_SKIP() << "the demo edition is not built";
    fs::path root = fs::temp_directory_path() / ("kex_whole_app_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    cloud::LocalCloudOptions o;
    o.dataDir = root / "cloud";
    o.editionDir = edition;
    cloud::LocalCloud lc(o);
    if (!lc.start()) GTEST_SKIP() << "local cloud: " << lc.lastError();
    const fs::path settings = root / "settings.json";
    ASSERT_TRUE(lc.writeSettings(settings));
    const fs::path docs = root / "docs";

    // What the installer counted in the run, read while its app is still there.
    int unzipped = -1, zipErrors = -1;
    auto run = [&](bool* sawSetupScreen) {
        eng::testing::Harness h;
        kex::AppSetup setup;
        setup.documentsDir = docs.string();
        setup.args = {"--settings", settings.string()};
        kex::App app(h.runtime(), h.stage(), std::move(setup));
        app.start();
        bool seen = false;
        // Real peers (TLS backend, node's bucket store) answer in wall time, so frames are
        // paced by the wall clock here rather than raced.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool reached = false;
        while (std::chrono::steady_clock::now() < deadline) {
            seen = seen || kex::setupScreenVisible();
            if (app.sceneName() == "scenes.splash.splash_view") {
                reached = true;
                break;
            }
            h.advance(eng::Runtime::kFrameMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (sawSetupScreen) *sawSetupScreen = seen;
        unzipped = kex::SRV().totalFilesUnZipped;
        zipErrors = kex::SRV().totalFilesErrorZip;
        if (!reached) ADD_FAILURE() << "scene '" << app.sceneName() << "' install " << static_cast<int>(kex::SRV().install)
                                  << " setup visible " << kex::setupScreenVisible() << " runs " << kex::mainmodule::setupRuns() << " alerts " << eng::alertCount() << " " << eng::topAlertTitle() << " running " << kex::SRV().refreshRunning();
        return reached;
    };

    bool setupShown = false;
    ASSERT_TRUE(run(&setupShown));
    EXPECT_TRUE(setupShown);
    EXPECT_TRUE(fs::exists(docs / "data" / "en" / "zovra.json"));
    EXPECT_TRUE(fs::exists(docs / "games" / "capitals" / "data" / "game.json"));
    for (const auto& e : fs::directory_iterator(docs)) EXPECT_NE(e.path().extension(), ".zip") << e.path();
    EXPECT_EQ(zipErrors, 0);
    const int installed = unzipped;
    EXPECT_GT(installed, 0);
    auto stamp = fs::last_write_time(docs / "games" / "capitals" / "data" / "game.json");

    ASSERT_TRUE(run(nullptr));
    EXPECT_EQ(unzipped, 0);  // nothing downloaded, nothing unpacked
    EXPECT_EQ(fs::last_write_time(docs / "games" / "capitals" / "data" / "game.json"), stamp);
    lc.stop();
    fs::remove_all(root);
}
