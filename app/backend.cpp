/*
 * Keeps one backend record for the current app context: the credentials copied from the
 * configuration at first use, and the client built from them. record() makes the record on demand,
 * while client() leaves an empty slot empty and returns null.
 */
#include "app/backend.h"
#include "app/context.h"

#include <optional>

#include "app/config.h"
#include "app/settings.h"
#include "engine/core/runtime.h"

namespace kex::globals {

namespace {

struct BackendSlot {
    std::optional<BackendRecord> record;
};
std::optional<BackendRecord>& slot() { return ctx().get<BackendSlot>().record; }

}  // namespace

BackendRecord& record() {
    auto& r = slot();
    if (!r) {
        r.emplace();
        const eng::Value& cfg = app::config();
        r->appId = cfg["appId"].asString();
        r->apiKey = cfg["apiKey"].asString();
    }
    return *r;
}

// Replaces an earlier client. The returned pointer is owned by the record, so setClient() or
// reset() can end its life.
eng::BackendClient* setupClient(eng::Runtime& rt) {
    BackendRecord& r = record();
    auto c = std::make_shared<eng::BackendClient>(rt);
    eng::BackendConfig cfg;
    cfg.endpoint = r.appId;
    cfg.applicationId = app::config()["appName"].asString();
    cfg.apiKey = r.apiKey;
    cfg.caFile = SETTINGS()["caFile"].asString();
    c->setup(std::move(cfg));
    r.client = std::move(c);
    return r.client.get();
}

eng::BackendClient* client() { return slot() ? slot()->client.get() : nullptr; }

void setClient(std::shared_ptr<eng::BackendClient> c) { record().client = std::move(c); }

void resetSession() {
    if (eng::BackendClient* c = client()) c->clearSessionToken();
}

void reset() { slot().reset(); }

}  // namespace kex::globals
