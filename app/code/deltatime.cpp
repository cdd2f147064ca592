#include "app/code/deltatime.h"
#include "app/context.h"

#include <optional>

#include "engine/core/runtime.h"

namespace kex::deltatime {

namespace {
// Kept apart from the time value so a clock that reads exactly 0 (a virtual clock at
// its start) still counts as a previous call.
struct Previous {
    std::optional<double> time;
};
std::optional<double>& previous() { return ctx().get<Previous>().time; }
}  // namespace

double getTime() {
    const double now = eng::Runtime::current().now();
    if (!previous()) {
        previous() = now;
        return 0;
    }
    const double frames = (now - *previous()) / (1000.0 / kFrameRate);
    previous() = now;
    return frames;
}

void restart() { previous().reset(); }

}  // namespace kex::deltatime
