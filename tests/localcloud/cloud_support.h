/*
 * Gives tests a server's surroundings and the clients to talk to it. A test makes a folder with
 * tempDir, turns it into server options with options(), which also writes the small edition, and
 * then connects a Caller or FrameClient to a port the started server reports. Nothing here
 * asserts: a failed call shows as status 0, false or an empty list, and the test judges it.
 */
#pragma once
// Helpers for the local cloud's tests: a temporary data folder with a small
// edition, an HTTPS caller that verifies the cloud's CA, and a raw frame client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "localcloud/server/localcloud.h"

namespace cloudtest {

namespace fs = std::filesystem;
using nlohmann::json;

// The random number keeps runs on the same machine out of each other's folders. Nothing here
// deletes the folder; the test that asked for it does.
inline fs::path tempDir(const std::string& tag) {
    std::random_device rd;
    fs::path p = fs::temp_directory_path() / ("kexcloud-" + tag + "-" + std::to_string(rd()));
    fs::create_directories(p);
    return p;
}

// An ofstream creates no folders, hence the first step. The temporary stream closes at the end of
// its statement, so a server started next reads the whole text.
inline void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A small edition: one game with three questions, a menu entry and a battle.
inline fs::path writeContent(const fs::path& root) {
    fs::path c = root / "content";
    json catalog = {
        {"games", json::array({{{"idGame", 7}, {"idType", 1}, {"collection", "quiz"}, {"game", "en||Quiz"}, {"idGroup", 1},
                                {"languages", "en,br"}, {"isActive", 1}, {"isLock", 0}, {"isFixed", 1},
                                {"oneDeviceOnly", 2}, {"icon", "quiz.png"}}})},
        {"groups", json::array({{{"idGroup", 1}, {"groupTitle", "en||General"}}})},
        {"menu", json::array({{{"idLevel", 1}, {"icon", "apps.png"}, {"tag", "Apps"}, {"gotoLevel", 0},
                               {"title", "en||Games"}, {"subtitle", ""}}})},
        {"battles", json::array({{{"idBattle", 1}, {"idGame", 7}, {"battleInfoImage", "i.jpg"},
                                  {"battleIcon", "b.png"}, {"battleListImage", "l.jpg"}, {"info", "en||Cup"}}})}};
    writeFile(c / "catalog.json", catalog.dump());
    json qs = json::array();
    // Counts down, so the file holds questions 3, 2, 1 and its order differs from their numbers.
    // Card 0 of question 3 carries the text "q3c0" and is the one with a size of 20.
    for (int i = 3; i >= 1; --i) {
        json cards = json::array();
        for (int k = 0; k < 5; ++k)
            cards.push_back({{"params", k == 0 ? json{{"size", 20}} : json::object()}, {"image", ""},
                             {"text", "q" + std::to_string(i) + "c" + std::to_string(k)}});
        qs.push_back({{"question", std::to_string(i)}, {"type", "2"}, {"cards", cards}});
    }
    writeFile(c / "games/quiz/data/br/questions.json", qs.dump());
    return c;
}

// A status of 0 means that no HTTP answer came at all. A body that was not JSON is a discarded
// value, not an exception.
struct Reply {
    int status = 0;
    json body;
};

class Caller {
public:
    Caller(const cloud::LocalCloud& lc, int port, std::string apiKey)
        : cli_("127.0.0.1", port), key_(std::move(apiKey)) {
        cli_.set_ca_cert_path(lc.certs().caFile.c_str());
        // With this on, a server whose certificate does not lead back to the CA file above gets no
        // request, and call() returns status 0.
        cli_.enable_server_certificate_verification(true);
        cli_.set_read_timeout(20, 0);
        cli_.set_keep_alive(true);
        cli_.set_tcp_nodelay(true);
    }
    Reply call(const std::string& name, const json& body, const std::string& token = "") {
        httplib::Headers h = {{"X-App-Id", "kex"}, {"X-Api-Key", key_}};
        // Without a token the header is left out entirely, not sent empty, as the login call
        // needs.
        if (!token.empty()) h.emplace("X-Session-Token", token);
        auto r = cli_.Post(("/1/code/" + name).c_str(), h, body.dump(), "application/json");
        if (!r) return {};
        return {r->status, json::parse(r->body, nullptr, false)};
    }
    void setKey(std::string k) { key_ = std::move(k); }

private:
    httplib::SSLClient cli_;
    std::string key_;
};

// A hub connection speaking the frame protocol over a blocking socket.
class FrameClient {
public:
    explicit FrameClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        // A failed connect does not throw; ok() tells.
        ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        int one = 1;
        // Sends small writes at once, which matters to tests that send a frame byte by byte.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~FrameClient() { close(fd_); }
    // A copy would close the same descriptor a second time.
    FrameClient(const FrameClient&) = delete;
    bool ok() const { return ok_; }
    int fd() const { return fd_; }
    bool sendRaw(const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            // send may take only part of the data, so the loop goes on from off. MSG_NOSIGNAL
            // turns a write to a closed connection into an error instead of a SIGPIPE that would
            // end the test process.
            ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }
    bool subscribe(const std::string& channel) { return sendRaw(cloud::frame::subscribe(channel)); }
    bool publish(const json& m) { return sendRaw(cloud::frame::encode(m)); }
    // Reads what is there (waiting up to timeoutMs for the first bytes) and returns complete messages.
    std::vector<json> read(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) > 0) {
            char buf[65536];
            // One call takes at most 64 KiB; a longer message waits in in_ until later calls
            // complete it.
            ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) in_.append(buf, static_cast<size_t>(n));
            if (n == 0) closed_ = true;
        }
        return take();
    }
    // Collects messages until `count` arrived or the time ran out.
    std::vector<json> readUntil(size_t count, int timeoutMs) {
        std::vector<json> all;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Can return more than count, since one read may complete several messages. The 50 ms
        // slices let the deadline and a closed connection be noticed in time.
        while (all.size() < count && std::chrono::steady_clock::now() < end && !closed_) {
            for (json& m : read(50)) all.push_back(std::move(m));
        }
        return all;
    }
    bool closed() const { return closed_; }
    void feed(const char* data, size_t n) { in_.append(data, n); }
    // Cuts the complete frames out of in_ and keeps the rest. With S and E as the markers,
    // "xxS{1}ES{2" yields one message and leaves "S{2"; the bytes before a frame go with it. If no
    // start marker follows, the tail stays, as it may hold the first half of one.
    std::vector<json> take() {
        std::vector<json> out;
        const std::string s = cloud::frame::kStart, e = cloud::frame::kEnd;
        size_t pos = 0;
        for (;;) {
            size_t a = in_.find(s, pos);
            if (a == std::string::npos) break;
            size_t b = in_.find(e, a + s.size());
            if (b == std::string::npos) {
                pos = a;
                break;
            }
            // A body that does not parse still counts as a message, as a discarded value.
            out.push_back(json::parse(in_.substr(a + s.size(), b - a - s.size()), nullptr, false));
            pos = b + e.size();
        }
        in_.erase(0, pos);
        return out;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    bool closed_ = false;
    std::string in_;
};

// Writes the edition to disk on each call, so root must be writable. The bucket store's process is
// left out unless s3 is true.
inline cloud::LocalCloudOptions options(const fs::path& root, bool s3 = false) {
    cloud::LocalCloudOptions o;
    o.dataDir = root / "data";
    o.contentDir = writeContent(root);
    o.withBucketStore = s3;
    return o;
}

}  // namespace cloudtest
