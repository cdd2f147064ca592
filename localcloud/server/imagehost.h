#pragma once
// The image host: one folder served read-only over HTTPS at /images/.
//
//   cloud::ImageHost host;
//   host.start(folder, certs, "127.0.0.1", 0);   // 0 = a free port
//   host.port(); host.stop();
//
// cpp-httplib's mount point refuses paths that climb out of the folder.

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "localcloud/server/certs.h"

namespace httplib {
class SSLServer;
}

namespace cloud {

class ImageHost {
public:
    ImageHost();
    ~ImageHost();
    bool start(const std::filesystem::path& folder, const CertFiles& certs, const std::string& host, int port,
               std::string* error = nullptr);
    void stop();
    int port() const { return port_; }

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace cloud
