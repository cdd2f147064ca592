/*
 * Gives modules the services held in the current app's context; random draws and toasts go to the
 * app's own function when one is set, otherwise to the engine or the log.
 */
#include "app/services.h"

#include "app/context.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/gfx/stage.h"
#include "engine/ui/native.h"

namespace kex {

Services& services() { return ctx().get<Services>(); }

int64_t randomInt(int64_t lo, int64_t hi) {
    const Services& s = services();
    if (s.random) return s.random(lo, hi);
    return eng::Runtime::current().randomInt(lo, hi);
}

void toast(const std::string& text) {
    if (const auto& given = services().toast) given(text);
    else if (eng::Stage::hasCurrent()) eng::showToast(text);
    else eng::log::print("toast: " + text);
}

}  // namespace kex
