/*
 * Brings up the push relay, hub, image host, optional bucket store and backend in one process, and
 * takes them down together. The backend comes last because its options carry the image host's
 * port, the bucket store's endpoint and a pointer to the relay. Identity and certificates are
 * prepared before any server starts. A failure at any step records its reason in error_ and runs
 * stop, so start leaves either the whole set or nothing marked as started.
 */
#include "localcloud/server/localcloud.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace cloud {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string uuid4() {
    unsigned char b[16];
    RAND_bytes(b, sizeof b);
    // Sets the version 4 and variant bits that a random UUID needs: 0xff becomes 0x4f here and
    // 0xbf in b[8].
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

// Gives n random digits with no leading zero: a first byte of 250 gives 1 + 250 % 9 = 8, a later
// one gives 0. n must stay within the 32 bytes of b.
std::string digits(int n) {
    std::string s;
    unsigned char b[32];
    RAND_bytes(b, sizeof b);
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + (i == 0 ? 1 + b[i] % 9 : b[i] % 10));
    return s;
}

// A missing file and malformed JSON both come back as null, so callers test is_object() before
// use.
json readJson(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    json j = json::parse(ss.str(), nullptr, false);
    return j.is_discarded() ? json(nullptr) : j;
}

// Written beside the target and renamed over it, so a reader never sees half a file.
bool writeAtomic(const fs::path& file, const std::string& text, bool privateFile) {
    fs::path tmp = file;
    tmp += ".tmp";
    // The mask applies to the whole process, so it is put back as soon as fopen has created the
    // file. 077 leaves a new file at 0600, 022 at 0644.
    mode_t old = umask(privateFile ? 077 : 022);
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    umask(old);
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The call stands left of && so that flushing and closing still happen after a failed write.
    // Only when all three succeed does the rename replace the target.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if (ok) fs::rename(tmp, file, ec);
    if (!ok || ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace

LocalCloud::LocalCloud(LocalCloudOptions options) : o_(std::move(options)) {}

LocalCloud::~LocalCloud() { stop(); }

bool LocalCloud::loadIdentity() {
    fs::path file = o_.dataDir / "identity.json";
    json id = readJson(file);
    // 36 is the length uuid4 produces. A file without such a key is replaced by a whole new
    // identity.
    if (id.is_object() && id.value("apiKey", "").size() == 36) {
        apiKey_ = id["apiKey"];
        pushAppId_ = id.value("pushAppId", uuid4());
        pushSender_ = id.value("pushSender", digits(12));
        return true;
    }
    apiKey_ = uuid4();
    pushAppId_ = uuid4();
    pushSender_ = digits(12);
    json out = {{"apiKey", apiKey_}, {"pushAppId", pushAppId_}, {"pushSender", pushSender_}};
    return writeAtomic(file, out.dump(2), true);
}

bool LocalCloud::start() {
    if (started_) return true;
    auto fail = [&](const std::string& why) {
        error_ = why;
        stop();
        return false;
    };
    std::error_code ec;
    fs::create_directories(o_.dataDir, ec);
    if (ec) return fail("cannot create the data folder " + o_.dataDir.string() + ": " + ec.message());
    if (!loadIdentity()) return fail("cannot write the cloud's identity under " + o_.dataDir.string());
    std::string err;
    if (!ensureCertificates(o_.dataDir, certs_, &err)) return fail(err);

    bool fixed = o_.fixedPorts;
    if (!push_.start(o_.host, fixed ? kFixedPushPort : 0, &err)) return fail("push relay: " + err);
    if (!hub_.start(o_.host, fixed ? kFixedHubPort : 0, &err)) return fail("hub: " + err);

    fs::path images = o_.editionDir.empty() ? fs::path() : o_.editionDir / "images";
    // Without an edition, or when it has no images folder, the data folder's own is used;
    // ImageHost::start creates it if needed.
    if (images.empty() || !fs::is_directory(images, ec)) images = o_.dataDir / "images";
    if (!images_.start(images, certs_, o_.host, fixed ? kFixedImagePort : 0, &err)) return fail(err);

    json platform = readJson(o_.seedDir / "platform.json");
    std::string s3Endpoint;
    if (o_.withBucketStore) {
        BucketStoreOptions so;
        so.dataDir = o_.dataDir / "s3";
        so.host = o_.host;
        so.port = fixed ? kFixedS3Port : 0;
        so.seedFolder = o_.editionDir.empty() ? fs::path() : o_.editionDir / "bucket";
        // operator[] on this non-const value inserts null for an absent key, so a missing entry
        // fails its type test and that bucket is skipped.
        if (platform.is_object() && platform["s3"].is_object())
            for (const char* b : {"app", "games", "avatars"})
                if (platform["s3"][b].is_object() && platform["s3"][b]["bucket"].is_string())
                    so.buckets.push_back(platform["s3"][b]["bucket"]);
        if (!s3_.start(so, &err)) return fail("bucket store: " + err);
        // Read after the start, since with free ports the port is not known earlier.
        s3Endpoint = s3_.endpoint();
    }

    BackendOptions bo;
    bo.dataDir = o_.dataDir;
    bo.seedDir = o_.seedDir;
    bo.contentDir = o_.contentDir;
    bo.certs = certs_;
    bo.host = o_.host;
    bo.port = fixed ? kFixedBackendPort : 0;
    bo.apiKey = apiKey_;
    bo.imagesPath = "https://" + o_.host + ":" + std::to_string(images_.port()) + "/images/";
    bo.s3Endpoint = s3Endpoint;
    bo.hubHost = o_.host;
    bo.push = &push_;
    backend_ = std::make_unique<Backend>(bo);
    if (!backend_->start()) return fail(backend_->lastError());
    started_ = true;
    return true;
}

// Returns true when there is nothing to watch: not started, no bucket store wanted, or the child
// alive.
bool LocalCloud::supervise(std::string* note) {
    if (note) note->clear();
    if (!started_ || !o_.withBucketStore || s3_.alive()) return true;
    std::string what = "bucket store stopped (" + s3_.exitReason() + ")";
    if (restarts_ >= kMaxRestarts) {
        if (note) *note = what + "; not restarted after " + std::to_string(restarts_) + " restarts";
        return false;
    }
    // Counted before the attempt, so a failed restart uses one up too. With kMaxRestarts at 5, the
    // sixth death returns false.
    ++restarts_;
    std::string err;
    if (!s3_.restart(&err)) {
        if (note) *note = what + "; restart failed: " + err;
        return false;
    }
    if (note) *note = what + "; restarted on port " + std::to_string(s3_.port());
    return true;
}

void LocalCloud::stop() {
    // The backend stops first because it holds a pointer to push_. The object itself is kept, so
    // backend() stays valid until the next start replaces it.
    if (backend_) backend_->stop();
    images_.stop();
    s3_.stop();
    hub_.stop();
    push_.stop();
    started_ = false;
}

// Ports are read from the servers, not the options, so this is meaningful after a successful
// start. The CA path is made absolute so that a reader in another working directory can find it.
json LocalCloud::settings() const {
    std::string host = o_.host;
    json s = {
        {"appId", "https://" + host + ":" + std::to_string(backendPort())},
        {"apiKey", apiKey_},
        {"oneSignal", json::array({pushAppId_, pushSender_})},
        {"imagesPath", "https://" + host + ":" + std::to_string(images_.port()) + "/images/"},
        {"caFile", fs::absolute(certs_.caFile).string()},
        {"hubPort", hub_.port()},
        {"pushHost", host},
        {"pushPort", push_.port()},
        {"probeHost", host},
        {"probePort", backendPort()},
    };
    if (s3_.port() > 0) s["s3Endpoint"] = s3_.endpoint();
    return s;
}

bool LocalCloud::writeSettings(const fs::path& file) const {
    std::error_code ec;
    // A bare file name has no parent to create. A failure here is not checked, as writeAtomic then
    // cannot open its file and returns false.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    // It carries the API key, so only its owner reads it.
    return writeAtomic(file, settings().dump(2) + "\n", true);
}

}  // namespace cloud
