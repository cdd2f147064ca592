#pragma once
// Client of the publish/subscribe hub: one channel per TCP connection.
//
// API summary
//   HubClient hub(runtime);
//   hub.on_message = [](const Value& msg) {...};   // one decoded JSON object
//   hub.on_connect / on_disconnect / on_reconnect = [] {...};
//   hub.subscribe(host, port, channel);   // false for a bad channel name
//   hub.publish(message);                 // queued while the connection is being made
//   hub.close();                          // no reconnect afterwards
//   hub.setReconnect(true, 2000);         // retry a lost connection after a delay (default on)
//   hubframe::subscribeCommand(channel), hubframe::encode(value), hubframe::Decoder
//
// Wire: right after connecting, "__SUBSCRIBE__" + channel + "__ENDSUBSCRIBE__";
// every message, both ways, is its JSON between "__JSON__START__" and
// "__JSON__END__". Received bytes gather in a buffer; each complete frame is cut
// out and decoded in arrival order; an incomplete one waits for more bytes.
// A frame over kMaxFrame bytes, a frame whose JSON does not parse or is not an
// object, and bytes outside frames are dropped with a diagnostic. A marker that
// occurs inside a JSON text is written with its underscore JSON-escaped
// ("__JSON\u005f_END__"), so the receiver's JSON parser restores the text and
// the frame cannot be broken by its content.
// Channel names: 1 to 128 characters of letters, digits and "._-:@+".

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/value.h"
#include "engine/net/tcp.h"

namespace eng {

namespace hubframe {

inline constexpr std::string_view kSubscribe = "__SUBSCRIBE__";
inline constexpr std::string_view kEndSubscribe = "__ENDSUBSCRIBE__";
inline constexpr std::string_view kStart = "__JSON__START__";
inline constexpr std::string_view kEnd = "__JSON__END__";
inline constexpr size_t kMaxFrame = 64 * 1024;  // bytes of JSON between the markers

bool validChannel(std::string_view channel);
std::string subscribeCommand(std::string_view channel);
// The framed message, markers inside texts escaped; "" when the JSON would pass kMaxFrame.
// The body with the second underscore of every "__" written as "\\u005f" (the same
// text to a JSON parser), so that no marker can appear in it.
std::string escapeUnderscorePairs(std::string_view text);
std::string encode(const Value& message);

// Cuts frames out of a byte stream.
class Decoder {
public:
    // maxFrame bounds a frame's JSON; the wire's bound unless a test asks for less.
    explicit Decoder(size_t maxFrame = kMaxFrame) : maxFrame_(maxFrame) {}
    // Appends bytes and returns the messages completed by them, in order.
    std::vector<Value> feed(std::string_view bytes);
    // Diagnostics about dropped input since the last call.
    std::vector<std::string> takeDiagnostics();
    size_t buffered() const { return buf_.size(); }
    void reset();

private:
    void drop(std::string why);
    size_t maxFrame_;
    std::string buf_;
    bool skipping_ = false;  // inside an oversized frame, waiting for its end marker
    size_t scanned_ = 0;     // bytes of the frame still arriving already searched for markers
    std::vector<std::string> diags_;
};

}  // namespace hubframe

class HubClient {
public:
    explicit HubClient(Runtime& rt);
    ~HubClient();
    HubClient(const HubClient&) = delete;
    HubClient& operator=(const HubClient&) = delete;

    std::function<void(const Value&)> on_message;
    std::function<void()> on_connect;     // first connection of a subscription
    std::function<void()> on_disconnect;  // the connection was lost or could not be made
    std::function<void()> on_reconnect;   // connected again after a loss

    // Opens a connection on the channel, replacing the one in use (whose
    // messages are no longer read). False, and nothing opened, for a bad name.
    bool subscribe(const std::string& host, int port, const std::string& channel);
    // Sends one JSON object; false when it cannot go (no subscription, too big).
    bool publish(const Value& message);
    void close();

    void setReconnect(bool on, double delayMs = 2000) { reconnect_ = on; reconnectDelayMs_ = delayMs; }
    bool connected() const { return tcp_ && tcp_->connected(); }
    const std::string& channel() const { return channel_; }

private:
    void open();
    void lost(const std::string& why);

    Runtime& rt_;
    std::unique_ptr<TcpClient> tcp_;
    hubframe::Decoder decoder_;
    std::string host_;
    int port_ = 0;
    std::string channel_;
    bool reconnect_ = true;
    double reconnectDelayMs_ = 2000;
    bool everConnected_ = false;
    bool wantOpen_ = false;
    uint64_t retryTimer_ = 0;
    std::shared_ptr<bool> alive_;
};

}  // namespace eng
