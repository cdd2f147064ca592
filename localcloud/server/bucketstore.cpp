/*
 * Runs an s3rver child process as a local object store and fills it with files from a seed folder.
 * Starting launches the child, learns its port by polling the log it writes, then uploads the seed
 * over HTTP to that port. The process id and port are the shared state: a positive id means a
 * child still to be reaped, and stopping clears both. A liveness check reaps a dead child and
 * records why it died, and a restart reuses the stored options and the last port so that clients
 * keep their address.
 */
#include "localcloud/server/bucketstore.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace cloud {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, which start() relies on while the child has
// not yet created its log.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each byte becomes two lowercase digits, high half first: 0x3f gives "3f". The ETag comparison in
// seed() needs this exact form.
std::string md5Hex(const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s += d[out[i] >> 4];
        s += d[out[i] & 15];
    }
    return s;
}

// Object keys go into the URL path one segment at a time.
std::string escapeKey(const std::string& key) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes above 127 from becoming negative indexes into hex. A space
    // becomes %20, and a two-byte UTF-8 letter becomes two escapes, such as %C3%A9.
    for (unsigned char c : key) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Accepted names need no escaping, so they go straight into the s3rver arguments and the URL path.
bool validBucket(const std::string& b) {
    if (b.size() < 3 || b.size() > 63) return false;
    for (char c : b)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
    return true;
}

}  // namespace

BucketStore::~BucketStore() { stop(); }

bool BucketStore::start(const BucketStoreOptions& o, std::string* error) {
    // Failures up to the port check go through here, so a child already forked is stopped and
    // reaped before start() returns false.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        stop();
        return false;
    };
    options_ = o;
    exitReason_.clear();
    host_ = o.host;
    fs::path script = o.script.empty() ? fs::path(LOCALCLOUD_SOURCE_DIR) / "s3/node_modules/s3rver/bin/s3rver.js" : o.script;
    if (!fs::exists(script)) return fail("s3rver is not installed at " + script.string() + " (run scripts/setup)");
    std::error_code ec;
    fs::path store = o.dataDir / "objects";
    fs::create_directories(store, ec);
    fs::path log = o.dataDir / "s3rver.log";
    // A log left from an earlier run would still hold the listening line, and the loop below could
    // take its old port before the new child truncates the file.
    fs::remove(log, ec);

    // s3rver seals its listing continuation tokens with DES, which OpenSSL 3
    // only offers through its legacy provider; without it a second page fails.
    std::vector<std::string> args = {o.node, "--openssl-legacy-provider", script.string(), "-d", store.string(), "-a", o.host, "-p",
                                     std::to_string(o.port), "--silent", "--no-vhost-buckets"};
    for (const std::string& b : o.buckets) {
        if (!validBucket(b)) return fail("bad bucket name " + b);
        args.push_back("--configure-bucket");
        args.push_back(b);
    }
    // These pointers refer into the strings of args, so args must be complete by now: a later
    // push_back could move them.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return fail("fork failed");
    if (pid_ == 0) {
        // The store must not outlive the cloud that started it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id reveals that case.
        if (getppid() != parent) _exit(1);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        int nul = open("/dev/null", O_RDONLY);
        if (nul >= 0) dup2(nul, 0);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. The parent then sees an early exit in its polling loop.
        _exit(127);
    }

    // s3rver prints its address once it listens.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.startTimeoutMs);
    const std::string marker = "S3rver listening on ";
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return fail("s3rver exited at start: " + readFile(log));
        }
        std::string out = readFile(log);
        size_t at = out.find(marker);
        if (at != std::string::npos) {
            size_t eol = out.find('\n', at);
            // Without the newline the line may be half written, and port 4568 could be read as 45.
            // The next poll tries again.
            if (eol != std::string::npos) {
                std::string addr = out.substr(at + marker.size(), eol - at - marker.size());
                // The last colon precedes the port, even if the address holds others. With a
                // requested port of 0, this is how the real one becomes known.
                size_t colon = addr.rfind(':');
                if (colon != std::string::npos) port_ = std::atoi(addr.c_str() + colon + 1);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port_ <= 0) return fail("s3rver did not start in time: " + readFile(log));
    lastPort_ = port_;
    return seed(o, error);
}

bool BucketStore::alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    // Zero from waitpid means the child is still running. Once it has been reaped, later calls
    // return false at the first check and leave exitReason_ as it was.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    port_ = 0;
    if (WIFSIGNALED(status)) exitReason_ = "s3rver was killed by signal " + std::to_string(WTERMSIG(status));
    else exitReason_ = "s3rver exited with status " + std::to_string(WEXITSTATUS(status));
    // Its last words: the uncaught error's first line in its log.
    std::istringstream log(readFile(options_.dataDir / "s3rver.log"));
    std::string line, last;
    // Matches a whole line such as "TypeError: x" or "Error [ERR_X]: y"; indented stack lines do
    // not match. The last match in the log wins.
    static const std::regex errorLine(R"(^[A-Za-z]*Error( \[[A-Z_]+\])?: .*)");
    while (std::getline(log, line))
        if (std::regex_match(line, errorLine)) last = line;
    if (!last.empty()) exitReason_ += ": " + (last.size() > 200 ? last.substr(0, 200) + "..." : last);
    return false;
}

bool BucketStore::restart(std::string* error) {
    stop();
    BucketStoreOptions o = options_;
    if (lastPort_ > 0) o.port = lastPort_;
    // start() clears exitReason_, so the cause of the previous death is carried across the
    // restart.
    std::string reason = exitReason_;
    bool ok = start(o, error);
    exitReason_ = reason;
    return ok;
}

bool BucketStore::seed(const BucketStoreOptions& o, std::string* error) {
    uploaded_ = 0;
    std::error_code ec;
    // Having no seed folder counts as success, with nothing uploaded.
    if (o.seedFolder.empty() || !fs::is_directory(o.seedFolder, ec)) return true;
    httplib::Client http(host_, port_);
    http.set_connection_timeout(5, 0);
    http.set_read_timeout(30, 0);
    http.set_write_timeout(30, 0);
    for (const auto& bucketDir : fs::directory_iterator(o.seedFolder, ec)) {
        if (!bucketDir.is_directory()) continue;
        std::string bucket = bucketDir.path().filename().string();
        if (!validBucket(bucket)) continue;
        // Status 409 is accepted because the bucket may already exist, from an earlier run or from
        // the --configure-bucket arguments.
        if (auto r = http.Put(("/" + bucket).c_str(), "", "application/xml"); !r || (r->status != 200 && r->status != 409)) {
            if (error) *error = "cannot create bucket " + bucket;
            return false;
        }
        for (auto it = fs::recursive_directory_iterator(bucketDir.path(), ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (ec) break;
            if (!it->is_regular_file()) continue;
            std::string key = fs::relative(it->path(), bucketDir.path()).generic_string();
            std::string path = "/" + bucket + "/" + escapeKey(key);
            std::string data = readFile(it->path());
            std::string etag = "\"" + md5Hex(data) + "\"";
            // For a plain upload the ETag is the quoted MD5 of the content, so an unchanged object
            // is skipped and uploaded_ counts only the files sent.
            if (auto h = http.Head(path.c_str()); h && h->status == 200 && h->get_header_value("ETag") == etag) continue;
            auto r = http.Put(path.c_str(), data, "application/octet-stream");
            if (!r || r->status != 200) {
                if (error) *error = "cannot put " + bucket + "/" + key;
                return false;
            }
            ++uploaded_;
        }
    }
    return true;
}

void BucketStore::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Allows about two seconds, 100 waits of 20 ms, for a clean exit before SIGKILL. The
        // blocking waitpid after that leaves no zombie.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    // start() takes a positive port_ as proof that the child is listening, so a stale value must
    // not survive. lastPort_ stays for restart().
    port_ = 0;
}

}  // namespace cloud
