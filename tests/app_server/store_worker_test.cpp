// Store saves and loads on the worker: the result on a later frame, the same records as the
// direct calls, a load right after a save seeing what was saved, and saves of one file
// landing in the order they were asked for.

#include <optional>

#include "core/static.h"
#include "engine/io/crypto.h"
#include "server_support.h"

using eng::Value;

namespace {

class StoreWorkerTest : public srvtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        kex::ZOVRA() = "zovra-one";
    }
    std::string json(const Value& v) { return eng::json::stringify(v); }
};

Value sampleRecord() {
    return eng::json::parseOrNil(R"({"name":"Ana","list":[1,2,{"deep":[true,false,"x"]}],"empty":{},"n":1.5})");
}

TEST_F(StoreWorkerTest, SaveAndLoadCompleteOnALaterFrameWithTheSameRecords) {
    eng::Runtime::Scope scope(rt);
    const Value rec = sampleRecord();
    const std::string want = json(rec);

    std::optional<bool> saved;
    kex::static_::saveAsync("player_teams", rec, [&](bool ok) { saved = ok; });
    EXPECT_FALSE(saved.has_value()) << "a save finished inside the call";
    rec.set("name", "changed after the save");  // the record as it was when saved is what lands
    ASSERT_TRUE(pump([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);

    // The direct load reads the same file the worker wrote.
    EXPECT_EQ(json(kex::static_::load("player_teams")), want);

    std::optional<Value> loaded;
    kex::static_::loadAsync("player_teams", [&](Value v) { loaded = v; });
    EXPECT_FALSE(loaded.has_value()) << "a load finished inside the call";
    ASSERT_TRUE(pump([&] { return loaded.has_value(); }));
    EXPECT_EQ(json(*loaded), want);

    // A file the direct save wrote loads the same on the worker; a missing one is nil.
    ASSERT_TRUE(kex::static_::save("appsTable", sampleRecord()));
    std::optional<Value> apps, none;
    kex::static_::loadAsync("appsTable", [&](Value v) { apps = v; });
    kex::static_::loadAsync("never saved", [&](Value v) { none = v; });
    ASSERT_TRUE(pump([&] { return apps.has_value() && none.has_value(); }));
    EXPECT_EQ(json(*apps), want);
    EXPECT_TRUE(none->isNil());
}

TEST_F(StoreWorkerTest, ALoadRightAfterASaveReturnsWhatWasSaved) {
    eng::Runtime::Scope scope(rt);
    ASSERT_TRUE(kex::static_::save("backups", Value::table({{"who", 1}})));
    int done = 0;
    kex::static_::saveAsync("backups", Value::table({{"who", 2}}), [&](bool) { ++done; });
    kex::static_::saveAsync("backups", Value::table({{"who", 3}}), [&](bool) { ++done; });
    // Both forms of load, at once, before any write has finished.
    EXPECT_EQ(kex::static_::load("backups")["who"].asInt(), 3);
    std::optional<Value> loaded;
    kex::static_::loadAsync("backups", [&](Value v) { loaded = v; });
    ASSERT_TRUE(pump([&] { return done == 2 && loaded.has_value(); }));
    EXPECT_EQ((*loaded)["who"].asInt(), 3);
    EXPECT_EQ(kex::static_::load("backups")["who"].asInt(), 3) << "the saves landed out of order";

    // A direct save after one still on the worker is not overtaken by it.
    kex::static_::saveAsync("backups", Value::table({{"who", 4}}));
    ASSERT_TRUE(kex::static_::save("backups", Value::table({{"who", 5}})));
    rt.advance(100);
    EXPECT_EQ(kex::static_::load("backups")["who"].asInt(), 5);
    // And a removal likewise.
    kex::static_::saveAsync("backups", Value::table({{"who", 6}}));
    EXPECT_TRUE(kex::static_::remove("backups"));
    rt.advance(100);
    EXPECT_TRUE(kex::static_::load("backups").isNil());
}

TEST_F(StoreWorkerTest, DeviceStoreOnTheWorkerKeepsTheFileFormat) {
    eng::Runtime::Scope scope(rt);
    std::optional<bool> saved;
    kex::static_::savePAsync("platform", Value::table({{"secretKey", "bucket-secret"}}), [&](bool ok) { saved = ok; });
    EXPECT_EQ(kex::static_::loadP("platform")["secretKey"].asString(), "bucket-secret");
    ASSERT_TRUE(pump([&] { return saved.has_value(); }));
    ASSERT_TRUE(*saved);

    const Value outer = eng::json::parseOrNil(eng::fs::readFile(kex::static_::deviceFilePath("platform")).value_or(""));
    ASSERT_TRUE(outer.isString());
    auto bytes = eng::crypto::base64Decode(outer.asString());
    ASSERT_TRUE(bytes.has_value());
    auto plain = eng::crypto::decrypt(*bytes, kex::static_::devicePassPhrase());
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.data, R"({"secretKey":"bucket-secret"})");

    std::optional<Value> loaded;
    kex::static_::loadPAsync("platform", [&](Value v) { loaded = v; });
    ASSERT_TRUE(pump([&] { return loaded.has_value(); }));
    EXPECT_EQ((*loaded)["secretKey"].asString(), "bucket-secret");
}

TEST_F(StoreWorkerTest, AFileThatDoesNotOpenLoadsAsNilAndStays) {
    eng::Runtime::Scope scope(rt);
    const std::string path = kex::static_::playerFilePath("gamesTable");
    ASSERT_TRUE(eng::fs::writeFileAtomic(path, "\"U2FsdGVkX1+AAAAAAAAAAA==\""));
    std::optional<Value> loaded;
    kex::static_::loadAsync("gamesTable", [&](Value v) { loaded = v; });
    ASSERT_TRUE(pump([&] { return loaded.has_value(); }));
    EXPECT_TRUE(loaded->isNil());
    EXPECT_EQ(eng::fs::readFile(path).value_or(""), "\"U2FsdGVkX1+AAAAAAAAAAA==\"");
}

}  // namespace
