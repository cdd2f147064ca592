/*
 * Holds the invitation bar's state, counting and logging each setup call.
 */
#include "core/bar.h"

#include "engine/core/log.h"

namespace kex::bar {

bool status = false;
int setupCount = 0;

void setupInviteBar() {
    ++setupCount;
    eng::log::print("bar: invitation bar ready");
}

}  // namespace kex::bar
