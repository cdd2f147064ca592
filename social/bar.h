#pragma once
// The invitation bar (module `bar`): the strip above all scenes that shows a colleague's
// invitation to a duel. The start-up chain sets `status` false at "setup" (no bar is
// showing) and calls setupInviteBar() at "setupOver", once the app's texts are loaded.

namespace kex::bar {

// Whether the bar is showing.
bool& status();
// How many times setupInviteBar() has run this app.
int& setupCount();
void setupInviteBar();

}  // namespace kex::bar
