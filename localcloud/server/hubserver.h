#pragma once
// The real-time hub: a TCP publish/subscribe server speaking the frame
// protocol. A connection names its one channel first
// ("__SUBSCRIBE__" + channel + "__ENDSUBSCRIBE__"), then sends and receives
// messages as JSON between "__JSON__START__" and "__JSON__END__". Every message
// goes to every connection on its channel, the sender's own included.
//
//   cloud::HubServer hub;
//   hub.start("127.0.0.1", 1337);   // 0 = a free port; false when it cannot listen
//   hub.port();
//   hub.on_message = [](const std::string& channel, const nlohmann::json& msg) {...};  // hub thread
//   hub.publish("push.abc", json);   // from any thread
//   hub.stop();
//
// One thread runs an epoll loop over non-blocking sockets. Input that is not a
// frame, a frame whose JSON is not an object, and a frame over kMaxFrame bytes
// are dropped. Each client has its own output buffer; one that lets it grow
// past Limits::maxOutput (it stopped reading) is disconnected, so it never holds up
// delivery to the others. All output buffers together stay under
// Limits::maxTotalOutput: when a delivery would pass it, the connections holding
// the most unsent output go first, so many readers that each stay under their own
// bound cannot fill the machine. At most Limits::maxClients connections are taken.
// When accepting fails for want of descriptors or memory, the hub stops listening
// for a while (growing from 50 ms to 1 s) instead of retrying at once.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace cloud {

class HubServer {
public:
    static constexpr size_t kMaxFrame = 64 * 1024;
    static constexpr size_t kMaxOutput = 8 * 1024 * 1024;
    static constexpr size_t kMaxChannel = 128;

    struct Limits {
        size_t maxOutput = kMaxOutput;                // one connection's unsent output
        size_t maxTotalOutput = 128 * 1024 * 1024;    // every connection's together
        size_t maxClients = 2048;
        size_t maxHeldBytes = 16 * 1024 * 1024;       // publishOrHold's kept messages together
    };

    HubServer();
    // Takes effect at the next start().
    void setLimits(const Limits& limits) { limits_ = limits; }
    ~HubServer();
    HubServer(const HubServer&) = delete;
    HubServer& operator=(const HubServer&) = delete;

    // Called on the hub's thread for each accepted message, before delivery.
    std::function<void(const std::string& channel, const nlohmann::json& message)> on_message;
    // Channels a connection may subscribe to; all when unset.
    std::function<bool(const std::string& channel)> accept_channel;

    bool start(const std::string& host, int port, std::string* error = nullptr);
    void stop();
    int port() const { return port_; }
    bool running() const { return running_; }

    // Delivers a message to every connection on the channel.
    void publish(const std::string& channel, const nlohmann::json& message);
    // The same, but when no connection is on the channel the message is kept and
    // delivered to the first connection that subscribes to it, as a push service keeps
    // a notice for a phone that is off. At most kMaxHeld messages per channel (the
    // oldest go first) and kMaxHeldChannels channels are kept.
    void publishOrHold(const std::string& channel, const nlohmann::json& message);
    static constexpr size_t kMaxHeld = 64;
    static constexpr size_t kMaxHeldChannels = 1024;

    // Counters for tests and diagnostics.
    size_t connections() const { return connections_; }
    size_t droppedFrames() const { return dropped_; }
    size_t droppedClients() const { return droppedClients_; }  // cut off for output they did not read
    size_t queuedBytes() const { return queued_; }              // unsent output of all connections
    size_t peakQueuedBytes() const { return peakQueued_; }
    size_t acceptFailures() const { return acceptFailures_; }

private:
    struct Client;
    struct Impl;
    void loop();

    Impl* impl_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<size_t> connections_{0};
    std::atomic<size_t> dropped_{0};
    std::atomic<size_t> droppedClients_{0};
    std::atomic<size_t> queued_{0};
    std::atomic<size_t> peakQueued_{0};
    std::atomic<size_t> acceptFailures_{0};
    Limits limits_;
    int port_ = 0;
};

// The framing shared by the hub, the push relay and the tests.
namespace frame {
inline constexpr const char* kSubscribe = "__SUBSCRIBE__";
inline constexpr const char* kEndSubscribe = "__ENDSUBSCRIBE__";
inline constexpr const char* kStart = "__JSON__START__";
inline constexpr const char* kEnd = "__JSON__END__";
std::string subscribe(const std::string& channel);
std::string encode(const nlohmann::json& message);
bool validChannel(const std::string& channel);

// Cuts one connection's input into its subscription and its messages, bounded: what it
// keeps between reads is at most one frame and a split marker.
struct Reader {
    std::string in;          // bytes received and not yet cut
    bool subscribed = false;
    bool skipping = false;   // inside an oversized frame, waiting for its end marker
    size_t maxFrame = HubServer::kMaxFrame;  // bytes of JSON between the markers
    size_t scanned = 0;      // bytes of the frame still arriving already searched for markers

    struct Handlers {
        // The channel named (a valid name); false ends reading: the connection goes.
        std::function<bool(const std::string& channel)> subscribe;
        // Each JSON object, with its frame as the receivers get it.
        std::function<void(const nlohmann::json& message, const std::string& encoded)> message;
        std::function<void()> dropped;                                // each piece of input dropped
    };
    // Cuts what it can out of `in`; false once a subscription was refused.
    bool read(const Handlers& h);
};
}  // namespace frame

}  // namespace cloud
