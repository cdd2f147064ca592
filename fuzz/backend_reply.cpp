// The app's handling of backend replies: the reply mapping (engine/net/backend.*) and
// what the start-up reads out of a result (app/code/srv.*: the platform record's shape
// check, question rows, the session token). Input: one byte picks the HTTP status, the
// rest is the body. Every reply maps to exactly a result or an error with its code.
#include <string>

#include "app/code/srv.h"
#include "engine/net/backend.h"
#include "fuzz/support.h"

using eng::Value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kexfuzz::Input in;
    if (!kexfuzz::split(data, size, in)) return 0;
    static const long kStatus[] = {200, 200, 200, 200, 201, 204, 302, 400, 401, 404, 500, 503, 0};
    eng::HttpResponse r;
    r.status = kStatus[in.mode % (sizeof kStatus / sizeof kStatus[0])];
    if (in.mode == 0xff) r.error = "no answer";
    r.body.assign(in.rest);

    Value reply = eng::BackendClient::mapReply(r);
    kexfuzz::check(reply.isTable(), "a reply that is not a table");
    const bool failed = !reply["error"].isNil();
    if (!failed) {
        kexfuzz::check(r.ok() || (r.status >= 300 && r.status < 400), "a failed answer mapped to a success");
    } else if (!r.ok() && !(r.status >= 300 && r.status < 400)) {
        kexfuzz::check(reply["errorCode"].isNumeric(), "a failure without its code");
    }
    kexfuzz::touch(reply);
    if (failed) return 0;

    const Value result = reply["result"];
    // The session token a login's result sets.
    Value token = result["sessionToken"];
    if (!token.isString()) token = result[1]["sessionToken"];
    (void)token.asString();
    // The platform record: refused or taken, never a crash in the check itself.
    if (kex::srv::platformShapeError(result).empty() && result.isTable()) {
        const Value apis = result["apis"];
        if (const eng::Table* t = apis.tableOrNull())
            for (const auto& [name, list] : *t) kexfuzz::check(list.isTable(), "a start-up list passed unchecked");
    }
    // Question rows as the game download reads them.
    if (result.isTable()) {
        Value merged = kex::srv::mergeQuestions(Value::table(), result);
        for (int64_t i = 1; i <= merged.length() && i <= 64; ++i) kexfuzz::touch(kex::srv::questionRecord(merged[i]));
    }
    return 0;
}
