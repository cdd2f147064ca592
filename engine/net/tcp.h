#pragma once
// Non-blocking TCP client polled once per frame, and the connectivity probe.
//
// API summary
//   TcpClient tcp(runtime);
//   tcp.on_connect = [] {...};              // connection made
//   tcp.on_data = [](std::string_view bytes) {...};
//   tcp.on_close = [](const std::string& why) {...};  // failed, refused, timed out or lost
//   tcp.connect(host, port, timeoutMs);     // returns at once; outcome via callbacks
//   tcp.send(bytes);                        // queued while connecting, flushed as the socket allows
//   tcp.close();                            // no callback afterwards
//   probe(host, port, timeoutMs, [](bool online) {...});   // on Runtime::current()
//   probe(runtime, host, port, timeoutMs, callback);
//
// Nothing here blocks the event thread: names that are not numeric addresses
// are resolved on a worker and the answer is picked up by the poller; the
// connect is non-blocking and abandoned after its time-out (real clock, since
// the socket is real). Sockets get TCP_NODELAY. Every callback runs from the
// poller, never inside connect() itself. On the real clock a connection being made is
// also polled every millisecond between frames, so a probe or a connect answers as soon
// as the peer does rather than a frame or two later; the virtual clock keeps to frames.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace eng {

class Runtime;

class TcpClient {
public:
    enum class State { Idle, Resolving, Connecting, Connected, Closed };

    explicit TcpClient(Runtime& rt);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    std::function<void()> on_connect;
    std::function<void(std::string_view)> on_data;
    std::function<void(const std::string& why)> on_close;

    // Starts a connection, closing any previous one silently.
    void connect(const std::string& host, int port, double timeoutMs = 2000);
    // Queues bytes; false when there is no connection (made or being made), or when the
    // bytes would take the queue past maxQueued() (a peer that stops reading must not
    // grow the app without end). Nothing of a refused send is queued.
    bool send(std::string_view bytes);
    static constexpr size_t kDefaultMaxQueued = 4 * 1024 * 1024;
    void setMaxQueued(size_t bytes) { maxQueued_ = bytes; }
    size_t maxQueued() const { return maxQueued_; }
    void close();

    State state() const { return state_; }
    bool connected() const { return state_ == State::Connected; }
    size_t queuedBytes() const { return out_.size() - outPos_; }

    void poll();

private:
    void fail(const std::string& why);
    void startConnect();
    void armBetweenFrames();
    static constexpr double kBetweenFramesMs = 1;

    struct Resolve;
    Runtime& rt_;
    uint64_t poller_ = 0;
    uint64_t betweenFrames_ = 0;  // the timer polling between frames while connecting
    State state_ = State::Idle;
    int fd_ = -1;
    std::string host_;
    int port_ = 0;
    double deadline_ = 0;  // steady clock ms
    std::shared_ptr<Resolve> resolve_;
    std::string out_;
    size_t outPos_ = 0;  // bytes of out_ already sent; dropped in one go, not per write
    size_t maxQueued_ = kDefaultMaxQueued;
    std::shared_ptr<bool> alive_;
};

// Connects and closes again at once; callback(true) when the connection was made.
void probe(Runtime& rt, const std::string& host, int port, double timeoutMs, std::function<void(bool)> callback);
void probe(const std::string& host, int port, double timeoutMs, std::function<void(bool)> callback);

// Milliseconds on the steady clock (the time base of every network time-out).
double steadyMs();

}  // namespace eng
