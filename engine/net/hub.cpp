#include "engine/net/hub.h"

#include <algorithm>

#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"

namespace eng {

namespace hubframe {

namespace {

// What an oversized frame keeps of its bytes while it is skipped: enough to see either
// marker split across reads (its end, or the start of the next frame).
constexpr size_t kSkipKeep = std::max(kStart.size(), kEnd.size()) - 1;

bool blank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

}  // namespace

bool validChannel(std::string_view channel) {
    if (channel.empty() || channel.size() > 128) return false;
    for (unsigned char c : channel) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-' || c == ':' || c == '@' || c == '+';
        if (!ok) return false;
    }
    // A channel that spells a marker could confuse a peer's parser.
    return channel.find("__") == std::string_view::npos;
}

std::string subscribeCommand(std::string_view channel) {
    std::string s(kSubscribe);
    s += channel;
    s += kEndSubscribe;
    return s;
}

std::string escapeUnderscorePairs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_' && i + 1 < text.size() && text[i + 1] == '_') {
            out += "_\\u005f";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string encode(const Value& message) {
    std::string text = json::stringify(message);
    // Every marker holds "__", and "__" can only occur inside JSON strings, where
    // "\u005f" reads as "_". Writing the second underscore of every pair that way
    // leaves no "__" at all in the body, so no text, however it overlaps markers,
    // can end a frame early; the receiver's parser restores the text.
    text = escapeUnderscorePairs(text);
    if (text.size() > kMaxFrame) return "";
    std::string out(kStart);
    out += text;
    out += kEnd;
    return out;
}

void Decoder::drop(std::string why) { diags_.push_back(std::move(why)); }

void Decoder::reset() {
    buf_.clear();
    skipping_ = false;
    scanned_ = 0;
    diags_.clear();
}

std::vector<std::string> Decoder::takeDiagnostics() {
    std::vector<std::string> out;
    out.swap(diags_);
    return out;
}

std::vector<Value> Decoder::feed(std::string_view bytes) {
    std::vector<Value> out;
    buf_.append(bytes);
    // Frames are cut out by moving a read position, and the bytes before it go once at
    // the end, so a read full of small frames costs its length, not its length squared.
    size_t pos = 0;
    auto at = [&](std::string_view marker, size_t from) { return buf_.find(marker, from); };
    const size_t npos = std::string::npos;
    for (;;) {
        if (skipping_) {
            // Inside an oversized frame: wait for its end marker, keeping only
            // enough bytes to see a marker split across reads.
            size_t e = at(kEnd, pos);
            size_t s = at(kStart, pos);
            if (s != npos && (e == npos || s < e)) {
                skipping_ = false;  // a new frame begins; the oversized one never ended
                pos = s;
                continue;
            }
            if (e == npos) {
                if (buf_.size() - pos > kSkipKeep) pos = buf_.size() - kSkipKeep;
                break;
            }
            pos = e + kEnd.size();
            skipping_ = false;
            continue;
        }
        size_t s = at(kStart, pos);
        if (s == npos) {
            size_t keep = std::min(buf_.size() - pos, kStart.size() - 1);
            std::string_view gone(buf_.data() + pos, buf_.size() - pos - keep);
            if (!blank(gone)) drop("hub: bytes outside a frame dropped");
            pos = buf_.size() - keep;
            break;
        }
        if (s > pos) {
            if (!blank(std::string_view(buf_.data() + pos, s - pos))) drop("hub: bytes outside a frame dropped");
            pos = s;
        }
        // A frame still arriving was searched up to scanned_ by the reads before: search
        // on from there (less a marker's length, for one cut across reads), so a frame
        // trickling in small reads costs its length, not its length times the reads.
        size_t from = pos + kStart.size();
        if (pos == 0 && scanned_ > kSkipKeep) from = std::max(from, scanned_ - kSkipKeep);
        scanned_ = 0;
        size_t e = at(kEnd, from);
        size_t next = at(kStart, from);
        if (next != npos && (e == npos || next < e)) {
            drop("hub: frame without an end marker dropped");
            pos = next;
            continue;
        }
        if (e == npos) {
            if (buf_.size() - pos - kStart.size() > maxFrame_ + kEnd.size()) {
                drop("hub: oversized frame dropped");
                skipping_ = true;
                pos = buf_.size() - kSkipKeep;
            } else {
                scanned_ = buf_.size() - pos;  // the frame stays, from the buffer's start
            }
            break;
        }
        std::string_view body(buf_.data() + pos + kStart.size(), e - pos - kStart.size());
        if (body.size() > maxFrame_) {
            drop("hub: oversized frame dropped");
        } else {
            json::ParseResult r = json::parse(body);
            if (!r.ok()) {
                drop("hub: frame with bad JSON dropped: " + r.error);
            } else if (!r.value.isTable() || r.value.tableOrNull()->arrayHint) {
                drop("hub: frame that is not a JSON object dropped");
            } else {
                out.push_back(r.value);
            }
        }
        pos = e + kEnd.size();
    }
    buf_.erase(0, pos);
    return out;
}

}  // namespace hubframe

HubClient::HubClient(Runtime& rt) : rt_(rt), alive_(std::make_shared<bool>(true)) {}

HubClient::~HubClient() {
    *alive_ = false;
    if (retryTimer_) rt_.cancelTimer(retryTimer_);
}

bool HubClient::subscribe(const std::string& host, int port, const std::string& channel) {
    if (!hubframe::validChannel(channel)) {
        log::print("hub: refused channel name \"" + channel + "\"");
        return false;
    }
    close();
    host_ = host;
    port_ = port;
    channel_ = channel;
    wantOpen_ = true;
    everConnected_ = false;
    open();
    return true;
}

void HubClient::open() {
    if (retryTimer_) {
        rt_.cancelTimer(retryTimer_);
        retryTimer_ = 0;
    }
    decoder_.reset();
    tcp_ = std::make_unique<TcpClient>(rt_);
    TcpClient* self = tcp_.get();
    std::shared_ptr<bool> alive = alive_;
    tcp_->on_connect = [this, alive] {
        bool again = everConnected_;
        everConnected_ = true;
        if (again) {
            if (on_reconnect) on_reconnect();
        } else if (on_connect) {
            on_connect();
        }
    };
    tcp_->on_data = [this, alive, self](std::string_view bytes) {
        std::vector<Value> messages = decoder_.feed(bytes);
        for (const auto& d : decoder_.takeDiagnostics()) log::print(d);
        for (const Value& m : messages) {
            // A handler may replace or close this connection; its later messages are not read.
            if (!*alive || tcp_.get() != self) return;
            if (on_message) on_message(m);
        }
    };
    tcp_->on_close = [this, alive](const std::string& why) { lost(why); };
    tcp_->connect(host_, port_, 2000);
    tcp_->send(hubframe::subscribeCommand(channel_));
}

void HubClient::lost(const std::string& why) {
    log::print("hub: connection on \"" + channel_ + "\" ended: " + why);
    std::shared_ptr<bool> alive = alive_;
    if (on_disconnect) on_disconnect();
    if (!*alive || !wantOpen_ || !reconnect_ || retryTimer_) return;
    retryTimer_ = rt_.performWithDelay(reconnectDelayMs_, [this, alive](const TimerEvent&) {
        if (!*alive) return;
        retryTimer_ = 0;
        if (!wantOpen_) return;
        // The old client is inside none of its callbacks now; let it go next frame.
        std::shared_ptr<TcpClient> old(tcp_.release());
        rt_.post([old] {});
        open();
    });
}

bool HubClient::publish(const Value& message) {
    if (!tcp_ || !message.isTable()) return false;
    std::string frame = hubframe::encode(message);
    if (frame.empty()) {
        log::print("hub: message over the frame limit not sent");
        return false;
    }
    if (!tcp_->send(frame)) {
        log::print("hub: message not sent (no connection, or the hub has stopped reading and the queue is full)");
        return false;
    }
    return true;
}

void HubClient::close() {
    wantOpen_ = false;
    if (retryTimer_) {
        rt_.cancelTimer(retryTimer_);
        retryTimer_ = 0;
    }
    if (tcp_) {
        // Closing may happen inside this client's own callbacks, so the socket
        // object is released on the next frame rather than here.
        tcp_->close();
        std::shared_ptr<TcpClient> old(tcp_.release());
        rt_.post([old] {});
    }
    decoder_.reset();
}

}  // namespace eng
