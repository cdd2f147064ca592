/*
 * Receives notices for one device by subscribing its hub client to a channel named after the
 * device id. Nothing connects before init, so the relay and the device id may be set earlier or
 * later; a later change subscribes again. Messages then pass through onMessage to the handler.
 */
#include "engine/net/push.h"

#include "engine/core/log.h"

namespace eng {

PushClient::PushClient(Runtime& rt) : hub_(rt) {
    hub_.on_message = [this](const Value& m) { onMessage(m); };
}

void PushClient::setRelay(std::string host, int port) {
    host_ = std::move(host);
    port_ = port;
    if (initialised_) connect();
}

void PushClient::setDeviceId(std::string id) {
    deviceId_ = std::move(id);
    if (initialised_) connect();
}

void PushClient::init(std::string appId, std::string senderId, Handler handler) {
    appId_ = std::move(appId);
    senderId_ = std::move(senderId);
    handler_ = std::move(handler);
    initialised_ = true;
    connect();
}

void PushClient::connect() {
    if (host_.empty() || port_ <= 0 || deviceId_.empty()) {
        log::print("push: no relay or device id configured; notices will not arrive");
        return;
    }
    // The prefix takes 5 of the 128 characters a channel name may have, which leaves 123 for the
    // device id.
    if (!hub_.subscribe(host_, port_, "push." + deviceId_)) log::print("push: device id unusable as a channel name");
}

void PushClient::setSubscription(bool on) {
    // The local flag changes whether or not the publish succeeds.
    subscribed_ = on;
    hub_.publish(Value::table({{"action", "subscription"}, {"on", on}}));
}

void PushClient::sendTags(const Value& tags) {
    if (!tags.isTable()) return;
    hub_.publish(Value::table({{"action", "tags"}, {"tags", tags}}));
}

void PushClient::onMessage(const Value& msg) {
    if (!msg["action"].isNil()) return;  // our own tags and subscription, echoed
    if (!subscribed_ || !handler_) return;
    // Anything but a table reaches the handler as an empty Value.
    Value data = msg["additionalData"];
    handler_(msg["message"].asString(), data.isTable() ? data : Value(), true);
}

}  // namespace eng
