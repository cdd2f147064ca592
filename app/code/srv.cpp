/*
 * Brings content onto the device: the platform record, cached replies of the start-up calls, zip
 * packages from a bucket and question files; it also uploads and deletes avatar objects. The
 * install steps are joined by named events: a step registers a listener for the next name, then
 * starts work whose reply emits it. init() must have read the bucket settings before installApp()
 * walks the chain of calls, listing, downloads and unpacking. Chain callbacks compare generation_
 * with the number they captured, so reset() silences work still in flight. The install mode
 * decides whether a failed listing or download is passed over or offered again.
 */
#include "app/code/srv.h"

#include <chrono>
#include <filesystem>
#include "app/context.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/globals.h"
#include "app/services.h"
#include "app/server.h"
#include "app/settings.h"
#include "app/update.h"
#include "core/static.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/io/files.h"
#include "engine/io/zip.h"
#include "engine/net/s3.h"
#include "engine/gfx/stage.h"
#include "engine/ui/native.h"

namespace kex {

namespace {
// False stands for a map that is not loaded yet. downloadFiles() and unzipNext() swap it for a
// table before they write to it.
struct SrvRecords {
    eng::Value AWS = false;
};
}  // namespace

// Maps an object key, in the form FX::p gives it, to the modified text of the version last
// unpacked. chooseDownloads() reads it, unzipNext() adds to it and downloadFiles() saves it under
// the version code.
eng::Value& AWS() { return ctx().get<SrvRecords>().AWS; }

namespace {

constexpr const char* kQuestionsFunction = "xApp_get_questionsV2";
// Changes are compared as text. In this fixed-width layout the zeros sort before a real date, so
// the first dated row takes its place, while a row with an empty date does not.
constexpr const char* kOldestChange = "0000-00-00 00:00:00";

bool onIPhone() { return deviceInfo().platformName == "iPhone OS"; }
std::string versionCodeText() { return APP_PLATFORM()["versionCode"].asString(); }
std::string appNameText() { return PLATFORM()["appName"].asString(); }
// A reply that is not a table counts as failed, and so does a table with a truthy error. A missing
// result is not a failure here, so callers test for it themselves.
bool failed(const eng::Value& reply) { return !reply.isTable() || reply["error"].truthy(); }

void setTexts(const std::string& title, const std::string& txt) {
    TX().set("setupTitle", title);
    TX().set("setupTxt", txt);
}

// "games/a.zip" gives "games"; a name without a slash gives an empty string.
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The engine's S3 client on the app's runtime; the installer lives in the app's context,
// which goes before its runtime does.
class S3Storage : public SrvStorage {
public:
    // Settings are read once, here. An empty endpoint or CA file leaves the client's own default
    // in force.
    explicit S3Storage(eng::Runtime& rt) : rt_(&rt), client_(std::make_unique<eng::S3Client>(rt)) {
        const std::string endpoint = SETTINGS()["s3Endpoint"].asString();
        if (!endpoint.empty()) client_->setEndpoint(endpoint);
        const std::string ca = SETTINGS()["caFile"].asString();
        if (!ca.empty()) client_->setCaFile(ca);
    }
    // The client is bound to the runtime it was made on. With no current runtime, or another one,
    // this is false and storage() makes a new client.
    bool usable() const { return eng::Runtime::hasCurrent() && &eng::Runtime::current() == rt_; }
    void setCredentials(const std::string& key, const std::string& secret) override {
        client_->setCredentials(key, secret);
    }
    void list(const std::string& bucket, const std::string& region, const std::string& prefix,
              Report report) override {
        client_->listObjects(bucket, region, prefix, std::move(report));
    }
    void download(const std::string& bucket, const std::string& region, const std::string& key,
                  const std::string& path, Report report) override {
        client_->download(bucket, region, key, path, std::move(report));
    }
    void upload(const std::string& bucket, const std::string& region, const std::string& key,
                const std::string& file, const std::string& storageClass, const std::string& acl,
                Report report) override {
        client_->upload(bucket, region, key, file, storageClass, acl, std::move(report));
    }
    void remove(const std::string& bucket, const std::string& region, const std::string& key,
                Report report) override {
        client_->deleteObject(bucket, region, key, std::move(report));
    }

private:
    eng::Runtime* rt_;
    std::unique_ptr<eng::S3Client> client_;
};

std::shared_ptr<Srv> makeSrv() { return Bruvant::make<Srv>(); }

// Shapes a local error like a reply, with an error field, so a listener can treat both alike. The
// status is 0 because no request was made.
eng::Value failure(const std::string& error, const std::string& message) {
    return eng::Value::table({{"error", error}, {"message", message}, {"status", 0}});
}

}  // namespace

// Binds the storage to the runtime current at the call, so a runtime scope must be open.
std::shared_ptr<SrvStorage> makeS3Storage() { return std::make_shared<S3Storage>(eng::Runtime::current()); }

namespace {
// Made at the first SRV() call in a context and released with that context, so two apps in one
// process have separate installers.
struct SrvHolder {
    std::shared_ptr<Srv> module = makeSrv();
    ~SrvHolder() { Bruvant::release(module); }
};
}  // namespace

Srv& SRV() { return *ctx().get<SrvHolder>().module; }

// ---- pure helpers --------------------------------------------------------------

namespace srv {

std::string regionFor(const std::string& identifier) { return eng::S3Client::regionFor(identifier); }

// Turns an object key into a name below the documents folder by cutting each "appName/" found in
// it, not just a leading one. With the app name "quiz", "quiz/a.zip" becomes "a.zip". An empty
// return means the key is refused.
std::string localName(const std::string& key, const std::string& appName) {
    std::string name = key;
    const std::string cut = appName + "/";
    // With an empty app name the cut would be a bare slash, and every folder mark in the key would
    // be stripped.
    if (!appName.empty())
        for (size_t at = name.find(cut); at != std::string::npos; at = name.find(cut, at)) name.erase(at, cut.size());
    // The name comes from the bucket; it must not reach outside the documents folder,
    // nor land on a file the app keeps there (settings, secret, stores): only packages.
    if (!content::isDownloadName(name)) return "";
    return name;
}

// Compares a bucket listing with the map of unpacked versions and returns what has to be fetched,
// in listing order. Lists count from 1.
std::vector<SrvDownload> chooseDownloads(const eng::Value& objects, const eng::Value& aws,
                                         const std::string& appName) {
    std::vector<SrvDownload> out;
    const int64_t n = objects.length();
    for (int64_t i = 1; i <= n; ++i) {
        const eng::Value o = objects[i];
        // Written as a negated test so that a missing size, read as 0, is passed over like an
        // empty object.
        if (!(o["size"].asNumber(0) > 0)) continue;
        const std::string key = o["key"].asString();
        const std::string modified = o["modified"].asString();
        const eng::Value had = aws[FX::p(key)];
        // Equality is tested, not order: any difference in the modified text fetches the object
        // again, even when the bucket's copy is the older one.
        if (had.isString() && had.asString() == modified) continue;
        SrvDownload d;
        d.key = key;
        d.modified = modified;
        d.local = localName(key, appName);
        // Refused keys stay in the list. downloadOne() logs and steps over them, and unzipNext()
        // counts them among the errors.
        d.refused = d.local.empty();
        out.push_back(std::move(d));
    }
    return out;
}

// i counts from 1. For example (2, 5, "0.456") gives "[ 2/5 ] 46%". Text that is not a number
// leaves the percentage out, which unzipNext() uses by passing an empty string.
std::string progressText(size_t i, size_t n, const std::string& fraction) {
    std::string s = "[ " + std::to_string(i) + "/" + std::to_string(n) + " ]";
    if (auto f = eng::parseNumber(fraction)) s += " " + std::to_string(std::lround(*f * 100)) + "%";
    return s;
}

// Lays the received rows over the stored ones by idQuestion and sorts the result by idx. With
// stored ids 1 (idx 10) and 2 (idx 20), and received 2 (idx 5) and 3 (idx 15), row 2 is replaced,
// row 3 is added and the order becomes 2, 1, 3.
eng::Value mergeQuestions(const eng::Value& stored, const eng::Value& received) {
    std::vector<eng::Value> rows;
    for (int64_t i = 1; i <= stored.length(); ++i) rows.push_back(stored[i]);
    for (int64_t j = 1; j <= received.length(); ++j) {
        const eng::Value r = received[j];
        bool replaced = false;
        // The loop runs on after a match, so every row with that id is replaced. Rows added
        // earlier in this merge are searched too, so of two received rows with one id the later
        // wins.
        for (auto& row : rows)
            if (eng::looseEquals(row["idQuestion"], r["idQuestion"])) {
                row = r;
                replaced = true;
            }
        if (!replaced) rows.push_back(r);
    }
    // A missing idx sorts as 0. The sort is stable, so rows with equal idx keep their order from
    // one merge to the next.
    std::stable_sort(rows.begin(), rows.end(), [](const eng::Value& a, const eng::Value& b) {
        return a["idx"].asNumber(0) < b["idx"].asNumber(0);
    });
    eng::Value out = eng::Value::table();
    for (auto& r : rows) out.push(r);
    return out;
}

// Returns an empty string for an acceptable record, otherwise the first mismatch found. Absent
// fields pass, since only the type of what is present is checked. getPlatform() calls this before
// it touches the record in force, so a refused record changes nothing.
std::string platformShapeError(const eng::Value& record) {
    if (!record.isTable()) return "not a table";
    auto isList = [](const eng::Value& v) { return v.isTable(); };
    for (const char* f : {"api", "appName", "appTheme", "appType", "ZOVRA", "gs", "imagesPath", "version",
                          "appFacebookID", "default"})
        if (!record[f].isNil() && !record[f].isString()) return std::string(f) + " is not a text";
    for (const char* f : {"s3", "apis", "languages"})
        if (!record[f].isNil() && !record[f].isTable()) return std::string(f) + " is not a table";
    for (const char* f : {"idApp", "checkPlayerTimer", "checkUpdatesTimer", "checkInvitesTimer", "checkUpdatesDelay"})
        if (!record[f].isNil() && !record[f].isNumeric()) return std::string(f) + " is not a number";
    // By this point s3 is either a table or nil. A missing block is passed over here, and init()
    // puts an empty table in its place.
    const eng::Value s3 = record["s3"];
    for (const char* b : {"app", "games", "avatars"}) {
        const eng::Value setting = s3[b];
        if (setting.isNil()) continue;
        if (!setting.isTable()) return std::string("s3.") + b + " is not a table";
        for (const char* f : {"bucket", "region", "prefix", "upload"})
            if (!setting[f].isNil() && !setting[f].isString())
                return std::string("s3.") + b + "." + f + " is not a text";
    }
    for (const char* f : {"key", "secret"})
        if (!s3[f].isNil() && !s3[f].isString()) return std::string("s3.") + f + " is not a text";
    // Each entry must itself be a table because callStart() reads its first three elements: cache
    // name, function name and parameters.
    if (record["apis"].isTable()) {
        for (const auto& [name, list] : *record["apis"].tableOrNull()) {
            if (!isList(list)) return "apis." + name.str() + " is not a list";
            const int64_t n = list.length();
            for (int64_t i = 1; i <= n; ++i)
                if (!isList(list[i])) return "apis." + name.str() + " entry " + std::to_string(i) + " is not a list";
        }
    }
    return "";
}

// Builds one record of the game's question file from a database row. The five cards are told apart
// by position alone, the question first and then answers 1 to 4, so their order must not change.
// The "question" field carries the row's idx; the wording is the text of the first card.
eng::Value questionRecord(const eng::Value& row) {
    auto card = [&](const char* params, const char* image, const char* text) {
        // Parameters are stored as JSON text. Text that does not parse, or parses to something
        // other than a table, becomes an empty table, so each card has a params table.
        eng::Value p = eng::json::parseOrNil(row[params].asString());
        if (!p.isTable()) p = eng::Value::table();
        return eng::Value::table({{"params", p},
                                  {"image", row[image].isNil() ? std::string() : row[image].asString()},
                                  {"text", row[text].isNil() ? std::string() : row[text].asString()}});
    };
    eng::Value cards = eng::Value::array({card("paramsQ", "imageQ", "question"), card("paramsA1", "imageA1", "A1"),
                                          card("paramsA2", "imageA2", "A2"), card("paramsA3", "imageA3", "A3"),
                                          card("paramsA4", "imageA4", "A4")});
    return eng::Value::table(
        {{"type", row["idQuestionType"].asString()}, {"question", row["idx"].asString()}, {"cards", cards}});
}

}  // namespace srv

// ---- the module ----------------------------------------------------------------

Srv::Srv() = default;

// Returns the module to its starting state for a new app start. platformApi_ is left as it is, and
// load() replaces it only when the platform record names an api. The module must be owned by a
// shared_ptr, as SrvHolder does, or shared_from_this() throws.
void Srv::reset() {
    Bruvant::new_(shared_from_this());
    // This cancels work in flight: callbacks holding the earlier number return at once. Without it
    // a late reply from the last run would carry that run's chain on into the new one.
    ++generation_;
    install = InstallMode::Quiet;
    app = games = avatars = eng::Value();
    key.clear();
    secret.clear();
    data = eng::Value::table();
    filename.clear();
    oldFilename.clear();
    totalFilesUnZipped = totalFilesErrorZip = totalLocalFilesUnZipped = totalLocalFilesErrorZip = 0;
    downloads_.clear();
    // A run silenced by the new generation does not reach downloadOver, which clears this flag, so
    // it is cleared here. Otherwise installAppFiles() would go on skipping runs.
    running_ = false;
    // A storage of our own is made again, so it reads the settings in force.
    storage_.reset();
    region_.clear();
    AWS() = false;
}

// A storage supplied through the services wins at each call. Otherwise the module's own is used,
// and made again when the current runtime is not the one it was built on. Credentials set on the
// earlier client do not carry over, so s3() has to run before the new one is used.
SrvStorage& Srv::storage() {
    if (const auto& given = services().bucket) return *given;
    // The cast relies on storage_ holding nothing but what makeS3Storage() returns. Keep other
    // kinds of storage out of this member.
    if (!storage_ || !static_cast<S3Storage*>(storage_.get())->usable()) storage_ = makeS3Storage();
    return *storage_;
}

void Srv::doCall(const std::string& name, eng::Value table, int mode, Listener cb) {
    SERVER().runOcean(name, std::move(table), mode, std::move(cb));
}

void Srv::doToast(const std::string& text) { kex::toast(text); }

std::string Srv::regionOf(const eng::Value& setting) const { return srv::regionFor(setting["region"].asString()); }

// Offers one button, and its answer is ignored: a click and a dismissal both run the retry, so the
// step repeats until it succeeds. With no alert service the retry is not run and the chain stops
// at this step.
void Srv::alert(const std::string& title, std::function<void()> retry) {
    Alerts* a = alerts();
    if (!a) {
        eng::log::error("SRV: an install step failed and no alert service is set to offer a retry");
        return;
    }
    // The alert may stay open across a reset(). The number captured here keeps a late answer from
    // restarting a step of the earlier run.
    const uint64_t gen = generation_;
    a->show(title, INFO()["interneterror"].asString(), {INFO()["ok"].asString()}, [this, gen, retry](int) {
        if (gen == generation_) retry();
    });
}

void Srv::load() {
    const std::string api = PLATFORM()["api"].asString();
    // Kept apart from the record because getPlatform() replaces the record whole. An empty name
    // leaves the earlier one in force.
    if (!api.empty()) platformApi_ = api;
    refreshINFO(true);
    // Saves and unpacks killed midway leave their temporary files. The unpacking folders
    // go now, before this run unpacks anything; the saves' temporaries are looked for in
    // the whole folder off the event thread, passing over whatever this run may be
    // writing meanwhile (its own and any file written since a second before).
    const std::string docs = eng::fs::documentsDir();
    const int staged = eng::zip::removeLeftovers(docs);
    if (staged > 0) eng::log::print("SRV: removed " + std::to_string(staged) + " unpacking folders left by an interrupted run");
    const auto before = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1);
    eng::Runtime* rt = eng::Runtime::hasCurrent() ? &eng::Runtime::current() : nullptr;
    // Assigning over the old future would also wait, but only after the new worker had started.
    // Waiting first keeps two sweeps from running over the folder together.
    if (sweep_.valid()) sweep_.wait();
    // The worker gets copies of what it needs and posts its report, so the log line is written
    // from the runtime's own work. A future from std::async waits in its destructor, so the worker
    // ends before sweep_ is gone, and rt holds as long as the runtime outlives this module.
    sweep_ = std::async(std::launch::async, [docs, before, rt] {
        const int left = eng::fs::removeLeftoverTemporaries(docs, before);
        if (left <= 0) return;
        auto report = [left] { eng::log::print("SRV: removed " + std::to_string(left) + " files left by an interrupted run"); };
        if (rt) rt->post(report);
        else report();
    });
    once("testSRV", [](const eng::Value&) { eng::log::print("SRV: testSRV"); });
}

// Copies the bucket settings and keys out of the platform record in force at the call. It has to
// run again after a new record is accepted, and before installApp(), whose steps read these
// members.
void Srv::init() {
    // This puts the mode back to Quiet, so a call to setInstall() must come after init() to have
    // an effect on the chain.
    install = InstallMode::Quiet;
    const eng::Value s3rec = PLATFORM()["s3"];
    auto bucket = [&](const char* name) {
        eng::Value b = s3rec[name];
        if (!b.isTable()) {
            // No storage block: a private empty setting, so the steps find no bucket.
            b = eng::Value::table();
            if (s3rec.isTable()) s3rec.set(name, b);
        }
        return b;
    };
    app = bucket("app");
    games = bucket("games");
    avatars = bucket("avatars");
    key = s3rec["key"].asString();
    secret = s3rec["secret"].asString();
    // The app's name replaces whatever prefix the record gave; listApp() builds its listing prefix
    // from it.
    app.set("prefix", PLATFORM()["appName"]);
    data = eng::Value::table();
    s3(key, secret, regionOf(app));
}

// Sets up the client for the bucket step that follows. region_ is read again in getObjects(), so
// call this with the right bucket's region before starting downloads.
void Srv::s3(const std::string& accessKey, const std::string& secretKey, const std::string& regionCode) {
    storage().setCredentials(accessKey, secretKey);
    region_ = regionCode;
}

// ---- platform record -------------------------------------------------------------

void Srv::getPlatform(const eng::Value& params) {
    eng::Value request = params.isTable() ? params : eng::Value::table();
    request.set("app", PLATFORM()["appName"]);
    // Captured by value so that the reply can tell whether reset() ran while the call was under
    // way.
    const uint64_t gen = generation_;
    doCall(platformApi_, request, callMode(), [this, gen](const eng::Value& reply) {
        if (gen != generation_) return;
        const eng::Value result = reply["result"];
        // Only a record replaces the one in force and its cached copy; a list or an empty
        // table would leave the app without its settings at this start and the next.
        if (failed(reply) || !result.isTable() || result.tableOrNull()->empty() || result.length() > 0) {
            eng::log::print("SRV: platform record not received; the record in force stays");
            return;
        }
        if (const std::string why = srv::platformShapeError(result); !why.empty()) {
            eng::log::error("SRV: platform record refused (" + why + "); the record in force stays");
            return;
        }
        // The record is replaced whole, not merged, so a field the new one lacks is gone. app,
        // games, avatars, key and secret keep what init() last read until it runs again.
        PLATFORM() = reply["result"];
        // A record without a pass phrase keeps the one in force (see the player store).
        if (PLATFORM()["ZOVRA"].isString() && !PLATFORM()["ZOVRA"].asString().empty())
            ZOVRA() = PLATFORM()["ZOVRA"].asString();
        // Set after a record has passed the checks, with the version code in the name, so each app
        // version has its own mark.
        dataTree().set("PLX" + versionCodeText(), true);
        dataTreeChanged();
        static_::savePAsync("platform", PLATFORM());
        if (install != InstallMode::Quiet) EVENT()->emit("setup");
    });
}

// ---- install chain -----------------------------------------------------------------

void Srv::installApp() {
    // In Quiet mode the player goes on at once and the install runs behind; in the other modes the
    // same event waits for installAppOver. The mode is read at both ends of the chain, so it
    // should not change while the chain runs.
    if (install == InstallMode::Quiet) EVENT()->emit("goSplashOrMenu");
    once("appFilesOver", [this](const eng::Value&) { emit("installAppOver"); });
    once("getFromOceanOver", [this](const eng::Value&) { installAppFiles(); });
    // In place before the chain starts: with no start-up calls and no bucket the whole
    // chain ends inside getFromOcean.
    once("installAppOver", [this](const eng::Value&) {
        if (install != InstallMode::Quiet) EVENT()->emit("goSplashOrMenu");
    });
    getFromOcean("start", "getFromOceanOver");
}

// Runs one named list of calls from the platform record; an empty name means "start". The event is
// emitted once the list has been worked through.
void Srv::getFromOcean(const std::string& list, const std::string& event) {
    const std::string name = list.empty() ? std::string("start") : list;
    eng::Value entries = PLATFORM()["apis"][name];
    eng::Value request = eng::Value::table();
    // A player without a positive id is left out of the request rather than sent as 0.
    if (PLAYER()["playerId"].asNumber(0) > 0) request.set("playerId", PLAYER()["playerId"]);
    callStart(entries, request, 1, event);
}

// Makes the calls one at a time: the reply to entry i starts entry i + 1. An entry such as
// ["shop", "getShop", {...}] calls getShop and caches its result as "shop". A list that is missing
// or empty goes straight to the event, inside this call, so its listener must already be
// registered.
void Srv::callStart(eng::Value entries, eng::Value request, int64_t i, std::string event) {
    // Nameless entries are passed over in a loop: a record may hold any number of them.
    const int64_t n = entries.isTable() ? entries.length() : 0;
    std::string cache, fn;
    for (; i <= n; ++i) {
        const eng::Value entry = entries[i];
        cache = entry[1].isString() ? entry[1].asString() : std::string();
        fn = entry[2].isString() ? entry[2].asString() : std::string();
        if (!cache.empty() && !fn.empty()) break;
        eng::log::print("SRV: start-up call " + std::to_string(i) + " has no name; skipped");
    }
    if (i > n) {
        emit(event);
        return;
    }
    const eng::Value entry = entries[i];
    request.set("params", entry[3]);
    const uint64_t gen = generation_;
    doCall(fn, request, callMode(), [this, gen, entries, request, i, event, cache, fn](const eng::Value& reply) {
        if (gen != generation_) return;
        // Returning without the event is what ends the chain: later entries and the package
        // install behind the event do not run.
        if (failed(reply)) {
            eng::log::print("SRV: start-up call " + fn + " failed; nothing more is installed this run");
            return;
        }
        // A reply without a result leaves the earlier cached copy alone, and the chain still goes
        // on.
        if (!reply["result"].isNil()) static_::saveAsync(cache, reply["result"]);
        else eng::log::print("SRV: start-up call " + fn + " answered without a result");
        callStart(entries, request, i + 1, event);
    });
}

void Srv::installAppFiles() {
    // A second run would share the event names, downloads_ and the counters with the first. The
    // flag is cleared when downloadOver arrives.
    if (running_) {
        eng::log::print("SRV: a package run is still going; this one is skipped");
        return;
    }
    running_ = true;
    s3(key, secret, regionOf(app));
    if (app.isTable()) app.set("prefix", PLATFORM()["appName"]);
    // Both listeners are registered before listApp(), which emits appFilesList inside its own call
    // when no bucket is named.
    once("appFilesList", [this](const eng::Value&) { downloadFiles("downloadOver"); });
    once("downloadOver", [this](const eng::Value&) {
        // Cleared before the event goes out, so a listener of appFilesOver may start the next run.
        running_ = false;
        emit("appFilesOver");
    });
    listApp();
}

// Lists the app's packages into data. A missing bucket, and in Quiet mode a failed listing, is
// stored as an empty list, so the chain still reaches its end.
void Srv::listApp() {
    const std::string bucket = app["bucket"].asString();
    const uint64_t gen = generation_;
    auto stored = [this](eng::Value objects) {
        data.set("appFilesList", objects.isTable() ? objects : eng::Value::table());
        emit("appFilesList");
    };
    if (bucket.empty()) {
        eng::log::print("SRV: the platform record names no app bucket; nothing to install");
        stored(eng::Value::table());
        return;
    }
    // For an app named "quiz" the prefix is "quiz", or "iosquiz" on an iPhone.
    const std::string prefix = (onIPhone() ? "ios" : "") + app["prefix"].asString();
    storage().list(bucket, regionOf(app), prefix, [this, gen, stored](const eng::Value& r) {
        if (gen != generation_) return;
        if (!r["error"].truthy()) {
            stored(r["objects"]);
        } else if (install == InstallMode::Quiet) {
            stored(eng::Value::table());
        } else {
            alert(INFO()["error"].asString() + "3", [this] { listApp(); });
        }
    });
}

void Srv::downloadFiles(const std::string& event) {
    s3(key, secret, regionOf(app));
    if (!AWS().isTable()) AWS() = eng::Value::table();
    downloads_ = srv::chooseDownloads(data["appFilesList"], AWS(), appNameText());
    // A copy for readers of data, with local name, key and modified text in each entry. The run
    // itself works from downloads_.
    eng::Value list = eng::Value::table();
    for (const auto& d : downloads_) list.push(eng::Value::array({d.local, d.key, d.modified}));
    data.set("downloadFilesList", list);
    on("objectsOver", [this, event](const eng::Value&) {
        if (!AWS().isTable()) AWS() = eng::Value::table();
        // The map is saved once, after the last package has been handled. A run cut short before
        // that leaves the saved map without its packages, so they are not taken for installed.
        static_::savePAsync("AWS" + versionCodeText(), AWS());
        emit(event);
    });
    // With nothing to fetch the event is sent directly, so the map is still saved and the chain
    // goes on.
    if (!downloads_.empty()) getObjects(app["bucket"].asString(), downloads_, "objectsOver");
    else emit("objectsOver");
}

void Srv::getObjects(const std::string& bucket, std::vector<SrvDownload> list, const std::string& event) {
    // One list is shared by the callbacks of the whole run. A failed mark set after one download
    // is still there when the list is handed to unzipFiles().
    auto shared = std::make_shared<std::vector<SrvDownload>>(std::move(list));
    // The region of the step that configured the client, fixed for the whole run.
    downloadOne(shared, 0, bucket, event, region_.empty() ? std::string("us-east-1") : region_);
}

// Fetches the objects one after another and unpacks them after the last one. The event is emitted
// when unpacking is over, not when the downloads are.
void Srv::downloadOne(std::shared_ptr<std::vector<SrvDownload>> list, size_t i, std::string bucket,
                      std::string event, std::string region) {
    const size_t n = list->size();
    // Refused keys are passed over in a loop, not by recursion: a listing may hold many.
    while (i < n && (*list)[i].refused) {
        eng::log::print("SRV: object key " + (*list)[i].key + " leaves the documents folder; not downloaded");
        ++i;
    }
    if (i >= n) {
        totalFilesUnZipped = 0;
        totalFilesErrorZip = 0;
        on("zipOver", [this, event](const eng::Value&) { emit(event); });
        unzipFiles(*list, "zipOver");
        return;
    }
    SrvDownload& d = (*list)[i];
    const std::string docs = eng::fs::documentsDir();
    const std::string path = eng::fs::join(docs, d.local);
    // A package name may hold subfolders, and the download writes to a path inside them, so they
    // are made first.
    eng::fs::makeFolders(parentOf(path));
    const uint64_t gen = generation_;
    storage().download(bucket, region, d.key, path, [=, this](const eng::Value& r) {
        if (gen != generation_) return;
        SrvDownload& e = (*list)[i];
        if (r["error"].truthy()) {
            // Quiet mode marks the package failed and moves on, and unzipNext() counts it as an
            // error. The other modes ask the player and repeat the same index, so nothing is
            // skipped.
            if (install == InstallMode::Quiet) {
                e.failed = true;
                downloadOne(list, i + 1, bucket, event, region);
            } else {
                alert(INFO()["error"].asString(), [=, this] { downloadOne(list, i, bucket, event, region); });
            }
            return;
        }
        // The callback can run several times for one object. A reply with progress only refreshes
        // the text: for the first of three objects, "0.25" shows "[ 1/3 ] 25%". A reply with
        // neither error nor progress is the end, and starts the next download.
        if (!r["progress"].isNil()) {
            setTexts("Loading", srv::progressText(i + 1, n, r["progress"].asString()));
            return;
        }
        TX().set("setupTxt", srv::progressText(i + 1, n, "1.00"));
        e.failed = false;
        downloadOne(list, i + 1, bucket, event, region);
    });
}

void Srv::unzipFiles(std::vector<SrvDownload> list, const std::string& event, const std::string& title) {
    // Each run begins with a full byte budget, which unzipNext() draws down package by package.
    runBytesLeft_ = content::installRunBytes();
    unzipNext(std::make_shared<std::vector<SrvDownload>>(std::move(list)), 0, event,
              title.empty() ? std::string("Install") : title, false);
}

// Unpacks zips shipped in the app's resources under "zips". The local counters are not cleared
// here, so they add up over calls until reset().
void Srv::unzipLocalFiles(const std::vector<std::string>& names, const std::string& event,
                          const std::string& title) {
    std::vector<SrvDownload> list;
    for (const auto& name : names) {
        SrvDownload d;
        d.local = name;
        // Shipped packages have no object key or modified text, so they must stay out of the AWS
        // map.
        d.record = false;
        d.refused = !eng::fs::isSafeRelativeName(name);
        list.push_back(std::move(d));
    }
    runBytesLeft_ = content::installRunBytes();
    unzipNext(std::make_shared<std::vector<SrvDownload>>(std::move(list)), 0, event,
              title.empty() ? std::string("Install") : title, true);
}

// Unpacks the packages in order, each started by the outcome of the one before. A package that
// cannot be unpacked adds to the error count and does not stop the run, so the event comes even
// when all of them fail.
void Srv::unzipNext(std::shared_ptr<std::vector<SrvDownload>> list, size_t i, std::string event, std::string title,
                    bool local) {
    auto count = [this, local](bool ok) {
        if (local) ++(ok ? totalLocalFilesUnZipped : totalLocalFilesErrorZip);
        else ++(ok ? totalFilesUnZipped : totalFilesErrorZip);
    };
    const size_t n = list->size();
    // Failures that need no extraction are counted here in a loop, not by recursion.
    while (i < n) {
        setTexts(title, srv::progressText(i + 1, n, ""));
        const SrvDownload& d = (*list)[i];
        std::string zipPath;
        // The loop stops at the first package whose zip is on disk. Refused names are ruled out
        // before a path is built from them, and failed downloads before a partial file could be
        // opened.
        if (!d.refused && !d.failed) {
            zipPath = local ? eng::fs::join(eng::fs::join(eng::fs::resourceDir(), "zips"), d.local)
                            : eng::fs::join(eng::fs::documentsDir(), d.local);
            if (eng::fs::isFile(zipPath)) break;
        }
        eng::log::print("SRV: package " + (d.local.empty() ? d.key : d.local) + " not extracted");
        count(false);
        ++i;
    }
    if (i >= n) {
        emit(event);
        return;
    }
    const SrvDownload d = (*list)[i];
    const std::string docs = eng::fs::documentsDir();
    const std::string zipPath = local ? eng::fs::join(eng::fs::join(eng::fs::resourceDir(), "zips"), d.local)
                                      : eng::fs::join(docs, d.local);
    const uint64_t gen = generation_;
    // One run writes no more than its budget, however many packages it holds.
    eng::zip::Options opts = content::packageOptions();
    // With 100 bytes left and a package limit of 60, the first package may write 60. If it writes
    // 55, then 45 are left and the next limit is 45.
    opts.maxTotalBytes = std::min(opts.maxTotalBytes, runBytesLeft_);
    ZIP().unzip(zipPath, docs, std::move(opts), [=, this](const ZipOutcome& o) {
        if (gen != generation_) return;
        // Bytes are drawn for failed packages as well. The inner min keeps the budget from passing
        // below zero when an outcome reports more than was left.
        runBytesLeft_ -= std::min(runBytesLeft_, o.bytes);
        if (o.ok) {
            count(true);
            if (onIPhone())
                for (const auto& f : o.files) eng::fs::excludeFromBackup(eng::fs::join(docs, f));
            // A downloaded zip has served its purpose once unpacked, while a local one belongs to
            // the app's resources and stays.
            if (!local) eng::fs::remove(zipPath);
            if (d.record && !d.key.empty()) {
                if (!AWS().isTable()) AWS() = eng::Value::table();
                // Recorded after a successful unpack, not after the download. A broken package
                // therefore still differs from the map, and chooseDownloads() picks it again on
                // the next run.
                AWS().set(FX::p(d.key), d.modified);
            }
        } else {
            eng::log::print("SRV: package " + d.local + (o.refused ? " holds an unsafe entry" : " is unreadable") +
                            "; not extracted (" + o.error + ")");
            count(false);
        }
        unzipNext(list, i + 1, event, title, local);
    });
}

// ---- question sync -------------------------------------------------------------------

namespace {
// Fills in only what is missing, so a value the caller gave stays, even an empty one. "test" is
// also passed to doCall() as the call mode.
void questionDefaults(eng::Value& options) {
    if (!options.isTable()) options = eng::Value::table();
    if (options["test"].isNil()) options.set("test", 0);
    if (options["idGame"].isNil()) options.set("idGame", 1);
    if (options["limit"].isNil()) options.set("limit", eng::Value::array({0, 1000}));
    if (options["collection"].isNil()) options.set("collection", "");
}
bool nonEmpty(const eng::Value& rows) { return rows.isTable() && rows.length() > 0; }
}  // namespace

// Asks for changes since the last stored one and merges them into the saved rows. For idGame "7"
// these are "7raw" and "7updatedAt". Both are needed, since changes alone cannot be merged without
// the rows they belong to; if either is missing, the full fetch runs instead.
void Srv::getQuestionsUpdate(eng::Value options) {
    questionDefaults(options);
    const std::string id = options["idGame"].asString();
    const eng::Value raw = static_::load(id + "raw");
    const eng::Value since = dataTree()[id + "updatedAt"];
    if (!raw.isTable() || since.isNil()) {
        options.set("updatedAt", eng::Value());
        getQuestions(options);
        return;
    }
    options.set("updatedAt", since);
    const uint64_t gen = generation_;
    doCall(kQuestionsFunction, options, static_cast<int>(options["test"].asInt()),
           [this, gen, raw, options](const eng::Value& reply) {
               // A failed or empty reply leaves the stored rows, the stored date and the question
               // file as they are.
               if (gen != generation_ || failed(reply) || !nonEmpty(reply["result"])) return;
               const eng::Value merged = srv::mergeQuestions(raw, reply["result"]);
               // The number is tested a second time when the timer fires, because reset() may have
               // run during the two seconds.
               eng::Runtime::current().performWithDelay(2000, [this, gen, merged, options](const eng::TimerEvent&) {
                   if (gen == generation_) resultToJson(merged, options);
               });
           });
}

// Fetches without a starting date. The rows received replace the stored ones and are not merged
// with them.
void Srv::getQuestions(eng::Value options) {
    questionDefaults(options);
    options.set("updatedAt", eng::Value());
    const uint64_t gen = generation_;
    doCall(kQuestionsFunction, options, static_cast<int>(options["test"].asInt()),
           [this, gen, options](const eng::Value& reply) {
               if (gen != generation_ || failed(reply) || !nonEmpty(reply["result"])) return;
               resultToJson(reply["result"], options);
           });
}

// Stores one set of rows in two forms: raw, as the base of the next merge, and converted, as the
// file the game reads. The newest change date goes to the data tree, where getQuestionsUpdate()
// finds it. The rows must be the full set, since both stored forms are overwritten.
void Srv::resultToJson(const eng::Value& rows, const eng::Value& options) {
    std::string newest = kOldestChange;
    eng::Value records = eng::Value::table();
    const int64_t n = rows.length();
    for (int64_t i = 1; i <= n; ++i) {
        const eng::Value row = rows[i];
        const std::string changed = row["updatedAt"].asString();
        if (changed > newest) newest = changed;
        records.push(srv::questionRecord(row));
        const double type = row["idQuestionType"].asNumber(0);
        // Tests four fields by number: the stem "A" covers A1 to A4 and "imageA" covers imageA1 to
        // imageA4. A gap only brings up a toast; the row is saved all the same.
        auto anyEmpty = [&](const char* stem) {
            for (int k = 1; k <= 4; ++k)
                if (row[std::string(stem) + std::to_string(k)].asString().empty()) return true;
            return false;
        };
        if (type == 2 && anyEmpty("A"))
            doToast("QUESTION :" + std::to_string(i) + " > Type : " + row["idQuestionType"].asString() + " NO TEXT");
        else if (type == 3 && anyEmpty("imageA"))
            doToast("QUESTION :" + std::to_string(i) + " > Type : " + row["idQuestionType"].asString() +
                    " NO IMAGE");
    }
    const std::string id = options["idGame"].asString();
    dataTree().set(id + "updatedAt", newest);
    dataTreeChanged();
    static_::saveAsync(id + "raw", rows);
    // save() makes no folders, so the collection's data folder must be there first. A collection
    // "history" is written to games/history/data/br/questions.json.
    save("games/" + options["collection"].asString() + "/data/br/questions.json", records);
    EVENT()->emit("SavedQuestions" + id);
}

// Returns false, with nothing written, when the path leaves the documents folder or its parent
// folder does not exist.
bool Srv::save(const std::string& path, const eng::Value& table) {
    auto full = eng::fs::safeJoin(eng::fs::documentsDir(), path);
    if (!full || !eng::fs::isDirectory(parentOf(*full))) return false;
    return eng::fs::writeFileAtomic(*full, eng::json::stringify(table));
}

eng::Value Srv::loadR(const std::string& path, const std::string& folder) {
    return eng::fs::readJson(folder.empty() ? eng::fs::resourceDir() : folder, path).value;
}

// ---- avatars ---------------------------------------------------------------------------

void Srv::uploadAvatar(const std::string& file, Listener listener) {
    const std::string region = regionOf(avatars);
    s3(key, secret, region);
    // The device id and the time in seconds keep uploads of the same file apart: "ab12" at second
    // 1000 with "me.png" gives "ab121000_me.png". The name is set before the upload starts, so it
    // can be read as soon as this method returns.
    filename = deviceID()["id"].asString() + std::to_string(static_cast<long long>(std::time(nullptr))) + "_" + file;
    auto path = eng::fs::safeJoin(eng::fs::documentsDir(), file);
    if (!path) {
        // Posted rather than called in place, so the listener does not run before uploadAvatar()
        // has returned to its caller.
        eng::Runtime::current().post([listener, file] {
            if (listener) listener(failure("FileError", "not a documents file: " + file));
        });
        return;
    }
    storage().upload(avatars["bucket"].asString(), region, filename, *path, "STANDARD", "public-read",
                     [listener](const eng::Value& r) {
                         if (listener) listener(r);
                     });
}

// Removes the documents file and the bucket object of the same name. The file goes first, whatever
// the bucket later answers, and the outcome of the remote delete is only logged.
void Srv::deleteObject(const std::string& name, const std::string& bucket, const std::string& regionId) {
    if (auto local = eng::fs::safeJoin(eng::fs::documentsDir(), name)) {
        if (eng::fs::isFile(*local)) eng::fs::remove(*local);
    } else {
        eng::log::print("SRV: " + name + " is not a documents file; only the object is deleted");
    }
    const std::string region = srv::regionFor(regionId);
    s3(key, secret, region);
    oldFilename = name;
    storage().remove(bucket, region, name, [name](const eng::Value& r) {
        if (r["error"].truthy()) eng::log::print("SRV: delete of " + name + " failed: " + r["error"].asString());
        else eng::log::print("SRV: deleted " + name);
    });
}

// ---- members nothing calls -------------------------------------------------------------

void Srv::did() { EVENT()->emit("install_did"); }

void Srv::installUserData() { emit("userData"); }

// Uses the same remote function as getPlatform(), with the player's id in the request instead of
// the app's name.
void Srv::getPlayerGames(Listener listener) {
    eng::Value request = eng::Value::table({{"playerId", PLAYER()["playerId"]}});
    doCall(platformApi_, request, callMode(), std::move(listener));
}

// Lists the game packages. A missing bucket or a failed listing becomes an empty list in any
// install mode, so downloadGamesFiles() still runs and its events still come.
void Srv::installGamesFiles() {
    s3(key, secret, regionOf(games));
    if (games.isTable()) games.set("prefix", "");
    const std::string bucket = games["bucket"].asString();
    const uint64_t gen = generation_;
    auto stored = [this](eng::Value objects) {
        data.set("gamesFilesList", objects.isTable() ? objects : eng::Value::table());
        downloadGamesFiles();
    };
    if (bucket.empty()) {
        stored(eng::Value::table());
        return;
    }
    storage().list(bucket, regionOf(games), onIPhone() ? "ios" : "", [this, gen, stored](const eng::Value& r) {
        if (gen != generation_) return;
        stored(r["error"].truthy() ? eng::Value::table() : r["objects"]);
    });
}

// Fetches the packages named in the stored public_games list that the bucket also holds. A row
// with prefix "br" and collection "history" looks for "br/history.zip" and saves it as
// "games/history.zip". Wanted packages that are not in the listing are left out.
void Srv::downloadGamesFiles() {
    const eng::Value wanted = static_::loadP("public_games");
    const eng::Value listing = data["gamesFilesList"];
    std::vector<SrvDownload> list;
    eng::Value mirror = eng::Value::table();
    for (int64_t i = 1; i <= wanted.length(); ++i) {
        const eng::Value w = wanted[i];
        const std::string collection = w["collection"].asString();
        const std::string objectKey = w["prefix"].asString() + "/" + collection + ".zip";
        for (int64_t j = 1; j <= listing.length(); ++j) {
            const eng::Value o = listing[j];
            if (o["key"].asString() != objectKey || !(o["size"].asNumber(0) > 0)) continue;
            SrvDownload d;
            d.key = objectKey;
            d.modified = o["modified"].asString();
            d.local = "games/" + collection + ".zip";
            // Game packages are not entered in the AWS map, and this method does not compare
            // dates, so each run fetches them again.
            d.record = false;
            d.refused = collection.empty() || !eng::fs::isSafeRelativeName(d.local);
            mirror.push(eng::Value::array({d.local, d.key, d.modified}));
            list.push_back(std::move(d));
        }
    }
    data.set("downloadGamesList", mirror);
    s3(key, secret, regionOf(games));
    // Both events come after unpacking, since downloadOne() emits its event when unzipFiles() is
    // done.
    on("gamesObjectsOver", [this](const eng::Value&) {
        emit("gamesDownloadOver");
        emit("gamesFilesOver");
    });
    if (!list.empty()) getObjects(games["bucket"].asString(), std::move(list), "gamesObjectsOver");
    else emit("gamesObjectsOver");
}

// ---- the installer as the start-up chain sees it ------------------------------

namespace {

// The content installer SRV as the start-up sees it.
class SrvInstaller : public StartupInstaller {
public:
    void load() override {
        // A fresh module per app start (tests start several in one process).
        SRV().reset();
        SRV().load();
    }
    // The methods look up SRV() at each call, so this object keeps no state and serves the context
    // current at that moment.
    void getPlatform(const eng::Value& params) override { SRV().getPlatform(params); }
    void init() override { SRV().init(); }
    void unzipLocalFiles(const std::vector<std::string>& names, const std::string& event,
                         const std::string& title) override {
        SRV().unzipLocalFiles(names, event, title);
    }
    void installApp() override { SRV().installApp(); }
    void setInstall(InstallMode mode) override { SRV().install = mode; }
    InstallMode install() const override { return SRV().install; }
    void setAWS(const eng::Value& map) override { AWS() = map; }
    // The pointer belongs to the current context's module and must not be kept past that context.
    Bruvant* emitter() override { return &SRV(); }
};

}  // namespace

std::shared_ptr<StartupInstaller> srvInstaller() { return std::make_shared<SrvInstaller>(); }

}  // namespace kex
