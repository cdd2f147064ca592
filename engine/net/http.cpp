#include "engine/net/http.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <unistd.h>

// The library is reached through pointers (below), so its calls must be plain calls.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>

#include "engine/core/job_thread.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/core/runtime_setting.h"
#include "engine/io/text.h"

namespace eng {

namespace {

// libcurl and what it brings (TLS, Kerberos, LDAP, SSH, IDN...) are a fifth of the
// libraries the app would otherwise map before main: they are opened on a thread of their
// own, from the start of the program (preloadLibrary) or the first client, while the
// event thread opens the window. Each member is the curl_ function of its name.
#define KEX_CURL_FUNCTIONS(X)                                                                                 \
    X(global_init) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_strerror) X(multi_init) \
    X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle) X(multi_perform) X(multi_info_read)            \
    X(multi_timeout) X(multi_poll) X(multi_wakeup) X(slist_append) X(slist_free_all) X(url) X(url_set)       \
    X(url_get) X(url_cleanup) X(free) X(share_init) X(share_setopt) X(share_cleanup)

struct CurlLib {
#define KEX_POINTER(name) decltype(&::curl_##name) name = nullptr;
    KEX_CURL_FUNCTIONS(KEX_POINTER)
#undef KEX_POINTER
    bool ok = false;
    std::string why;  // why it cannot be used, for the requests it refuses
};

CurlLib openCurl() {
    CurlLib l;
    // Kept open for the life of the process.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* e = dlerror();
        l.why = std::string("the HTTP library cannot be opened: ") + (e ? e : "libcurl.so.4 not found");
        return l;
    }
    l.ok = true;
#define KEX_RESOLVE(name)                                                                   \
    l.name = reinterpret_cast<decltype(l.name)>(dlsym(lib, "curl_" #name));                 \
    if (!l.name) {                                                                          \
        l.ok = false;                                                                       \
        l.why = "the HTTP library lacks curl_" #name;                                       \
    }
    KEX_CURL_FUNCTIONS(KEX_RESOLVE)
#undef KEX_RESOLVE
    if (l.ok && l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        l.ok = false;
        l.why = "the HTTP library did not start";
    }
    return l;
}

std::shared_future<CurlLib>& curlLoad() {
    static std::shared_future<CurlLib> f = std::async(std::launch::async, openCurl).share();
    return f;
}

const CurlLib& curlLib() {
    static const CurlLib& l = curlLoad().get();
    return l;
}
// Each app trusts its own anchors (its settings name the local cloud's certificate).
RuntimeSetting<struct CaFileTag, std::string>& defaultCaSetting() {
    static RuntimeSetting<struct CaFileTag, std::string> s;
    return s;
}

std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return std::string(s.substr(a, b - a));
}

bool isLoopbackHost(std::string host) {
    host = text::asciiLower(host);
    if (host == "localhost") return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

std::string tempNameFor(const std::string& path) {
    static std::mt19937_64 rng{std::random_device{}()};
    char buf[32];
    std::snprintf(buf, sizeof buf, ".part-%016llx", static_cast<unsigned long long>(rng()));
    return path + buf;
}

}  // namespace

std::string HttpResponse::header(const std::string& name) const {
    std::string n = text::asciiLower(name);
    for (const auto& [k, v] : headers)
        if (k == n) return v;
    return "";
}

// What the transfers of one client share: the TLS sessions the servers gave, so that a
// new connection to a server seen before resumes its session instead of a whole
// handshake (the server's certificate chain is not checked again: it was, for that
// session). curl reads and writes it from whichever thread drives a transfer, and an
// easy handle leaves it from the one that frees it, hence the locks.
class CurlShare {
public:
    CurlShare() {
        if (!curlLib().ok) return;
        sh_ = curlLib().share_init();
        if (!sh_) return;
        curlLib().share_setopt(sh_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
        curlLib().share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
        curlLib().share_setopt(sh_, CURLSHOPT_USERDATA, this);
        curlLib().share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~CurlShare() {
        if (sh_) curlLib().share_cleanup(sh_);
    }
    CurlShare(const CurlShare&) = delete;
    CurlShare& operator=(const CurlShare&) = delete;
    CURLSH* handle() const { return sh_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<CurlShare*>(self)->m_[slot(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<CurlShare*>(self)->m_[slot(data)].unlock(); }
    static size_t slot(curl_lock_data data) {
        auto i = static_cast<size_t>(data);
        return i < kSlots ? i : kSlots - 1;
    }
    static constexpr size_t kSlots = CURL_LOCK_DATA_LAST + 1;
    CURLSH* sh_ = nullptr;
    std::array<std::mutex, kSlots> m_;
};

struct Transfer {
    // Held by each transfer: its easy handle leaves the share before the share goes.
    std::shared_ptr<CurlShare> share;
    uint64_t id = 0;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    HttpRequest req;
    HttpDone done;
    HttpResponse resp;
    size_t uploadPos = 0;
    std::string tmpPath;
    FILE* file = nullptr;
    bool writeFailed = false;
    bool tooLarge = false;
    uint64_t received = 0;
    // Written by curl wherever the transfer is driven, read by the event thread.
    std::atomic<uint64_t> progDone{0}, progTotal{0};
    uint64_t lastDone = UINT64_MAX, lastTotal = UINT64_MAX;

    ~Transfer() {
        if (file) std::fclose(file);
        if (!tmpPath.empty()) {
            std::error_code ec;
            std::filesystem::remove(tmpPath, ec);
        }
        if (headerList) curlLib().slist_free_all(headerList);
        if (easy) curlLib().easy_cleanup(easy);
    }

    long status() const {
        long code = 0;
        curlLib().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    static size_t onWrite(char* data, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        size_t len = size * n;
        t->received += len;
        if (t->received > t->req.maxBodyBytes) {
            t->tooLarge = true;
            return 0;
        }
        long st = t->status();
        if (!t->req.downloadPath.empty() && st >= 200 && st < 300) {
            if (!t->file) {
                t->tmpPath = tempNameFor(t->req.downloadPath);
                t->file = std::fopen(t->tmpPath.c_str(), "wb");
                if (!t->file) {
                    t->writeFailed = true;
                    t->tmpPath.clear();
                    return 0;
                }
            }
            if (std::fwrite(data, 1, len, t->file) != len) {
                t->writeFailed = true;
                return 0;
            }
            return len;
        }
        // Error bodies of downloads are kept small: they are only read for diagnostics.
        if (!t->req.downloadPath.empty() && t->resp.body.size() > 64 * 1024) return len;
        t->resp.body.append(data, len);
        return len;
    }

    static size_t onHeader(char* data, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::string_view line(data, size * n);
        if (line.rfind("HTTP/", 0) == 0) {
            t->resp.headers.clear();  // a new status line (after 100 Continue)
            return size * n;
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name = text::asciiLower(trim(line.substr(0, colon)));
            std::string value = trim(line.substr(colon + 1));
            // A body declared past the bound is refused before any of it arrives.
            if (name == "content-length") {
                char* end = nullptr;
                const unsigned long long declared = std::strtoull(value.c_str(), &end, 10);
                if (end != value.c_str() && declared > t->req.maxBodyBytes) {
                    t->tooLarge = true;
                    return 0;
                }
            }
            t->resp.headers.emplace_back(std::move(name), std::move(value));
        }
        return size * n;
    }

    static size_t onRead(char* buf, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        size_t len = std::min(size * n, t->req.body.size() - t->uploadPos);
        std::memcpy(buf, t->req.body.data() + t->uploadPos, len);
        t->uploadPos += len;
        return len;
    }

    static int onProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
        auto* t = static_cast<Transfer*>(self);
        bool upload = t->req.method == "PUT" || t->req.method == "POST";
        t->progDone = static_cast<uint64_t>(upload ? ulNow : dlNow);
        t->progTotal = static_cast<uint64_t>(upload ? ulTotal : dlTotal);
        return 0;
    }
};

// A finished download's file sync can stall for tens of milliseconds on a busy disk, so
// it runs here, off the event thread: one thread a client, jobs in the order given,
// every job left done before the client goes (a file fully received is not lost).
class FileSyncer {
public:
    void run(std::function<void()> job) { thread_.run(std::move(job)); }

private:
    JobThread thread_{JobThread::AtStop::Finish};
};

// On the real clock the transfers of a client move on in a thread of its own: the TCP
// connect, every TLS flight, the request and the reply go on as the peer answers, even
// while the event thread is busy in a long frame. The thread runs no callback of the
// caller's; a finished transfer goes back to the event thread, which answers it from
// the frame's poller or, sooner, between frames after a wake of the runtime. Only this
// thread touches the multi handle while it runs. The virtual clock keeps to frames: its
// transfers move on only in the frames' polls, so a test's frames and a transfer's
// progress stay in step however fast the frames run (unless its runtime asks for the
// thread: a benchmark of frames paced as on the real clock).
class TransferDriver {
public:
    using Finished = std::vector<std::pair<std::shared_ptr<Transfer>, CURLcode>>;

    TransferDriver(CURLM* multi, Runtime& rt) : multi_(multi), rt_(rt) {}
    ~TransferDriver() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        curlLib().multi_wakeup(multi_);
        if (thread_.joinable()) thread_.join();
    }
    void add(std::shared_ptr<Transfer> t) {
        {
            std::lock_guard<std::mutex> lock(m_);
            toAdd_.push_back(std::move(t));
            if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
        }
        cv_.notify_all();
        curlLib().multi_wakeup(multi_);
    }
    void cancel(uint64_t id) {
        {
            std::lock_guard<std::mutex> lock(m_);
            toCancel_.push_back(id);
        }
        curlLib().multi_wakeup(multi_);
    }
    Finished takeFinished() {
        Finished out;
        std::lock_guard<std::mutex> lock(m_);
        out.swap(finished_);
        return out;
    }

private:
    void loop() {
        std::map<uint64_t, std::shared_ptr<Transfer>> mine;
        while (true) {
            {
                std::unique_lock<std::mutex> lock(m_);
                // Nothing under way: sleep until there is, at no cost meanwhile.
                if (mine.empty()) cv_.wait(lock, [&] { return stop_ || !toAdd_.empty(); });
                if (stop_) break;
                for (auto& t : toAdd_) {
                    curlLib().multi_add_handle(multi_, t->easy);
                    mine.emplace(t->id, std::move(t));
                }
                toAdd_.clear();
                for (uint64_t id : toCancel_) {
                    auto it = mine.find(id);
                    if (it == mine.end()) continue;
                    curlLib().multi_remove_handle(multi_, it->second->easy);
                    mine.erase(it);
                }
                toCancel_.clear();
            }
            int running = 0;
            curlLib().multi_perform(multi_, &running);
            Finished done;
            int left = 0;
            while (CURLMsg* msg = curlLib().multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                Transfer* t = nullptr;
                curlLib().easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
                CURLcode code = msg->data.result;
                curlLib().multi_remove_handle(multi_, msg->easy_handle);
                auto it = mine.find(t->id);
                if (it == mine.end()) continue;
                done.emplace_back(std::move(it->second), code);
                mine.erase(it);
            }
            if (!done.empty()) {
                {
                    std::lock_guard<std::mutex> lock(m_);
                    for (auto& d : done) finished_.push_back(std::move(d));
                }
                rt_.wake();
            }
            if (mine.empty()) continue;
            long timeoutMs = -1;
            curlLib().multi_timeout(multi_, &timeoutMs);
            if (timeoutMs < 0 || timeoutMs > kMaxWaitMs) timeoutMs = kMaxWaitMs;
            curlLib().multi_poll(multi_, nullptr, 0, static_cast<int>(timeoutMs), nullptr);
        }
        for (auto& [id, t] : mine) curlLib().multi_remove_handle(multi_, t->easy);
    }

    static constexpr long kMaxWaitMs = 100;
    CURLM* multi_;
    Runtime& rt_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<Transfer>> toAdd_;
    std::vector<uint64_t> toCancel_;
    Finished finished_;
    bool stop_ = false;
    std::thread thread_;
};

struct HttpClient::Impl {
    CURLM* multi = nullptr;
    std::map<uint64_t, std::shared_ptr<Transfer>> live;
    std::vector<std::shared_ptr<Transfer>> refused;  // answered at the next poll
    // Downloads received whole, their file being synced and moved into place on the
    // syncer; answered on a later frame (event thread only).
    std::map<uint64_t, std::shared_ptr<Transfer>> syncing;
    uint64_t nextId = 1;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    FileSyncer syncer;
    // Transfers on the thread only; made with the first request. Last: its thread is stopped before
    // the rest goes.
    std::unique_ptr<TransferDriver> driver;
    std::shared_ptr<CurlShare> share = std::make_shared<CurlShare>();
};

HttpClient::HttpClient(Runtime& rt) : rt_(rt), caFile_(defaultCaSetting().get(rt)), impl_(std::make_unique<Impl>()) {
    if (curlLib().ok) impl_->multi = curlLib().multi_init();
    poller_ = rt_.addPoller([this] { poll(); });
    if (rt_.transfersOnThread()) betweenFrames_ = rt_.addBetweenFrames([this] { poll(); });
}

HttpClient::~HttpClient() {
    *impl_->alive = false;
    rt_.removePoller(poller_);
    if (betweenFrames_) rt_.removeBetweenFrames(betweenFrames_);
    impl_->driver.reset();  // its thread stops, the multi handle is the event thread's again
    cancelAll();
    if (impl_->multi) curlLib().multi_cleanup(impl_->multi);
}

void HttpClient::preloadLibrary() { (void)curlLoad(); }

void HttpClient::setDefaultCaFile(std::string path) { defaultCaSetting().set(std::move(path)); }

std::string HttpClient::defaultCaFile() { return defaultCaSetting().get(); }

bool HttpClient::urlAllowed(const std::string& url, std::string* why) {
    auto refuse = [&](const char* text) {
        if (why) *why = text;
        return false;
    };
    if (!curlLib().ok) {
        if (why) *why = curlLib().why;
        return false;
    }
    CURLU* u = curlLib().url();
    if (curlLib().url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        curlLib().url_cleanup(u);
        return refuse("malformed URL");
    }
    char* scheme = nullptr;
    char* host = nullptr;
    curlLib().url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curlLib().url_get(u, CURLUPART_HOST, &host, 0);
    std::string s = scheme ? text::asciiLower(scheme) : "";
    std::string h = host ? host : "";
    curlLib().free(scheme);
    curlLib().free(host);
    curlLib().url_cleanup(u);
    if (s == "https") return !h.empty() || refuse("URL without a host");
    if (s == "http") {
        if (isLoopbackHost(h)) return true;
        return refuse("plain HTTP is allowed only to a loopback host");
    }
    return refuse("only https and loopback http URLs are allowed");
}

uint64_t HttpClient::send(HttpRequest req, HttpDone done) {
    auto t = std::make_shared<Transfer>();
    t->id = impl_->nextId++;
    t->resp.id = t->id;
    t->done = std::move(done);
    t->req = std::move(req);
    uint64_t id = t->id;

    std::string why;
    if (!urlAllowed(t->req.url, &why)) {
        t->resp.error = why;
        log::print("http: refused " + t->req.method + " request: " + why);
        impl_->refused.push_back(std::move(t));
        rt_.wake();  // answered between frames on the real clock, never inside this call
        return id;
    }

    CURL* e = curlLib().easy_init();
    t->easy = e;
    curlLib().easy_setopt(e, CURLOPT_URL, t->req.url.c_str());
    curlLib().easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curlLib().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curlLib().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curlLib().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curlLib().easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curlLib().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curlLib().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile_.empty()) {
        // The given file is the whole trust: no system directory beside it. That also
        // lets curl keep the file's parsed store for the client's next connections
        // rather than read it again in every handshake.
        curlLib().easy_setopt(e, CURLOPT_CAINFO, caFile_.c_str());
        curlLib().easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    if (impl_->share->handle()) {
        t->share = impl_->share;
        curlLib().easy_setopt(e, CURLOPT_SHARE, t->share->handle());
    }
    curlLib().easy_setopt(e, CURLOPT_TIMEOUT_MS, t->req.timeoutMs);
    curlLib().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, t->req.connectTimeoutMs);
    curlLib().easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    curlLib().easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curlLib().easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curlLib().easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curlLib().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curlLib().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curlLib().easy_setopt(e, CURLOPT_XFERINFODATA, t.get());

    const std::string& m = t->req.method;
    if (m == "POST") {
        curlLib().easy_setopt(e, CURLOPT_POST, 1L);
        curlLib().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->req.body.size()));
        curlLib().easy_setopt(e, CURLOPT_POSTFIELDS, t->req.body.data());
    } else if (m == "PUT") {
        curlLib().easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curlLib().easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::onRead);
        curlLib().easy_setopt(e, CURLOPT_READDATA, t.get());
        curlLib().easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t->req.body.size()));
    } else if (m == "HEAD") {
        curlLib().easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m != "GET") {
        curlLib().easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    // The caller's headers are sent as given; curl's own Expect and Accept are
    // left out so that what a signer saw is what goes on the wire.
    t->headerList = curlLib().slist_append(t->headerList, "Expect:");
    t->headerList = curlLib().slist_append(t->headerList, "Accept:");
    for (const auto& [k, v] : t->req.headers) {
        std::string line = v.empty() ? k + ";" : k + ": " + v;
        t->headerList = curlLib().slist_append(t->headerList, line.c_str());
    }
    curlLib().easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);

    impl_->live.emplace(id, t);
    if (!rt_.transfersOnThread()) {
        curlLib().multi_add_handle(impl_->multi, e);
    } else {
        if (!impl_->driver) impl_->driver = std::make_unique<TransferDriver>(impl_->multi, rt_);
        impl_->driver->add(std::move(t));
    }
    return id;
}

uint64_t HttpClient::get(const std::string& url, HttpDone done, HttpHeaders headers) {
    HttpRequest r;
    r.url = url;
    r.headers = std::move(headers);
    return send(std::move(r), std::move(done));
}

uint64_t HttpClient::postJson(const std::string& url, std::string json, HttpHeaders headers, HttpDone done) {
    HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.body = std::move(json);
    r.headers = std::move(headers);
    r.headers.emplace_back("Content-Type", "application/json");
    return send(std::move(r), std::move(done));
}

uint64_t HttpClient::head(const std::string& url, HttpHeaders headers, HttpDone done) {
    HttpRequest r;
    r.method = "HEAD";
    r.url = url;
    r.headers = std::move(headers);
    return send(std::move(r), std::move(done));
}

uint64_t HttpClient::put(const std::string& url, std::string body, HttpHeaders headers, HttpDone done,
                         HttpProgress onProgress) {
    HttpRequest r;
    r.method = "PUT";
    r.url = url;
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.onProgress = std::move(onProgress);
    return send(std::move(r), std::move(done));
}

uint64_t HttpClient::del(const std::string& url, HttpHeaders headers, HttpDone done) {
    HttpRequest r;
    r.method = "DELETE";
    r.url = url;
    r.headers = std::move(headers);
    return send(std::move(r), std::move(done));
}

uint64_t HttpClient::download(const std::string& url, const std::string& path, HttpDone done,
                              HttpProgress onProgress, HttpHeaders headers, uint64_t maxBytes) {
    HttpRequest r;
    r.url = url;
    r.maxBodyBytes = maxBytes > 0 ? maxBytes : HttpRequest::kDefaultMaxDownload;
    r.downloadPath = path;
    r.headers = std::move(headers);
    r.onProgress = std::move(onProgress);
    return send(std::move(r), std::move(done));
}

void HttpClient::cancel(uint64_t id) {
    auto it = impl_->live.find(id);
    if (it != impl_->live.end()) {
        if (impl_->driver) impl_->driver->cancel(id);
        else curlLib().multi_remove_handle(impl_->multi, it->second->easy);
        impl_->live.erase(it);
        return;
    }
    auto& r = impl_->refused;
    r.erase(std::remove_if(r.begin(), r.end(), [id](const auto& t) { return t->id == id; }), r.end());
    impl_->syncing.erase(id);
}

void HttpClient::cancelAll() {
    for (auto& [id, t] : impl_->live) {
        if (impl_->driver) impl_->driver->cancel(id);
        else curlLib().multi_remove_handle(impl_->multi, t->easy);
    }
    impl_->live.clear();
    impl_->refused.clear();
    impl_->syncing.clear();
}

size_t HttpClient::pending() const { return impl_->live.size() + impl_->refused.size() + impl_->syncing.size(); }

// The file of a download received whole, made durable and moved to its name.
static void syncDownload(Transfer& t) {
    HttpResponse& r = t.resp;
    bool good = std::fflush(t.file) == 0;
    if (good) good = ::fsync(fileno(t.file)) == 0;
    good = (std::fclose(t.file) == 0) && good;
    t.file = nullptr;
    std::error_code ec;
    if (good) std::filesystem::rename(t.tmpPath, t.req.downloadPath, ec);
    if (!good || ec) {
        r.error = "could not write the download file";
        return;
    }
    t.tmpPath.clear();
    r.path = t.req.downloadPath;
}

// Settles a finished transfer; true when its file is still to be synced (syncDownload).
static bool finish(Transfer& t, CURLcode code) {
    HttpResponse& r = t.resp;
    if (code == CURLE_OK) {
        r.status = t.status();
    } else {
        r.timedOut = code == CURLE_OPERATION_TIMEDOUT;
        r.error = t.tooLarge    ? "reply larger than " + std::to_string(t.req.maxBodyBytes) + " bytes"
                  : t.writeFailed ? std::string("could not write the download file")
                                  : curlLib().easy_strerror(code);
        r.status = 0;
    }
    if (t.req.downloadPath.empty()) return false;
    if (!r.ok()) {
        if (t.file) {
            std::fclose(t.file);
            t.file = nullptr;
        }
        return false;  // the destructor removes the temporary file
    }
    if (!t.file) {
        // An empty 2xx body still yields an (empty) file.
        t.tmpPath = tempNameFor(t.req.downloadPath);
        t.file = std::fopen(t.tmpPath.c_str(), "wb");
        if (!t.file) {
            t.tmpPath.clear();
            r.error = "could not write the download file";
            return false;
        }
    }
    return true;
}

void HttpClient::poll() {
    Impl& im = *impl_;
    std::shared_ptr<bool> alive = im.alive;
    std::vector<std::shared_ptr<Transfer>> finished;
    finished.swap(im.refused);

    // The transfers that ended since the last poll, driven here (virtual clock) or by
    // the client's thread (real clock), in the order they ended.
    TransferDriver::Finished ended;
    if (im.driver) {
        ended = im.driver->takeFinished();
    } else if (!im.live.empty()) {
        int running = 0;
        curlLib().multi_perform(im.multi, &running);
        int left = 0;
        while (CURLMsg* msg = curlLib().multi_info_read(im.multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curlLib().easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
            curlLib().multi_remove_handle(im.multi, msg->easy_handle);
            auto it = im.live.find(t->id);
            if (it != im.live.end()) ended.emplace_back(it->second, msg->data.result);
        }
    }
    for (auto& [t, code] : ended) {
        auto it = im.live.find(t->id);
        if (it == im.live.end()) continue;  // cancelled meanwhile
        im.live.erase(it);
        if (finish(*t, code)) {
            // The worker has the transfer to itself until it posts back; a cancel
            // meanwhile only drops the answer.
            std::shared_ptr<Transfer> held = t;
            im.syncing[held->id] = held;
            Runtime* rt = &rt_;
            im.syncer.run([this, held, rt, alive] {
                syncDownload(*held);
                rt->post([this, alive, id = held->id] {
                    if (*alive) answerSynced(id);
                });
            });
            continue;
        }
        finished.push_back(t);
    }

    // Progress goes out from here rather than from inside curl, so a callback
    // may cancel or start requests freely.
    std::vector<uint64_t> ids;
    for (auto& [id, t] : im.live)
        if (t->req.onProgress && (t->progDone != t->lastDone || t->progTotal != t->lastTotal)) ids.push_back(id);
    for (uint64_t id : ids) {
        auto it = im.live.find(id);
        if (it == im.live.end()) continue;
        Transfer& t = *it->second;
        t.lastDone = t.progDone;
        t.lastTotal = t.progTotal;
        auto fn = t.req.onProgress;
        fn(t.lastDone, t.lastTotal);
        if (!*alive) return;
    }

    for (auto& t : finished) {
        answer(*t);
        if (!*alive) return;
    }
}

void HttpClient::answer(Transfer& t) {
    std::shared_ptr<bool> alive = impl_->alive;
    if (t.req.onProgress && t.resp.ok() && (t.progDone != t.lastDone || t.progTotal != t.lastTotal))
        t.req.onProgress(t.progDone, t.progTotal);
    if (!*alive) return;
    if (t.done) t.done(t.resp);
}

void HttpClient::answerSynced(uint64_t id) {
    auto it = impl_->syncing.find(id);
    if (it == impl_->syncing.end()) return;  // cancelled meanwhile
    std::shared_ptr<Transfer> t = std::move(it->second);
    impl_->syncing.erase(it);
    answer(*t);
}

}  // namespace eng
