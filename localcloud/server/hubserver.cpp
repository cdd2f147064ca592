#include "localcloud/server/hubserver.h"
#include "engine/core/json_depth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>

namespace cloud {

namespace frame {

std::string subscribe(const std::string& channel) { return std::string(kSubscribe) + channel + kEndSubscribe; }

std::string encode(const nlohmann::json& message) {
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Every marker holds "__", which can only occur inside JSON texts; writing the
    // second underscore of every pair as "\u005f" (the same text to the reader's
    // parser) leaves no marker in the body, however a text overlaps them.
    std::string body;
    body.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_' && i + 1 < text.size() && text[i + 1] == '_') {
            body += "_\\u005f";
            ++i;
        } else {
            body += text[i];
        }
    }
    return std::string(kStart) + body + kEnd;
}

bool validChannel(const std::string& channel) {
    if (channel.empty() || channel.size() > HubServer::kMaxChannel) return false;
    for (unsigned char c : channel) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-' || c == ':' || c == '@' || c == '+';
        if (!ok) return false;
    }
    return true;
}

}  // namespace frame

struct HubServer::Client {
    int fd = -1;
    frame::Reader reader;
    std::string out;
    size_t outPos = 0;
    std::string channel;   // empty until subscribed
    bool wantWrite = false;
    bool dead = false;
};

struct HubServer::Impl {
    int listenFd = -1;
    int epollFd = -1;
    int wakeFd = -1;
    std::unordered_map<int, std::unique_ptr<Client>> clients;
    std::map<std::string, std::set<Client*>> channels;
    std::mutex queueMutex;
    std::deque<std::pair<std::string, std::string>> queue;  // channel, encoded frame
    std::deque<std::pair<std::string, std::string>> holdQueue;  // published with publishOrHold
    std::map<std::string, std::deque<std::string>> held;        // channel -> frames kept for it
    size_t heldBytes = 0;
    size_t queued = 0;  // unsent output of every client
};

namespace {

constexpr std::string_view kSub = frame::kSubscribe;
constexpr std::string_view kEndSub = frame::kEndSubscribe;
constexpr std::string_view kStartM = frame::kStart;
constexpr std::string_view kEndM = frame::kEnd;

// What an oversized frame keeps of its bytes while it is skipped: enough to see either
// marker split across reads (its end, or the start of the next frame).
constexpr size_t kSkipKeep = std::max(kStartM.size(), kEndM.size()) - 1;

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

}  // namespace

namespace frame {

bool Reader::read(const Handlers& h) {
    size_t pos = 0;
    bool going = true;
    auto drop = [&] {
        if (h.dropped) h.dropped();
    };
    for (;;) {
        if (skipping) {
            size_t e = in.find(kEndM, pos);
            size_t next = in.find(kStartM, pos);
            if (next != std::string::npos && (e == std::string::npos || next < e)) {
                // A new frame begins: the oversized one never ended.
                pos = next;
                skipping = false;
                continue;
            }
            if (e == std::string::npos) {
                // Keep only what could be the start of a marker.
                size_t keep = std::min(in.size() - pos, kSkipKeep);
                pos = in.size() - keep;
                break;
            }
            pos = e + kEndM.size();
            skipping = false;
            continue;
        }
        if (!subscribed) {
            size_t s = in.find(kSub, pos);
            if (s == std::string::npos) {
                if (in.size() - pos > kSub.size() + HubServer::kMaxChannel + kEndSub.size()) {
                    size_t keep = kSub.size() - 1;
                    pos = in.size() - keep;
                    drop();
                }
                break;
            }
            size_t e = in.find(kEndSub, s + kSub.size());
            if (e == std::string::npos) {
                if (in.size() - s > kSub.size() + HubServer::kMaxChannel + kEndSub.size()) {
                    // A channel name past the bound, as if its end had come: refused, the
                    // connection goes, however the bytes were cut into reads.
                    pos = in.size();
                    going = false;
                    break;
                }
                pos = s;
                break;
            }
            std::string channel = in.substr(s + kSub.size(), e - s - kSub.size());
            pos = e + kEndSub.size();
            if (!validChannel(channel) || (h.subscribe && !h.subscribe(channel))) {
                going = false;
                break;
            }
            subscribed = true;
            continue;
        }
        size_t s = in.find(kStartM, pos);
        if (s == std::string::npos) {
            // Bytes outside frames are dropped; a marker may still be arriving.
            size_t keep = std::min(in.size() - pos, kStartM.size() - 1);
            if (in.size() - pos > keep) drop();
            pos = in.size() - keep;
            break;
        }
        size_t bodyStart = s + kStartM.size();
        // A frame still arriving was searched up to `scanned` by the reads before: search
        // on from there (less a marker's length, for one cut across reads), so a frame
        // trickling in small reads costs its length, not its length times the reads.
        size_t from = bodyStart;
        if (s == 0 && pos == 0 && scanned > kSkipKeep) from = std::max(from, scanned - kSkipKeep);
        scanned = 0;
        size_t e = in.find(kEndM, from);
        size_t next = in.find(kStartM, from);
        if (next != std::string::npos && (e == std::string::npos || next < e)) {
            // A frame with no end marker: only it goes; the next one is read whole.
            drop();
            pos = next;
            continue;
        }
        if (e == std::string::npos) {
            if (in.size() - bodyStart > maxFrame + kEndM.size()) {
                skipping = true;
                // Keep what could be the start of a marker, split across reads.
                pos = in.size() - kSkipKeep;
                drop();
                continue;
            }
            scanned = in.size() - s;  // the frame stays, from the buffer's start
            pos = s;
            break;
        }
        pos = e + kEndM.size();
        if (e - bodyStart > maxFrame) {
            drop();
            continue;
        }
        // The clients' own bound: a deeper message would only vanish at the receivers.
        if (!eng::json::depthWithin(std::string_view(in).substr(bodyStart, e - bodyStart))) {
            drop();
            continue;
        }
        nlohmann::json msg = nlohmann::json::parse(in.begin() + static_cast<long>(bodyStart),
                                                   in.begin() + static_cast<long>(e), nullptr, false);
        if (msg.is_discarded() || !msg.is_object()) {
            drop();
            continue;
        }
        // Written again for the receivers, it must still fit their frame bound (escaping
        // lengthens a text of underscores): a longer one would vanish at every receiver.
        std::string encoded = encode(msg);
        if (encoded.size() - kStartM.size() - kEndM.size() > HubServer::kMaxFrame) {
            drop();
            continue;
        }
        if (h.message) h.message(msg, encoded);
    }
    in.erase(0, pos);
    return going;
}

}  // namespace frame

HubServer::HubServer() : impl_(new Impl) {}

HubServer::~HubServer() {
    stop();
    delete impl_;
}

bool HubServer::start(const std::string& host, int port, std::string* error) {
    if (running_) return true;
    auto fail = [&](const std::string& why) {
        if (error) *error = why + ": " + std::strerror(errno);
        if (impl_->listenFd >= 0) close(impl_->listenFd);
        if (impl_->epollFd >= 0) close(impl_->epollFd);
        if (impl_->wakeFd >= 0) close(impl_->wakeFd);
        impl_->listenFd = impl_->epollFd = impl_->wakeFd = -1;
        return false;
    };
    impl_->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->listenFd < 0) return fail("socket");
    int one = 1;
    setsockopt(impl_->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        errno = EINVAL;
        return fail("bad host " + host);
    }
    if (bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("bind " + host + ":" + std::to_string(port));
    if (listen(impl_->listenFd, 512) != 0) return fail("listen");
    socklen_t len = sizeof addr;
    getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    setNonBlocking(impl_->listenFd);
    impl_->epollFd = epoll_create1(EPOLL_CLOEXEC);
    impl_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl_->epollFd < 0 || impl_->wakeFd < 0) return fail("epoll");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = impl_->listenFd;
    epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, impl_->listenFd, &ev);
    ev.data.fd = impl_->wakeFd;
    epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, impl_->wakeFd, &ev);
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    return true;
}

void HubServer::stop() {
    if (!running_) return;
    running_ = false;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(impl_->wakeFd, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    for (auto& [fd, c] : impl_->clients) close(fd);
    impl_->clients.clear();
    impl_->channels.clear();
    impl_->held.clear();
    impl_->heldBytes = 0;
    impl_->holdQueue.clear();
    queued_ = 0;
    close(impl_->listenFd);
    close(impl_->epollFd);
    close(impl_->wakeFd);
    impl_->listenFd = impl_->epollFd = impl_->wakeFd = -1;
    connections_ = 0;
}

void HubServer::publish(const std::string& channel, const nlohmann::json& message) {
    if (!running_) return;
    {
        std::lock_guard<std::mutex> lock(impl_->queueMutex);
        impl_->queue.emplace_back(channel, frame::encode(message));
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(impl_->wakeFd, &one, sizeof one);
}

void HubServer::publishOrHold(const std::string& channel, const nlohmann::json& message) {
    if (!running_) return;
    {
        std::lock_guard<std::mutex> lock(impl_->queueMutex);
        impl_->holdQueue.emplace_back(channel, frame::encode(message));
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(impl_->wakeFd, &one, sizeof one);
}

void HubServer::loop() {
    Impl& m = *impl_;
    const Limits lim = limits_;
    std::vector<Client*> touched;
    m.queued = 0;

    size_t peak = 0;
    auto publishQueued = [&] {
        queued_ = m.queued;
        if (peak > peakQueued_) peakQueued_ = peak;
    };
    // A client cut off gives its unsent output back at once, not when it is removed.
    auto kill = [&](Client* c) {
        if (!c->dead) m.queued -= c->out.size() - c->outPos;
        c->dead = true;
        std::string().swap(c->out);
        c->outPos = 0;
    };
    // Hands what is queued to the kernel (set once flush exists, below).
    std::function<void()> flushTouched;
    // Queues a frame for a client within its own bound and the whole server's. Before the
    // whole server's bound cuts anyone off, what is queued goes to the kernel: what is
    // left then is held for readers whose sockets are full.
    auto enqueue = [&](Client* c, const std::string& encoded) {
        if (c->dead) return;
        if (c->out.size() - c->outPos + encoded.size() > lim.maxOutput) {
            // It has stopped reading: cut it off rather than hold the others.
            kill(c);
            ++droppedClients_;
            return;
        }
        if (m.queued + encoded.size() > lim.maxTotalOutput) flushTouched();
        while (m.queued + encoded.size() > lim.maxTotalOutput) {
            Client* slowest = nullptr;
            for (auto& [fd, other] : m.clients)
                if (!other->dead && (!slowest || other->out.size() - other->outPos > slowest->out.size() - slowest->outPos))
                    slowest = other.get();
            if (!slowest || slowest->out.size() == slowest->outPos) break;
            kill(slowest);
            ++droppedClients_;
        }
        if (c->dead || m.queued + encoded.size() > lim.maxTotalOutput) return;
        c->out += encoded;
        m.queued += encoded.size();
        peak = std::max(peak, m.queued);
        touched.push_back(c);
    };

    auto updateEvents = [&](Client* c) {
        bool want = c->outPos < c->out.size();
        if (want == c->wantWrite) return;
        c->wantWrite = want;
        epoll_event ev{};
        ev.events = want ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
        ev.data.fd = c->fd;
        epoll_ctl(m.epollFd, EPOLL_CTL_MOD, c->fd, &ev);
    };

    auto flush = [&](Client* c) {
        while (!c->dead && c->outPos < c->out.size()) {
            ssize_t n = send(c->fd, c->out.data() + c->outPos, c->out.size() - c->outPos, MSG_NOSIGNAL);
            if (n > 0) {
                c->outPos += static_cast<size_t>(n);
                m.queued -= static_cast<size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                kill(c);
            }
        }
        if (c->outPos == c->out.size()) {
            c->out.clear();
            c->outPos = 0;
        } else if (c->outPos > 1024 * 1024) {
            c->out.erase(0, c->outPos);
            c->outPos = 0;
        }
        if (!c->dead) updateEvents(c);
    };
    flushTouched = [&] {
        for (Client* t : touched)
            if (!t->dead) flush(t);
        touched.clear();
    };

    auto deliver = [&](const std::string& channel, const std::string& encoded) {
        auto it = m.channels.find(channel);
        if (it == m.channels.end()) return;
        for (Client* c : it->second) enqueue(c, encoded);
    };

    auto drop = [&]() { ++dropped_; };

    // Cuts complete frames out of a client's input.
    auto parse = [&](Client* c) {
        frame::Reader::Handlers h;
        h.subscribe = [&](const std::string& channel) {
            if (accept_channel && !accept_channel(channel)) {
                kill(c);
                return false;
            }
            c->channel = channel;
            m.channels[channel].insert(c);
            if (auto held = m.held.find(channel); held != m.held.end()) {
                for (const std::string& encoded : held->second) {
                    m.heldBytes -= encoded.size();
                    enqueue(c, encoded);
                }
                m.held.erase(held);
            }
            return true;
        };
        h.message = [&](const nlohmann::json& msg, const std::string& encoded) {
            if (on_message) on_message(c->channel, msg);
            deliver(c->channel, encoded);
        };
        h.dropped = [&] { drop(); };
        if (!c->reader.read(h)) kill(c);
    };

    auto remove = [&](Client* c) {
        if (!c->channel.empty()) {
            auto it = m.channels.find(c->channel);
            if (it != m.channels.end()) {
                it->second.erase(c);
                if (it->second.empty()) m.channels.erase(it);
            }
        }
        epoll_ctl(m.epollFd, EPOLL_CTL_DEL, c->fd, nullptr);
        close(c->fd);
        m.clients.erase(c->fd);
        --connections_;
    };

    // Out of descriptors the listening socket stays readable: leave it out of the
    // poll for a while rather than fail to accept in a busy loop.
    using Clock = std::chrono::steady_clock;
    const auto kFirstPause = std::chrono::milliseconds(50);
    const auto kLongestPause = std::chrono::milliseconds(1000);
    auto pause = kFirstPause;
    bool listening = true;
    Clock::time_point resumeAt{};
    auto stopListening = [&] {
        epoll_ctl(m.epollFd, EPOLL_CTL_DEL, m.listenFd, nullptr);
        listening = false;
        resumeAt = Clock::now() + pause;
        pause = std::min(pause * 2, kLongestPause);
    };
    auto listenAgain = [&] {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = m.listenFd;
        epoll_ctl(m.epollFd, EPOLL_CTL_ADD, m.listenFd, &ev);
        listening = true;
    };

    std::vector<epoll_event> events(256);
    char buf[64 * 1024];
    while (running_) {
        int timeout = 500;
        if (!listening) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(resumeAt - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 500));
        }
        int n = epoll_wait(m.epollFd, events.data(), static_cast<int>(events.size()), timeout);
        if (n < 0 && errno != EINTR) break;
        if (!listening && Clock::now() >= resumeAt) listenAgain();
        touched.clear();
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == m.listenFd) {
                for (;;) {
                    int cfd = accept4(m.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (cfd < 0) {
                        if (errno == EINTR || errno == ECONNABORTED) continue;
                        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                            ++acceptFailures_;
                            stopListening();
                        }
                        break;
                    }
                    pause = kFirstPause;
                    if (m.clients.size() >= lim.maxClients) {
                        close(cfd);
                        continue;
                    }
                    int one = 1;
                    setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    auto c = std::make_unique<Client>();
                    c->fd = cfd;
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.fd = cfd;
                    epoll_ctl(m.epollFd, EPOLL_CTL_ADD, cfd, &ev);
                    m.clients[cfd] = std::move(c);
                    ++connections_;
                }
                continue;
            }
            if (fd == m.wakeFd) {
                uint64_t v;
                [[maybe_unused]] ssize_t r = read(m.wakeFd, &v, sizeof v);
                std::deque<std::pair<std::string, std::string>> q, keep;
                {
                    std::lock_guard<std::mutex> lock(m.queueMutex);
                    q.swap(m.queue);
                    keep.swap(m.holdQueue);
                }
                for (auto& [channel, encoded] : q) deliver(channel, encoded);
                for (auto& [channel, encoded] : keep) {
                    auto on = m.channels.find(channel);
                    if (on != m.channels.end() && !on->second.empty()) {
                        deliver(channel, encoded);
                        continue;
                    }
                    if (!m.held.count(channel) && m.held.size() >= kMaxHeldChannels) continue;
                    auto& kept = m.held[channel];
                    m.heldBytes += encoded.size();
                    kept.push_back(std::move(encoded));
                    // The oldest of this channel go first; past that the new one is not kept.
                    while (kept.size() > kMaxHeld || (m.heldBytes > lim.maxHeldBytes && !kept.empty())) {
                        m.heldBytes -= kept.front().size();
                        kept.pop_front();
                    }
                    if (kept.empty()) m.held.erase(channel);
                }
                continue;
            }
            auto it = m.clients.find(fd);
            if (it == m.clients.end()) continue;
            Client* c = it->second.get();
            if ((events[i].events & (EPOLLERR | EPOLLHUP)) && !(events[i].events & EPOLLIN)) kill(c);
            if (events[i].events & EPOLLIN) {
                ssize_t r = recv(fd, buf, sizeof buf, 0);
                if (r > 0) {
                    c->reader.in.append(buf, static_cast<size_t>(r));
                    parse(c);
                } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    kill(c);
                }
            }
            if (events[i].events & EPOLLOUT) touched.push_back(c);
        }
        for (Client* c : touched)
            if (!c->dead) flush(c);
        std::vector<Client*> gone;
        for (auto& [fd, c] : m.clients)
            if (c->dead) gone.push_back(c.get());
        for (Client* c : gone) remove(c);
        publishQueued();
    }
}

}  // namespace cloud
