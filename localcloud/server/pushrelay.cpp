/*
 * Keeps each device's tags and subscription switch while a hub server carries the messages. The
 * constructor wires the hub to the relay: its filter decides which channels are accepted, and
 * every message the hub reports goes to record(). notify() reads the recorded switch before it
 * hands a notice to the hub on the device's channel. One mutex guards both maps, so record() and
 * the readers may run on different threads.
 */
#include "localcloud/server/pushrelay.h"

namespace cloud {

namespace {
constexpr const char* kPrefix = "push.";
}

PushRelay::PushRelay() {
    hub_.accept_channel = [](const std::string& channel) {
        // The size test refuses the bare prefix: "push.a" passes, "push." does not, so an accepted
        // channel has a nonempty device id after its 5 prefix characters.
        return channel.rfind(kPrefix, 0) == 0 && channel.size() > 5;
    };
    hub_.on_message = [this](const std::string& channel, const nlohmann::json& message) { record(channel, message); };
}

bool PushRelay::start(const std::string& host, int port, std::string* error) { return hub_.start(host, port, error); }

void PushRelay::record(const std::string& channel, const nlohmann::json& message) {
    std::string device = channel.substr(5);
    auto action = message.find("action");
    if (action == message.end() || !action->is_string()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (*action == "tags") {
        auto t = message.find("tags");
        if (t != message.end() && t->is_object()) {
            // Tags accumulate, as the push service keeps earlier tags that a
            // later send does not name.
            nlohmann::json& held = tags_[device];
            // A device's first tags find a null value made by the map's operator[], which must
            // become an object before keys are set.
            if (!held.is_object()) held = nlohmann::json::object();
            for (auto it = t->begin(); it != t->end(); ++it) held[it.key()] = *it;
        }
    } else if (*action == "subscription") {
        auto on = message.find("on");
        if (on != message.end() && on->is_boolean()) subscribed_[device] = on->get<bool>();
    }
}

bool PushRelay::notify(const std::string& deviceId, const std::string& title, const std::string& message,
                       const nlohmann::json& additionalData) {
    if (deviceId.empty() || !frame::validChannel(kPrefix + deviceId)) return false;
    // subscribed() takes and releases the lock itself, so the hub is called below without mutex_
    // held.
    if (!subscribed(deviceId)) return false;
    nlohmann::json notice = {{"title", title}, {"message", message}, {"additionalData", additionalData}};
    hub_.publishOrHold(kPrefix + deviceId, notice);
    return true;
}

nlohmann::json PushRelay::tags(const std::string& deviceId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tags_.find(deviceId);
    return it == tags_.end() ? nlohmann::json::object() : it->second;
}

bool PushRelay::subscribed(const std::string& deviceId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = subscribed_.find(deviceId);
    // A device that never sent its switch counts as subscribed; only a stored false refuses
    // notices.
    return it == subscribed_.end() || it->second;
}

}  // namespace cloud
