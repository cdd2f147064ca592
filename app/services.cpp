#include "app/services.h"

#include "app/context.h"
#include "engine/core/runtime.h"

namespace kex {

Services& services() { return ctx().get<Services>(); }

int64_t randomInt(int64_t lo, int64_t hi) {
    const Services& s = services();
    if (s.random) return s.random(lo, hi);
    return eng::Runtime::current().randomInt(lo, hi);
}

}  // namespace kex
