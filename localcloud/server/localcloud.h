#pragma once
// The whole local cloud in one object: backend, hub, push relay, bucket store
// and image host, on loopback.
//
//   cloud::LocalCloudOptions opts;
//   opts.dataDir = tmp;                          // everything it keeps lives here
//   opts.editionDir = build / "edition";         // bucket/<bucket>/<key>, images/
//   cloud::LocalCloud lc(opts);
//   if (!lc.start()) std::cerr << lc.lastError();
//   nlohmann::json s = lc.settings();            // the app's settings record
//   lc.writeSettings(file);
//   lc.backend().call(...); lc.hub(); lc.push(); // for tests
//   lc.supervise(&note);                         // now and then: a dead bucket store is restarted
//   lc.stop();                                   // also done by the destructor
//
// Ports are free ones by default (fixedPorts=false); with fixedPorts the hub
// takes 1337 and the others the kFixed* ports. The API key and the push ids
// are made at the first start and kept in the data folder.

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "localcloud/server/backend.h"
#include "localcloud/server/bucketstore.h"
#include "localcloud/server/certs.h"
#include "localcloud/server/hubserver.h"
#include "localcloud/server/imagehost.h"
#include "localcloud/server/pushrelay.h"

namespace cloud {

inline constexpr int kFixedHubPort = 1337;
inline constexpr int kFixedBackendPort = 44380;
inline constexpr int kFixedImagePort = 44381;
inline constexpr int kFixedPushPort = 44382;
inline constexpr int kFixedS3Port = 44383;

struct LocalCloudOptions {
    std::filesystem::path dataDir;
    bool fixedPorts = false;
    std::filesystem::path editionDir;    // the edition's build output; may be empty
    std::filesystem::path seedDir = std::filesystem::path(LOCALCLOUD_SOURCE_DIR) / "seed";
    std::filesystem::path contentDir = std::filesystem::path(LOCALCLOUD_SOURCE_DIR) / "edition" / "kex";
    bool withBucketStore = true;         // tests of the other servers may leave node out
    std::string host = "127.0.0.1";
};

class LocalCloud {
public:
    explicit LocalCloud(LocalCloudOptions options);
    ~LocalCloud();
    LocalCloud(const LocalCloud&) = delete;
    LocalCloud& operator=(const LocalCloud&) = delete;

    bool start();
    void stop();
    // The bucket store runs as a child process and may die on its own (s3rver exits on
    // an object key the disk refuses). A dead one is started again on its port, at most
    // kMaxRestarts times; false when it could not be, so the caller reports and stops.
    // `note` says what happened ("" when all is well).
    bool supervise(std::string* note = nullptr);
    static constexpr int kMaxRestarts = 5;
    int restarts() const { return restarts_; }
    const std::string& lastError() const { return error_; }

    nlohmann::json settings() const;
    bool writeSettings(const std::filesystem::path& file) const;

    Backend& backend() { return *backend_; }
    HubServer& hub() { return hub_; }
    PushRelay& push() { return push_; }
    BucketStore& bucketStore() { return s3_; }
    const CertFiles& certs() const { return certs_; }
    const std::string& apiKey() const { return apiKey_; }

    int backendPort() const { return backend_ ? backend_->port() : 0; }
    int hubPort() const { return hub_.port(); }
    int pushPort() const { return push_.port(); }
    int imagePort() const { return images_.port(); }
    int s3Port() const { return s3_.port(); }

private:
    bool loadIdentity();

    LocalCloudOptions o_;
    CertFiles certs_;
    HubServer hub_;
    PushRelay push_;
    ImageHost images_;
    BucketStore s3_;
    std::unique_ptr<Backend> backend_;
    std::string apiKey_;
    std::string pushAppId_;
    std::string pushSender_;
    std::string error_;
    bool started_ = false;
    int restarts_ = 0;
};

}  // namespace cloud
