#pragma once
// The invitation bar (module `bar`): the strip above all scenes that shows a colleague's
// invitation to a duel. The start-up chain sets `status` false at "setup" (no bar is
// showing) and calls setupInviteBar() at "setupOver", once the app's texts are loaded.

#include "engine/core/value.h"

namespace kex::bar {

// Whether the bar is showing (mirrored in DT.barStatus, which the invitation scan reads).
bool& status();
// The invitation the bar was last filled with.
eng::Value& message();
// How many times setupInviteBar() has run this app.
int& setupCount();
// Builds the hidden bar and hands showMessage and showBar to the invitation scan.
void setupInviteBar();
// Fills the bar from an invitation message.
void showMessage(const eng::Value& invitation);
// Slides the bar up: status and DT.barStatus become true.
void showBar();

}  // namespace kex::bar
