#pragma once
// Push-notification client: the stand-in for the hosted push service, fed by
// the local cloud's push relay over the hub frame protocol.
//
// API summary
//   PushClient push(runtime);
//   push.setRelay(host, port);               // the settings pushHost / pushPort
//   push.setDeviceId(id);                    // the user id is the device id
//   push.init(appId, senderId, handler);     // handler(message, additionalData, isActive)
//   push.setSubscription(bool);  push.subscribed();
//   push.sendTags(tagsTable);
//   push.userId();
//
// The client subscribes to channel "push.<deviceId>". Each JSON object that
// arrives there without an "action" field is one notice
// {"title", "message", "additionalData": {...}}; it goes to the handler only
// while the subscription is on. Tags and the subscription state are published
// on the same channel as {"action":"tags","tags":{...}} and
// {"action":"subscription","on":true|false}; their echoes are not notices.
// The subscription starts on, as the hosted service starts a new device.

#include <functional>
#include <memory>
#include <string>

#include "engine/core/value.h"
#include "engine/net/hub.h"

namespace eng {

class PushClient {
public:
    using Handler = std::function<void(const std::string& message, const Value& additionalData, bool isActive)>;

    explicit PushClient(Runtime& rt);

    void setRelay(std::string host, int port);
    void setDeviceId(std::string id);
    void init(std::string appId, std::string senderId, Handler handler);

    void setSubscription(bool on);
    bool subscribed() const { return subscribed_; }
    void sendTags(const Value& tags);

    const std::string& userId() const { return deviceId_; }
    const std::string& appId() const { return appId_; }
    bool connected() const { return hub_.connected(); }

private:
    void connect();
    void onMessage(const Value& msg);

    HubClient hub_;
    std::string host_;
    int port_ = 0;
    std::string deviceId_;
    std::string appId_, senderId_;
    Handler handler_;
    bool initialised_ = false;
    bool subscribed_ = true;
};

}  // namespace eng
