// The installer against the real local cloud: the backend's platform record and
// start-up call over TLS, s3rver seeded with the demo edition's packed zips. A first
// run installs the whole edition into a fresh documents folder; a second run with the
// map kept downloads nothing.

#include "app/globals.h"
#include "localcloud/server/localcloud.h"
#include "srv_support.h"

using eng::Value;
using kex::SRV;

namespace {

namespace fs = std::filesystem;

// Counts what reaches the real bucket client.
class CountingStorage : public kex::SrvStorage {
public:
    // The wrapped client must not be null, since the overrides call it unchecked. Shared ownership
    // keeps it alive as long as this wrapper.
    explicit CountingStorage(std::shared_ptr<kex::SrvStorage> inner) : inner_(std::move(inner)) {}
    void setCredentials(const std::string& k, const std::string& s) override { inner_->setCredentials(k, s); }
    void list(const std::string& b, const std::string& r, const std::string& p, Report rep) override {
        // Counted once when the call is made, before forwarding, so a listing that reports several
        // times or fails still adds one.
        ++lists;
        inner_->list(b, r, p, std::move(rep));
    }
    void download(const std::string& b, const std::string& r, const std::string& k, const std::string& path,
                  Report rep) override {
        ++gets;
        inner_->download(b, r, k, path, std::move(rep));
    }
    void upload(const std::string& b, const std::string& r, const std::string& k, const std::string& f,
                const std::string& sc, const std::string& acl, Report rep) override {
        inner_->upload(b, r, k, f, sc, acl, std::move(rep));
    }
    void remove(const std::string& b, const std::string& r, const std::string& k, Report rep) override {
        inner_->remove(b, r, k, std::move(rep));
    }
    int lists = 0, gets = 0;

private:
    std::shared_ptr<kex::SrvStorage> inner_;
};

// Brings up a local cloud beside the usual fixture. SetUp starts the server, has it write a
// settings file, loads that file and then rebuilds the app's globals, so the globals are built
// with the server's settings in place.
class CloudInstall : public srvtest::SrvFixture {
protected:
    std::unique_ptr<cloud::LocalCloud> lc;
    std::string cloudDir;
    const fs::path edition = fs::path(KEX_BINARY_DIR) / "edition";

    void SetUp() override {
        SrvFixture::SetUp();
        // Skipping leaves SetUp here, but GoogleTest still runs TearDown, which is why that method
        // copes with a null lc and an empty cloudDir.
        if (!fs::is_directory(edition / "bucket/kex-app/kex")) GTEST_SKIP() << "the demo edition is not built";
        // A sibling of the documents folder, so the server's data stays out of the folder that the
        // install fills and the test scans.
        cloudDir = docs + "_cloud";
        cloud::LocalCloudOptions o;
        o.dataDir = cloudDir;
        o.editionDir = edition;
        lc = std::make_unique<cloud::LocalCloud>(o);
        ASSERT_TRUE(lc->start()) << lc->lastError();
        const std::string file = cloudDir + "/settings.json";
        ASSERT_TRUE(lc->writeSettings(file));
        ASSERT_TRUE(kex::settings::load(file).ok);
        kex::app::resetConfig();
        kex::initGlobals(kex::deviceInfo());
        kex::setupGlobals();
        kex::FX::resetPLAYER();
        kex::globals::reset();
        ASSERT_NE(kex::globals::setupClient(rt), nullptr);
        SRV().reset();
        kex::services().call = nullptr;
        SRV().load();
    }
    void TearDown() override {
        // Users go before what they use: unzip work is cancelled and the bucket and client are let
        // go while the server still runs, then the server stops, and last its folder is removed.
        // The error_code overload keeps a failed removal from throwing.
        kex::ZIP().cancelAll();
        kex::services().bucket = nullptr;
        kex::globals::reset();
        if (lc) lc->stop();
        lc.reset();
        kex::settings::reset();
        SrvFixture::TearDown();
        std::error_code ec;
        if (!cloudDir.empty()) fs::remove_all(cloudDir, ec);
    }

    std::shared_ptr<CountingStorage> counting() {
        // Installs a fresh wrapper with zero counts and hands back the same object, so a test can
        // read what its own run cost.
        auto c = std::make_shared<CountingStorage>(kex::makeS3Storage());
        kex::services().bucket = c;
        return c;
    }
};

TEST_F(CloudInstall, AFullInstallThenASecondRunThatDownloadsNothing) {
    auto first = counting();
    heard.clear();
    listen({"installAppOver", "goSplashOrMenu"});
    // In Waiting mode getPlatform() announces setup once the record is in force, so init() here
    // works on the new record. The map is set to false, which is no table, so no package counts as
    // installed.
    ear->on("setup", [&](const Value&) {
        heard.push_back("setup");
        SRV().init();
        kex::AWS() = false;
        SRV().install = kex::InstallMode::Waiting;
        SRV().installApp();
    });
    SRV().install = kex::InstallMode::Waiting;
    SRV().getPlatform();
    ASSERT_TRUE(pump([&] { return heardOf("installAppOver"); }, 60000)) << "the install did not end";
    EXPECT_TRUE(heardOf("goSplashOrMenu"));
    EXPECT_EQ(kex::PLATFORM()["appName"].asString(), "kex");
    EXPECT_FALSE(kex::static_::loadP("platform").isNil()) << "the record is cached";
    EXPECT_FALSE(kex::static_::load("app_games").isNil()) << "the start-up call's result is cached";

    // The expected count is read from the folder on disk, so the test holds when the edition gains
    // or loses packages.
    const size_t packages = fs::directory_iterator(edition / "bucket/kex-app/kex") == fs::directory_iterator()
                                ? 0
                                : std::distance(fs::directory_iterator(edition / "bucket/kex-app/kex"),
                                                fs::directory_iterator());
    EXPECT_EQ(first->lists, 1);
    EXPECT_EQ(first->gets, static_cast<int>(packages));
    EXPECT_EQ(SRV().totalFilesUnZipped, static_cast<int>(packages));
    EXPECT_EQ(SRV().totalFilesErrorZip, 0);
    for (const char* f : {"data/en/zovra.json", "games/capitals/data/game.json", "themes/default/template/app.json",
                          "games/data/en/text.json"})
        EXPECT_TRUE(eng::fs::isFile(docs + "/" + f)) << f;
    for (const auto& e : fs::directory_iterator(docs))
        EXPECT_NE(e.path().extension(), ".zip") << "left behind: " << e.path();
    Value map = kex::static_::loadP(awsName());
    ASSERT_TRUE(map.isTable());
    EXPECT_EQ(map.tableOrNull()->size(), packages);

    // The question sync of game 1 against the backend's rows.
    heard.clear();
    listen({"SavedQuestions1"});
    SRV().getQuestions(Value::table({{"collection", "capitals"}, {"idGame", 1}}));
    ASSERT_TRUE(pump([&] { return heardOf("SavedQuestions1"); }, 10000));
    // The event is not taken as proof: the file is read back, a missing one becomes empty text,
    // and the parsed result must hold something.
    Value written =
        eng::json::parseOrNil(eng::fs::readFile(docs + "/games/capitals/data/br/questions.json").value_or(""));
    EXPECT_GT(written.length(), 0);

    // Second run: the map kept, the bucket unchanged.
    SRV().reset();
    SRV().load();
    auto second = counting();
    heard.clear();
    listen({"installAppOver"});
    SRV().init();
    // The map comes from the store and not from memory, so zero downloads also shows that the
    // first run saved it.
    kex::AWS() = kex::static_::loadP(awsName());
    SRV().install = kex::InstallMode::Waiting;
    SRV().installApp();
    ASSERT_TRUE(pump([&] { return heardOf("installAppOver"); }, 30000));
    EXPECT_EQ(second->lists, 1);
    EXPECT_EQ(second->gets, 0) << "nothing downloads again";
    EXPECT_TRUE(SRV().downloadList().empty());
}

}  // namespace
