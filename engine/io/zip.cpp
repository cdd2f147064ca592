/*
 * Unpacks zip archives into a folder, on the caller's thread or on a worker, and writes new ones,
 * through libzip. Unpacking goes in stages: the archive's directory is checked as a whole, the
 * entries are written to a staging folder inside the target, the places they go to are checked,
 * and then each file is renamed into place. The worker job runs that same path and passes names
 * and the report to a poller under a mutex, so callbacks run on the event thread. The writer
 * gathers entries in memory, and the archive is written when it is closed.
 */
#include "engine/io/zip.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include "engine/core/runtime.h"
#include "engine/io/files.h"

namespace eng::zip {

namespace {

struct Entry {
    zip_uint64_t index;
    std::string name;  // without a trailing "/" for folders
    bool folder;
    // Unpacked size as the archive's directory states it, 0 when it states none. The caps add it
    // up before any data is read, and extractEntry holds the data to it.
    zip_uint64_t size;
};

// Copies the text out of the archive handle, so it must be called before zip_discard; the copy
// stays good afterwards.
std::string zipError(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

// Gives "a" for "a/b.png" and an empty string for "b.png", which is what ends the loops that climb
// from folder to folder.
std::string parentOf(const std::string& p) {
    auto pos = p.find_last_of('/');
    return pos == std::string::npos ? std::string() : p.substr(0, pos);
}

// The room left for an unprivileged writer on the file system of path or of its nearest
// existing parent; nullopt when it cannot be told.
std::optional<uint64_t> freeBytes(std::string path) {
    while (!path.empty()) {
        struct statvfs sv;
        // Blocks times block size, widened first so the product is made in 64 bits: 1000 blocks of
        // 4096 give 4096000 bytes.
        if (::statvfs(path.c_str(), &sv) == 0) return static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
        // Only a path that does not exist yet sends the search up to its parent; another error
        // leaves the room unknown, and extract then skips this check.
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        path = parentOf(path);
    }
    return std::nullopt;
}

std::string stagingName() {
    std::random_device rd;
    static const char* digits = "0123456789abcdef";
    std::string name = kStagingPrefix;
    // Twelve random hex digits keep two runs into the same folder from sharing a staging folder.
    for (int i = 0; i < 12; ++i) name += digits[rd() % 16];
    return name;
}

enum class Kind { Missing, File, Folder, Other };
Kind kindOf(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as Other even when it points to a
    // folder, and extract will not write through it.
    if (::lstat(path.c_str(), &st) != 0) return Kind::Missing;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    if (S_ISREG(st.st_mode)) return Kind::File;
    return Kind::Other;
}

// Reads one entry into its file through a temporary name in the same folder.
bool extractEntry(zip_t* za, const Entry& e, const std::string& target, const std::atomic<bool>* cancel,
                  uint64_t& bytes, std::string& error) {
    zip_file_t* zf = zip_fopen_index(za, e.index, 0);
    if (!zf) {
        error = "cannot read entry " + e.name + ": " + zipError(za);
        return false;
    }
    std::string tmp = target + ".part";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + tmp + ": " + std::strerror(errno);
        zip_fclose(zf);
        return false;
    }
    // 256 KiB, allocated once per thread and reused for each entry it unpacks.
    static thread_local std::vector<char> buf(1 << 18);
    uint64_t got = 0;
    bool ok = true;
    while (ok) {
        // Looked at before each chunk, so a cancel takes effect within one read and write of at
        // most 256 KiB.
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            error = "cancelled";
            ok = false;
            break;
        }
        zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
        if (n < 0) {
            error = "damaged entry " + e.name + ": " + zip_error_strerror(zip_file_get_error(zf));
            ok = false;
            break;
        }
        if (n == 0) break;
        got += static_cast<uint64_t>(n);
        // Tested before the chunk is written: if 10 bytes are declared and 12 arrive, none of that
        // chunk reaches the disk.
        if (got > e.size) {  // more than the directory declared: the size cap would not hold
            error = "entry " + e.name + " is larger than it declares";
            ok = false;
            break;
        }
        const char* p = buf.data();
        size_t left = static_cast<size_t>(n);
        // write may take fewer bytes than asked, so the rest is offered again; EINTR only means a
        // signal came in.
        while (left > 0) {
            ssize_t w = ::write(fd, p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                error = "cannot write " + tmp + ": " + std::strerror(errno);
                ok = false;
                break;
            }
            p += w;
            left -= static_cast<size_t>(w);
        }
    }
    zip_fclose(zf);
    // The descriptor is closed on failure too, but an earlier error keeps its message. close can
    // itself report a write that failed late, so its result counts.
    if (::close(fd) != 0 && ok) {
        error = "cannot write " + tmp + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && got != e.size) {
        error = "damaged entry " + e.name + ": short data";
        ok = false;
    }
    // The final name appears only once the data is complete and closed; until then the file is the
    // ".part" one, which is removed on failure.
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
        error = "cannot place " + target + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) ::unlink(tmp.c_str());
    else bytes += got;
    return ok;
}

}  // namespace

// Runs on the calling thread and blocks until done; success is an empty error in the report.
// cancel is watched only while entries are being unpacked: once the renames into place begin, they
// are not interrupted by it. onFile is called on this same thread, after its file is in place.
Report extract(const std::string& zipPath, const std::string& folder, const Options& opts,
               const std::function<void(const std::string&)>& onFile, const std::atomic<bool>* cancel) {
    Report r;
    int err = 0;
    // ZIP_CHECKCONS makes libzip compare its records with each other and refuse an archive where
    // they disagree.
    zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        r.error = "cannot open zip " + zipPath + ": " + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return r;
    }
    zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0 || static_cast<uint64_t>(count) > opts.maxEntries) {
        r.error = "zip " + zipPath + " has too many entries";
        zip_discard(za);
        return r;
    }

    // Check every entry before writing anything: an unsafe archive installs nothing.
    std::vector<Entry> entries;
    uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            r.error = "damaged zip " + zipPath + ": " + zipError(za);
            zip_discard(za);
            return r;
        }
        std::string raw(st.name);
        // A missing size counts as 0, so the first byte such an entry yields makes extractEntry
        // refuse it.
        Entry e{static_cast<zip_uint64_t>(i), raw, false, (st.valid & ZIP_STAT_SIZE) ? st.size : 0};
        if (!e.name.empty() && e.name.back() == '/') {
            e.folder = true;
            while (!e.name.empty() && e.name.back() == '/') e.name.pop_back();
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        // Archives made on Unix keep the file mode in the upper 16 bits: a link with mode 0120777
        // is stored as that value shifted left by 16. For other systems these bits are not a mode
        // and are not read.
        if (zip_file_get_external_attributes(za, e.index, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
            mode_t mode = static_cast<mode_t>(attr >> 16);
            if (S_ISLNK(mode)) {
                r.refused.push_back({raw, "symbolic link"});
                continue;
            }
            // Only permission bits and no file type (as many packers write) is a plain file.
            if ((mode & S_IFMT) != 0 && !S_ISREG(mode) && !S_ISDIR(mode)) {
                r.refused.push_back({raw, "special file"});
                continue;
            }
            if (S_ISDIR(mode)) e.folder = true;
        }
        // The raw name is tested, with its trailing slashes, not the trimmed one. A name that is
        // empty after trimming passes only for a folder, and is then skipped.
        if (!fs::isSafeRelativeName(raw) || (e.name.empty() && !e.folder)) {
            r.refused.push_back({raw, "name leaves the folder"});
            continue;
        }
        if (e.name.empty()) continue;  // "./" style root entry
        if (opts.acceptName && !opts.acceptName(e.name)) {
            r.refused.push_back({raw, "not a place packages may write"});
            continue;
        }
        total += e.size;
        entries.push_back(std::move(e));
    }
    // Refused entries were collected rather than ending the loop, so the report names each of
    // them, not just the first.
    if (!r.refused.empty()) {
        r.error = "unsafe zip " + zipPath + ": " + std::to_string(r.refused.size()) + " entr" +
                  (r.refused.size() == 1 ? "y" : "ies") + " refused";
        zip_discard(za);
        return r;
    }
    // Closes the archive and returns the report, so it may be used only while za is open, that is,
    // before the zip_discard that follows unpacking.
    auto refuse = [&](const std::string& why) {
        r.error = "zip " + zipPath + " " + why;
        zip_discard(za);
        return r;
    };
    if (total > opts.maxTotalBytes)
        return refuse("unpacks to " + std::to_string(total) + " bytes, over the cap of " +
                      std::to_string(opts.maxTotalBytes));
    for (const auto& e : entries)
        if (e.size > opts.maxEntryBytes)
            return refuse("entry " + e.name + " unpacks to " + std::to_string(e.size) + " bytes, over the cap of " +
                          std::to_string(opts.maxEntryBytes));
    // With maxRatio 100, an archive of 2000 bytes may unpack to 200000. A size that is unknown or
    // 0 counts as 1 byte, and a maxRatio of 0 or less turns the check off.
    if (opts.maxRatio > 0) {
        const auto packed = fs::fileSize(zipPath).value_or(0);
        if (static_cast<double>(total) > opts.maxRatio * static_cast<double>(packed > 0 ? packed : 1))
            return refuse("unpacks to " + std::to_string(total) + " bytes from " + std::to_string(packed) +
                          ", more than " + std::to_string(static_cast<uint64_t>(opts.maxRatio)) + " times its size");
    }
    if (opts.checkFreeSpace) {
        // The staged copy and the files it replaces live together until the swap.
        const auto room = freeBytes(folder);
        // The test is made only when the free room could be told; an unknown amount does not stop
        // the unpacking.
        if (room && total > *room)
            return refuse("needs " + std::to_string(total) + " bytes and " + folder + " has " +
                          std::to_string(*room));
    }

    if (!fs::makeFolders(folder)) return refuse("cannot be unpacked: cannot make folder " + folder);
    // Staging lies inside the target folder so that the renames stay on one file system, where
    // they move a file without copying it.
    const std::string staging = fs::join(folder, stagingName());
    std::string lastMade;
    std::vector<const Entry*> files;
    for (const auto& e : entries) {
        std::string target = fs::join(staging, e.name);
        std::string dir = e.folder ? target : parentOf(target);
        // Entries of one folder usually follow each other, so remembering the last one made saves
        // repeated calls.
        if (!dir.empty() && dir != lastMade) {
            if (!fs::makeFolders(dir)) {
                r.error = "cannot make folder " + dir;
                break;
            }
            lastMade = dir;
        }
        if (e.folder) continue;
        std::string error;
        if (!extractEntry(za, e, target, cancel, r.bytes, error)) {
            r.error = error;
            break;
        }
        files.push_back(&e);
    }
    // Reached by success and failure alike; the steps below work on the staged files and no longer
    // need the archive.
    zip_discard(za);

    // Every target is checked before the first one is replaced.
    if (r.error.empty()) {
        std::set<std::string> folders;
        for (const auto& e : entries)
            if (e.folder) folders.insert(e.name);
        // Adds the parents that have no entry of their own: "a/b/c.png" gives "a/b" and "a". The
        // set drops repeats and sorts "a" before "a/b", so the outermost clash is the one
        // reported.
        for (const Entry* e : files)
            for (std::string d = parentOf(e->name); !d.empty(); d = parentOf(d)) folders.insert(d);
        for (const auto& d : folders) {
            const Kind k = kindOf(fs::join(folder, d));
            if (k != Kind::Missing && k != Kind::Folder) {
                r.error = "zip " + zipPath + ": a file stands where the folder " + d + " goes";
                break;
            }
        }
        // Files may replace regular files only. An error from the folder check, or the first clash
        // here, ends the loop.
        for (const Entry* e : files) {
            if (!r.error.empty()) break;
            const Kind k = kindOf(fs::join(folder, e->name));
            if (k != Kind::Missing && k != Kind::File)
                r.error = "zip " + zipPath + ": a folder or special file stands where " + e->name + " goes";
        }
    }
    if (r.error.empty()) {
        // Files go in one by one, in archive order. If a rename fails, extracted still lists the
        // ones already placed.
        for (const Entry* e : files) {
            const std::string target = fs::join(folder, e->name);
            fs::makeFolders(parentOf(target));
            if (::rename(fs::join(staging, e->name).c_str(), target.c_str()) != 0) {
                r.error = "cannot place " + target + ": " + std::strerror(errno);
                break;
            }
            r.extracted.push_back(e->name);
            if (onFile) onFile(e->name);
        }
    }
    if (!r.error.empty()) r.bytes = 0;
    // Runs after success and failure alike; on success it clears away the folders the files were
    // moved out of.
    fs::removeAll(staging);
    return r;
}

// Removes staging folders left by a run that ended before its own cleanup, and counts those
// removed. It goes by the name prefix alone, so it must not run while an extract into the same
// folder is under way.
int removeLeftovers(const std::string& folder) {
    int n = 0;
    for (const auto& name : fs::list(folder))
        if (name.rfind(kStagingPrefix, 0) == 0 && fs::removeAll(fs::join(folder, name))) ++n;
    return n;
}

// ---- the worker job --------------------------------------------------------

struct ZipJob::State {
    // Set from the event side and polled by the worker without the lock, hence atomic.
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    // Held around every use of pendingFiles, done, report and dropped, which pass between the
    // worker and the event thread.
    std::mutex m;
    std::vector<std::string> pendingFiles;
    bool done = false;
    Report report;
    bool dropped = false;  // the job is gone: no callbacks any more
    // Not owned: the runtime must outlive a job whose poller is still registered, as the
    // destructor removes it through this pointer.
    Runtime* rt = nullptr;
    ListenerId poller = 0;
};

// Registers the poller first and then starts the worker. Both hold the state through a shared_ptr,
// so it lives as long as either needs it, whatever happens to the job object.
std::unique_ptr<ZipJob> ZipJob::start(Runtime& rt, std::string zipPath, std::string folder, Options opts, Done done,
                                      OnFile onFile) {
    std::unique_ptr<ZipJob> job(new ZipJob());
    auto st = std::make_shared<State>();
    st->rt = &rt;
    job->state_ = st;
    // Deliveries happen in a poller, on the event thread, once per frame.
    st->poller = rt.addPoller([st, done = std::move(done), onFile = std::move(onFile)]() {
        std::vector<std::string> files;
        bool finishedNow = false;
        Report report;
        {
            std::lock_guard<std::mutex> lock(st->m);
            if (st->dropped) return;
            files.swap(st->pendingFiles);
            // The last names and the done flag are taken under one lock, so each file is announced
            // before the report. Setting dropped makes this the only delivery and tells the
            // destructor that the poller is already dealt with.
            if (st->done) {
                finishedNow = true;
                report = std::move(st->report);
                st->done = false;
                st->dropped = true;
            }
        }
        // Callbacks run with the lock released: the worker can go on posting, and a done callback
        // that deletes the job needs this mutex in the destructor.
        if (onFile)
            for (const auto& f : files) onFile(f);
        if (finishedNow) {
            st->rt->removePoller(st->poller);
            // Set before done runs, so finished() is already true inside the callback.
            st->finished = true;
            if (done) done(report);
        }
    });
    job->worker_ = std::thread([st, zipPath = std::move(zipPath), folder = std::move(folder), opts]() {
        Report r = extract(zipPath, folder, opts, [&](const std::string& name) {
            std::lock_guard<std::mutex> lock(st->m);
            st->pendingFiles.push_back(name);
        }, &st->cancel);
        std::lock_guard<std::mutex> lock(st->m);
        st->report = std::move(r);
        st->done = true;
    });
    return job;
}

ZipJob::~ZipJob() {
    if (!state_) return;
    // Cancels, then waits for the worker. The join must come before the lock is taken, since the
    // worker needs the same mutex to post its report and would otherwise never end.
    state_->cancel = true;
    if (worker_.joinable()) worker_.join();
    bool removeNow = false;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        // False when the poller has delivered the report and removed itself, so it is not removed
        // twice.
        removeNow = !state_->dropped;
        state_->dropped = true;
    }
    if (removeNow) state_->rt->removePoller(state_->poller);
}

void ZipJob::cancel() { state_->cancel = true; }

bool ZipJob::finished() const { return state_->finished; }

// ---- the writer -------------------------------------------------------------

Writer::Writer(const std::string& path) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        error_ = std::string("cannot create zip: ") + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return;
    }
    archive_ = za;
}

Writer::~Writer() {
    // Without a successful close the changes are thrown away. This runs before the members go, so
    // buffers_ still holds the data the sources point to.
    if (archive_) zip_discard(static_cast<zip_t*>(archive_));
}

bool Writer::addFile(const std::string& name, std::string data, bool compress) {
    if (!archive_) return false;
    auto za = static_cast<zip_t*>(archive_);
    auto buf = std::make_shared<std::string>(std::move(data));
    // libzip does not copy the data (the last argument 0 leaves it with us) and reads it only in
    // zip_close, so the string has to stay here, unmoved, until then.
    buffers_.push_back(buf);
    zip_source_t* src = zip_source_buffer(za, buf->data(), buf->size(), 0);
    if (!src) {
        error_ = zipError(za);
        return false;
    }
    // An entry of the same name is replaced. On success the archive owns src; on failure it is
    // still ours and must be freed.
    zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
        zip_source_free(src);
        error_ = zipError(za);
        return false;
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // Marks a regular file with mode 0100644 in the upper 16 bits, the place extract reads the
    // file type from.
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(S_IFREG | 0644) << 16);
    return true;
}

bool Writer::addFolder(const std::string& name) {
    if (!archive_) return false;
    auto za = static_cast<zip_t*>(archive_);
    if (zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        error_ = zipError(za);
        return false;
    }
    return true;
}

// A link is stored as a file whose content is the target path, uncompressed, and then has its mode
// changed from regular file to link. extract refuses such an entry.
bool Writer::addSymlink(const std::string& name, const std::string& target) {
    if (!addFile(name, target, false)) return false;
    auto za = static_cast<zip_t*>(archive_);
    zip_int64_t idx = zip_name_locate(za, name.c_str(), 0);
    if (idx < 0) return false;
    return zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                            static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16) == 0;
}

bool Writer::close() {
    if (!archive_) return false;
    auto za = static_cast<zip_t*>(archive_);
    // The compressing and writing happen here, so errors in either show up only now. A failed
    // zip_close leaves the archive open, so it is discarded; either way the writer takes no more
    // entries.
    if (zip_close(za) != 0) {
        error_ = zipError(za);
        zip_discard(za);
        archive_ = nullptr;
        return false;
    }
    archive_ = nullptr;
    // Only after zip_close has read the data may the buffers go.
    buffers_.clear();
    return true;
}

}  // namespace eng::zip
