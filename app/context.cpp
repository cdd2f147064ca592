#include "app/context.h"

#include <atomic>

#include "engine/core/runtime.h"

namespace kex {

namespace {

// A runtime that no app was attached to still runs module code in tests; it gets a
// context of its own, dropped with the runtime.
struct OwnContext {
    Context context;
};

}  // namespace

size_t Context::nextId() {
    static std::atomic<size_t> next{0};
    return next++;
}

Context& contextOf(eng::Runtime& rt) {
    if (void* c = rt.appContext()) return *static_cast<Context*>(c);
    return rt.local<OwnContext>().context;
}

void attach(eng::Runtime& rt, Context* c) { rt.setAppContext(c); }

Context& ctx() {
    if (eng::Runtime::hasCurrent()) return contextOf(eng::Runtime::current());
    thread_local Context detached;
    return detached;
}

}  // namespace kex
