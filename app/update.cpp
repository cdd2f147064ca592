/*
 * Unpacks zip packages into the documents folder and writes JSON indexes of zips from the resource
 * folder. Update resolves a name inside a source folder and hands the path to ZipService, which
 * starts a ZipJob under the limits of the content namespace and owns it until its callback has
 * returned. The outcome then comes back through Update, which emits "AWS_APPS" on success before
 * it calls the caller's function. Limits are read from SETTINGS() when a job starts, so a later
 * change does not touch jobs already running.
 */
#include "app/update.h"
#include "app/context.h"

#include <zip.h>

#include <algorithm>
#include <ctime>

#include "app/globals.h"
#include "app/settings.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/io/files.h"
#include "engine/io/zip.h"

namespace kex {

// ---- ZIP ---------------------------------------------------------------------

struct ZipService::Jobs {
    // Owns the jobs: taking an entry out destroys that job.
    std::vector<std::unique_ptr<eng::zip::ZipJob>> running;
    // The runtime the jobs were started on; unzip() compares it with the current one.
    eng::Runtime* rt = nullptr;
};

ZipService& ZIP() { return ctx().get<ZipService>(); }

// The service lives in the app's context, which goes before the app's runtime, so the
// jobs still running are stopped while their runtime is there.
ZipService::~ZipService() { cancelAll(); }

namespace content {

namespace {
// Defaults many times the largest demo package (0.6 MB unpacked, 4.5 times its size).
constexpr uint64_t kPackageBytes = 64ull << 20;
// 1 << 20 is one MiB, so the defaults are 64 MiB for a package, 16 MiB for an entry and 512 MiB
// for an install run.
constexpr uint64_t kEntryBytes = 16ull << 20;
constexpr double kRatio = 50;
constexpr uint64_t kRunBytes = 512ull << 20;

// A setting that is absent, not numeric, zero or negative gives the fallback, so a limit cannot be
// switched off with 0.
double setting(const char* name, double fallback) {
    const eng::Value v = SETTINGS()[name];
    return v.isNumeric() && v.asNumber() > 0 ? v.asNumber() : fallback;
}
uint64_t bytesSetting(const char* name, uint64_t fallback) {
    const double v = setting(name, static_cast<double>(fallback));
    // Converting a double of 2^64 (about 1.845e19) or more to uint64_t is undefined, so values
    // from 1.8e19 up become the largest limit instead.
    return v >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(v);
}
}  // namespace

// A name needs one of the listed top folders and something below it: "data/x.json" passes, while
// "x.json" and "other/x.json" do not. packageOptions() installs this as the name filter for each
// package.
bool isContentPath(const std::string& name) {
    if (!eng::fs::isSafeRelativeName(name)) return false;
    const auto slash = name.find('/');
    if (slash == std::string::npos || slash + 1 >= name.size()) return false;
    const std::string top = name.substr(0, slash);
    for (const char* folder : {"data", "games", "themes", "images", "html", "tpl"})
        if (top == folder) return true;
    return false;
}

// Beyond the general name check this wants a real name before ".zip" and no part starting with a
// dot: "packs/a.zip" can pass, "packs/.a.zip" and ".zip" cannot.
bool isDownloadName(const std::string& name) {
    return eng::fs::isSafeRelativeName(name) && name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0 &&
           name.back() != '/' && name.find("/.") == std::string::npos && name[0] != '.';
}

eng::zip::Options packageOptions() {
    eng::zip::Options o;
    o.maxTotalBytes = bytesSetting("packageMaxBytes", kPackageBytes);
    o.maxEntryBytes = bytesSetting("packageEntryMaxBytes", kEntryBytes);
    o.maxRatio = setting("packageMaxRatio", kRatio);
    o.acceptName = isContentPath;
    return o;
}

uint64_t installRunBytes() { return bytesSetting("installMaxBytes", kRunBytes); }

}  // namespace content

void ZipService::unzip(const std::string& zipPath, const std::string& folder, Done done) {
    unzip(zipPath, folder, content::packageOptions(), std::move(done));
}

void ZipService::unzip(const std::string& zipPath, const std::string& folder, eng::zip::Options opts, Done done) {
    eng::Runtime& rt = eng::Runtime::current();
    // Jobs belong to one runtime. When the current one differs, the old jobs are dropped and a new
    // list begins.
    if (!jobs_ || jobs_->rt != &rt) {
        if (jobs_) jobs_->running.clear();
        jobs_ = std::make_shared<Jobs>();
        jobs_->rt = &rt;
    }
    // The list owns the job and the job holds this callback, so a shared pointer here would form a
    // cycle and keep all of them alive.
    std::weak_ptr<Jobs> weak = jobs_;
    // The callback must know its job's address, which exists only once start() has returned, so it
    // captures this cell, filled in below.
    auto slot = std::make_shared<eng::zip::ZipJob*>(nullptr);
    auto job = eng::zip::ZipJob::start(
        rt, zipPath, folder, std::move(opts), [weak, slot, done = std::move(done), &rt](const eng::zip::Report& r) {
            ZipOutcome o;
            o.ok = r.ok();
            o.refused = !r.refused.empty();
            o.error = r.error;
            o.bytes = r.bytes;
            // Files are reported on full success only; after a failure the list stays empty.
            if (o.ok) o.files = r.extracted;
            // The job is let go after its callback has returned.
            rt.post([weak, slot] {
                // Erasing the job inside its own callback would destroy the function while it
                // runs. After cancelAll() the lock fails and there is nothing left to remove.
                if (auto jobs = weak.lock()) {
                    auto& v = jobs->running;
                    v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& j) { return j.get() == *slot; }),
                            v.end());
                }
            });
            if (done) done(o);
        });
    *slot = job.get();
    jobs_->running.push_back(std::move(job));
}

size_t ZipService::pending() const {
    if (!jobs_) return 0;
    size_t n = 0;
    // A finished job stays listed until its posted removal runs, so it has to be left out of the
    // count.
    for (const auto& j : jobs_->running) n += j->finished() ? 0 : 1;
    return n;
}

// Dropping the list also expires the weak pointers held by removals still queued, which then do
// nothing.
void ZipService::cancelAll() {
    if (jobs_) jobs_->running.clear();
    jobs_.reset();
}

// ---- update ------------------------------------------------------------------

namespace {
std::shared_ptr<Update> makeUpdate() { return Bruvant::make<Update>(); }
bool onIPhone() { return deviceInfo().platformName == "iPhone OS"; }
}  // namespace

namespace {
struct UpdateHolder {
    std::shared_ptr<Update> module = makeUpdate();
    // Ties the module's life to the context: it is released when the context destroys this holder.
    ~UpdateHolder() { Bruvant::release(module); }
};
}  // namespace

Update& update() { return *ctx().get<UpdateHolder>().module; }

Update::Update() = default;

void Update::init() {
    startTime = static_cast<double>(std::time(nullptr));
    times = eng::Value::table();
}

void Update::unzipR(const std::string& name, std::function<void(bool)> done) {
    unzipFrom(eng::fs::resourceDir(), name, std::move(done));
}
void Update::unzipT(const std::string& name, std::function<void(bool)> done) {
    unzipFrom(eng::fs::temporaryDir(), name, std::move(done));
}
void Update::unzip(const std::string& name, std::function<void(bool)> done) {
    unzipFrom(eng::fs::temporaryDir(), name, std::move(done));
}

// Shared path of the three unzip forms, which differ only in the source folder; the target is the
// documents folder each time.
void Update::unzipFrom(const std::string& folder, const std::string& name, std::function<void(bool)> done) {
    auto path = eng::fs::safeJoin(folder, name);
    if (!path) {
        eng::log::error("update: refused zip name " + name);
        // Posted, so that a refusal too reaches the caller after this call has returned.
        if (done) eng::Runtime::current().post([done] { done(false); });
        return;
    }
    const std::string docs = eng::fs::documentsDir();
    // Keeps the module alive for as long as the job holds the callback, since emit() is called on
    // it at the end.
    auto self = std::static_pointer_cast<Update>(shared_from_this());
    ZIP().unzip(*path, docs, [self, docs, done = std::move(done)](const ZipOutcome& o) {
        if (o.ok) {
            // The reported names are relative to the documents folder, hence the join before each
            // file is marked.
            if (onIPhone())
                for (const auto& f : o.files) eng::fs::excludeFromBackup(eng::fs::join(docs, f));
            self->emit("AWS_APPS");
        } else {
            eng::log::print("update: unzip failed: " + o.error);
        }
        if (done) done(o.ok);
    });
}

// Lists the entries of a zip in the resource folder as one-pair tables and saves them under the
// zip's own name: "packs/a.zip" gives "a.json" in the documents folder. False means the name was
// refused, the zip did not open or the save failed.
bool Update::zipList(const std::string& name) {
    auto path = eng::fs::safeJoin(eng::fs::resourceDir(), name);
    if (!path) return false;
    int err = 0;
    zip_t* za = zip_open(path->c_str(), ZIP_RDONLY, &err);
    if (!za) return false;
    eng::Value list = eng::Value::table();
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
        // Entries of unknown or zero size are left out, which also drops plain folder entries.
        if (!(st.valid & ZIP_STAT_SIZE) || st.size == 0) continue;
        std::string entry = st.name;
        // The key is the entry name less its last four characters, with slashes turned into
        // underscores: "img/a.png" is listed under "img_a".
        std::string k = entry.size() > 4 ? entry.substr(0, entry.size() - 4) : std::string();
        std::replace(k.begin(), k.end(), '/', '_');
        list.push(eng::Value::table({{k, entry}}));
    }
    // Closes the archive without writing anything back.
    zip_discard(za);
    std::string base = name;
    const auto slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".zip") == 0) base.resize(base.size() - 4);
    return saveJson(base + ".json", list);
}

bool Update::saveJson(const std::string& name, const eng::Value& table) {
    auto path = eng::fs::safeJoin(eng::fs::documentsDir(), name);
    if (!path) return false;
    if (!eng::fs::writeFileAtomic(*path, eng::json::stringify(table))) return false;
    // Marking comes after the write because the file must exist first.
    if (onIPhone()) eng::fs::excludeFromBackup(*path);
    return true;
}

}  // namespace kex
