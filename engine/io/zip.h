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
// archive gives Report::error. Files are written by atomic replace, so an extraction
// that fails midway leaves no torn file; the files already extracted are in
// Report::extracted.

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

struct Options {
    uint64_t maxTotalBytes = 1024ull * 1024 * 1024;  // total uncompressed size cap
    uint64_t maxEntries = 100000;
};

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
