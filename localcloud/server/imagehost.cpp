/*
 * Serves one folder over TLS from a background thread. The port is bound on the caller's thread,
 * so start can report a failed bind, and thread_ runs just the serving loop, which stop ends
 * before the server is freed.
 */
#include "localcloud/server/imagehost.h"

#include <httplib.h>

#include <chrono>

namespace cloud {

ImageHost::ImageHost() = default;

ImageHost::~ImageHost() { stop(); }

bool ImageHost::start(const std::filesystem::path& folder, const CertFiles& certs, const std::string& host, int port,
                      std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        server_.reset();
        return false;
    };
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    server_ = std::make_unique<httplib::SSLServer>(certs.certFile.c_str(), certs.keyFile.c_str());
    if (!server_->is_valid()) return fail("the image host could not load its certificate");
    server_->set_tcp_nodelay(true);
    if (!server_->set_mount_point("/images", folder.string())) return fail("no image folder " + folder.string());
    // Both ways of binding end in one number: the port in use, or -1 on failure, which the check
    // below turns into 0 for port().
    port_ = port == 0 ? server_->bind_to_any_port(host.c_str()) : (server_->bind_to_port(host.c_str(), port) ? port : -1);
    if (port_ <= 0) {
        port_ = 0;
        return fail("the image host cannot listen on " + host + ":" + std::to_string(port));
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

void ImageHost::stop() {
    if (server_) server_->stop();
    // The thread works on *server_, so it has to end before the reset below.
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

}  // namespace cloud
