/*
 * Runs one outgoing TCP connection as a state machine driven by poll(), and builds a one-shot
 * reachability check on top of it. connect() only prepares an attempt: addresses land in a shared
 * Resolve, startConnect() tries them in order, and poll() confirms the socket, flushes out_ and
 * hands received bytes to on_data. Failures go through fail(), which closes before it reports.
 * Since on_connect and on_data can close the client, state_ is checked again after each of them.
 */
#include "engine/net/tcp.h"

#include <set>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/runtime.h"

namespace eng {

// The steady clock has no calendar origin, so a value only has meaning against another one, as in
// a deadline. Changing the system time does not move it.
double steadyMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Shared by the client and the lookup thread, which writes its result and done under m. addrs and
// lens are filled in step, so index i in one belongs to index i in the other.
struct TcpClient::Resolve {
    std::mutex m;
    bool done = false;
    std::vector<sockaddr_storage> addrs;
    std::vector<socklen_t> lens;
    std::string error;
    size_t next = 0;  // event thread only, once done
};

namespace {

// Fills r from getaddrinfo; numericOnly keeps it from touching the network.
bool lookup(const std::string& host, int port, bool numericOnly, TcpClient* /*unused*/, void* out) {
    // out must point to exactly this pair type, since the void pointer hides a mismatch from the
    // compiler.
    auto* r = static_cast<std::pair<std::vector<sockaddr_storage>, std::vector<socklen_t>>*>(out);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as decimal digits, so AI_NUMERICSERV skips the service-name lookup.
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res) return false;
    for (addrinfo* a = res; a; a = a->ai_next) {
        sockaddr_storage s{};
        // Copied because freeaddrinfo releases the list. sockaddr_storage has room for IPv4 and
        // IPv6 alike, so the real length is kept beside it for connect().
        std::memcpy(&s, a->ai_addr, a->ai_addrlen);
        r->first.push_back(s);
        r->second.push_back(static_cast<socklen_t>(a->ai_addrlen));
    }
    freeaddrinfo(res);
    return true;
}

}  // namespace

TcpClient::TcpClient(Runtime& rt) : rt_(rt), alive_(std::make_shared<bool>(true)) {
    poller_ = rt_.addPoller([this] { poll(); });
}

// Clearing *alive_ tells a poll() or timer callback still on the stack that the object is gone, as
// each holds its own copy of the pointer.
TcpClient::~TcpClient() {
    *alive_ = false;
    rt_.removePoller(poller_);
    if (betweenFrames_) rt_.cancelTimer(betweenFrames_);
    if (fd_ >= 0) ::close(fd_);
}

void TcpClient::connect(const std::string& host, int port, double timeoutMs) {
    // Drops the old socket, its lookup and its unsent bytes, so nothing queued for the previous
    // peer reaches the new one.
    close();
    host_ = host;
    port_ = port;
    // One deadline covers the lookup and the connection tries: with 2000 ms, a lookup of 1500 ms
    // leaves 500 ms for connecting.
    deadline_ = steadyMs() + timeoutMs;
    resolve_ = std::make_shared<Resolve>();
    state_ = State::Resolving;
    armBetweenFrames();
    // Stored as a finished lookup with an error instead of being reported here, so on_close comes
    // from a later poll().
    if (port <= 0 || port > 65535 || host.empty()) {
        std::lock_guard<std::mutex> lock(resolve_->m);
        resolve_->done = true;
        resolve_->error = "bad address";
        return;
    }
    std::pair<std::vector<sockaddr_storage>, std::vector<socklen_t>> found;
    if (lookup(host, port, true, this, &found)) {
        resolve_->done = true;
        resolve_->addrs = std::move(found.first);
        resolve_->lens = std::move(found.second);
        return;
    }
    // A host name may need the network to resolve; that never runs on the event thread.
    std::shared_ptr<Resolve> r = resolve_;
    // The thread captures copies and the Resolve but not this, so it may outlive the client. After
    // close() or a new connect(), its answer lands in a Resolve the client no longer reads.
    std::thread([r, host, port] {
        std::pair<std::vector<sockaddr_storage>, std::vector<socklen_t>> got;
        // Done before taking the lock, so poll() does not wait on the mutex for the length of a
        // network lookup.
        bool ok = lookup(host, port, false, nullptr, &got);
        std::lock_guard<std::mutex> lock(r->m);
        r->done = true;
        if (ok) {
            r->addrs = std::move(got.first);
            r->lens = std::move(got.second);
        } else {
            r->error = "could not resolve " + host;
        }
    }).detach();
}

// While the connection is being made, on the real clock, a one-shot timer polls every
// millisecond between frames, armed again after each poll (no burst after a long frame).
void TcpClient::armBetweenFrames() {
    // A non-zero id means a timer is pending. close() leaves it running, and a quick reconnect
    // reuses it: the callback goes by the current state and polls the new attempt.
    if (rt_.isVirtual() || betweenFrames_) return;
    std::shared_ptr<bool> alive = alive_;
    betweenFrames_ = rt_.performWithDelay(kBetweenFramesMs, [this, alive](const TimerEvent&) {
        if (!*alive) return;
        betweenFrames_ = 0;
        if (state_ != State::Resolving && state_ != State::Connecting) return;
        poll();
        // poll() may have run a handler that destroyed the client, so *alive is read before any
        // member.
        if (*alive && (state_ == State::Resolving || state_ == State::Connecting)) armBetweenFrames();
    });
}

bool TcpClient::send(std::string_view bytes) {
    if (state_ != State::Resolving && state_ != State::Connecting && state_ != State::Connected) return false;
    // Only unsent bytes count. With a limit of 100 and 90 queued, 10 more are accepted and 11 are
    // refused.
    if (queuedBytes() + bytes.size() > maxQueued_) return false;
    out_.append(bytes);
    return true;
}

void TcpClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    resolve_.reset();
    out_.clear();
    outPos_ = 0;
    if (state_ != State::Idle) state_ = State::Closed;
}

void TcpClient::fail(const std::string& why) {
    // Closing comes before on_close so that a handler can call connect() again without its new
    // attempt being torn down afterwards.
    close();
    state_ = State::Closed;
    if (on_close) on_close(why);
}

void TcpClient::startConnect() {
    Resolve& r = *resolve_;
    while (r.next < r.addrs.size()) {
        const sockaddr_storage& a = r.addrs[r.next];
        socklen_t len = r.lens[r.next];
        // Advanced before the try, so a failed address is not tried again and a later call goes on
        // with the next one.
        ++r.next;
        int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), len);
        // Even an immediate success goes through Connecting, which leaves poll() as the one place
        // that confirms the socket and calls on_connect.
        if (rc == 0 || errno == EINPROGRESS) {
            fd_ = fd;
            state_ = State::Connecting;
            return;
        }
        ::close(fd);
    }
    fail("connection refused");
}

void TcpClient::poll() {
    std::shared_ptr<bool> alive = alive_;
    if (state_ == State::Resolving) {
        if (steadyMs() > deadline_) return fail("timed out");
        {
            std::lock_guard<std::mutex> lock(resolve_->m);
            if (!resolve_->done) return;
            if (!resolve_->error.empty()) {
                std::string why = resolve_->error;
                return fail(why);
            }
        }
        startConnect();
        if (state_ != State::Connecting) return;
    }
    if (state_ == State::Connecting) {
        pollfd p{fd_, POLLOUT, 0};
        int n = ::poll(&p, 1, 0);
        if (n == 0) {
            if (steadyMs() > deadline_) fail("timed out");
            return;
        }
        // A failed attempt makes the socket ready just as a successful one does; SO_ERROR tells
        // them apart.
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            ::close(fd_);
            fd_ = -1;
            // A host with two addresses whose first one refuses moves on to the second, within the
            // same deadline.
            if (resolve_ && resolve_->next < resolve_->addrs.size() && steadyMs() <= deadline_) {
                startConnect();
                return;
            }
            return fail(std::strerror(err));
        }
        state_ = State::Connected;
        if (on_connect) on_connect();
        // The handler may have closed or destroyed the client. Otherwise this same poll goes on to
        // flush what was queued while connecting.
        if (!*alive || state_ != State::Connected) return;
    }
    if (state_ != State::Connected) return;

    while (outPos_ < out_.size()) {
        // MSG_NOSIGNAL turns a write to a vanished peer into an error return; a SIGPIPE would by
        // default end the process.
        ssize_t w = ::send(fd_, out_.data() + outPos_, out_.size() - outPos_, MSG_NOSIGNAL);
        if (w > 0) {
            outPos_ += static_cast<size_t>(w);
            continue;
        }
        // The socket takes no more for now or the call was interrupted, so the rest stays queued
        // from outPos_ on.
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        return fail(std::string("send failed: ") + std::strerror(errno));
    }
    if (outPos_ == out_.size()) {
        out_.clear();
        outPos_ = 0;
    } else if (outPos_ > out_.size() / 2) {
        // Sent bytes are cut off only once they exceed half the buffer, which keeps moves rare: 60
        // of 100 sent shifts 40 down, while 40 of 100 sent moves nothing.
        out_.erase(0, outPos_);
        outPos_ = 0;
    }

    std::string in;
    char buf[16384];
    bool closedByPeer = false;
    std::string readError;
    for (;;) {
        ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        if (r > 0) {
            in.append(buf, static_cast<size_t>(r));
            // Tested after each read, so the limit can be passed by up to one buffer: 64 full
            // reads give exactly 1048576 bytes and go on, the 65th ends the loop.
            if (in.size() > (1u << 20)) break;  // leave the rest for the next frame
            continue;
        }
        if (r == 0) {
            closedByPeer = true;
            break;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        readError = std::string("receive failed: ") + std::strerror(errno);
        break;
    }
    // Data goes out before any loss is reported, so a closing peer's last bytes still arrive. The
    // view points into in and is valid only during the call.
    if (!in.empty() && on_data) {
        on_data(in);
        if (!*alive || state_ != State::Connected) return;
    }
    if (closedByPeer) return fail("closed by peer");
    if (!readError.empty()) return fail(readError);
}

namespace {

struct ProbeState {
    std::shared_ptr<TcpClient> client;
    std::function<void(bool)> callback;
    bool done = false;
};

// The probes of one runtime still waiting for their outcome. The runtime holds them, so
// a probe whose app goes before it answers goes with the runtime instead of keeping
// itself alive through its client's callbacks.
struct Probes {
    std::set<std::shared_ptr<ProbeState>> live;
};

}  // namespace

void probe(Runtime& rt, const std::string& host, int port, double timeoutMs, std::function<void(bool)> callback) {
    auto p = std::make_shared<ProbeState>();
    p->client = std::make_shared<TcpClient>(rt);
    p->callback = std::move(callback);
    rt.local<Probes>().live.insert(p);
    std::weak_ptr<ProbeState> weak = p;
    // Once the outcome is known the probe lets go of its client on the next frame,
    // outside the client's own callbacks.
    auto finish = [weak, &rt](bool online) {
        auto p = weak.lock();
        // done is set before close() and the callback, so only the first outcome is reported. The
        // local p keeps the probe alive until the callback returns.
        if (!p || p->done) return;
        p->done = true;
        p->client->close();
        rt.post([weak, &rt] {
            if (auto p = weak.lock()) rt.local<Probes>().live.erase(p);
        });
        if (p->callback) p->callback(online);
    };
    p->client->on_connect = [finish] { finish(true); };
    p->client->on_close = [finish](const std::string&) { finish(false); };
    p->client->connect(host, port, timeoutMs);
}

void probe(const std::string& host, int port, double timeoutMs, std::function<void(bool)> callback) {
    probe(Runtime::current(), host, port, timeoutMs, std::move(callback));
}

}  // namespace eng
