#pragma once
// The hub's fault mode for tests: a relay in front of the hub that loses and holds back a
// share of the messages the hub hands its clients, each drawn by a seeded random, so that a
// duel can be played over a bad network and the same seed gives the same draws. Nothing
// of it runs unless a test starts it; the apps are pointed at its port instead of the hub's.
//
//   cloud::HubFaults faults;
//   faults.start(lc.hub().port(), {.drop = 0.1, .delay = 0.1, .delayMs = 300, .seed = 7});
//   settings hubPort = faults.port();
//   faults.dropped(), faults.delayed(), faults.passed();   counters of the frames seen
//
// What clients send goes to the hub untouched (their subscriptions and messages); of what the
// hub sends back, each whole frame ("__JSON__START__" ... "__JSON__END__") is dropped with
// the share `drop`, delivered `delayMs` later with the share `delay` (so it may overtake
// others), and otherwise passed on at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace cloud {

class HubFaults {
public:
    struct Options {
        double drop = 0.1;
        double delay = 0.1;
        double delayMs = 300;
        uint32_t seed = 1;
    };

    HubFaults() = default;
    ~HubFaults();
    HubFaults(const HubFaults&) = delete;
    HubFaults& operator=(const HubFaults&) = delete;

    // Listens on a free port of 127.0.0.1 in front of the hub at hubPort; false when it cannot.
    bool start(int hubPort, const Options& options, std::string* error = nullptr);
    void stop();
    int port() const { return port_; }
    // Starts the draws again from another seed (the next run of a test over the same relay).
    void reseed(uint32_t seed) { seed_ = seed; }

    size_t dropped() const { return dropped_; }
    size_t delayed() const { return delayed_; }
    size_t passed() const { return passed_; }

private:
    void loop();

    Options options_;
    int hubPort_ = 0;
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<uint32_t> seed_{1};
    std::atomic<size_t> dropped_{0}, delayed_{0}, passed_{0};
};

}  // namespace cloud
