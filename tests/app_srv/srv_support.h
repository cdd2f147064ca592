#pragma once
// Shared by the installer tests: fresh app globals over a private documents folder,
// a bucket stand-in that serves real zip files from memory with scripted failures,
// a scripted backend call, a recording alert service and a bus listener.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/code/srv.h"
#include "tests/support/app_fixture.h"
#include "app/config.h"
#include "app/globals.h"
#include "app/server.h"
#include "app/settings.h"
#include "app/update.h"
#include "core/static.h"
#include "engine/core/json.h"
#include "engine/core/runtime.h"
#include "engine/io/device.h"
#include "engine/io/files.h"
#include "engine/io/zip.h"

namespace srvtest {

namespace fs = std::filesystem;

// A zip made of (name, content) entries, as bytes.
inline std::string makeZip(const std::string& scratch, const std::vector<std::pair<std::string, std::string>>& files) {
    // The writer works on a real file, so the zip is made under one fixed name, read back and
    // deleted. It leaves nothing behind when the scratch folder is also the documents folder under
    // test.
    const std::string path = scratch + "/made.zip";
    {
        // The inner scope ends the writer before the file is read and removed.
        eng::zip::Writer w(path);
        for (const auto& [name, content] : files) w.addFile(name, content);
        EXPECT_TRUE(w.close()) << w.error();
    }
    auto bytes = eng::fs::readFile(path);
    fs::remove(path);
    return bytes.value_or("");
}

// Objects are found by key alone; bucket and region are only noted in the request. Whether a
// request fails is settled when it is made, but the objects are looked up when the answer runs, so
// a put between the two still counts.
class FakeStorage : public kex::SrvStorage {
public:
    struct Object {
        std::string bytes;
        std::string modified;
    };
    struct Request {
        std::string op, bucket, region, key;
    };

    explicit FakeStorage(eng::Runtime& rt) : rt_(rt) {}

    void put(const std::string& key, std::string bytes, std::string modified = "2026-01-01T00:00:00.000Z") {
        objects[key] = {std::move(bytes), std::move(modified)};
    }

    void setCredentials(const std::string&, const std::string&) override {}
    void list(const std::string& bucket, const std::string& region, const std::string& prefix,
              Report report) override {
        // For a list the key field of the request holds the prefix asked for.
        requests.push_back({"list", bucket, region, prefix});
        const bool fail = failNext("list:");
        rt_.post([this, fail, prefix, report] {
            if (fail) return report(failure());
            // No match gives a success with an empty list, not an error. Sizes go out as text, and
            // the map yields the objects sorted by key.
            eng::Value list = eng::Value::table();
            for (const auto& [k, o] : objects)
                if (k.rfind(prefix, 0) == 0)
                    list.push(eng::Value::table({{"key", k},
                                                 {"size", std::to_string(o.bytes.size())},
                                                 {"modified", o.modified},
                                                 {"storage", "STANDARD"}}));
            report(eng::Value::table({{"objects", list}}));
        });
    }
    void download(const std::string& bucket, const std::string& region, const std::string& key,
                  const std::string& path, Report report) override {
        requests.push_back({"get", bucket, region, key});
        const bool fail = failNext("get:" + key);
        rt_.post([this, fail, key, path, report] {
            // Each report is followed by the test's hook, so a test can step in between two
            // progress reports, for instance after "0.45" and before the file is written.
            auto say = [&](const eng::Value& r) {
                report(r);
                if (afterReport) afterReport();
            };
            // An unknown key is answered like a scripted failure. Checking count first also keeps
            // the lookup by objects[key] below from inserting an empty object.
            if (fail || !objects.count(key)) return say(failure());
            say(eng::Value::table({{"progress", "0.45"}}));
            // The file is complete on disk before "1.00" is reported. The empty table that
            // follows, with neither progress nor error, marks the end.
            eng::fs::writeFileAtomic(path, objects[key].bytes);
            say(eng::Value::table({{"progress", "1.00"}}));
            say(eng::Value::table());
        });
    }
    void upload(const std::string& bucket, const std::string& region, const std::string& key, const std::string&,
                const std::string& storageClass, const std::string& acl, Report report) override {
        // Storage class and acl become part of the op, so class "STANDARD" with acl "private" is
        // counted as "put:STANDARD:private". The upload succeeds without adding to objects, so a
        // later list does not show it.
        requests.push_back({"put:" + storageClass + ":" + acl, bucket, region, key});
        rt_.post([report] { report(eng::Value::table()); });
    }
    void remove(const std::string& bucket, const std::string& region, const std::string& key,
                Report report) override {
        requests.push_back({"delete", bucket, region, key});
        // Reports success but leaves objects as they were; tests check the noted request.
        rt_.post([report] { report(eng::Value::table()); });
    }

    // Makes the next n requests of op ("list:" or "get:<key>") fail.
    void failNextTimes(const std::string& op, int n) { failures[op] += n; }
    // Compares the whole op: "get" counts downloads of every key, while "put" alone matches no
    // upload.
    int count(const std::string& op) const {
        int n = 0;
        for (const auto& r : requests) n += r.op == op;
        return n;
    }

    std::map<std::string, Object> objects;
    std::vector<Request> requests;
    std::function<void()> afterReport;   // runs after each download report
    std::map<std::string, int> failures;

private:
    bool failNext(const std::string& op) {
        auto it = failures.find(op);
        // Each failing request uses up one scripted failure. After failNextTimes("get:a.zip", 2)
        // two downloads of that key fail and the third is served.
        if (it == failures.end() || it->second == 0) return false;
        --it->second;
        return true;
    }
    static eng::Value failure() {
        return eng::Value::table({{"error", "NetworkError"}, {"message", "no answer"}, {"status", 0}});
    }
    eng::Runtime& rt_;
};

class RecordingAlerts : public kex::Alerts {
public:
    struct Shown {
        std::string title, message;
        std::vector<std::string> buttons;
        std::function<void(int)> done;
    };
    void show(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
              std::function<void(int)> done) override {
        shown.push_back({title, message, buttons, std::move(done)});
        ++standing;
    }
    void pressOk() {
        ASSERT_GT(standing, 0);
        --standing;
        // The callback is copied out and standing lowered before the call, because done may show
        // another alert, which can move the elements of shown and raises standing again.
        auto done = shown.back().done;
        done(0);
    }
    std::vector<Shown> shown;
    int standing = 0;
};

// Fresh globals and a fresh SRV over a private documents folder.
class SrvFixture : public ::testing::Test {
protected:
    // Declared before storage, whose initializer takes a reference to it; members are initialized
    // in the order of declaration.
    eng::Runtime rt{true};
    std::string docs;
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::shared_ptr<FakeStorage> storage = std::make_shared<FakeStorage>(rt);
    kex::Bruvant::Ptr ear;                 // hears the bus events the tests wait for
    std::vector<std::string> heard;
    std::vector<std::string> toasts;
    eng::Value tree = eng::Value::table();  // the data tree of this test

    void SetUp() override {
        docs = kextest::freshFolder("kex_srv_test");
        kextest::freshGlobals(docs, tree);
        kex::services().alerts = alerts;
        kex::SRV().reset();
        kex::services().bucket = storage;
        // Left empty here; CallFixture fills it after this SetUp has run.
        kex::services().call = nullptr;
        kex::services().toast = [this](const std::string& t) { toasts.push_back(t); };
        kex::SRV().load();
        ear = kex::Bruvant::new_();
    }
    void TearDown() override {
        // Zip work is cancelled first, since a running worker could still write into the folder
        // removed at the end.
        kex::ZIP().cancelAll();
        kex::static_::flush();  // the store's worker writes no file into the folder removed below
        kex::SRV().reset();
        kex::services().bucket = nullptr;
        kex::services().call = nullptr;
        // The toast and call functions capture this fixture and must not outlive it in the global
        // services.
        kex::services().toast = nullptr;
        kex::Bruvant::release(ear);
        kex::services().alerts = nullptr;
        fs::remove_all(docs);
    }

    // The ear notes every emission of these names.
    void listen(std::initializer_list<const char*> names) {
        // The name is copied into the handler and the event's value is ignored. Repeated emissions
        // are noted repeatedly, so tests can count them.
        for (const char* n : names)
            ear->on(n, [this, name = std::string(n)](const eng::Value&) { heard.push_back(name); });
    }
    bool heardOf(const std::string& name) const {
        return std::find(heard.begin(), heard.end(), name) != heard.end();
    }

    // A platform record with the demo layout.
    void usePlatform(eng::Value apisStart = eng::Value::table()) {
        // Edits a copy, so the record in force stays unchanged until the finished one replaces it;
        // init() runs only after that.
        eng::Value p = kex::PLATFORM().deepCopy();
        p.set("appName", "kex");
        p.set("s3", eng::Value::table({
                        {"app", eng::Value::table({{"bucket", "kex-app"}, {"region", "EU_WEST_1"}, {"prefix", "x"}})},
                        {"games", eng::Value::table({{"bucket", "kex-games"}, {"region", "US_EAST_1"}})},
                        {"avatars", eng::Value::table({{"bucket", "kex-avatars"}, {"region", "AP_SOUTH_1"},
                                                       {"upload", "https://a.example/"}})},
                        {"key", "AK"},
                        {"secret", "SK"},
                    }));
        p.set("apis", eng::Value::table({{"start", apisStart}}));
        kex::PLATFORM() = p;
        kex::SRV().init();
    }

    // Runs frames (and lets zip workers run) until pred holds or realMs pass.
    bool pump(const std::function<bool()>& pred, double realMs = 5000) { return rt.advanceUntilWallTime(pred, realMs); }
    // Frames, with pauses between them for workers and peers, for what no predicate names.
    void settle(int frames = 30) {
        int left = frames;
        // The predicate is false for the first frames checks and true on the next: with 10, on the
        // eleventh. The time limit is one millisecond more than that many frames last.
        rt.advanceUntil([&] { return left-- == 0; }, frames * eng::Runtime::kFrameMs + 1);
    }

    std::string awsName() const { return "AWS" + kex::APP_PLATFORM()["versionCode"].asString(); }
};

// Backend calls answered from a script per function, recorded as sent.
class CallFixture : public SrvFixture {
protected:
    struct Sent {
        std::string name;
        eng::Value table;
        int mode;
    };
    std::vector<Sent> sent;
    std::map<std::string, std::deque<eng::Value>> replies;  // by function; {result={}} once they run out

    void SetUp() override {
        // The base SetUp comes first because it sets call to nullptr and would otherwise wipe the
        // script installed here.
        SrvFixture::SetUp();
        kex::services().call = [this](const std::string& name, eng::Value table, int mode, kex::Services::Reply cb) {
            // A deep copy keeps the table as it was when sent, even if the caller changes it
            // afterwards.
            sent.push_back({name, table.deepCopy(), mode});
            eng::Value reply = eng::Value::table({{"result", eng::Value::table()}});
            // A function without a script gets an empty queue here and so the default empty
            // result.
            auto& q = replies[name];
            if (!q.empty()) {
                reply = q.front();
                q.pop_front();
            }
            // Posting the reply lets the calling code return before its callback runs, as with a
            // real request.
            rt.post([cb, reply] { cb(reply); });
        };
    }
};

}  // namespace srvtest
