// The local backend's request handling (localcloud/server/backend.*): a cloud function
// and the body as it arrives over HTTPS, after the API key check. Input: one byte whose
// lowest bit says whether the call carries a live session, then the function's name up to
// a line break (a name it does not serve goes as it is), then the body. Every request
// gets an answer of the wire's shape, never a crash.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "localcloud/server/backend.h"

namespace {

struct Backend {
    std::unique_ptr<cloud::Backend> b;
    std::string token;
};

Backend& backend() {
    static Backend* held = [] {
        auto* h = new Backend;
        cloud::BackendOptions o;
        o.dataDir = kexfuzz::scratch("backend");
        o.seedDir = std::filesystem::path(KEX_SOURCE_DIR) / "localcloud" / "seed";
        o.contentDir = std::filesystem::path(KEX_SOURCE_DIR) / "localcloud" / "edition" / "kex";
        o.apiKey = "fuzz";
        h->b = std::make_unique<cloud::Backend>(o);
        kexfuzz::check(h->b->prepare(), "the backend does not prepare");
        return h;
    }();
    return *held;
}

// A live session of a seeded player, made again whenever a request ended it.
const std::string& session(Backend& h) {
    if (h.token.empty()) {
        cloud::CallResult r = h.b->call("xApp_login_player", {{"username", "ana@kex.demo"},
                                                              {"password", "d266c9b7982a887e1572e7f1a236f8b9"}});
        if (r.status == 200 && r.body["result"].is_array() && !r.body["result"].empty() &&
            r.body["result"][0].contains("sessionToken"))
            h.token = r.body["result"][0]["sessionToken"].get<std::string>();
    }
    return h.token;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kexfuzz::Input in;
    if (!kexfuzz::split(data, size, in)) return 0;
    Backend& h = backend();
    const bool withSession = in.mode & 1;
    const std::string_view rest = in.rest;
    const size_t nl = rest.find('\n');
    const std::string name(rest.substr(0, std::min(nl, rest.size())));
    const std::string body(nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1));
    cloud::CallResult r = h.b->dispatch(name, body, withSession ? session(h) : std::string("stale"));
    kexfuzz::check(r.body.is_object(), "an answer that is not an object");
    if (r.status == 200) {
        kexfuzz::check(r.body.contains("result") || (r.body.contains("error") && r.body.contains("errorCode")),
                       "a 200 answer with neither result nor error");
    } else {
        kexfuzz::check(r.status == 400 || r.status == 401 || r.status == 404, "an unexpected status");
        kexfuzz::check(r.body.contains("error") && r.body.contains("errorCode"), "a failure without its error");
        if (r.status == 401 && withSession) h.token.clear();
    }
    // What goes on the wire: the HTTP handler writes invalid text replaced, never throws.
    (void)r.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
