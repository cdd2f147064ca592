// The encrypted store's save and load of a 100 KB record, through the engine's calls,
// against a baseline doing the same steps with direct library calls (nlohmann-json,
// OpenSSL EVP, POSIX files), plus the cost of each step on its own.
//
//   cold: no derived key is kept (every save and load derives once, like the baseline)
//   warm: the pass phrase was prepared and the key cache holds the file's key, which
//         is what the event thread pays in a running app

#include <benchmark/benchmark.h>

#include "bench/collector.h"
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "engine/core/json.h"
#include "engine/io/crypto.h"
#include "engine/io/files.h"

namespace {

// Both the direct baseline and the engine's calls derive from this one pass phrase, so their key
// derivations work on the same input.
const std::string kPass = "3f9a1c0e5b7d4a2f8e6c1b0a9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e";

// The folder is made on the first call only, since the static initialiser runs once; later calls
// just copy the path. Each benchmark file lives in here, which atomicWrite relies on when it syncs
// the directory.
std::string benchDir() {
    static std::string d = [] {
        std::string p = std::string(KEX_BINARY_DIR) + "/bench_store";
        eng::fs::makeFolders(p);
        return p;
    }();
    return d;
}

// About 100 KB of JSON shaped like the store's records: rows of mixed fields.
const nlohmann::json& recordJson() {
    // Built once on first use and then shared, so each benchmark works on the same record.
    static nlohmann::json j = [] {
        nlohmann::json rows = nlohmann::json::array();
        // The whole array is serialised again before each row to measure it, which is affordable
        // because this runs once. The loop ends at the first size of 102400 bytes or more, so the
        // result overshoots by less than one row.
        for (int i = 0; rows.dump().size() < 100 * 1024; ++i) {
            rows.push_back({{"idQuestion", 1000 + i},
                            {"idx", i},
                            {"question", "Qual destes \xc3\xa9 o n\xc3\xbamero " + std::to_string(i) + "?"},
                            {"A1", "Resposta um"}, {"A2", "Resposta dois"}, {"A3", "Resposta tr\xc3\xaas"},
                            {"A4", "Resposta quatro"},
                            {"imageQ", "games/kex/images/q" + std::to_string(i) + ".png"},
                            {"updatedAt", "2024-05-01 12:00:00"},
                            {"active", i % 2 == 0}});
        }
        // Each inner pair begins with a string, so nlohmann-json turns the braces into an object,
        // not an array of arrays.
        return nlohmann::json{{"rows", rows}, {"collection", "kex"}, {"count", rows.size()}};
    }();
    return j;
}

// Parsed from the text of recordJson, so the engine encodes the same data as the baseline although
// it uses its own value type.
const eng::Value& recordValue() {
    static eng::Value v = eng::json::parse(recordJson().dump()).value;
    return v;
}

// ---- the baseline: direct library calls -------------------------------------

void atomicWrite(const std::string& path, const std::string& data) {
    // The temporary file sits beside the target because rename replaces a file atomically only
    // within one file system.
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A short write aborts the run: timing a truncated file would give a meaningless figure.
    if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), path.c_str());
    // Syncing the file does not make its new name durable; the rename is a change to the
    // directory, so that is synced too. The directory opened is benchDir, so path must lie
    // directly in it.
    int dfd = ::open(benchDir().c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dfd);
    ::close(dfd);
}

// Reads in 64 KB chunks until fread returns 0. The roughly 137 KB store file takes three chunks.
// The file must already exist.
std::string readAll(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Fills 48 bytes from the pass phrase and an 8-byte salt in 10000 rounds: the first 32 are the
// AES-256 key, the last 16 the CBC initialisation vector. kiv must have room for all 48.
void deriveDirect(const unsigned char* salt, unsigned char* kiv) {
    PKCS5_PBKDF2_HMAC(kPass.data(), static_cast<int>(kPass.size()), salt, 8, 10000, EVP_sha256(), 48, kiv);
}

// Returns "Salted__", the 8 salt bytes, then the ciphertext. The salt is new on each call, so each
// call needs its own derivation, and decryptDirect reads the salt back from offset 8.
std::string encryptDirect(const std::string& plain) {
    unsigned char salt[8], kiv[48];
    RAND_bytes(salt, 8);
    deriveDirect(salt, kiv);
    std::string out = "Salted__" + std::string(reinterpret_cast<char*>(salt), 8);
    // Room for the 16-byte header, the text and up to one full block of padding. For 100 bytes of
    // text this gives 132.
    out.resize(16 + plain.size() + 16);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_256_cbc(), nullptr, kiv, kiv + 32);
    int n1 = 0, n2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data() + 16);
    EVP_EncryptUpdate(c, o, &n1, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(c, o + n1, &n2);
    EVP_CIPHER_CTX_free(c);
    // Cuts the spare room off. With 100 bytes of text, the update writes 96 and the final call 16,
    // so 16 + 112 = 128 bytes remain.
    out.resize(16 + static_cast<size_t>(n1 + n2));
    return out;
}

// Undoes encryptDirect. The input must hold at least the 16-byte header, whose first 8 bytes are
// skipped without being compared.
std::string decryptDirect(const std::string& data) {
    unsigned char kiv[48];
    deriveDirect(reinterpret_cast<const unsigned char*>(data.data() + 8), kiv);
    std::string out(data.size(), '\0');
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr, kiv, kiv + 32);
    int n1 = 0, n2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    EVP_DecryptUpdate(c, o, &n1, reinterpret_cast<const unsigned char*>(data.data() + 16),
                      static_cast<int>(data.size() - 16));
    // The last block is held back until here, where its padding is checked and removed. For the
    // 128-byte example the update yields 96 bytes and this call 4, giving the 100 back. A wrong
    // key normally fails at this point.
    if (EVP_DecryptFinal_ex(c, o + n1, &n2) != 1) std::abort();
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

std::string base64Direct(const std::string& bytes) {
    // Four characters for each started group of three bytes: 128 bytes make 43 groups, so 172
    // characters. EVP_EncodeBlock also writes a closing zero, which lands on the string's own
    // terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return out;
}

std::string unbase64Direct(const std::string& text) {
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off by hand. The 172
    // characters from above decode to 129 bytes; one '=' at the end brings that to 128.
    size_t pad = text.size() >= 2 && text[text.size() - 1] == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

void BM_Baseline_SaveLoad(benchmark::State& st) {
    const std::string path = benchDir() + "/baseline.static";
    for (auto _ : st) {
        // The file is a single JSON string holding the base64 text, the same layout saveOurs
        // writes. The load below undoes the layers in reverse order.
        std::string file = nlohmann::json(base64Direct(encryptDirect(recordJson().dump()))).dump();
        atomicWrite(path, file);
        std::string text = nlohmann::json::parse(readAll(path)).get<std::string>();
        nlohmann::json back = nlohmann::json::parse(decryptDirect(unbase64Direct(text)));
        benchmark::DoNotOptimize(back);
    }
}

// ---- the engine's calls, as the store makes them ---------------------------

void saveOurs(const std::string& path) {
    // Same order of layers as the baseline: JSON, encryption, base64, JSON string, atomic write. A
    // failed step aborts instead of being timed.
    auto enc = eng::crypto::encrypt(eng::json::stringify(recordValue()), kPass);
    if (!enc) std::abort();
    if (!eng::fs::writeFileAtomic(path, eng::json::stringify(eng::Value(eng::crypto::base64Encode(enc.data)))))
        std::abort();
}

// Expects a file written earlier by saveOurs with the same pass phrase; the file and base64
// results are used without a test for absence.
eng::Value loadOurs(const std::string& path) {
    auto text = eng::fs::readFile(path);
    auto outer = eng::json::parse(*text);
    auto raw = eng::crypto::base64Decode(outer.value.asString());
    auto dec = eng::crypto::decrypt(*raw, kPass);
    if (!dec) std::abort();
    return eng::json::parse(dec.data).value;
}

void BM_Ours_SaveLoad_Cold(benchmark::State& st) {
    const std::string path = benchDir() + "/ours.static";
    for (auto _ : st) {
        eng::crypto::clearKeyCache();
        saveOurs(path);
        // Cleared a second time so the load cannot reuse the key from the save just before it.
        // Each pass thus pays for two derivations, as the baseline does.
        eng::crypto::clearKeyCache();
        benchmark::DoNotOptimize(loadOurs(path));
    }
}

void BM_Ours_SaveLoad_Warm(benchmark::State& st) {
    const std::string path = benchDir() + "/ours_warm.static";
    // Drops keys left by earlier benchmarks, so that the warm state comes only from prepareKeys
    // and from this loop's own saves.
    eng::crypto::clearKeyCache();
    eng::crypto::prepareKeys(kPass);
    for (auto _ : st) {
        st.PauseTiming();
        // Give the worker time to derive the next spare key, as the gaps between
        // saves in the app do.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        st.ResumeTiming();
        saveOurs(path);
        benchmark::DoNotOptimize(loadOurs(path));
    }
    // Leaves no warm keys behind for the benchmarks that run after this one.
    eng::crypto::clearKeyCache();
}

// ---- the steps one by one ---------------------------------------------------

void BM_Step_Save1_JsonEncode(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(eng::json::stringify(recordValue()));
}
// Times the baseline's derivation alone. A fixed salt will do, as the 10000 rounds cost the same
// whatever its value.
void BM_Step_KeyDerivation(benchmark::State& st) {
    unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8}, kiv[48];
    for (auto _ : st) {
        deriveDirect(salt, kiv);
        benchmark::DoNotOptimize(kiv);
    }
}
void BM_Step_Save2_EncryptWithDerivation(benchmark::State& st) {
    std::string plain = eng::json::stringify(recordValue());
    for (auto _ : st) {
        // Without this, later passes could skip the derivation that this step is meant to include.
        eng::crypto::clearKeyCache();
        benchmark::DoNotOptimize(eng::crypto::encrypt(plain, kPass));
    }
}
void BM_Step_Load4_DecryptCachedKey(benchmark::State& st) {
    // Encrypting once outside the loop, with no clearing afterwards, lets the key cache serve the
    // timed decryptions.
    auto enc = eng::crypto::encrypt(eng::json::stringify(recordValue()), kPass);
    for (auto _ : st) benchmark::DoNotOptimize(eng::crypto::decrypt(enc.data, kPass));
}
void BM_Step_Save3_Base64Encode(benchmark::State& st) {
    auto enc = eng::crypto::encrypt(eng::json::stringify(recordValue()), kPass);
    for (auto _ : st) benchmark::DoNotOptimize(eng::crypto::base64Encode(enc.data));
}
void BM_Step_Save4_JsonString(benchmark::State& st) {
    std::string b64 = eng::crypto::base64Encode(eng::crypto::encrypt(eng::json::stringify(recordValue()), kPass).data);
    for (auto _ : st) benchmark::DoNotOptimize(eng::json::stringify(eng::Value(b64)));
}
// The prepared text has the real file's full layout. The file stays on disk afterwards, and the
// Load1, Load2 and Load3 steps read it.
void BM_Step_Save5_AtomicWrite(benchmark::State& st) {
    std::string file = eng::json::stringify(
        eng::Value(eng::crypto::base64Encode(eng::crypto::encrypt(eng::json::stringify(recordValue()), kPass).data)));
    const std::string path = benchDir() + "/step.static";
    for (auto _ : st) eng::fs::writeFileAtomic(path, file);
}
void BM_Step_Load1_Read(benchmark::State& st) {
    const std::string path = benchDir() + "/step.static";
    for (auto _ : st) benchmark::DoNotOptimize(eng::fs::readFile(path));
}
void BM_Step_Load2_JsonStringParse(benchmark::State& st) {
    std::string text = *eng::fs::readFile(benchDir() + "/step.static");
    for (auto _ : st) benchmark::DoNotOptimize(eng::json::parse(text));
}
void BM_Step_Load3_Base64Decode(benchmark::State& st) {
    std::string b64 = eng::json::parse(*eng::fs::readFile(benchDir() + "/step.static")).value.asString();
    for (auto _ : st) benchmark::DoNotOptimize(eng::crypto::base64Decode(b64));
}
// The last load step works on the decrypted record text, so neither file access nor decryption is
// counted.
void BM_Step_Load5_JsonParse(benchmark::State& st) {
    std::string text = eng::json::stringify(recordValue());
    for (auto _ : st) benchmark::DoNotOptimize(eng::json::parse(text));
}

BENCHMARK(BM_Baseline_SaveLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_SaveLoad_Cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_SaveLoad_Warm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step_Save1_JsonEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step_KeyDerivation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step_Save2_EncryptWithDerivation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step_Save3_Base64Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step_Save4_JsonString)->Unit(benchmark::kMillisecond);
// Registered ahead of the load steps because benchmarks run in registration order and three of
// those need the file this one writes.
BENCHMARK(BM_Step_Save5_AtomicWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step_Load1_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step_Load2_JsonStringParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step_Load3_Base64Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step_Load4_DecryptCachedKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step_Load5_JsonParse)->Unit(benchmark::kMillisecond);

using kexbench::Collector;

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // A benchmark left out by a command-line filter reads as 0.
    auto get = [&](const char* n) { return rep.ms.count(n) ? rep.ms[n] : 0.0; };
    double base = get("BM_Baseline_SaveLoad");
    std::printf("\nstore save+load of %zu bytes of JSON\n", recordJson().dump().size());
    // Guards the divisions below: with the baseline filtered out, no ratios are printed.
    if (base > 0) {
        double cold = get("BM_Ours_SaveLoad_Cold"), warm = get("BM_Ours_SaveLoad_Warm");
        std::printf("  baseline (direct calls)     %8.3f ms\n", base);
        // With a baseline of 10 ms, a cold time of 14 ms prints 1.40 and "ok", 16 ms prints 1.60
        // and "OVER". The verdict is only printed; the exit code stays 0.
        std::printf("  ours, cold key              %8.3f ms   ratio %.2f (limit 1.50) %s\n", cold, cold / base,
                    cold / base <= 1.5 ? "ok" : "OVER");
        std::printf("  ours, prepared/cached key   %8.3f ms   ratio %.2f\n", warm, warm / base);
    }
    std::printf("  steps (ms):");
    // Picks the names starting with "BM_Step_" and prints them without those 8 characters, so
    // BM_Step_Load1_Read appears as Load1_Read.
    for (const auto& [n, v] : rep.ms)
        if (n.rfind("BM_Step_", 0) == 0) std::printf("\n    %-36s %8.3f", n.c_str() + 8, v);
    std::printf("\n");
    benchmark::Shutdown();
    return 0;
}
