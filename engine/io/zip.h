#pragma once
// Zip packages on libzip: safe extraction into a folder, and a small writer.
//
// API summary (namespace eng::zip):
//   extract(zip, folder, opts) -> Report     blocking; for tools, tests and workers
//   ZipJob::start(rt, zip, folder, opts, done, on_file)
//                                            extraction on a worker thread; each extracted
//                                            file and the final Report arrive on the event
//                                            thread (at the next frame), so no frame is
//                                            held; destroy the job before the runtime
//   Writer                                   makes zips (files, folders, symlinks for tests)
//
// Before anything is written, the whole central directory is checked: an archive with
// an entry whose name would leave the folder (absolute, "..", backslash, drive letter,
// NUL), a symlink or other special entry, or a total uncompressed size above the cap is
// refused as a whole, and each offending entry is listed in Report::refused. A corrupt
// archive gives Report::error. The archive unpacks into a staging folder beside the
// files it replaces, and they are replaced only once every entry has unpacked and
// every target has been checked (no folder where a file goes, no file where a folder
// goes); a package that fails midway therefore leaves the installed files as they were.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace eng {
class Runtime;
}

namespace eng::zip {

// Bounds an archive must keep before anything is written; a declared size is what
// the reader holds each entry to, so a package that lies about its sizes fails too.
struct Options {
    uint64_t maxTotalBytes = 1024ull * 1024 * 1024;  // total uncompressed size cap
    uint64_t maxEntries = 100000;
    uint64_t maxEntryBytes = UINT64_MAX;              // one entry's uncompressed size
    // Total uncompressed size over the archive's own size; 0 leaves it unbounded.
    double maxRatio = 0;
    // Refused when the folder's file system has less room than the package needs.
    bool checkFreeSpace = true;
    // When set, an entry name it rejects makes the whole archive unsafe.
    std::function<bool(const std::string&)> acceptName;
};

// The prefix of the folder an extraction unpacks into, beside the files it replaces;
// a folder of that name left by a killed run is removed by removeLeftovers().
constexpr const char* kStagingPrefix = ".unpack-";
// Removes the staging folders of earlier runs directly inside folder; their count.
int removeLeftovers(const std::string& folder);

struct Refused {
    std::string name;
    std::string reason;
};

struct Report {
    std::string error;                    // empty on success
    std::vector<std::string> extracted;   // relative names of the files written, in order
    std::vector<Refused> refused;         // entries that made the archive unsafe
    uint64_t bytes = 0;                   // uncompressed bytes written
    bool ok() const { return error.empty(); }
};

Report extract(const std::string& zipPath, const std::string& folder, const Options& opts = {},
               const std::function<void(const std::string&)>& onFile = nullptr,
               const std::atomic<bool>* cancel = nullptr);

class ZipJob {
public:
    using Done = std::function<void(const Report&)>;
    using OnFile = std::function<void(const std::string&)>;

    static std::unique_ptr<ZipJob> start(Runtime& rt, std::string zipPath, std::string folder,
                                         Options opts, Done done, OnFile onFile = nullptr);
    // Cancels (the report says "cancelled") and waits for the worker; no callback runs
    // after the job is destroyed.
    ~ZipJob();
    void cancel();
    bool finished() const;

private:
    struct State;
    ZipJob() = default;
    std::shared_ptr<State> state_;
    std::thread worker_;
};

class Writer {
public:
    explicit Writer(const std::string& path);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool ok() const { return archive_ != nullptr && error_.empty(); }
    const std::string& error() const { return error_; }
    // Adds a file under its name exactly as given (tests make unsafe names this way).
    bool addFile(const std::string& name, std::string data, bool compress = true);
    bool addFolder(const std::string& name);
    bool addSymlink(const std::string& name, const std::string& target);
    // Writes the archive; false with error() on failure.
    bool close();

private:
    void* archive_ = nullptr;
    std::string error_;
    std::vector<std::shared_ptr<std::string>> buffers_;  // kept alive until close()
};

}  // namespace eng::zip
