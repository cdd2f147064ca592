#pragma once
// Client of the backend's cloud functions.
//
// API summary
//   BackendClient backend(runtime);
//   backend.setup({endpoint, applicationId, apiKey, caFile});
//   backend.run("xApp_get_platformV2", params, [](const Value& reply) {...});
//   backend.sessionToken(); backend.clearSessionToken();
//   BackendClient::mapReply(response)   // the reply mapping, for tests and tools
//
// A call is POST <endpoint>/1/code/<name> with the parameter table as JSON and
// the headers X-App-Id, X-Api-Key and, once held, X-Session-Token. The callback
// runs exactly once per call, on the event thread, with one table:
//   success:  {result = <the body's result>, requestId, requestType = "code", name}
//   failure:  {error = <text>, errorCode = <number>, requestId, requestType, name}
// Failures as built here:
//   no answer (network failure or time-out)   "Timed out"                  -1
//   2xx/3xx, body carries error               the body's error             the body's errorCode
//   2xx/3xx, empty body                       "Empty response"             -99
//   2xx/3xx, body not a JSON object           "Data could not be decoded"  -2
//   4xx                                       "Resource Not Found"         the status
//   5xx and above                             "Server Error - Check Logs"  the status
// A successful result that is a record holding sessionToken (or whose first
// row holds one, as a login's row list does) sets the token sent afterwards.
// The token is a secret: it never reaches the diagnostic output.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/value.h"
#include "engine/net/http.h"

namespace eng {

struct BackendConfig {
    std::string endpoint;       // "https://host:port"; the settings key appId
    std::string applicationId;  // the edition's application id, sent as X-App-Id
    std::string apiKey;         // sent as X-Api-Key
    std::string caFile;         // trust anchors (PEM); empty keeps the default
    long timeoutMs = 30000;     // the network layer's request time-out
};

class BackendClient {
public:
    using Callback = std::function<void(const Value& reply)>;

    explicit BackendClient(Runtime& rt);
    ~BackendClient();

    void setup(BackendConfig config);
    const BackendConfig& config() const { return config_; }

    // Sends the cloud call; returns its request id.
    uint64_t run(const std::string& name, const Value& params, Callback cb);
    void cancelAll();
    size_t pending() const { return http_.pending(); }

    const std::string& sessionToken() const { return sessionToken_; }
    void setSessionToken(std::string token) { sessionToken_ = std::move(token); }
    void clearSessionToken() { sessionToken_.clear(); }

    // The reply mapping above, without the request id fields.
    static Value mapReply(const HttpResponse& response);

    HttpClient& http() { return http_; }

private:
    void noteToken(const Value& reply);

    HttpClient http_;
    BackendConfig config_;
    std::string sessionToken_;
};

}  // namespace eng
