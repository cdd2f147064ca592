/*
 * Checks digests, HMAC, Base64, random bytes and phrase-based encryption against published
 * vectors, round trips and the openssl command line tool. An enciphered message is laid out as the
 * 8 bytes "Salted__", an 8-byte salt and then whole 16-byte blocks, and many of the size and
 * damage checks rest on that layout. The key comes from the phrase and the salt, so decrypt needs
 * only the message and the phrase. Keys prepared ahead are shared state between calls, which is
 * why the last test clears them before and after its work.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/io/crypto.h"
#include "engine/io/files.h"
#include "test_util.h"

using namespace eng;
using namespace eng::crypto;

namespace {
// Turns each pair of hex digits into one byte, so "0102" gives the bytes 1 and 2. An odd digit at
// the end is dropped, and a pair that does not start with a hex digit makes std::stoi throw.
std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}
}  // namespace

TEST(Digest, KnownVectors) {
    struct Row { std::string in, md5, sha; };
    const std::vector<Row> rows = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0",
         "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650"},
        {"123kex", md5Hex("123kex"), sha256Hex("123kex")},
    };
    // The first three rows pin the digests to fixed values. The last takes its expected values
    // from the same functions, so for it the telling check is that the raw digest put through
    // hex() agrees with sha256Hex.
    for (const auto& r : rows) {
        EXPECT_EQ(md5Hex(r.in), r.md5) << r.in;
        EXPECT_EQ(sha256Hex(r.in), r.sha) << r.in;
        EXPECT_EQ(hex(sha256(r.in)), r.sha);
    }
    // One letter case everywhere: digests are shared with the backend and other players.
    std::string d = md5Hex("123kex");
    EXPECT_EQ(d.find_first_of("ABCDEF"), std::string::npos);
}

TEST(Digest, HmacSha256Rfc4231) {
    struct Row { std::string key, data, mac; };
    // 131 bytes is longer than SHA-256's 64-byte block, so HMAC has to hash the key first; the
    // shorter keys are padded with zeros instead.
    const std::string key131(131, '\xaa');
    const std::vector<Row> rows = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {key131, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {key131,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& r : rows) EXPECT_EQ(hex(hmacSha256(r.key, r.data)), r.mac) << r.data;
}

TEST(Base64, EncodeDecodeTable) {
    struct Row { std::string plain, encoded; };
    // The lengths cover each remainder by 3: one byte left over ends in "==", two in "=", none
    // without padding. The last row holds a zero byte, so its length is given explicitly, and its
    // encoding uses both '+' and '/'.
    const std::vector<Row> rows = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(base64Encode(r.plain), r.encoded);
        auto back = base64Decode(r.encoded);
        // Stops the test here on failure, since the next line dereferences the optional.
        ASSERT_TRUE(back) << r.encoded;
        EXPECT_EQ(*back, r.plain);
    }
    // Line breaks as the openssl tool writes them are accepted.
    EXPECT_EQ(base64Decode("Zm9v\nYmFy\n").value_or("?"), "foobar");
}

TEST(Base64, DecodeRejectsGarbage) {
    // Besides wrong lengths, misplaced padding and foreign characters, two entries have stray
    // bits: in "Zh==" the 'h' is 33, binary 100001, and its low four bits belong to no byte, so
    // they have to be zero as in "Zg==". "Zm9=" fails likewise against "Zm8=". A space is refused
    // although a line break is accepted.
    for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "Zm9v=", "Zm9vYg==Zg==", "Zm 9v", "Zm9v!", "Zh==", "Zm9=",
                            "====", "\"Zm9v\"", "Zm9vYmFy\x01"}) {
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
    }
}

TEST(Random, BytesDifferAndHaveLength) {
    EXPECT_EQ(randomBytes(0).size(), 0u);
    auto a = randomBytes(32), b = randomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two honest 32-byte draws coincide with a chance of 1 in 2^256, so equality would mean a
    // broken source.
    EXPECT_NE(a, b);
}

TEST(Cipher, RoundTripAcrossBlockBoundaries) {
    // The sizes sit on and beside multiples of the 16-byte cipher block, where the padding changes
    // length.
    for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 1000, 100000}) {
        std::string plain(n, '\0');
        for (size_t i = 0; i < n; ++i) plain[i] = static_cast<char>('a' + i % 26);
        auto enc = encrypt(plain, "pass phrase");
        ASSERT_TRUE(enc) << enc.error;
        EXPECT_EQ(enc.data.compare(0, 8, "Salted__"), 0);
        EXPECT_EQ((enc.data.size() - 16) % 16, 0u);
        // Padding adds 1 to 16 bytes, never none: 15 bytes of text become 16, but 16 become 32,
        // for a message of 48 with the header. That is why the size is strictly greater than 16 +
        // n.
        EXPECT_GT(enc.data.size(), 16 + n);
        auto dec = decrypt(enc.data, "pass phrase");
        ASSERT_TRUE(dec) << dec.error;
        EXPECT_EQ(dec.data, plain);
    }
    // A fresh salt per message: the same record never enciphers the same way twice.
    EXPECT_NE(encrypt("same", "p").data, encrypt("same", "p").data);
}

// A fixed enciphered record, so the outcome does not hang on a random salt: without a
// MAC the padding check lets about one wrong phrase in 256 through, which the store's
// JSON decode then refuses.
TEST(Cipher, WrongPhraseAndDamageFailClearly) {
    // The text is 45 bytes, so 3 bytes of padding fill it to 48, and the 16-byte header makes the
    // fixture 64 bytes long.
    const std::string plain = R"({"playerId":123,"name":"Ana","games":[1,2,3]})";
    const std::string fixture = base64Decode(
        "U2FsdGVkX1/0n/iO/n3WenxipTdbyk8swnewQ9+Xd0Stedrmb0DQycoUm6uGcLNq14l9X9j9SbxMTDkH4G3NKg==").value();
    ASSERT_EQ(decrypt(fixture, "right").data, plain);
    // The near misses, one letter short and one trailing space, show that the phrase is neither
    // trimmed nor matched by prefix.
    for (const char* wrong : {"wrong", "", "righ", "right "}) {
        auto dec = decrypt(fixture, wrong);
        EXPECT_FALSE(dec) << wrong;
        EXPECT_TRUE(dec.data.empty());
        EXPECT_FALSE(dec.error.empty());
    }
    // Any flipped bit in the last block breaks the padding.
    for (size_t i = fixture.size() - 16; i < fixture.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string damaged = fixture;
            damaged[i] = static_cast<char>(damaged[i] ^ (1 << bit));
            EXPECT_FALSE(decrypt(damaged, "right")) << "byte " << i << " bit " << bit;
        }
    }
    std::string badHeader = fixture;
    // The marker is compared with its letter case: "salted__" is not a header.
    badHeader[0] = 's';
    EXPECT_FALSE(decrypt(badHeader, "right"));
    EXPECT_FALSE(decrypt("not enciphered at all", "right"));
}

TEST(Cipher, TruncatedAtEveryLengthFails) {
    const std::string plain = R"({"k":"a small record that spans three blocks"})";
    auto enc = encrypt(plain, "phrase");
    ASSERT_TRUE(enc);
    // Cuts off a block boundary leave a partial block. The aligned cuts at 32 and 48 fail for any
    // salt, because the text then ends in 'e' (101) or a space (32), and neither is a padding
    // length from 1 to 16.
    for (size_t len = 0; len < enc.data.size(); ++len) {
        auto dec = decrypt(enc.data.substr(0, len), "phrase");
        EXPECT_FALSE(dec) << "length " << len;
        EXPECT_TRUE(dec.data.empty()) << "length " << len;
    }
    // The uncut message still opens, so the failures above come from the cutting and not from the
    // phrase.
    EXPECT_TRUE(decrypt(enc.data, "phrase"));
}

class CipherTool : public iotest::Scratch {};

// The files must stay readable by the standard tool, and the tool's files by us.
TEST_F(CipherTool, OpensslReadsOursAndWeReadOpenssls) {
    const std::string plain = "{\"a\":[1,2,{\"b\":\"\xc3\xa1rvore\"}]}";
    const std::string pass = "per-install secret 42";
    // The phrase goes through a file because it contains spaces, which the shell would split on
    // the command line. No newline is added; the tool reads the first line as the phrase.
    ASSERT_TRUE(fs::writeFileAtomic(path("pass"), pass));
    // Cipher, key derivation, digest and iteration count have to match what encrypt and decrypt
    // use. Changing one of them on one side only makes this test fail.
    const std::string tool = "openssl enc -aes-256-cbc -pbkdf2 -md sha256 -iter 10000 -pass file:" + path("pass");

    // Ours, raw bytes and Base64 (the store's form), read by the tool.
    auto enc = encrypt(plain, pass);
    ASSERT_TRUE(enc);
    ASSERT_TRUE(fs::writeFileAtomic(path("ours.bin"), enc.data));
    ASSERT_TRUE(fs::writeFileAtomic(path("ours.b64"), base64Encode(enc.data)));
    ASSERT_EQ(iotest::runShell(tool + " -d -in " + path("ours.bin") + " -out " + path("ours.out")), 0);
    EXPECT_EQ(fs::readFile(path("ours.out")).value_or("?"), plain);
    // With -A the tool takes the Base64 as one long line.
    ASSERT_EQ(iotest::runShell(tool + " -d -a -A -in " + path("ours.b64") + " -out " + path("ours64.out")), 0);
    EXPECT_EQ(fs::readFile(path("ours64.out")).value_or("?"), plain);

    // The tool's, read by us.
    ASSERT_TRUE(fs::writeFileAtomic(path("plain"), plain));
    // Without -A the tool breaks its Base64 into lines, so reading it back also relies on
    // base64Decode accepting newlines.
    ASSERT_EQ(iotest::runShell(tool + " -e -a -in " + path("plain") + " -out " + path("tool.b64")), 0);
    auto text = fs::readFile(path("tool.b64"));
    ASSERT_TRUE(text);
    auto raw = base64Decode(*text);
    ASSERT_TRUE(raw);
    auto dec = decrypt(*raw, pass);
    ASSERT_TRUE(dec) << dec.error;
    EXPECT_EQ(dec.data, plain);
    // The tool's salt is new each run, so the padding check lets about one wrong phrase in 256
    // through: a wrong phrase must never give the text.
    auto wrong = decrypt(*raw, "another phrase");
    EXPECT_TRUE(!wrong || wrong.data != plain);
}

TEST(Cipher, AsyncCompletesOnTheEventThread) {
    Runtime rt(true);
    Result enc, dec;
    bool encDone = false, decDone = false;
    // The flag is set after the result is moved in, so once the wait sees it the result is
    // complete. The callback writes to locals by reference, and the test therefore waits for it
    // before going on.
    encryptAsync(rt, "hello", "p", [&](Result r) { enc = std::move(r); encDone = true; });
    ASSERT_TRUE(rt.advanceUntil([&] { return encDone; }, 10000));
    ASSERT_TRUE(enc) << enc.error;
    decryptAsync(rt, enc.data, "p", [&](Result r) { dec = std::move(r); decDone = true; });
    ASSERT_TRUE(rt.advanceUntil([&] { return decDone; }, 10000));
    EXPECT_EQ(dec.data, "hello");
}

TEST(Cipher, PreparedKeysNeverReuseASalt) {
    // Drops keys left by earlier tests, so that the spares used here are the ones prepared below.
    clearKeyCache();
    prepareKeys("prepared phrase");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the worker make a spare or two
    std::set<std::string> salts;
    for (int i = 0; i < 6; ++i) {
        auto enc = encrypt("record " + std::to_string(i), "prepared phrase");
        ASSERT_TRUE(enc);
        // Bytes 8 to 15 are the salt. The set merges duplicates, so one reused salt among the six
        // messages would leave a size of 5.
        salts.insert(enc.data.substr(8, 8));
        clearKeyCache();  // the reader derives on its own, as a later run would
        // New spares carry other salts than the message just made, so decrypt has to derive from
        // the salt in the message and not pick up a prepared key.
        prepareKeys("prepared phrase");
        EXPECT_EQ(decrypt(enc.data, "prepared phrase").data, "record " + std::to_string(i));
    }
    EXPECT_EQ(salts.size(), 6u);
    clearKeyCache();
}
