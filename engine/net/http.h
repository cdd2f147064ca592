#pragma once
// HTTPS client on libcurl's multi interface, driven from the event thread.
//
// API summary
//   HttpClient http(runtime);                 // registers a per-frame poller
//   http.setCaFile(path);                     // trust anchors (PEM), e.g. the local cloud CA
//   HttpClient::setDefaultCaFile(path);       // for every client of this app (the current
//                                             // runtime) made afterwards
//   id = http.get(url, done);                 // done(const HttpResponse&)
//   id = http.postJson(url, jsonText, headers, done);
//   id = http.head(url, headers, done);
//   id = http.put(url, body, headers, done, onProgress);
//   id = http.del(url, headers, done);
//   id = http.download(url, path, done, onProgress);  // atomic, 2xx only
//   id = http.send(HttpRequest{...}, done);   // anything else
//   http.cancel(id);                          // its callback never runs
//   HttpClient::urlAllowed(url, &why)         // https anywhere, http on loopback only
//
// Every completion runs on the event thread, from the poller or between frames (below),
// never inside the call that started the request, so a caller can rely on its own state being
// set up before its callback runs. TLS peers are always verified. A URL that is
// neither https nor http to a loopback host is refused with an error response.
// Time-outs are measured on the real clock: the sockets are real even when the
// runtime's clock is virtual. The path of a URL goes on the wire as it is given
// ("." and ".." segments included): an object key is a name, not a path to resolve.
// A download received whole is synced to disk and moved to its name on a worker of the
// client's own, and its completion comes on a later frame.
// On the real clock the transfers move on in a thread of the client's own (the connect,
// each TLS flight, the request, the reply) as the peer answers, even during a long
// frame; only the outcome comes back to the event thread, which answers it between
// frames as soon as it is in (the runtime's wake) or else at the next frame's poller, so
// a chain of calls does not wait a frame per step. The thread runs none of the caller's
// callbacks. The virtual clock drives every transfer from the frame's poller instead.
// Connections are kept and reused between the calls of one client, and a new connection
// to a server seen before resumes its TLS session.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace eng {

class Runtime;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
// Bytes done and bytes expected (0 when the peer did not say).
using HttpProgress = std::function<void(uint64_t done, uint64_t total)>;

struct HttpRequest {
    std::string method = "GET";   // GET, POST, PUT, DELETE, HEAD
    std::string url;
    HttpHeaders headers;
    std::string body;             // sent for POST and PUT
    // When set, a 2xx body is written to a temporary file beside this path and
    // renamed over it at the end; any other outcome leaves the path untouched.
    std::string downloadPath;
    long timeoutMs = 30000;       // whole request; 0 for none
    long connectTimeoutMs = 10000;
    HttpProgress onProgress;      // download progress, or upload progress for PUT/POST
    // A reply body past this many bytes ends the request with an error, so a peer that
    // never stops cannot fill the memory (or, for a download, the disk).
    uint64_t maxBodyBytes = kDefaultMaxBody;
    static constexpr uint64_t kDefaultMaxBody = 32ull << 20;
    static constexpr uint64_t kDefaultMaxDownload = 256ull << 20;  // HttpClient::download
};

struct HttpResponse {
    uint64_t id = 0;
    long status = 0;              // 0 when no answer arrived
    std::string body;             // empty for downloads to a file
    HttpHeaders headers;          // names lower-cased, in arrival order
    std::string error;            // transport failure or refusal; empty when an answer arrived
    bool timedOut = false;
    std::string path;             // the file written by a successful download

    bool answered() const { return error.empty(); }
    bool ok() const { return answered() && status >= 200 && status < 300; }
    // First header of that name (case-insensitive), or "".
    std::string header(const std::string& name) const;
};

using HttpDone = std::function<void(const HttpResponse&)>;

struct Transfer;

class HttpClient {
public:
    explicit HttpClient(Runtime& rt);
    ~HttpClient();  // abandons every request in flight; their callbacks never run
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void setCaFile(std::string path) { caFile_ = std::move(path); }
    const std::string& caFile() const { return caFile_; }
    // Starts opening the HTTP library on a thread of its own, so that the first client
    // finds it open; a client made first opens it (and waits for it) all the same.
    static void preloadLibrary();
    static void setDefaultCaFile(std::string path);
    static std::string defaultCaFile();

    uint64_t send(HttpRequest req, HttpDone done);
    uint64_t get(const std::string& url, HttpDone done, HttpHeaders headers = {});
    uint64_t postJson(const std::string& url, std::string json, HttpHeaders headers, HttpDone done);
    uint64_t head(const std::string& url, HttpHeaders headers, HttpDone done);
    uint64_t put(const std::string& url, std::string body, HttpHeaders headers, HttpDone done,
                 HttpProgress onProgress = {});
    uint64_t del(const std::string& url, HttpHeaders headers, HttpDone done);
    // maxBytes: the size the caller expects at most (0: kDefaultMaxDownload).
    uint64_t download(const std::string& url, const std::string& path, HttpDone done,
                      HttpProgress onProgress = {}, HttpHeaders headers = {}, uint64_t maxBytes = 0);

    void cancel(uint64_t id);
    void cancelAll();
    size_t pending() const;

    // Runs once per frame from the runtime's poller (and on the real clock between frames
    // when a transfer ended); public for tools that pump by hand.
    void poll();

    // https:// to any host, http:// only to 127.0.0.0/8, ::1 or localhost.
    static bool urlAllowed(const std::string& url, std::string* why = nullptr);

private:
    struct Impl;
    void answer(Transfer& t);
    void answerSynced(uint64_t id);
    Runtime& rt_;
    uint64_t poller_ = 0;
    uint64_t betweenFrames_ = 0;  // real clock: answers what ended, after the runtime's wake
    std::string caFile_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace eng
