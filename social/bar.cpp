#include "social/bar.h"
#include "app/context.h"

#include "engine/core/log.h"

namespace kex::bar {

namespace {
struct BarState {
    bool status = false;
    int setupCount = 0;
};
}  // namespace

bool& status() { return ctx().get<BarState>().status; }
int& setupCount() { return ctx().get<BarState>().setupCount; }

void setupInviteBar() {
    ++setupCount();
    eng::log::print("bar: invitation bar ready");
}

}  // namespace kex::bar
