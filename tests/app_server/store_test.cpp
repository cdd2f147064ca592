// The encrypted local store: file names, the file format read by the standard tool,
// the two pass phrases, and files that do not open (torn, under another pass phrase).

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "core/static.h"
#include "engine/io/crypto.h"
#include "server_support.h"

using eng::Value;

namespace {

// Gives each test a known pass phrase for the per-player store, plus helpers to read raw files and
// to run the openssl command on them.
class StoreTest : public srvtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // The per-player files are encrypted under this value, so tests can change it to stand for
        // another phrase or hand it to openssl.
        kex::ZOVRA() = "zovra-one";
    }
    std::string read(const std::string& path) { return eng::fs::readFile(path).value_or("<missing>"); }
    std::string writeTemp(const std::string& name, const std::string& data) {
        std::string p = docs + "/" + name;
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
        // so do not compile in a function that returns one.
        EXPECT_TRUE(eng::fs::writeFileAtomic(p, data));
        return p;
    }
    // Runs a shell command; its standard output, and whether it exited 0.
    std::pair<std::string, bool> shell(const std::string& cmd) {
        std::string out;
        FILE* f = ::popen(cmd.c_str(), "r");
        if (!f) return {"", false};
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        // The exit status is available only from pclose, after the output has been read to its
        // end. Zero means the command ended normally with status 0.
        int rc = ::pclose(f);
        return {out, rc == 0};
    }
};

// Mixes nested lists, an empty object, an empty list, a fraction, an accented letter and escaped
// quotes, the places where a round trip could lose something.
Value sampleRecord() {
    return eng::json::parseOrNil(
        R"({"name":"Ana","list":[1,2,{"deep":[true,false,"x"]}],"empty":{},"none":[],"n":1.5,"t":"olá \"quoted\""})");
}

TEST_F(StoreTest, FileNames) {
    using kex::static_::playerFileName;
    using kex::static_::deviceFileName;
    kex::PLAYER().set("playerId", 12);
    // The name is the MD5 of player id and record name: "12player". Other names such as backups
    // also take the version code, giving "12backups100", and device files use the device id in
    // place of the player's.
    EXPECT_EQ(playerFileName("player"), eng::crypto::md5Hex("12player") + ".static");
    EXPECT_EQ(playerFileName("backups"), eng::crypto::md5Hex("12backups100") + ".static");
    EXPECT_EQ(deviceFileName("platform"), eng::crypto::md5Hex("device-abcplatform") + ".static");
    // Without a player the id counts as 0, so the name is still well formed: "0backups100".
    kex::PLAYER() = Value();
    EXPECT_EQ(playerFileName("backups"), eng::crypto::md5Hex("0backups100") + ".static");
}

TEST_F(StoreTest, PlayerSurvivesAnUpdateOtherNamesStartAfresh) {
    kex::PLAYER().set("playerId", 12);
    ASSERT_TRUE(kex::static_::save("player", Value::table({{"name", "Ana"}})));
    ASSERT_TRUE(kex::static_::save("menu_buttons", Value::table({{"a", 1}})));
    kex::APP_PLATFORM() = kex::APP_PLATFORM().deepCopy();
    // The version is part of the file name for menu_buttons but not for player. After the change
    // from 100 to 101 the first is looked up under a new name and found missing, while the second
    // keeps its name.
    kex::APP_PLATFORM().set("versionCode", "101");
    EXPECT_EQ(kex::static_::load("player")["name"].asString(), "Ana");
    EXPECT_TRUE(kex::static_::load("menu_buttons").isNil());
}

TEST_F(StoreTest, PlayersSeeTheirOwnFilesAndShareTheDevicesFiles) {
    kex::PLAYER().set("playerId", 1);
    kex::static_::save("backups", Value::table({{"who", 1}}));
    kex::static_::saveP("platform", Value::table({{"shared", true}}));
    kex::PLAYER().set("playerId", 2);
    // Player 2 looks under "2backups100" while the record was saved under "1backups100", so
    // nothing is found.
    EXPECT_TRUE(kex::static_::load("backups").isNil());
    kex::static_::save("backups", Value::table({{"who", 2}}));
    EXPECT_EQ(kex::static_::loadP("platform")["shared"], Value(true));
    kex::PLAYER().set("playerId", 1);
    EXPECT_EQ(kex::static_::load("backups")["who"].asInt(), 1);
    EXPECT_EQ(kex::static_::loadP("platform")["shared"], Value(true));
}

TEST_F(StoreTest, NestedRoundTripInBothStores) {
    const Value rec = sampleRecord();
    // Records are compared as JSON text, which covers nested values and list order in one check.
    const std::string want = eng::json::stringify(rec);
    ASSERT_TRUE(kex::static_::save("gamesTable", rec));
    ASSERT_TRUE(kex::static_::saveP("AWS100", rec));
    EXPECT_EQ(eng::json::stringify(kex::static_::load("gamesTable")), want);
    EXPECT_EQ(eng::json::stringify(kex::static_::loadP("AWS100")), want);
    EXPECT_TRUE(kex::static_::load("never saved").isNil());
    EXPECT_TRUE(kex::static_::loadP("never saved").isNil());
}

TEST_F(StoreTest, FileIsAJsonStringOfBase64ThatTheStandardToolOpens) {
    const Value rec = sampleRecord();
    ASSERT_TRUE(kex::static_::save("player_teams", rec));
    const std::string content = read(kex::static_::playerFilePath("player_teams"));
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.front(), '"');
    EXPECT_EQ(content.back(), '"');
    const Value outer = eng::json::parseOrNil(content);
    ASSERT_TRUE(outer.isString());
    auto bytes = eng::crypto::base64Decode(outer.asString());
    ASSERT_TRUE(bytes.has_value());
    // The eight-byte marker with which openssl enc begins its salted output; the salt follows it,
    // then the encrypted data.
    EXPECT_EQ(bytes->substr(0, 8), "Salted__");

    // The standard tool, with the same pass phrase, gives back the record's JSON.
    const std::string b64 = writeTemp("b64.txt", outer.asString() + "\n");
    // The tool takes the first line of the file as the phrase, without its line end, so the added
    // newline is not part of the key.
    const std::string pass = writeTemp("pass.txt", kex::ZOVRA() + "\n");
    // Cipher, key derivation and digest must match the store's. No iteration count is given, so
    // the store has to agree with the tool's default. The -A flag reads the Base64 as a single
    // line.
    auto [plain, ok] = shell("openssl enc -d -aes-256-cbc -pbkdf2 -md sha256 -a -A -in '" + b64 + "' -pass 'file:" +
                             pass + "' 2>/dev/null");
    ASSERT_TRUE(ok);
    EXPECT_EQ(plain, eng::json::stringify(rec));

    // Two writes of one record differ: a fresh salt, so a fresh key and IV, every time.
    ASSERT_TRUE(kex::static_::save("player_teams", rec));
    EXPECT_NE(read(kex::static_::playerFilePath("player_teams")), content);
}

TEST_F(StoreTest, WhatTheStandardToolWritesTheStoreReads) {
    // Written without spaces, just as stringify writes it, because the loaded record is compared
    // with this text.
    const std::string json = R"({"from":"openssl","n":[1,2]})";
    const std::string in = writeTemp("plain.json", json);
    const std::string pass = writeTemp("pass.txt", kex::ZOVRA() + "\n");
    auto [b64, ok] =
        shell("openssl enc -aes-256-cbc -pbkdf2 -md sha256 -a -A -in '" + in + "' -pass 'file:" + pass + "'");
    ASSERT_TRUE(ok);
    while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
    // The id has to be set before the path is asked for, since it is part of the file name.
    kex::PLAYER().set("playerId", 5);
    // The tool gives bare Base64; the store expects it wrapped as a JSON string, so stringify adds
    // the quotes.
    ASSERT_TRUE(eng::fs::writeFileAtomic(kex::static_::playerFilePath("appsTable"),
                                         eng::json::stringify(Value(b64))));
    EXPECT_EQ(eng::json::stringify(kex::static_::load("appsTable")), json);
}

TEST_F(StoreTest, DeviceStoreIsKeyedByTheInstallationSecretNotTheDeviceId) {
    ASSERT_TRUE(kex::static_::saveP("platform", Value::table({{"secretKey", "bucket-secret"}})));
    const Value outer = eng::json::parseOrNil(read(kex::static_::deviceFilePath("platform")));
    auto bytes = eng::crypto::base64Decode(outer.asString());
    ASSERT_TRUE(bytes.has_value());
    auto secret = eng::device::installationSecret();
    ASSERT_TRUE(secret.has_value());
    const eng::crypto::Result opened = eng::crypto::decrypt(*bytes, *secret);
    ASSERT_TRUE(opened.ok());
    // With no MAC about one wrong phrase in 256 passes the padding check (the salt is new each
    // run): what must hold is that a wrong phrase never gives the record.
    const eng::crypto::Result underId = eng::crypto::decrypt(*bytes, "device-abc");
    EXPECT_TRUE(!underId.ok() || underId.data != opened.data);
    struct stat st {};
    ASSERT_EQ(::stat((docs + "/" + eng::device::kSecretFile).c_str(), &st), 0);
    // The mask 077 picks the permission bits of group and others. Mode 0600 gives 0 and passes,
    // while 0644 gives 044 and fails.
    EXPECT_EQ(st.st_mode & 077, 0u);
    // Nor does the per-player pass phrase open it.
    kex::ZOVRA() = "device-abc";
    // FX::un decrypts under ZOVRA, so setting that to the device id tries the id through the
    // per-player path too.
    const Value underPlayer = kex::FX::un(outer);
    EXPECT_TRUE(!underPlayer.isString() || underPlayer.asString() != opened.data);
}

TEST_F(StoreTest, SavePlatformReachesTheDeviceStore) {
    // Has to come before savePlatform, which this test expects to write through to the device
    // store.
    kex::static_::install();
    kex::PLATFORM() = kex::PLATFORM().deepCopy();
    kex::PLATFORM().set("ZOVRA", "from-backend");
    kex::FX::savePlatform();
    EXPECT_EQ(kex::static_::loadP("platform")["ZOVRA"].asString(), "from-backend");
    EXPECT_EQ(kex::dataTree()["PLX100"], Value(true));
}

TEST_F(StoreTest, AFileUnderAnEarlierPassPhraseLoadsAsNothingAndStays) {
    kex::static_::save("backups", Value::array({Value::table({{"score", 10}})}));
    const std::string path = kex::static_::playerFilePath("backups");
    const std::string before = read(path);
    kex::ZOVRA() = "zovra-two";
    EXPECT_TRUE(kex::static_::load("backups").isNil());
    // A file that does not open is neither deleted nor rewritten, so the record is still there
    // when the earlier phrase returns below.
    EXPECT_EQ(read(path), before);
    kex::ZOVRA() = "zovra-one";
    EXPECT_EQ(kex::static_::load("backups")[1]["score"].asInt(), 10);
}

TEST_F(StoreTest, TornFilesLoadAsNothingAndStayAsTheyAre) {
    kex::static_::save("backups", Value::array({Value::table({{"idGame", 3}, {"score", 120}})}));
    const std::string path = kex::static_::playerFilePath("backups");
    const std::string whole = read(path);
    // Guards the loops below: a very short file would leave them with hardly a cut to try.
    ASSERT_GT(whole.size(), 40u);
    // Cut at every length: the file as a crash would leave it...
    for (size_t n = 0; n < whole.size(); ++n) {
        const std::string torn = whole.substr(0, n);
        ASSERT_TRUE(eng::fs::writeFileAtomic(path, torn));
        EXPECT_TRUE(kex::static_::load("backups").isNil()) << "length " << n;
        EXPECT_EQ(read(path), torn) << "length " << n;
    }
    // ...and with the JSON string intact around a cut Base64 text, so the cipher's
    // own checks are what refuse it.
    const std::string b64 = eng::json::parseOrNil(whole).asString();
    for (size_t n = 0; n < b64.size(); ++n) {
        const std::string torn = eng::json::stringify(Value(b64.substr(0, n)));
        ASSERT_TRUE(eng::fs::writeFileAtomic(path, torn));
        EXPECT_TRUE(kex::static_::load("backups").isNil()) << "base64 length " << n;
        EXPECT_EQ(read(path), torn);
    }
    // Covers an empty file, JSON of the wrong kind, a string that is not Base64 and an empty
    // string. Each must load as nil.
    for (const char* junk : {"", "null", "{}", "\"not base64 !\"", "\"\"", "42"}) {
        ASSERT_TRUE(eng::fs::writeFileAtomic(path, junk));
        EXPECT_TRUE(kex::static_::load("backups").isNil()) << junk;
    }
}

TEST_F(StoreTest, SaveReplacesWholeAndLeavesNoTemporaryFiles) {
    kex::static_::save("battle_ranking", Value::table({{"a", 1}}));
    kex::static_::save("battle_ranking", Value::table({{"b", 2}}));
    const Value got = kex::static_::load("battle_ranking");
    // A second save replaces the record and does not merge into it, so the field from the first is
    // gone.
    EXPECT_TRUE(got["a"].isNil());
    EXPECT_EQ(got["b"].asInt(), 2);
    for (const std::string& f : eng::fs::list(docs)) {
        // Besides store files, the folder may hold just the secret and the device id. The length
        // test also refuses a bare ".static", which is 7 characters long.
        EXPECT_TRUE(f.size() > 7 && (f.ends_with(".static") || f == eng::device::kSecretFile || f == "device.id"))
            << "left behind: " << f;
    }
}

TEST_F(StoreTest, FxDigestAndCipher) {
    EXPECT_EQ(kex::FX::p("123kex"), eng::crypto::md5Hex("123kex"));
    // A number and its decimal text must give the same digest, so callers may pass an id in either
    // form.
    EXPECT_EQ(kex::FX::p(Value(123)), kex::FX::p("123"));
    EXPECT_EQ(kex::FX::p(""), "d41d8cd98f00b204e9800998ecf8427e");

    // Nil is not encrypted: it comes back as an empty table and not as a string, so callers have
    // to look at the type. In the other direction nil stays nil.
    const Value en = kex::FX::en(Value());
    EXPECT_TRUE(en.isTable());
    EXPECT_TRUE(en.tableOrNull()->empty());
    EXPECT_TRUE(kex::FX::un(Value()).isNil());

    const Value sealed = kex::FX::en("{\"username\":\"ana\"}");
    ASSERT_TRUE(sealed.isString());
    EXPECT_EQ(kex::FX::un(sealed).asString(), "{\"username\":\"ana\"}");
    // The phrase is read when un is called, not remembered with the sealed text, so a change in
    // between makes the text unreadable.
    kex::ZOVRA() = "another";
    EXPECT_TRUE(kex::FX::un(sealed).isNil());
    EXPECT_TRUE(kex::FX::un("garbage!!").isNil());
}

}  // namespace
