#pragma once
// The push relay: the hub frame protocol on its own port, one channel per
// device ("push.<deviceId>"). The backend hands it notices; the app's push
// client publishes its tags and its subscription switch on its channel, which
// the relay remembers. A device that switched its subscription off gets no
// notices until it switches it on again.
//
//   cloud::PushRelay push;
//   push.start("127.0.0.1", 0);
//   push.notify(deviceId, title, message, additionalData);  // false when refused
//   push.tags(deviceId); push.subscribed(deviceId);

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "localcloud/server/hubserver.h"

namespace cloud {

class PushRelay {
public:
    PushRelay();
    bool start(const std::string& host, int port, std::string* error = nullptr);
    void stop() { hub_.stop(); }
    int port() const { return hub_.port(); }

    // Publishes {"title", "message", "additionalData"} on "push.<deviceId>"; for a device
    // that is not connected the notice waits until it connects (HubServer::publishOrHold).
    bool notify(const std::string& deviceId, const std::string& title, const std::string& message,
                const nlohmann::json& additionalData);

    nlohmann::json tags(const std::string& deviceId) const;
    bool subscribed(const std::string& deviceId) const;
    HubServer& hub() { return hub_; }

private:
    void record(const std::string& channel, const nlohmann::json& message);

    HubServer hub_;
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> tags_;
    std::map<std::string, bool> subscribed_;
};

}  // namespace cloud
