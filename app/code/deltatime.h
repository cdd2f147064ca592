#pragma once
// Time between two calls in frames (module `app.code.deltatime`).

namespace kex::deltatime {

inline constexpr double kFrameRate = 60;

// 0 on the first call and the first after restart(); otherwise the ms since the previous
// call divided by the frame time at the app's 60 fps.
double getTime();
void restart();

}  // namespace kex::deltatime
