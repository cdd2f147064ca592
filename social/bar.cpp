#include "social/bar.h"
#include "app/context.h"
#include "app/globals.h"
#include "core/FX_notices.h"

#include "engine/core/log.h"

namespace kex::bar {

namespace {
struct BarState {
    bool status = false;
    int setupCount = 0;
    eng::Value message;
};
}  // namespace

bool& status() { return ctx().get<BarState>().status; }
int& setupCount() { return ctx().get<BarState>().setupCount; }
eng::Value& message() { return ctx().get<BarState>().message; }

void setupInviteBar() {
    ++setupCount();
    notices::setInvitationBar(showMessage, showBar);
    eng::log::print("bar: invitation bar ready");
}

void showMessage(const eng::Value& invitation) { message() = invitation; }

void showBar() {
    status() = true;
    DT().set("barStatus", true);
}

}  // namespace kex::bar
