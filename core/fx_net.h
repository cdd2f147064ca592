#pragma once
// The connectivity probe and the two ways of opening the connection notice.
//
// The probe is a TCP connection to a host and port from the settings (probeHost,
// probePort; by default the backend's own host and port, taken from appId), closed at
// once; success means the connection was made. It never holds the event thread: the
// connect is non-blocking and given up after kProbeTimeoutMs, so the callback comes a
// few frames later, never inside the call. A probe that cannot connect for any reason
// counts as offline.
//
// API summary (namespace kex::FX):
//   test()                 probes; sets isNet to 1 or 0
//   testCall(cb)           probes; sets isNet; cb(true) online, cb(false) offline
//   popInternet(tag)       the overlay "pop_internet", modal, slideDown 500 ms, {tag}
//   checkNet()             the same without parameters
// and kex::probeTarget() -> {host, port}, kex::kProbeTimeoutMs.

#include <functional>
#include <string>

#include "engine/core/value.h"

namespace kex {

constexpr double kProbeTimeoutMs = 2000;

struct ProbeTarget {
    std::string host;
    int port = 0;
};
ProbeTarget probeTarget();

namespace FX {

void test();
void testCall(std::function<void(bool)> callback);
void popInternet(const eng::Value& tag);
void checkNet();

}  // namespace FX
}  // namespace kex
