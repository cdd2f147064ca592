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
#include "tests/support/edition_cloud.h"

namespace fs = std::filesystem;

TEST(WholeApp, FirstStartInstallsTheEditionAndTheSecondComesFromTheCache) {
    kextest::EditionCloud cloud;
    if (!cloud.start("whole_app")) GTEST_SKIP() << cloud.skipReason();
    const fs::path settings = cloud.settings;
    const fs::path docs = cloud.root / "docs";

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
        const bool reached = kextest::paceUntil([&] { h.advance(eng::Runtime::kFrameMs); }, [&] {
            seen = seen || kex::setupScreenVisible();
            return app.sceneName() == "scenes.splash.splash_view";
        });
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
}
