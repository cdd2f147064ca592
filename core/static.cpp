#include "core/static.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "app/context.h"
#include "app/globals.h"
#include "engine/core/runtime.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/io/crypto.h"
#include "engine/io/device.h"
#include "engine/io/files.h"

namespace kex {

namespace {

std::string docsDir() {
    std::string d = kex::documentsDir();
    return d.empty() ? eng::fs::documentsDir() : d;
}

std::string deviceId() {
    const std::string& id = kex::deviceInfo().deviceId;
    return id.empty() ? eng::device::info().deviceId : id;
}

std::string playerIdText() {
    eng::Value id = PLAYER().isTable() ? PLAYER()["playerId"] : eng::Value();
    return id.isNil() ? std::string("0") : id.asString("0");
}

// ZOVRA starts as the device id and becomes the platform record's; when a record
// carries none it is kept at what it was, so an empty one only happens before the
// globals are made, and then the start value stands in.
std::string playerPassPhrase() { return ZOVRA().empty() ? deviceId() : ZOVRA(); }

void settlePending(const std::string& path);

bool writeStore(const std::string& path, const eng::Value& record, const std::string& pass) {
    settlePending(path);
    std::string err;
    if (!eng::fs::writeFileAtomic(path, static_::encode(record, pass), &err)) {
        eng::log::error("store: could not write " + path + ": " + err);
        return false;
    }
    return true;
}

eng::Value readStoreFile(const std::string& path, const std::string& pass) {
    auto text = eng::fs::readFile(path);
    if (!text) return eng::Value();
    eng::Value v = static_::decode(*text, pass);
    // The file stays as it is: it may be a results queue written under another pass
    // phrase, and only a save may replace it.
    if (v.isNil()) eng::log::print("store: " + path + " does not open, taken as absent");
    return v;
}

// The store's worker: one thread per app taking jobs in the order given, so two saves of
// one file land in that order and a load queued after a save reads what it wrote. What a
// job yields is handed to the event thread through the runtime, on a later frame. The
// app's going waits for the jobs left (a save asked for is not lost), and a result that
// arrives after that finds the alive token gone and is dropped.
struct StoreWorker {
    struct Pending {
        uint64_t gen = 0;
        std::string json;  // the record as saved
    };
    std::unordered_map<std::string, Pending> pending;  // event thread only
    uint64_t nextGen = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
    std::thread thread;

    void run(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(m);
            jobs.push_back(std::move(job));
            if (!thread.joinable()) thread = std::thread([this] { loop(); });
        }
        cv.notify_one();
    }
    void loop() {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return stop || !jobs.empty(); });
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
    ~StoreWorker() {
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        cv.notify_one();
        if (thread.joinable()) thread.join();
    }
};

StoreWorker& worker() { return ctx().get<StoreWorker>(); }

// A write or removal made at once must not be overtaken by an earlier one still on the
// worker: wait for the jobs queued so far. Only a mix of the two forms on one file waits.
void settlePending(const std::string& path) {
    if (!ctx().has<StoreWorker>()) return;
    StoreWorker& w = worker();
    if (!w.pending.erase(path)) return;
    std::promise<void> flushed;
    auto f = flushed.get_future();
    w.run([&flushed] { flushed.set_value(); });
    f.wait();
}

// Hands fn to the event thread of the current app on a later frame; with no runtime (a
// bare unit test) it runs at once.
void deliver(std::function<void()> fn) {
    if (!eng::Runtime::hasCurrent()) {
        fn();
        return;
    }
    eng::Runtime& rt = eng::Runtime::current();
    std::weak_ptr<bool> alive = worker().alive;
    rt.post([alive, fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

eng::Value readStore(const std::string& path, const std::string& pass) {
    // A save still on the worker is what the file is about to hold.
    if (ctx().has<StoreWorker>()) {
        auto& pend = worker().pending;
        if (auto it = pend.find(path); it != pend.end()) return eng::json::parseOrNil(it->second.json);
    }
    return readStoreFile(path, pass);
}

void saveOnWorker(const std::string& path, const eng::Value& record, const std::string& pass,
                  std::function<void(bool)> done) {
    if (!eng::Runtime::hasCurrent()) {
        bool ok = writeStore(path, record, pass);
        if (done) done(ok);
        return;
    }
    StoreWorker& w = worker();
    const uint64_t gen = ++w.nextGen;
    std::string json = eng::json::stringify(record);
    w.pending[path] = {gen, json};
    eng::Runtime* rt = &eng::Runtime::current();
    std::weak_ptr<bool> alive = w.alive;
    auto finish = [path, gen, done = std::move(done)](bool ok) {
        auto& pend = worker().pending;
        if (auto it = pend.find(path); it != pend.end() && it->second.gen == gen) pend.erase(it);
        if (done) done(ok);
    };
    w.run([path, json = std::move(json), pass, rt, alive, finish = std::move(finish)]() mutable {
        eng::crypto::Result c = eng::crypto::encrypt(json, pass);
        std::string err = c.error;
        bool ok = c.ok() &&
                  eng::fs::writeFileAtomic(path, eng::json::stringify(eng::Value(eng::crypto::base64Encode(c.data))), &err);
        if (!ok) eng::log::error("store: could not write " + path + ": " + err);
        auto back = [alive, finish = std::move(finish), ok] {
            if (alive.lock()) finish(ok);
        };
        rt->post(std::move(back));
    });
}

void loadOnWorker(const std::string& path, const std::string& pass, std::function<void(eng::Value)> done) {
    StoreWorker& w = worker();
    if (auto it = w.pending.find(path); it != w.pending.end()) {
        eng::Value v = eng::json::parseOrNil(it->second.json);
        deliver([v, done = std::move(done)] { done(v); });
        return;
    }
    if (!eng::Runtime::hasCurrent()) {
        done(readStoreFile(path, pass));
        return;
    }
    eng::Runtime* rt = &eng::Runtime::current();
    std::weak_ptr<bool> alive = w.alive;
    w.run([path, pass, rt, alive, done = std::move(done)]() mutable {
        // Only text crosses back: the record is made on the event thread, where values live.
        std::string json;
        auto text = eng::fs::readFile(path);
        eng::json::ParseResult outer = text ? eng::json::parse(*text) : eng::json::ParseResult{};
        std::optional<std::string> bytes;
        if (text && outer.ok() && outer.value.isString()) bytes = eng::crypto::base64Decode(outer.value.asString());
        eng::crypto::Result plain = bytes ? eng::crypto::decrypt(*bytes, pass) : eng::crypto::Result{"", "absent"};
        bool opened = plain.ok();
        if (opened) json = std::move(plain.data);
        const bool present = text.has_value();
        rt->post([alive, path, present, opened, json = std::move(json), done = std::move(done)] {
            if (!alive.lock()) return;
            eng::Value v = opened ? eng::json::parseOrNil(json) : eng::Value();
            if (present && v.isNil()) eng::log::print("store: " + path + " does not open, taken as absent");
            done(v);
        });
    });
}

constexpr size_t kMaxWarmBytes = 8u << 20;

// The salts (and enciphered bodies) of the store files in dir, at most 64 of them.
void readStoreSalts(const std::string& dir, std::vector<std::string>& salts, std::vector<std::string>& bodies) {
    constexpr size_t kMaxFiles = 64;
    for (const std::string& n : eng::fs::list(dir)) {
        if (salts.size() >= kMaxFiles) break;
        if (n.size() <= std::char_traits<char>::length(static_::kSuffix) || !n.ends_with(static_::kSuffix)) continue;
        auto text = eng::fs::readFile(eng::fs::join(dir, n));
        if (!text || text->size() > kMaxWarmBytes) continue;
        eng::json::ParseResult outer = eng::json::parse(*text);
        if (!outer.ok() || !outer.value.isString()) continue;
        auto bytes = eng::crypto::base64Decode(outer.value.asString());
        auto salt = bytes ? eng::crypto::saltOf(*bytes) : std::nullopt;
        if (!salt) continue;
        salts.push_back(*salt);
        bodies.push_back(std::move(*bytes));
    }
}

// A start-up opens its stores one after another, each under a salt of its own: read the
// salts now and derive their keys on workers while the rest of the start goes on. The
// per-player phrase is the one this device's cached platform record names, which opens
// under the per-device secret; files that open under neither stay for their own load.
// It runs as the store worker's first job, so the app's going waits for it.
void warmKeys() {
    const std::string dir = docsDir();
    const std::string devicePass = static_::devicePassPhrase();
    const std::string playerPass = playerPassPhrase();
    if (!devicePass.empty()) eng::crypto::prepareKeys(devicePass);
    eng::crypto::prepareKeys(playerPass);
    // The stored user in the data tree opens at "startup" on the event thread, under
    // the per-player phrase: its key is derived here with the store files' keys.
    const eng::Value storedUser = dataTree().isTable() ? dataTree()["U"] : eng::Value();
    std::string userText = storedUser.isString() ? storedUser.asString() : std::string();
    worker().run([dir, devicePass, playerPass, userText = std::move(userText)] {
        std::vector<std::string> salts, bodies;
        readStoreSalts(dir, salts, bodies);
        if (auto bytes = userText.size() <= kMaxWarmBytes ? eng::crypto::base64Decode(userText) : std::nullopt)
            if (auto salt = eng::crypto::saltOf(*bytes)) {
                salts.push_back(*salt);
                bodies.push_back(std::move(*bytes));
            }
        if (salts.empty()) return;
        std::string pass = playerPass;
        if (!devicePass.empty()) {
            eng::crypto::deriveAhead(devicePass, salts);
            std::vector<std::string> rest;
            for (size_t i = 0; i < bodies.size(); ++i) {
                eng::crypto::Result plain = eng::crypto::decrypt(bodies[i], devicePass);
                eng::json::ParseResult rec = plain.ok() ? eng::json::parse(plain.data) : eng::json::ParseResult{};
                OPENSSL_cleanse(plain.data.data(), plain.data.size());
                if (!rec.ok() || !rec.value.isTable()) {
                    rest.push_back(salts[i]);
                    continue;
                }
                eng::Value named = rec.value["ZOVRA"];
                if (named.isString() && !named.asString().empty()) pass = named.asString();
            }
            salts.swap(rest);
        }
        eng::crypto::prepareKeys(pass);
        eng::crypto::deriveAhead(pass, salts);
    });
}

}  // namespace

namespace static_ {

std::string playerFileName(const std::string& name) {
    std::string text = playerIdText() + name;
    if (name != "player") text += APP_PLATFORM()["versionCode"].asString();
    return eng::crypto::md5Hex(text) + kSuffix;
}

std::string deviceFileName(const std::string& name) { return eng::crypto::md5Hex(deviceId() + name) + kSuffix; }

std::string playerFilePath(const std::string& name) { return eng::fs::join(docsDir(), playerFileName(name)); }
std::string deviceFilePath(const std::string& name) { return eng::fs::join(docsDir(), deviceFileName(name)); }

std::string devicePassPhrase() {
    auto secret = eng::device::installationSecret();
    return secret ? *secret : std::string();
}

std::string encode(const eng::Value& record, const std::string& passPhrase) {
    eng::crypto::Result c = eng::crypto::encrypt(eng::json::stringify(record), passPhrase);
    return eng::json::stringify(eng::Value(eng::crypto::base64Encode(c.data)));
}

eng::Value decode(const std::string& content, const std::string& passPhrase) {
    eng::json::ParseResult outer = eng::json::parse(content);
    if (!outer.ok() || !outer.value.isString()) return eng::Value();
    auto bytes = eng::crypto::base64Decode(outer.value.asString());
    if (!bytes) return eng::Value();
    eng::crypto::Result plain = eng::crypto::decrypt(*bytes, passPhrase);
    if (!plain.ok()) return eng::Value();
    eng::json::ParseResult inner = eng::json::parse(plain.data);
    if (!inner.ok()) return eng::Value();
    return inner.value;
}

bool save(const std::string& name, const eng::Value& record) {
    if (const auto& given = services().saveRecord) {
        given(name, record);
        return true;
    }
    return writeStore(playerFilePath(name), record, playerPassPhrase());
}

eng::Value load(const std::string& name) {
    if (const auto& given = services().loadRecord) return given(name);
    return readStore(playerFilePath(name), playerPassPhrase());
}

bool remove(const std::string& name) {
    if (const auto& given = services().removeRecord) {
        given(name);
        return true;
    }
    const std::string path = playerFilePath(name);
    settlePending(path);
    return eng::fs::isFile(path) && eng::fs::remove(path);
}

bool saveP(const std::string& name, const eng::Value& record) {
    std::string pass = devicePassPhrase();
    if (pass.empty()) {
        eng::log::error("store: no installation secret, the device record " + name + " is not written");
        return false;
    }
    return writeStore(deviceFilePath(name), record, pass);
}

eng::Value loadP(const std::string& name) {
    std::string pass = devicePassPhrase();
    if (pass.empty()) return eng::Value();
    return readStore(deviceFilePath(name), pass);
}

void saveAsync(const std::string& name, const eng::Value& record, std::function<void(bool)> done) {
    if (const auto& given = services().saveRecord) {
        given(name, record);
        deliver([done = std::move(done)] {
            if (done) done(true);
        });
        return;
    }
    saveOnWorker(playerFilePath(name), record, playerPassPhrase(), std::move(done));
}

void loadAsync(const std::string& name, std::function<void(eng::Value)> done) {
    if (const auto& given = services().loadRecord) {
        eng::Value v = given(name);
        deliver([v, done = std::move(done)] { done(v); });
        return;
    }
    loadOnWorker(playerFilePath(name), playerPassPhrase(), std::move(done));
}

void savePAsync(const std::string& name, const eng::Value& record, std::function<void(bool)> done) {
    std::string pass = devicePassPhrase();
    if (pass.empty()) {
        eng::log::error("store: no installation secret, the device record " + name + " is not written");
        deliver([done = std::move(done)] {
            if (done) done(false);
        });
        return;
    }
    saveOnWorker(deviceFilePath(name), record, pass, std::move(done));
}

void loadPAsync(const std::string& name, std::function<void(eng::Value)> done) {
    std::string pass = devicePassPhrase();
    if (pass.empty()) {
        deliver([done = std::move(done)] { done(eng::Value()); });
        return;
    }
    loadOnWorker(deviceFilePath(name), pass, std::move(done));
}

void prewarmKeys(const std::string& dir) {
    auto secret = eng::fs::readFile(eng::fs::join(dir, eng::device::kSecretFile));
    if (!secret) return;
    const size_t from = secret->find_first_not_of(" \t\r\n");
    if (from == std::string::npos) return;
    const std::string pass = secret->substr(from, secret->find_last_not_of(" \t\r\n") - from + 1);
    std::vector<std::string> salts, bodies;
    readStoreSalts(dir, salts, bodies);
    eng::crypto::deriveAhead(pass, salts);
}

void flush() {
    if (!ctx().has<StoreWorker>()) return;
    std::promise<void> flushed;
    auto f = flushed.get_future();
    worker().run([&flushed] { flushed.set_value(); });
    f.wait();
}

void install() {
    warmKeys();
    if (!services().saveDeviceRecord)
        services().saveDeviceRecord = [](const std::string& name, const eng::Value& record) { savePAsync(name, record); };
}

}  // namespace static_

namespace FX {

std::string p(const eng::Value& text) { return eng::crypto::md5Hex(text.asString()); }

eng::Value en(const eng::Value& text) {
    if (text.isNil()) return eng::Value::table();
    eng::crypto::Result c = eng::crypto::encrypt(text.asString(), playerPassPhrase());
    return eng::Value(eng::crypto::base64Encode(c.data));
}

eng::Value un(const eng::Value& base64) {
    if (base64.isNil() || !base64.isString()) return eng::Value();
    auto bytes = eng::crypto::base64Decode(base64.asString());
    if (!bytes) return eng::Value();
    eng::crypto::Result plain = eng::crypto::decrypt(*bytes, playerPassPhrase());
    if (!plain.ok()) return eng::Value();
    return eng::Value(plain.data);
}

}  // namespace FX

}  // namespace kex
