#pragma once
// The invitation bar (module `bar`). For now it holds only what the start-up needs:
// its `status` and `setupInviteBar`, which the bar's own screen code fills in later.
//
// API summary (namespace kex::bar):
//   status             false until the bar shows (set false at "setup")
//   setupInviteBar()   makes the bar ready; counts its calls (setupCount)

namespace kex::bar {

bool& status();
int& setupCount();
void setupInviteBar();

}  // namespace kex::bar
