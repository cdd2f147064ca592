/*
 * Sends cloud function calls as JSON POSTs through an HttpClient and turns each response into one
 * reply table. setup() stores the endpoint and keys that run() reads while building a request, so
 * it has to come first. When a response arrives, mapReply() reduces it to a result or an error,
 * noteToken() keeps a session token found in a result, and the callback runs last, so a call
 * started inside it already carries the new token.
 */
#include "engine/net/backend.h"
#include "engine/net/sigv4.h"

#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"

namespace eng {

namespace {

bool blank(const std::string& s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

// Keeps a function name one path segment, whatever it holds.
std::string pathSegment(const std::string& name) { return sigv4::uriEncode(name, true); }

Value failure(const std::string& text, double code) {
    Value v = Value::table();
    v.set("error", text);
    v.set("errorCode", code);
    return v;
}

}  // namespace

BackendClient::BackendClient(Runtime& rt) : http_(rt) {}

BackendClient::~BackendClient() = default;

void BackendClient::setup(BackendConfig config) {
    config_ = std::move(config);
    while (!config_.endpoint.empty() && config_.endpoint.back() == '/') config_.endpoint.pop_back();
    if (!config_.caFile.empty()) http_.setCaFile(config_.caFile);
}

// The status is judged before the body, so a 404 whose JSON carries an error still reports
// "Resource Not Found".
Value BackendClient::mapReply(const HttpResponse& r) {
    if (!r.answered() || r.status == 0) return failure("Timed out", -1);
    if (r.status >= 500) return failure("Server Error - Check Logs", static_cast<double>(r.status));
    if (r.status >= 400) return failure("Resource Not Found", static_cast<double>(r.status));
    if (blank(r.body)) return failure("Empty response", -99);
    json::ParseResult p = json::parse(r.body);
    // A JSON array also parses to a table, so arrayHint is what turns it away.
    if (!p.ok() || !p.value.isTable() || p.value.tableOrNull()->arrayHint)
        return failure("Data could not be decoded", -2);
    const Value& body = p.value;
    Value error = body["error"];
    if (!error.isNil()) {
        Value v = Value::table();
        v.set("error", error);
        v.set("errorCode", body["errorCode"]);
        return v;
    }
    Value v = Value::table();
    v.set("result", body["result"]);
    return v;
}

void BackendClient::noteToken(const Value& reply) {
    Value result = reply["result"];
    if (!result.isTable()) return;
    Value token = result["sessionToken"];
    // Row lists count from 1, so this looks in the first row; with no token there either, the held
    // one stays.
    if (!token.isString()) token = result[1]["sessionToken"];
    if (token.isString() && !token.asString().empty()) sessionToken_ = token.asString();
}

uint64_t BackendClient::run(const std::string& name, const Value& params, Callback cb) {
    HttpHeaders headers;
    headers.emplace_back("X-App-Id", config_.applicationId);
    headers.emplace_back("X-Api-Key", config_.apiKey);
    if (!sessionToken_.empty()) headers.emplace_back("X-Session-Token", sessionToken_);
    std::string body = params.isTable() ? json::stringify(params) : std::string("{}");

    HttpRequest req;
    req.method = "POST";
    req.url = config_.endpoint + "/1/code/" + pathSegment(name);
    req.headers = std::move(headers);
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(body);
    req.timeoutMs = config_.timeoutMs;
    // Capturing this works because http_ is a member whose destructor drops unanswered requests
    // without calling them.
    return http_.send(std::move(req), [this, name, cb = std::move(cb)](const HttpResponse& r) {
        Value reply = mapReply(r);
        if (!r.answered()) log::print("backend: " + name + " got no answer: " + r.error);
        if (reply["error"].isNil()) noteToken(reply);
        reply.set("requestId", static_cast<double>(r.id));
        reply.set("requestType", "code");
        reply.set("name", name);
        if (cb) cb(reply);
    });
}

void BackendClient::cancelAll() { http_.cancelAll(); }

}  // namespace eng
