/*
 * Relays TCP between clients and the hub on one thread, losing or delaying frames on the way back.
 * start opens the listener and launches loop, which keeps the pairs, the held frames and the
 * generator as locals; other threads reach it through the atomic running flag, seed and counters.
 * Client bytes pass through toHub, while hub bytes collect in fromHub until cut moves them to
 * toClient or held. Each pass accepts, releases due frames, polls, reads, writes and finally
 * closes dead pairs.
 */
#include "localcloud/server/hubfaults.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string_view>
#include <vector>


namespace cloud {

namespace {

using Clock = std::chrono::steady_clock;

// TCP_NODELAY sends small frames at once, so the kernel's batching adds no delay of its own.
void nonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// dead marks a pair for closing at the end of the pass, so no entry vanishes while the poll
// results still refer to it.
struct Pair {
    int client = -1, upstream = -1;
    std::string toHub, fromHub, toClient;
    bool dead = false;
};

// Names its pair by id, not by pointer, since the connection may be gone before the frame is due.
struct Held {
    Clock::time_point due;
    int id;
    std::string frame;
};

// Writes what it can of out to fd; false when the connection is gone.
bool flush(int fd, std::string& out) {
    while (!out.empty()) {
        ssize_t n = send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            out.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full socket is no failure: the rest stays in out, and the loop then polls for
            // POLLOUT.
            return true;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Appends what fd has to in; false when the connection is gone.
bool drain(int fd, std::string& in) {
    char buf[16 * 1024];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            in.append(buf, static_cast<size_t>(n));
            // The buffer still holds what earlier reads left, so this 16 MiB bound covers unsent
            // bytes towards the hub or a frame that never ends.
            if (in.size() > 16 * 1024 * 1024) return false;
            continue;
        }
        if (n == 0) return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

}  // namespace

HubFaults::~HubFaults() { stop(); }

bool HubFaults::start(int hubPort, const Options& options, std::string* error) {
    if (running_) return true;
    options_ = options;
    seed_ = options.seed;
    hubPort_ = hubPort;
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the kernel choose; getsockname below reads the choice back.
    addr.sin_port = 0;
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 64) != 0) {
        if (error) *error = std::string("hub faults: ") + std::strerror(errno);
        if (listenFd_ >= 0) close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Non-blocking, so that the accept loop ends when no connection is waiting.
    fcntl(listenFd_, F_SETFL, fcntl(listenFd_, F_GETFL, 0) | O_NONBLOCK);
    // Must be set before the thread starts, or loop could see false and return immediately.
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    return true;
}

void HubFaults::stop() {
    if (!running_) return;
    running_ = false;
    // The loop notices the flag after a poll of at most 20 ms. The listener is closed after the
    // join because the loop still uses it.
    if (thread_.joinable()) thread_.join();
    close(listenFd_);
    listenFd_ = -1;
}

void HubFaults::loop() {
    std::mt19937 rng(options_.seed);
    uint32_t seeded = options_.seed;
    std::uniform_real_distribution<double> share(0.0, 1.0);
    std::map<int, Pair> pairs;  // by id
    std::list<Held> held;
    int nextId = 1;
    const std::string_view start = "__JSON__START__", end = "__JSON__END__";

    // Takes every whole frame out of fromHub; a partial one stays for the next read. Bytes ahead
    // of a frame are passed on with no draw.
    auto cut = [&](Pair& p, int id) {
        for (;;) {
            size_t s = p.fromHub.find(start);
            if (s == std::string::npos) break;
            size_t e = p.fromHub.find(end, s + start.size());
            if (e == std::string::npos) break;
            if (s > 0) p.toClient += p.fromHub.substr(0, s);
            std::string f = p.fromHub.substr(s, e + end.size() - s);
            p.fromHub.erase(0, e + end.size());
            // One draw decides each frame, so the sequence depends on frame order alone. With drop
            // and delay both 0.1, 0.05 drops the frame, 0.15 holds it and 0.2 or more passes it.
            const double u = share(rng);
            if (u < options_.drop) {
                ++dropped_;
            } else if (u < options_.drop + options_.delay) {
                ++delayed_;
                held.push_back({Clock::now() + std::chrono::microseconds(static_cast<int64_t>(options_.delayMs * 1000)),
                                id, std::move(f)});
            } else {
                ++passed_;
                p.toClient += f;
            }
        }
    };

    while (running_) {
        // The generator is reseeded here, on its own thread, because it cannot be shared without a
        // lock.
        if (const uint32_t want = seed_.load(); want != seeded) {
            seeded = want;
            rng.seed(want);
        }
        for (;;) {
            int c = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) break;
            int u = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(hubPort_));
            inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
            // The connect is still blocking, so its result is final here; without a hub the client
            // is closed too.
            if (u < 0 || connect(u, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                if (u >= 0) close(u);
                close(c);
                continue;
            }
            nonBlocking(c);
            nonBlocking(u);
            // Ids count up and are not reused as descriptors are, so a held frame cannot reach a
            // later connection.
            pairs[nextId++] = Pair{c, u, {}, {}, {}, false};
        }
        const auto now = Clock::now();
        for (auto it = held.begin(); it != held.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            auto p = pairs.find(it->id);
            // A frame whose connection has gone is discarded.
            if (p != pairs.end() && !p->second.dead) p->second.toClient += it->frame;
            it = held.erase(it);
        }
        std::vector<pollfd> fds;
        std::vector<std::pair<int, bool>> who;  // pair id, is the client side
        // The listener takes slot 0 in both vectors, which is why the loop over the results starts
        // at 1.
        fds.push_back({listenFd_, POLLIN, 0});
        who.push_back({0, false});
        for (auto& [id, p] : pairs) {
            // POLLOUT is asked for while bytes wait; an idle writable socket would otherwise make
            // poll return at once every time.
            fds.push_back({p.client, static_cast<short>(POLLIN | (p.toClient.empty() ? 0 : POLLOUT)), 0});
            who.push_back({id, true});
            fds.push_back({p.upstream, static_cast<short>(POLLIN | (p.toHub.empty() ? 0 : POLLOUT)), 0});
            who.push_back({id, false});
        }
        int timeout = 20;
        for (const Held& h : held) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(h.due - now).count();
            // Shortens the wait to the nearest due frame: 7 ms left gives 7, an overdue one gives
            // 0.
            timeout = static_cast<int>(std::clamp<long long>(left, 0, timeout));
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        for (size_t i = 1; i < fds.size(); ++i) {
            Pair& p = pairs[who[i].first];
            if (p.dead) continue;
            const bool client = who[i].second;
            // Hang-ups and errors also go through drain, where recv yields any remaining bytes
            // before reporting the end.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (client) {
                    if (!drain(p.client, p.toHub)) p.dead = true;
                } else {
                    if (!drain(p.upstream, p.fromHub)) p.dead = true;
                    cut(p, who[i].first);
                }
            }
        }
        for (auto& [id, p] : pairs) {
            if (p.dead) continue;
            // Losing either side ends the pair, as neither half is of use alone.
            if (!flush(p.upstream, p.toHub) || !flush(p.client, p.toClient)) p.dead = true;
        }
        for (auto it = pairs.begin(); it != pairs.end();) {
            if (!it->second.dead) {
                ++it;
                continue;
            }
            close(it->second.client);
            close(it->second.upstream);
            it = pairs.erase(it);
        }
    }
    // Connections still open when the loop ends are closed here, and frames still held are
    // dropped.
    for (auto& [id, p] : pairs) {
        close(p.client);
        close(p.upstream);
    }
}

}  // namespace cloud
