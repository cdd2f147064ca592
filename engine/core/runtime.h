#pragma once
// The one event thread: frames at 60 per second, timers, per-frame pollers for
// network clients, system events, and work posted back from workers.
//
// Two clocks drive it. The real clock (run()) sleeps until the next frame. The
// virtual clock (advance(ms)) runs, in time order and without sleeping, every
// timer and frame that falls in the span, so tests can say "advance 3500 ms"
// while sockets are still real and polled at each frame.
//
// Order inside one frame: pollers, posted work, frame listeners (tweens among
// them, in registration order), then the render hook. Timers fire at their
// own due times, between frames, in due order; a repeating timer's n-th firing
// is due at start + n * period, so it never drifts.
//
// On the real clock the wait until the next frame or timer also ends when a worker
// calls wake(): the between-frame handlers then run at once, on the event thread, at
// the point where timers fire (never inside a frame). Network clients whose transfers
// move on off the event thread hand their outcomes over there, so a chain of calls
// does not wait a frame per step. The virtual clock never runs these handlers: what
// they would deliver comes from the frame's pollers, as the tests expect.
//
// The runtime also keeps the platform's wall clock and random generator, so both
// follow the virtual clock in tests: wallSeconds() / wallTime() / localDateTime()
// (the virtual clock's wall time starts at a fixed moment, setWallClock() moves
// it, and advance() carries it along), and seedRandom() / randomInt(lo, hi) /
// random() (seeded from the wall clock's whole seconds when the runtime is made).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace eng {

using ListenerId = uint64_t;
using TimerId = uint64_t;

struct TimerEvent {
    TimerId source = 0;
    int count = 0;       // how many times this timer has fired, this one included
    double time = 0;     // runtime time in ms of this firing
};

class Runtime {
public:
    static constexpr double kFrameMs = 1000.0 / 60.0;

    explicit Runtime(bool virtualClock);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The runtime whose work is running now: the innermost Scope on this thread (every
    // frame, timer, posted job, system event and advance opens one), else the runtime
    // most recently made and not yet destroyed. Several runtimes can live side by side
    // (two apps in one test); each one's callbacks see their own runtime here.
    static Runtime& current();
    static bool hasCurrent();
    // Whether rt is a runtime not yet destroyed: what registered with one may outlive it.
    static bool alive(const Runtime* rt);

    // Makes a runtime current for the life of the scope: a test tapping into one of
    // two apps, or a host starting its app, opens one around the call.
    class Scope {
    public:
        explicit Scope(Runtime& rt);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Runtime* outer_;
    };

    // The context of whatever runs on this runtime (the app sets its own). The engine
    // never looks inside it; it only carries it, so code running in this runtime's
    // callbacks can find the state that belongs to it.
    void setAppContext(void* ctx) { appContext_ = ctx; }
    void* appContext() const { return appContext_; }

    // Per-runtime state of engine modules (the documents folder, the stage, the alerts
    // shown): one T per runtime, made on first use and destroyed with the runtime in the
    // reverse order of making.
    // Safe to call from a worker too; what it returns stays where it is until the runtime goes.
    template <class T>
    T& local() {
        static const char tag = 0;
        // Recursive: a T may reach other per-runtime state while it is made or destroyed.
        std::lock_guard<std::recursive_mutex> lock(localsMutex_);
        for (auto& l : locals_)
            if (l.tag == &tag) return *static_cast<T*>(l.ptr.get());
        auto made = std::make_shared<T>();
        T& ref = *made;
        locals_.push_back({&tag, std::shared_ptr<void>(std::move(made))});
        return ref;
    }

    bool isVirtual() const { return virtual_; }
    // Whether HTTP transfers move on in their clients' own threads, as on the real clock,
    // or only in the frames' polls. The virtual clock keeps them to the frames unless asked
    // (a benchmark measuring the app's frames as they run on the real clock).
    bool transfersOnThread() const { return !virtual_ || transfersOnThread_; }
    void setTransfersOnThread(bool on) { transfersOnThread_ = on; }
    // Milliseconds since the runtime started.
    double now() const;
    uint64_t frameCount() const { return frames_; }

    // Per-frame listeners receive the frame's time in ms.
    ListenerId addFrameListener(std::function<void(double)> fn);
    void removeFrameListener(ListenerId id);
    // Pollers run first in every frame (network clients).
    ListenerId addPoller(std::function<void()> fn);
    void removePoller(ListenerId id);
    // Real clock only: run between frames after each wake(), in registration order.
    ListenerId addBetweenFrames(std::function<void()> fn);
    void removeBetweenFrames(ListenerId id);
    // Thread-safe: end the real clock's current wait and run the between-frame handlers.
    // Costs nothing while nobody calls it; on the virtual clock it does nothing.
    void wake();
    // Real clock: the next frame starts when the loop next comes round rather than at its
    // tick (though not sooner than kSoonestFrameMs after the frame before began), so a
    // screen that a network answer brings between frames shows at once. On the virtual
    // clock it does nothing.
    void frameSoon();
    static constexpr double kSoonestFrameMs = 4.0;
    // Wall time since this step of the loop began: the timers due before the frame, then
    // the frame so far (on the real clock from the end of the wait before it).
    double stepBusyMs() const;
    // The render hook runs last in every frame (the stage draws here).
    void setRenderHook(std::function<void()> fn) { render_ = std::move(fn); }
    const std::function<void()>& renderHook() const { return render_; }

    // A timer fires after delayMs, then every delayMs, `iterations` times in
    // all; 0 or less repeats forever.
    TimerId performWithDelay(double delayMs, std::function<void(const TimerEvent&)> fn, int iterations = 1);
    bool cancelTimer(TimerId id);
    bool pauseTimer(TimerId id);
    bool resumeTimer(TimerId id);
    bool timerActive(TimerId id) const { return timers_.count(id) != 0; }
    size_t timerCount() const { return timers_.size(); }
    // Frame listeners and pollers in force (removed ones are not counted).
    size_t frameListenerCount() const { return countLive(frameListeners_); }
    size_t pollerCount() const { return countLive(pollers_); }

    // System events: "applicationStart", "applicationSuspend",
    // "applicationResume", "applicationExit".
    ListenerId addSystemListener(std::function<void(const std::string&)> fn);
    void removeSystemListener(ListenerId id);
    void dispatchSystemEvent(const std::string& type);

    // Thread-safe: run fn on the event thread at the next frame.
    void post(std::function<void()> fn);
    // Event thread only: run fn after the current handler, before the next frame work.
    void defer(std::function<void()> fn) { post(std::move(fn)); }

    // Seconds since the epoch. The real clock reads the system's unless setWallClock()
    // was called; the virtual clock starts at kVirtualEpoch and moves with advance().
    static constexpr double kVirtualEpoch = 1700000000;  // 2023-11-14 22:13:20 UTC
    double wallSeconds() const;
    // Whole seconds since the epoch.
    int64_t wallTime() const;
    // From now on the wall clock reads epochSeconds and runs on with the runtime's clock.
    void setWallClock(double epochSeconds);
    // The wall clock's local date and time as text (strftime format).
    std::string localDateTime(const std::string& format = "%Y-%m-%d %H:%M:%S") const;

    // The platform's random generator (one per runtime).
    void seedRandom(uint64_t seed);
    // A whole number from lo to hi, both included, uniformly; lo when hi < lo.
    int64_t randomInt(int64_t lo, int64_t hi);
    // A number in [0, 1).
    double random();

    // Virtual clock: run everything due in the next ms milliseconds.
    void advance(double ms);
    // Virtual clock: everything due up to the next frame, and that frame: always one frame,
    // where advance(kFrameMs) from between two frames' times can run none or two.
    void advanceFrame() { advanceTo(nextFrame_); }
    // Virtual clock: advance until pred() holds or maxMs pass; true if it held.
    // Sockets are polled each frame, so real network replies arrive.
    bool advanceUntil(const std::function<bool()>& pred, double maxMs, bool sleepBetweenFrames = true);
    // The same, bounded by realMs of wall time instead: a real peer's reply takes wall
    // time however fast the virtual clock runs, so a virtual bound would give up too soon.
    bool advanceUntilWallTime(const std::function<bool()>& pred, double realMs);

    // Several virtual clocks as one (two phones of a duel in one test): each runtime in turn
    // runs up to one frame, so no clock is ever more than a frame ahead of another, and what
    // one sends the other sees on its next frame. Each runs under its own scope.
    static void advanceTogether(const std::vector<Runtime*>& runtimes, double ms);
    // Frame by frame, all in turn, until pred() holds or maxMs pass on the first one's clock.
    static bool advanceTogetherUntil(const std::vector<Runtime*>& runtimes, const std::function<bool()>& pred,
                                     double maxMs, bool sleepBetweenFrames = true);

    // Real clock: run frames until quit() is called; returns the exit code.
    int run();
    void quit(int code = 0) { quit_ = true; exitCode_ = code; }
    bool quitRequested() const { return quit_; }

    // Runs one frame at the current time (used by run() and advance()).
    void frame();

private:
    struct Timer {
        double period = 0;
        double start = 0;     // time the current phase is measured from
        int fired = 0;        // firings so far
        int iterations = 1;
        bool paused = false;
        double remaining = 0; // time left to the next firing when paused
        uint64_t seq = 0;     // creation order breaks ties between equal due times
        std::function<void(const TimerEvent&)> fn;
        double due() const { return start + period * (fired + 1); }
    };
    template <class F>
    struct Slot {
        ListenerId id;
        F fn;
        bool removed = false;
    };

    void advanceTo(double target);
    template <class V>
    static size_t countLive(const V& v) {
        size_t n = 0;
        for (const auto& s : v) n += s.removed ? 0 : 1;
        return n;
    }
    void runTimersUntil(double t);
    bool nextTimer(double limit, TimerId& id, double& due) const;
    void runPosted();
    void waitUntil(double wake);
    void runBetweenFrames();

    bool virtual_;
    bool transfersOnThread_ = false;
    double virtualNow_ = 0;
    double realStart_ = 0;
    uint64_t frames_ = 0;
    double nextFrame_ = 0;
    double frameStarted_ = -1e300;  // real clock: when the last frame began
    std::chrono::steady_clock::time_point stepStart_ = std::chrono::steady_clock::now();
    bool soon_ = false;             // real clock: frameSoon() asked since the last frame
    uint64_t virtualFrameIndex_ = 0;
    ListenerId nextId_ = 1;
    uint64_t timerSeq_ = 0;
    std::vector<Slot<std::function<void(double)>>> frameListeners_;
    std::vector<Slot<std::function<void()>>> pollers_;
    std::vector<Slot<std::function<void()>>> betweenFrames_;
    std::vector<Slot<std::function<void(const std::string&)>>> systemListeners_;
    std::map<TimerId, Timer> timers_;
    std::function<void()> render_;
    std::mutex postMutex_;
    std::deque<std::function<void()>> posted_;
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    bool woken_ = false;  // under wakeMutex_
    bool quit_ = false;
    int exitCode_ = 0;
    bool wallSet_ = false;
    double wallBase_ = 0, wallBaseAt_ = 0;  // wall seconds at runtime time wallBaseAt_ (ms)
    std::mt19937_64 rng_;
    bool inFrame_ = false;
    void* appContext_ = nullptr;
    struct Local {
        const void* tag;
        std::shared_ptr<void> ptr;
    };
    std::recursive_mutex localsMutex_;
    std::vector<Local> locals_;
};

}  // namespace eng
