// Two whole apps side by side in one process, as the two phones of a duel are in the
// tests that pair them: one local cloud, one virtual clock, each app with its own
// documents folder, device id, records and modules. Both install the demo edition and
// reach the login screen; what one app sets is not seen by the other; and a third app
// over the first one's folder starts from what the first one left.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/app.h"
#include "app/code/srv.h"
#include "app/globals.h"
#include "app/mainmodule.h"
#include "engine/gfx/testing/harness.h"
#include "engine/io/device.h"
#include "engine/io/files.h"
#include "localcloud/server/localcloud.h"
#include "tests/support/edition_cloud.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogin = "scenes.splash.splash_view";

struct Phone {
    fs::path docs;
    std::string deviceId;
    std::unique_ptr<kex::App> app;
    int unzipped = -1;
};

kex::AppSetup setupFor(const Phone& p, const fs::path& settings) {
    kex::AppSetup s;
    s.documentsDir = p.docs.string();
    s.args = {"--settings", settings.string()};
    s.deviceOverrides = eng::Value::table({{"deviceId", p.deviceId}});
    return s;
}

// Frames on the shared clock until every app shows the login screen.
bool allReachLogin(eng::testing::Phones& phones, std::vector<Phone*> apps) {
    auto all = [&] {
        for (Phone* p : apps)
            if (p->app->sceneName() != kLogin) return false;
        return true;
    };
    if (kextest::paceUntil([&] { phones.advance(eng::Runtime::kFrameMs); }, all, 40)) return true;
    for (Phone* p : apps) ADD_FAILURE() << p->deviceId << " stopped at '" << p->app->sceneName() << "'";
    return false;
}

}  // namespace

TEST(TwoApps, InstallSideBySideKeepTheirOwnStateAndLeaveTheirFolderToTheNext) {
    kextest::EditionCloud cloud;
    if (!cloud.start("two_apps")) GTEST_SKIP() << cloud.skipReason();
    const fs::path root = cloud.root, settings = cloud.settings;

    Phone ana{root / "ana", "device-ana", nullptr};
    Phone bruno{root / "bruno", "device-bruno", nullptr};
    {
        eng::testing::Phones phones(2);
        ana.app = std::make_unique<kex::App>(phones[0].runtime(), phones[0].stage(), setupFor(ana, settings));
        bruno.app = std::make_unique<kex::App>(phones[1].runtime(), phones[1].stage(), setupFor(bruno, settings));
        ana.app->start();
        bruno.app->start();
        ASSERT_TRUE(allReachLogin(phones, {&ana, &bruno}));

        for (Phone* p : {&ana, &bruno}) {
            p->app->run([&] {
                EXPECT_EQ(eng::fs::documentsDir(), p->docs.string());
                EXPECT_EQ(kex::deviceInfo().deviceId, p->deviceId);
                EXPECT_EQ(kex::DEVICE()["deviceId"].asString(), p->deviceId);
                EXPECT_EQ(kex::SRV().totalFilesErrorZip, 0);
                EXPECT_GT(kex::SRV().totalFilesUnZipped, 0) << p->deviceId << " installed nothing";
                EXPECT_EQ(kex::mainmodule::setupRuns(), 1);
            });
            EXPECT_TRUE(fs::exists(p->docs / "games" / "capitals" / "data" / "game.json")) << p->deviceId;
        }

        // What one app sets stays in that app.
        ana.app->run([] {
            kex::DT().set("probe", "ana's");
            kex::PLAYER().set("name", "Ana Souza");
        });
        bruno.app->run([] {
            EXPECT_TRUE(kex::DT()["probe"].isNil());
            EXPECT_EQ(kex::PLAYER()["name"].asString(), "");
            kex::DT().set("probe", "bruno's");
        });
        ana.app->run([] {
            EXPECT_EQ(kex::DT()["probe"].asString(), "ana's");
            EXPECT_EQ(kex::PLAYER()["name"].asString(), "Ana Souza");
        });
        // A frame of one app runs in that app, whichever app the test touched last.
        eng::Value seenInFrame;
        ana.app->run([&] { kex::EVENT()->on("probe", [&](const eng::Value&, const auto&) { seenInFrame = kex::DT()["probe"]; }); });
        phones[0].runtime().performWithDelay(1, [](const eng::TimerEvent&) { kex::EVENT()->emit("probe"); });
        bruno.app->run([] {});
        phones.advance(50);
        EXPECT_EQ(seenInFrame.asString(), "ana's");

        bruno.app.reset();
        ana.app.reset();
    }

    // A third app over Ana's folder: it finds the edition installed and downloads nothing.
    Phone again{ana.docs, ana.deviceId, nullptr};
    {
        eng::testing::Phones phones(1);
        again.app = std::make_unique<kex::App>(phones[0].runtime(), phones[0].stage(), setupFor(again, settings));
        again.app->start();
        ASSERT_TRUE(allReachLogin(phones, {&again}));
        again.app->run([&] {
            EXPECT_EQ(kex::SRV().totalFilesUnZipped, 0);  // nothing downloaded, nothing unpacked
            EXPECT_TRUE(kex::DT()["probe"].isNil());      // run-time data does not outlive its app
        });
        again.app.reset();
    }
}
