/*
 * Computes digests, HMACs and Base64, and enciphers data with AES-256-CBC under a key and IV
 * derived from a pass phrase and a salt. Encryption takes a spare salt whose key is ready, or
 * draws a new salt and derives; decryption reads the salt from the data's header and derives
 * through the same path. Process-wide tables, each under its own mutex, hold derived keys,
 * derivations under way and spares. Whoever claims a derivation must store the key before
 * releasing the claim, because waiters look in the cache as soon as they wake. The async forms run
 * the same calls on a thread and deliver through a runtime poller.
 */
#include "engine/io/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <deque>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/runtime.h"

namespace eng::crypto {

namespace {

constexpr char kMagic[] = "Salted__";
// Leaves out the array's terminating NUL, which is not part of the header.
constexpr size_t kMagicLen = 8;
constexpr size_t kSaltLen = 8;
constexpr size_t kKeyLen = 32;
constexpr size_t kIvLen = 16;
constexpr size_t kBlock = 16;

// The result is raw bytes that may contain NULs, so it is built with an explicit length: 32 for
// SHA-256, 16 for MD5.
std::string digest(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) throw std::runtime_error("digest failed");
    return std::string(reinterpret_cast<char*>(out), len);
}

using KeyIv = std::array<unsigned char, kKeyLen + kIvLen>;

// The derivation workers. A process that ends while one is inside PBKDF2 would pull
// OpenSSL's tables from under it (its cleanup runs at exit), so they are joined at exit
// instead of detached: made after OpenSSL's start, this goes before its cleanup. Each
// derivation is one 10000-round PBKDF2, so the wait is a few milliseconds.
class Workers {
public:
    Workers() { OPENSSL_init_crypto(0, nullptr); }
    // Sets the flag before joining, so that loops which test it end after the derivation in hand
    // instead of working through their whole list. The lock is held across the joins, so a job
    // must not call spawn() itself: it would wait for the lock while this waits for the job.
    ~Workers() {
        stopping.store(true);
        std::lock_guard<std::mutex> lock(m_);
        for (auto& w : list_)
            if (w.thread.joinable()) w.thread.join();
    }
    // Each call first reaps the threads that have finished, so the list does not grow with every
    // job over a long run. A join here hardly waits, since done is the last thing a job sets.
    void spawn(std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(m_);
        std::erase_if(list_, [](Entry& e) {
            if (!e.done->load()) return false;
            e.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        list_.push_back({std::thread([fn = std::move(fn), done] {
                             fn();
                             done->store(true);
                         }),
                         done});
    }
    std::atomic<bool> stopping{false};

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_;
    std::vector<Entry> list_;
};

// A plain static, unlike the leaked tables below, because its destructor has to run at exit to do
// the joining.
Workers& workers() {
    static Workers w;
    return w;
}

// Derived keys by (SHA-256 of the pass phrase, salt): the cache never holds the phrase
// itself. Small and least-recently-used, since a run touches a handful of files.
class KeyCache {
public:
    // A hit also moves the id to the front of the order. Splicing relinks the list node without
    // copying it, so the iterator kept in the map stays valid.
    bool find(const std::string& id, KeyIv& out) {
        std::lock_guard<std::mutex> lock(m_);
        auto it = map_.find(id);
        if (it == map_.end()) return false;
        order_.splice(order_.begin(), order_, it->second.second);
        out = it->second.first;
        return true;
    }
    void put(const std::string& id, const KeyIv& k) {
        std::lock_guard<std::mutex> lock(m_);
        auto it = map_.find(id);
        if (it != map_.end()) {
            it->second.first = k;
            order_.splice(order_.begin(), order_, it->second.second);
            return;
        }
        order_.push_front(id);
        map_.emplace(id, std::make_pair(k, order_.begin()));
        // The oldest id is at the back. The map entry goes first, because its key is read from the
        // list node that pop_back() then destroys.
        while (map_.size() > kMax) {
            map_.erase(order_.back());
            order_.pop_back();
        }
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_);
        map_.clear();
        order_.clear();
    }

private:
    static constexpr size_t kMax = 128;
    std::mutex m_;
    // Most recently used first. It holds the same ids as map_, and each map entry points at its
    // own node here, so both must change together under m_.
    std::list<std::string> order_;
    std::unordered_map<std::string, std::pair<KeyIv, std::list<std::string>::iterator>> map_;
};

KeyCache& cache() {
    static KeyCache* c = new KeyCache();  // outlives detached workers at exit
    return *c;
}

// Derivations under way on workers, by cache id: a caller that needs one of these keys
// waits for it rather than deriving the same key a second time.
class InFlight {
public:
    // True when the caller should derive id itself (nobody is at it).
    bool claim(const std::string& id) {
        std::lock_guard<std::mutex> lock(m_);
        // The insert is test and set in one step under the lock, so of several threads asking for
        // one id exactly one gets true. That one owes a release(), even when its derivation fails,
        // or waiters would block for good.
        return ids_.insert(id).second;
    }
    void release(const std::string& id) {
        {
            std::lock_guard<std::mutex> lock(m_);
            ids_.erase(id);
        }
        // One condition variable serves all ids, so every waiter is woken and checks its own id
        // again. Waking just one could pick a thread waiting for a different key.
        cv_.notify_all();
    }
    void waitFor(const std::string& id) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return !ids_.count(id); });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::unordered_set<std::string> ids_;
};

InFlight& inFlight() {
    static InFlight* f = new InFlight();  // outlives detached workers at exit
    return *f;
}

// Fills key and IV in one derivation of 48 bytes: the first 32 are the AES key, the last 16 the
// IV. The salt pointer must have kSaltLen readable bytes, as no length is passed along with it.
bool pbkdf2(std::string_view pass, const unsigned char* salt, KeyIv& out) {
    return PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()), salt, kSaltLen, kPbkdf2Iterations,
                             EVP_sha256(), static_cast<int>(out.size()), out.data()) == 1;
}

// Fresh salts with their keys already derived, made on a worker for the pass phrases a
// caller asked to prepare, so that a save on the event thread spends no derivation.
// Each spare is used once: a salt is never reused.
class SparePool {
public:
    struct Spare {
        unsigned char salt[kSaltLen];
        KeyIv kiv;
    };
    // The spare is copied out and removed under one lock, so two savers can never get the same
    // salt.
    bool take(const std::string& id, Spare& out) {
        std::lock_guard<std::mutex> lock(m_);
        auto it = spares_.find(id);
        if (it == spares_.end() || it->second.empty()) return false;
        out = it->second.front();
        it->second.pop_front();
        return true;
    }
    bool prepared(const std::string& id) {
        std::lock_guard<std::mutex> lock(m_);
        return registered_.count(id) != 0;
    }
    // Starts one worker that tops the pool of this pass phrase up to kDepth.
    void refill(const std::string& id, std::string pass) {
        {
            std::lock_guard<std::mutex> lock(m_);
            registered_.insert(id);
            // At most one worker per pass phrase is filling the pool. A call that finds one busy
            // leaves the topping up to it, as its loop checks the depth after each spare it adds.
            if (busy_.count(id) || spares_[id].size() >= kDepth) return;
            busy_.insert(id);
        }
        workers().spawn([this, id, pass = std::move(pass)]() {
            while (!workers().stopping.load()) {
                Spare sp;
                // Derives without holding the lock, so take() on the event thread does not wait
                // out a PBKDF2 run.
                if (RAND_bytes(sp.salt, kSaltLen) != 1 || !pbkdf2(pass, sp.salt, sp.kiv)) break;
                std::lock_guard<std::mutex> lock(m_);
                // clear() drops the registration, and a spare finished after that is thrown away
                // instead of bringing the pool back.
                if (!registered_.count(id)) break;
                auto& q = spares_[id];
                q.push_back(sp);
                if (q.size() >= kDepth) break;
            }
            // The loop's own lock has ended with its scope by now, on break as well, so taking the
            // mutex again cannot deadlock. Clearing the busy mark lets a later refill() start a
            // new worker, also after a failure.
            std::lock_guard<std::mutex> lock(m_);
            busy_.erase(id);
        });
    }
    // Leaves busy_ alone: a worker still running removes its own mark when it ends.
    void clear() {
        std::lock_guard<std::mutex> lock(m_);
        spares_.clear();
        registered_.clear();
    }

private:
    static constexpr size_t kDepth = 4;
    std::mutex m_;
    std::unordered_map<std::string, std::deque<Spare>> spares_;
    std::unordered_set<std::string> registered_;
    std::unordered_set<std::string> busy_;
};

SparePool& spares() {
    static SparePool* p = new SparePool();  // outlives detached workers at exit
    return *p;
}

// Looks in the cache, then either claims the derivation or waits for the thread that has it. The
// id is 40 bytes, the 32-byte digest of the pass phrase and the 8-byte salt. If the other thread
// failed and a third has claimed the id meanwhile, the key is derived without a claim or a cache
// entry rather than waiting again.
bool deriveKey(std::string_view pass, const unsigned char* salt, KeyIv& out) {
    std::string id = sha256(pass);
    id.append(reinterpret_cast<const char*>(salt), kSaltLen);
    if (cache().find(id, out)) return true;
    if (!inFlight().claim(id)) {
        inFlight().waitFor(id);
        if (cache().find(id, out)) return true;
        // The worker failed; derive here after all.
        if (!inFlight().claim(id)) return pbkdf2(pass, salt, out);
    }
    bool ok = pbkdf2(pass, salt, out);
    // Must come before release(): a waiter that woke to find no key would take it for a failure
    // and derive again.
    if (ok) cache().put(id, out);
    inFlight().release(id);
    return ok;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Gives the 6-bit value of a character, or -1 outside the alphabet. '=' also gives -1, and the
// decoder handles it apart.
int b64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Runs work on a thread of its own and hands the result to the event thread through a
// poller. The worker holds only the shared slot, so a runtime that goes away first
// leaves nothing dangling.
void runOnWorker(Runtime& rt, std::function<Result()> work, std::function<void(Result)> done) {
    struct Slot {
        std::mutex m;
        bool ready = false;
        Result result;
    };
    auto slot = std::make_shared<Slot>();
    // The poller needs its own id to remove itself, but the id exists only once addPoller() has
    // returned, so both share this cell.
    auto pollerId = std::make_shared<ListenerId>(0);
    Runtime* rtp = &rt;
    *pollerId = rt.addPoller([slot, pollerId, rtp, done = std::move(done)]() {
        Result r;
        {
            std::lock_guard<std::mutex> lock(slot->m);
            // Not finished yet: the poller stays registered and looks again on its next call.
            if (!slot->ready) return;
            r = std::move(slot->result);
            slot->ready = false;
        }
        // Removed before done runs, and with the slot's lock already let go, so the result is
        // delivered once and the callback may start further async work.
        rtp->removePoller(*pollerId);
        if (done) done(std::move(r));
    });
    std::thread([slot, work = std::move(work)]() {
        // The work runs outside the lock, so the poller is never held up by more than the move of
        // the result.
        Result r = work();
        std::lock_guard<std::mutex> lock(slot->m);
        slot->result = std::move(r);
        slot->ready = true;
    }).detach();
}

}  // namespace

std::string md5Hex(std::string_view data) { return hex(digest(EVP_md5(), data)); }
std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }
std::string sha256Hex(std::string_view data) { return hex(sha256(data)); }

std::string hmacSha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), out, &len))
        throw std::runtime_error("HMAC failed");
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: a signed byte from 0x80 up would shift to a negative index. 0xAF
    // gives digits[10] and digits[15], "af".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    // Four characters for every three bytes begun: 5 bytes give (5 + 2) / 3 = 2 groups, so 8
    // characters. EVP_EncodeBlock also writes a NUL after them, which lands on the string's own
    // terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    // Strict by hand: OpenSSL's decoder skips stray characters and miscounts padding,
    // and a store file that is not clean Base64 must read as damaged.
    static const auto table = [] {
        std::array<int8_t, 256> t{};
        for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = static_cast<int8_t>(b64Value(static_cast<unsigned char>(c)));
        return t;
    }();
    // Room for all full groups plus a partial one. Line breaks in the text only make this larger
    // than needed, and the final resize trims it.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    char* o = out.data();
    uint32_t acc = 0;
    int have = 0;
    int pad = 0;
    for (unsigned char c : text) {
        int v = table[c];
        if (v >= 0) {
            if (pad > 0) return std::nullopt;  // data after padding
            acc = (acc << 6) | static_cast<uint32_t>(v);
            // Four characters make 24 bits, written as three bytes, high byte first. Afterwards
            // have is the number of characters in an unfinished group.
            if (++have == 4) {
                *o++ = static_cast<char>((acc >> 16) & 0xff);
                *o++ = static_cast<char>((acc >> 8) & 0xff);
                *o++ = static_cast<char>(acc & 0xff);
                acc = 0;
                have = 0;
            }
        } else if (c == '=') {
            if (++pad > 2) return std::nullopt;
        } else if (c != '\n' && c != '\r') {
            return std::nullopt;
        }
    }
    // The padding must fit the last group, and the bits it leaves over must be zero, so each byte
    // string has one accepted spelling apart from line breaks. "QQ==" leaves acc = 16 * 64 + 16 =
    // 1040, whose low 4 bits are 0, and 1040 >> 4 = 65, 'A'. Three characters carry 18 bits, two
    // bytes and 2 spare bits. A single leftover character holds only 6 bits and is refused.
    if (have == 0) {
        if (pad != 0) return std::nullopt;
    } else if (have == 2) {
        if (pad != 2 || (acc & 0xf) != 0) return std::nullopt;
        *o++ = static_cast<char>((acc >> 4) & 0xff);
    } else if (have == 3) {
        if (pad != 1 || (acc & 0x3) != 0) return std::nullopt;
        *o++ = static_cast<char>((acc >> 10) & 0xff);
        *o++ = static_cast<char>((acc >> 2) & 0xff);
    } else {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

std::string randomBytes(size_t n) {
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

Result encrypt(std::string_view plain, std::string_view passPhrase) {
    Result r;
    unsigned char salt[kSaltLen];
    KeyIv kiv;
    std::string id = sha256(passPhrase);
    SparePool::Spare spare;
    if (spares().take(id, spare)) {
        std::memcpy(salt, spare.salt, kSaltLen);
        kiv = spare.kiv;
        std::string cacheId = id + std::string(reinterpret_cast<const char*>(salt), kSaltLen);
        // Caches the spare's key under its salt, so that decrypting this output later in the run
        // derives nothing.
        cache().put(cacheId, kiv);
        spares().refill(id, std::string(passPhrase));
    } else {
        if (RAND_bytes(salt, kSaltLen) != 1) return {"", "no random bytes for the salt"};
        if (!deriveKey(passPhrase, salt, kiv)) return {"", "key derivation failed"};
        // The pass phrase was prepared but its pool had run dry, so this call paid for a
        // derivation; the refill serves the next ones.
        if (spares().prepared(id)) spares().refill(id, std::string(passPhrase));
    }
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, kiv.data(), kiv.data() + kKeyLen) != 1)
        return {"", "cipher setup failed"};
    // Padding adds 1 to 16 bytes, so one extra block is always enough. 20 plain bytes reserve 16 +
    // 20 + 16 = 52, become 32 bytes of cipher text, and the final resize leaves 48.
    r.data.resize(kMagicLen + kSaltLen + plain.size() + kBlock);
    std::memcpy(r.data.data(), kMagic, kMagicLen);
    std::memcpy(r.data.data() + kMagicLen, salt, kSaltLen);
    auto* out = reinterpret_cast<unsigned char*>(r.data.data() + kMagicLen + kSaltLen);
    int n1 = 0, n2 = 0;
    if (EVP_EncryptUpdate(ctx.get(), out, &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + n1, &n2) != 1)
        return {"", "encryption failed"};
    r.data.resize(kMagicLen + kSaltLen + static_cast<size_t>(n1 + n2));
    return r;
}

Result decrypt(std::string_view data, std::string_view passPhrase) {
    if (data.size() < kMagicLen + kSaltLen || std::memcmp(data.data(), kMagic, kMagicLen) != 0)
        return {"", "not enciphered data (no salt header)"};
    size_t body = data.size() - kMagicLen - kSaltLen;
    // Padding makes even an empty text one whole block, so an empty or uneven body is refused
    // before any key is derived.
    if (body == 0 || body % kBlock != 0) return {"", "damaged enciphered data (length)"};
    KeyIv kiv;
    auto salt = reinterpret_cast<const unsigned char*>(data.data() + kMagicLen);
    if (!deriveKey(passPhrase, salt, kiv)) return {"", "key derivation failed"};
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, kiv.data(), kiv.data() + kKeyLen) != 1)
        return {"", "cipher setup failed"};
    Result r;
    r.data.resize(body + kBlock);
    auto* out = reinterpret_cast<unsigned char*>(r.data.data());
    int n1 = 0, n2 = 0;
    if (EVP_DecryptUpdate(ctx.get(), out, &n1, salt + kSaltLen, static_cast<int>(body)) != 1)
        return {"", "decryption failed"};
    // The last block is held back until here, where its padding is checked. On failure the blocks
    // already written are wiped before the buffer is freed.
    if (EVP_DecryptFinal_ex(ctx.get(), out + n1, &n2) != 1) {
        OPENSSL_cleanse(r.data.data(), r.data.size());
        return {"", "wrong pass phrase or damaged data"};
    }
    r.data.resize(static_cast<size_t>(n1 + n2));
    return r;
}

void encryptAsync(Runtime& rt, std::string plain, std::string passPhrase, std::function<void(Result)> done) {
    runOnWorker(rt, [plain = std::move(plain), pass = std::move(passPhrase)] { return encrypt(plain, pass); },
                std::move(done));
}

void decryptAsync(Runtime& rt, std::string data, std::string passPhrase, std::function<void(Result)> done) {
    runOnWorker(rt, [data = std::move(data), pass = std::move(passPhrase)] { return decrypt(data, pass); },
                std::move(done));
}

std::optional<std::string> saltOf(std::string_view data) {
    if (data.size() < kMagicLen + kSaltLen || std::memcmp(data.data(), kMagic, kMagicLen) != 0) return std::nullopt;
    return std::string(data.substr(kMagicLen, kSaltLen));
}

void deriveAhead(std::string_view passPhrase, const std::vector<std::string>& salts, size_t maxThreads) {
    const std::string id = sha256(passPhrase);
    auto todo = std::make_shared<std::vector<std::string>>();
    for (const std::string& salt : salts) {
        // pbkdf2() reads exactly kSaltLen bytes, so a salt of another length cannot be used.
        if (salt.size() != kSaltLen) continue;
        std::string cacheId = id + salt;
        KeyIv unused;
        if (cache().find(cacheId, unused) || !inFlight().claim(cacheId)) continue;
        todo->push_back(salt);
    }
    if (todo->empty()) return;
    // Between one thread and one per salt: 10 salts with a limit of 4 give 4 threads, 2 salts give
    // 2, and a limit of 0 still gives 1. The early return above keeps the upper bound from being
    // 0.
    size_t threads = std::clamp<size_t>(maxThreads, 1, todo->size());
    auto next = std::make_shared<std::atomic<size_t>>(0);
    for (size_t t = 0; t < threads; ++t) {
        workers().spawn([todo, next, id, pass = std::string(passPhrase)] {
            // The shared counter hands each index to one worker, so a slow derivation does not
            // hold up the rest of the list.
            for (size_t i; (i = next->fetch_add(1)) < todo->size();) {
                const std::string& salt = (*todo)[i];
                KeyIv kiv;
                if (!workers().stopping.load() &&
                    pbkdf2(pass, reinterpret_cast<const unsigned char*>(salt.data()), kiv))
                    cache().put(id + salt, kiv);
                // Runs also when the derivation failed or was skipped because the process is
                // stopping, so a thread in waitFor() wakes and derives the key itself.
                inFlight().release(id + salt);
            }
        });
    }
}

void prepareKeys(std::string_view passPhrase) { spares().refill(sha256(passPhrase), std::string(passPhrase)); }

// Also forgets which pass phrases were prepared, so encrypt() keeps no spares for them until
// prepareKeys() is called again.
void clearKeyCache() {
    cache().clear();
    spares().clear();
}

}  // namespace eng::crypto
