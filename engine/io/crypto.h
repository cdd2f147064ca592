#pragma once
// Digests, Base64, random bytes and the pass-phrase cipher, on OpenSSL libcrypto.
//
// API summary (namespace eng::crypto):
//   md5Hex(data)                 lower-case hex, the one case used everywhere
//   sha256(data) / sha256Hex(data)
//   hmacSha256(key, data)        raw 32 bytes (the S3 signer's building block)
//   hex(bytes)                   lower-case hex of any bytes
//   base64Encode(bytes)          standard alphabet, padded, one line
//   base64Decode(text)           nullopt on anything that is not clean Base64
//                                (line breaks are allowed, nothing else)
//   randomBytes(n)               from the OS's cryptographic generator
//   encrypt(plain, pass)         AES-256-CBC in OpenSSL's `enc` format:
//                                "Salted__" + 8-byte salt + cipher text, key and IV from
//                                PBKDF2-HMAC-SHA256 with 10000 iterations; the same as
//                                `openssl enc -aes-256-cbc -pbkdf2 -md sha256`
//   decrypt(data, pass)          Result with error on a wrong pass phrase or damaged data
//   encryptAsync / decryptAsync  the same on a worker; completion on the event thread
//   prepareKeys(pass)            keep fresh salts with derived keys ready for this pass
//                                phrase (made on a worker), so encrypt() derives nothing
//   saltOf(data), deriveAhead(pass, salts)  keys of files about to be read, derived on workers
//   clearKeyCache()              forget derived keys and prepared salts (benchmarks, tests)
//
// Key derivation costs about 6 ms here (see the README's Performance section), a third
// of a frame. Three ways keep it off the frame: the derived key and IV are kept per
// pass phrase and salt, so reading back a file this run wrote or read before costs no
// derivation; prepareKeys() makes encrypt() take a salt whose key a worker derived
// ahead (each salt is used once); and the async forms run the whole step on a worker.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eng {
class Runtime;
}

namespace eng::crypto {

std::string md5Hex(std::string_view data);
std::string sha256(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
std::string hex(std::string_view bytes);

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

std::string randomBytes(size_t n);

constexpr int kPbkdf2Iterations = 10000;

struct Result {
    std::string data;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};

Result encrypt(std::string_view plain, std::string_view passPhrase);
// Fails with a clear error on a missing header, a truncated text (any length) or a
// damaged last block, and on a wrong pass phrase through the padding check. The
// format has no MAC (the standard tool must read it), so about one wrong phrase in 256
// passes the padding and damage before the last block goes unseen here: callers parse
// what they get (the store decodes JSON) and treat a failure there the same way.
Result decrypt(std::string_view data, std::string_view passPhrase);

void encryptAsync(Runtime& rt, std::string plain, std::string passPhrase, std::function<void(Result)> done);
void decryptAsync(Runtime& rt, std::string data, std::string passPhrase, std::function<void(Result)> done);

void prepareKeys(std::string_view passPhrase);
// The salt of enciphered data (the 8 bytes after the header); nullopt when it has none.
std::optional<std::string> saltOf(std::string_view data);
// Derives the keys of these salts under the pass phrase on up to maxThreads workers and
// keeps them, so that reading those files later derives nothing. A decrypt that needs a
// key still being derived waits for that worker instead of deriving it again.
void deriveAhead(std::string_view passPhrase, const std::vector<std::string>& salts, size_t maxThreads = 4);
void clearKeyCache();

}  // namespace eng::crypto
