#pragma once
// Helpers shared by the network tests: a pump that runs frames of a virtual
// runtime until something holds or a real-time bound passes, and free ports.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/core/runtime.h"

namespace nettest {

// Runs frames until pred() holds or realMs of wall time pass; true if it held.
inline bool pump(eng::Runtime& rt, const std::function<bool()>& pred, double realMs = 5000) {
    return rt.advanceUntilWallTime(pred, realMs);
}

// Runs frames for realMs of wall time.
inline void pumpFor(eng::Runtime& rt, double realMs) {
    pump(rt, [] { return false; }, realMs);
}

// A port nobody listens on right now (bound, then released).
inline int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

}  // namespace nettest
