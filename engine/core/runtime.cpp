#include "engine/core/runtime.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <thread>

#include "engine/core/heap.h"

namespace eng {

namespace {
// The runtimes alive, in the order they were made; the last is current for code that
// runs outside any runtime's work. Destroyed in any order, none is left dangling.
std::vector<Runtime*>& live() {
    static std::vector<Runtime*> v;
    return v;
}
// The runtime whose work runs now on this thread.
thread_local Runtime* tActive = nullptr;

double wallMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

template <class V>
void compact(V& v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](auto& s) { return s.removed; }), v.end());
}

// Calls every slot in force, in order; a slot added meanwhile waits for the next round,
// one removed meanwhile is skipped (a callback may remove itself).
template <class V, class... A>
void runSlots(V& v, const A&... args) {
    size_t n = v.size();
    for (size_t i = 0; i < n && i < v.size(); ++i) {
        if (v[i].removed) continue;
        auto fn = v[i].fn;
        fn(args...);
    }
    compact(v);
}

template <class V>
void markRemoved(V& v, ListenerId id) {
    for (auto& s : v)
        if (s.id == id) s.removed = true;
}
}  // namespace

Runtime::Runtime(bool virtualClock) : virtual_(virtualClock) {
    // Before an app's first screen makes its buffers, in the app and in its tests alike.
    heap::keepFreedMemory();
    realStart_ = wallMs();
    nextFrame_ = kFrameMs;
    if (virtual_) {
        wallSet_ = true;
        wallBase_ = kVirtualEpoch;
    }
    // Seeded with the clock, as the platform's generator is; tests reseed for a fixed run.
    rng_.seed(static_cast<uint64_t>(wallTime()));
    live().push_back(this);
}

Runtime::~Runtime() {
    {
        // Engine state kept per runtime may still reach its runtime while it goes.
        Scope scope(*this);
        std::lock_guard<std::recursive_mutex> lock(localsMutex_);
        while (!locals_.empty()) {
            // Out of the list before it goes, so that what it reaches while going finds the
            // list whole.
            auto last = std::move(locals_.back().ptr);
            locals_.pop_back();
            last.reset();
        }
    }
    auto& v = live();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    if (tActive == this) tActive = nullptr;
}

Runtime::Scope::Scope(Runtime& rt) : outer_(tActive) { tActive = &rt; }
Runtime::Scope::~Scope() { tActive = outer_; }

Runtime& Runtime::current() {
    if (tActive) return *tActive;
    assert(!live().empty() && "no Runtime");
    return *live().back();
}

bool Runtime::alive(const Runtime* rt) {
    auto& v = live();
    return rt && std::find(v.begin(), v.end(), rt) != v.end();
}

bool Runtime::hasCurrent() { return tActive != nullptr || !live().empty(); }

double Runtime::now() const { return virtual_ ? virtualNow_ : wallMs() - realStart_; }

double Runtime::wallSeconds() const {
    if (!wallSet_) {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
    return wallBase_ + (now() - wallBaseAt_) / 1000.0;
}

int64_t Runtime::wallTime() const { return static_cast<int64_t>(std::floor(wallSeconds())); }

void Runtime::setWallClock(double epochSeconds) {
    wallSet_ = true;
    wallBase_ = epochSeconds;
    wallBaseAt_ = now();
}

std::string Runtime::localDateTime(const std::string& format) const {
    std::time_t t = static_cast<std::time_t>(wallTime());
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return "";
    char buf[256];
    size_t n = std::strftime(buf, sizeof buf, format.c_str(), &tm);
    return std::string(buf, n);
}

void Runtime::seedRandom(uint64_t seed) { rng_.seed(seed); }

int64_t Runtime::randomInt(int64_t lo, int64_t hi) {
    if (hi <= lo) return lo;
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng_);
}

double Runtime::random() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }

ListenerId Runtime::addFrameListener(std::function<void(double)> fn) {
    frameListeners_.push_back({nextId_, std::move(fn)});
    return nextId_++;
}
void Runtime::removeFrameListener(ListenerId id) { markRemoved(frameListeners_, id); }

ListenerId Runtime::addPoller(std::function<void()> fn) {
    pollers_.push_back({nextId_, std::move(fn)});
    return nextId_++;
}
void Runtime::removePoller(ListenerId id) { markRemoved(pollers_, id); }

ListenerId Runtime::addBetweenFrames(std::function<void()> fn) {
    betweenFrames_.push_back({nextId_, std::move(fn)});
    return nextId_++;
}
void Runtime::removeBetweenFrames(ListenerId id) { markRemoved(betweenFrames_, id); }

void Runtime::wake() {
    if (virtual_) return;
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        woken_ = true;
    }
    wakeCv_.notify_one();
}

void Runtime::runBetweenFrames() { runSlots(betweenFrames_); }

void Runtime::frameSoon() {
    if (virtual_) return;
    soon_ = true;
}

double Runtime::stepBusyMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stepStart_).count();
}

ListenerId Runtime::addSystemListener(std::function<void(const std::string&)> fn) {
    systemListeners_.push_back({nextId_, std::move(fn)});
    return nextId_++;
}
void Runtime::removeSystemListener(ListenerId id) { markRemoved(systemListeners_, id); }

void Runtime::dispatchSystemEvent(const std::string& type) {
    Scope scope(*this);
    runSlots(systemListeners_, type);
}

TimerId Runtime::performWithDelay(double delayMs, std::function<void(const TimerEvent&)> fn, int iterations) {
    Timer t;
    t.period = std::max(0.0, delayMs);
    t.start = now();
    t.iterations = iterations;
    t.seq = timerSeq_++;
    t.fn = std::move(fn);
    TimerId id = nextId_++;
    timers_.emplace(id, std::move(t));
    return id;
}

bool Runtime::cancelTimer(TimerId id) { return timers_.erase(id) != 0; }

bool Runtime::pauseTimer(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end() || it->second.paused) return false;
    it->second.paused = true;
    it->second.remaining = std::max(0.0, it->second.due() - now());
    return true;
}

bool Runtime::resumeTimer(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end() || !it->second.paused) return false;
    Timer& t = it->second;
    t.paused = false;
    // Keep the phase: the next firing comes `remaining` after now, and later
    // ones a whole period apart from it.
    t.start = now() + t.remaining - t.period * (t.fired + 1);
    return true;
}

bool Runtime::nextTimer(double limit, TimerId& id, double& due) const {
    bool found = false;
    uint64_t bestSeq = 0;
    for (auto& [tid, t] : timers_) {
        if (t.paused) continue;
        double d = t.due();
        if (d > limit) continue;
        if (!found || d < due || (d == due && t.seq < bestSeq)) {
            found = true;
            id = tid;
            due = d;
            bestSeq = t.seq;
        }
    }
    return found;
}

void Runtime::runTimersUntil(double limit) {
    Scope scope(*this);
    TimerId id;
    double due;
    // Bounded so a zero-period endless timer cannot lock the thread.
    for (int guard = 0; guard < 100000 && nextTimer(limit, id, due); ++guard) {
        if (virtual_) virtualNow_ = std::max(virtualNow_, due);
        auto it = timers_.find(id);
        Timer& t = it->second;
        t.fired++;
        TimerEvent ev{id, t.fired, due};
        auto fn = t.fn;
        bool last = t.iterations > 0 && t.fired >= t.iterations;
        if (last) timers_.erase(it);
        else if (t.period == 0) t.start = due;  // a zero period fires once per pass
        fn(ev);
    }
}

void Runtime::post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(postMutex_);
    posted_.push_back(std::move(fn));
}

void Runtime::runPosted() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        work.swap(posted_);
    }
    for (auto& fn : work) fn();
}

void Runtime::frame() {
    Scope scope(*this);
    inFrame_ = true;
    ++frames_;
    runSlots(pollers_);
    runPosted();
    runSlots(frameListeners_, now());
    if (render_) render_();
    inFrame_ = false;
}

void Runtime::advance(double ms) { advanceTo(virtualNow_ + std::max(0.0, ms)); }

void Runtime::advanceTo(double target) {
    assert(virtual_ && "advance() needs the virtual clock");
    while (true) {
        stepStart_ = std::chrono::steady_clock::now();
        double frameAt = nextFrame_;
        double limit = std::min(frameAt, target);
        runTimersUntil(limit);
        if (frameAt <= target + 1e-9) {
            virtualNow_ = frameAt;
            // Frame times are computed from their index so they never accumulate rounding.
            ++virtualFrameIndex_;
            nextFrame_ = (virtualFrameIndex_ + 1) * 1000.0 / 60.0;
            frame();
        } else {
            virtualNow_ = target;
            break;
        }
    }
}

bool Runtime::advanceUntil(const std::function<bool()>& pred, double maxMs, bool sleepBetweenFrames) {
    Scope scope(*this);  // the predicate reads this runtime's state too
    return advanceTogetherUntil({this}, pred, maxMs, sleepBetweenFrames);
}

bool Runtime::advanceUntilWallTime(const std::function<bool()>& pred, double realMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<int64_t>(realMs * 1000));
    bool late = false;
    const bool held = advanceUntil([&] { return pred() || (late = std::chrono::steady_clock::now() > end); },
                                   std::numeric_limits<double>::infinity());
    return held && !late;
}

void Runtime::advanceTogether(const std::vector<Runtime*>& runtimes, double ms) {
    std::vector<double> targets;
    for (Runtime* rt : runtimes) targets.push_back(rt->now() + std::max(0.0, ms));
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < runtimes.size(); ++i) {
            Runtime& rt = *runtimes[i];
            if (rt.virtualNow_ >= targets[i]) continue;
            // The last step lands on the target itself, so the clocks end where asked.
            rt.advanceTo(std::min(rt.virtualNow_ + kFrameMs, targets[i]));
            more = true;
        }
    }
}

bool Runtime::advanceTogetherUntil(const std::vector<Runtime*>& runtimes, const std::function<bool()>& pred,
                                   double maxMs, bool sleepBetweenFrames) {
    if (runtimes.empty()) return pred();
    double end = runtimes.front()->now() + maxMs;
    while (!pred()) {
        if (runtimes.front()->now() >= end) return false;
        for (Runtime* rt : runtimes) rt->advance(kFrameMs);
        // Give real peers on loopback a moment to answer between virtual frames.
        if (sleepBetweenFrames) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

int Runtime::run() {
    Scope scope(*this);
    assert(!virtual_ && "run() needs the real clock");
    nextFrame_ = now();
    while (!quit_) {
        stepStart_ = std::chrono::steady_clock::now();
        double t = now();
        runTimersUntil(t);
        if (quit_) break;
        if (soon_ && t < nextFrame_) {
            // Early, the cadence starting again from this frame.
            const double at = std::max(t, frameStarted_ + kSoonestFrameMs);
            if (at < nextFrame_) nextFrame_ = at;
            if (t < nextFrame_) {
                waitUntil(nextFrame_);
                continue;
            }
        }
        if (t >= nextFrame_) {
            soon_ = false;
            frameStarted_ = t;
            frame();
            nextFrame_ += kFrameMs;
            // After a long stall, do not race to catch up: resume the cadence.
            if (now() - nextFrame_ > 4 * kFrameMs) nextFrame_ = now() + kFrameMs;
        }
        double wake = nextFrame_;
        TimerId id;
        double due;
        if (nextTimer(wake, id, due)) wake = due;
        waitUntil(wake);
    }
    return exitCode_;
}

// Sleeps until the runtime time `wake`, or less when a worker calls wake(); the handlers
// a wake asked for run before the loop goes on to the timers and the frame.
void Runtime::waitUntil(double wake) {
    bool woken = false;
    {
        std::unique_lock<std::mutex> lock(wakeMutex_);
        double wait = wake - now();
        if (wait > 0.2 && !woken_)
            wakeCv_.wait_for(lock, std::chrono::microseconds(static_cast<int64_t>((wait - 0.1) * 1000)),
                             [this] { return woken_; });
        woken = woken_;
        woken_ = false;
    }
    if (woken) runBetweenFrames();
}

}  // namespace eng
