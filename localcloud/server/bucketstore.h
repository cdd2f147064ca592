#pragma once
// The bucket store: a child s3rver (node) on loopback, its buckets created at
// start and the edition's packed objects put into them.
//
//   cloud::BucketStore s3;
//   s3.start({.dataDir = dir / "s3", .buckets = {"kex-app", ...}, .seedFolder = edition / "bucket"});
//   s3.port(); s3.endpoint();   // "http://127.0.0.1:<port>"
//   s3.stop();                  // SIGTERM to the child, then waits for it
//   if (!s3.alive()) s3.restart();   // the child died (s3rver fails on keys the disk refuses)
//
// seedFolder holds <bucket>/<object key> files; an object already stored with
// the same content (its ETag is the MD5 of the bytes) is left alone, so its
// LastModified, and with it the app's installed-package map, stays put.

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace cloud {

struct BucketStoreOptions {
    std::filesystem::path dataDir;
    std::vector<std::string> buckets;
    std::filesystem::path seedFolder;    // may be empty or missing
    std::string host = "127.0.0.1";
    int port = 0;                        // 0 = a free port
    std::string node = "node";
    std::filesystem::path script;        // s3rver's bin/s3rver.js; the one under localcloud/s3 when empty
    int startTimeoutMs = 20000;
};

class BucketStore {
public:
    BucketStore() = default;
    ~BucketStore();
    BucketStore(const BucketStore&) = delete;
    BucketStore& operator=(const BucketStore&) = delete;

    bool start(const BucketStoreOptions& options, std::string* error = nullptr);
    void stop();
    // False once the child has exited; exitReason() then says how.
    bool alive();
    const std::string& exitReason() const { return exitReason_; }
    // Starts it again with the options of the last start, on the port it had, so the
    // addresses already handed out still reach it. The stored objects stay.
    bool restart(std::string* error = nullptr);
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    std::string endpoint() const { return "http://" + host_ + ":" + std::to_string(port_); }
    int uploaded() const { return uploaded_; }

private:
    bool seed(const BucketStoreOptions& o, std::string* error);

    BucketStoreOptions options_;
    std::string exitReason_;
    pid_t pid_ = -1;
    int port_ = 0;
    int lastPort_ = 0;
    std::string host_;
    int uploaded_ = 0;
};

}  // namespace cloud
