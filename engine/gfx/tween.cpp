/*
 * Animates numeric properties of display objects along easing curves. to() and from() queue a
 * tween, and a frame listener on the runtime calls step(), which computes each due tween's
 * progress, eases it and writes the properties. Pausing, resuming and cancelling go through
 * forEach, which only changes a tween's state. Finished and cancelled tweens are marked dead and
 * stay in the list until the end of a step, so callbacks can start or cancel tweens while the list
 * is being walked.
 */
#include "engine/gfx/tween.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace eng {

namespace easing {
namespace {
// Sets how far the back eases overshoot: inBack dips to about -0.1 near t = 0.42 before it rises.
constexpr double kBack = 1.70158;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

// The eases take t from 0 to 1 and return 0 at the start and 1 at the end, apart from rounding. In
// between, the back and elastic ones leave that range, so a property can pass its target for a
// while.
double linear(double t) { return t; }
double inQuad(double t) { return t * t; }
double outQuad(double t) { return -t * (t - 2); }
double inOutQuad(double t) { return t < 0.5 ? 2 * t * t : -2 * t * t + 4 * t - 1; }
// Fast at both ends and slow in the middle: t = 0.25 already gives 0.375.
double outInQuad(double t) { return t < 0.5 ? outQuad(2 * t) / 2 : 0.5 + inQuad(2 * t - 1) / 2; }
double inCubic(double t) { return t * t * t; }
// The out eases are the in eases turned round, worked out from u, which runs from -1 to 0. At t =
// 0.5 this gives -0.125 + 1 = 0.875.
double outCubic(double t) {
    double u = t - 1;
    return u * u * u + 1;
}
// The two halves have to meet at t = 0.5: 4 * 0.125 is 0.5, and u = -1 gives -0.5 + 1, also 0.5.
double inOutCubic(double t) {
    if (t < 0.5) return 4 * t * t * t;
    double u = 2 * t - 2;
    return 0.5 * u * u * u + 1;
}
double inQuart(double t) { return t * t * t * t; }
// An even power of u is positive, so it is subtracted from 1, where the cubic and quintic eases
// add theirs.
double outQuart(double t) {
    double u = t - 1;
    return 1 - u * u * u * u;
}
double inOutQuart(double t) {
    if (t < 0.5) return 8 * t * t * t * t;
    double u = t - 1;
    return 1 - 8 * u * u * u * u;
}
double inQuint(double t) { return t * t * t * t * t; }
double outQuint(double t) {
    double u = t - 1;
    return u * u * u * u * u + 1;
}
double inOutQuint(double t) {
    if (t < 0.5) return 16 * t * t * t * t * t;
    double u = 2 * t - 2;
    return 0.5 * u * u * u * u * u + 1;
}
double inSine(double t) { return 1 - std::cos(t * kPi / 2); }
double outSine(double t) { return std::sin(t * kPi / 2); }
double inOutSine(double t) { return -0.5 * (std::cos(kPi * t) - 1); }
// The power alone gives about 0.001 at t = 0, so the end value is returned exactly; outExpo does
// the same at t = 1.
double inExpo(double t) { return t == 0 ? 0 : std::pow(2, 10 * (t - 1)); }
double outExpo(double t) { return t == 1 ? 1 : 1 - std::pow(2, -10 * t); }
double inOutExpo(double t) {
    if (t == 0 || t == 1) return t;
    if (t < 0.5) return 0.5 * std::pow(2, 20 * t - 10);
    return 1 - 0.5 * std::pow(2, -20 * t + 10);
}
// Beyond t = 1 the root would be of a negative number and give NaN; step() calls eases only with t
// from 0 up to but not including 1.
double inCirc(double t) { return 1 - std::sqrt(1 - t * t); }
double outCirc(double t) {
    double u = t - 1;
    return std::sqrt(1 - u * u);
}
double inOutCirc(double t) {
    if (t < 0.5) return 0.5 * (1 - std::sqrt(1 - 4 * t * t));
    double u = 2 * t - 2;
    return 0.5 * (std::sqrt(1 - u * u) + 1);
}
double inBack(double t) { return t * t * ((kBack + 1) * t - kBack); }
double outBack(double t) {
    double u = t - 1;
    return u * u * ((kBack + 1) * u + kBack) + 1;
}
double inOutBack(double t) {
    // Each half is scaled down by 0.5, so a larger constant is used to keep the overshoot at about
    // 0.1.
    const double s = kBack * 1.525;
    if (t < 0.5) {
        double u = 2 * t;
        return 0.5 * (u * u * ((s + 1) * u - s));
    }
    double u = 2 * t - 2;
    return 0.5 * (u * u * ((s + 1) * u + s) + 2);
}
// Elastic eases: amplitude 1 and period 0.3 (0.45 for in-out), the usual defaults.
double inElastic(double t) {
    if (t == 0 || t == 1) return t;
    // A shift of a quarter period puts the sine at -1 when u is 0, which makes the curve arrive at
    // exactly 1. The other end would be slightly off 0, hence the early return.
    const double p = 0.3, s = p / 4;
    double u = t - 1;
    return -std::pow(2, 10 * u) * std::sin((u - s) * 2 * kPi / p);
}
double outElastic(double t) {
    if (t == 0 || t == 1) return t;
    const double p = 0.3, s = p / 4;
    return std::pow(2, -10 * t) * std::sin((t - s) * 2 * kPi / p) + 1;
}
double inOutElastic(double t) {
    if (t == 0 || t == 1) return t;
    const double p = 0.45, s = p / 4;
    double u = 2 * t - 1;
    if (u < 0) return -0.5 * std::pow(2, 10 * u) * std::sin((u - s) * 2 * kPi / p);
    return 0.5 * std::pow(2, -10 * u) * std::sin((u - s) * 2 * kPi / p) + 1;
}
// Four arcs of one parabola, each shifted along t. The first reaches 1 at t = 1 / 2.75; the later
// ones dip to 0.75, 0.9375 and 0.984375, so each rebound is a quarter as deep as the one before.
double outBounce(double t) {
    if (t < 1 / 2.75) return 7.5625 * t * t;
    if (t < 2 / 2.75) {
        t -= 1.5 / 2.75;
        return 7.5625 * t * t + 0.75;
    }
    if (t < 2.5 / 2.75) {
        t -= 2.25 / 2.75;
        return 7.5625 * t * t + 0.9375;
    }
    t -= 2.625 / 2.75;
    return 7.5625 * t * t + 0.984375;
}
// The same bounces turned round in both time and value, so the small ones come first.
double inBounce(double t) { return 1 - outBounce(1 - t); }
double inOutBounce(double t) { return t < 0.5 ? inBounce(2 * t) / 2 : outBounce(2 * t - 1) / 2 + 0.5; }

// Names are case-sensitive and an unknown one gives null, which to() replaces with linear when it
// is passed on as the ease. The keys are views of string literals, so they stay valid as long as
// the table.
Ease byName(std::string_view name) {
    static const std::map<std::string_view, Ease> table = {
        {"linear", linear},         {"inQuad", inQuad},         {"outQuad", outQuad},
        {"inOutQuad", inOutQuad},   {"outInQuad", outInQuad},   {"inCubic", inCubic},
        {"outCubic", outCubic},     {"inOutCubic", inOutCubic}, {"inQuart", inQuart},
        {"outQuart", outQuart},     {"inOutQuart", inOutQuart}, {"inQuint", inQuint},
        {"outQuint", outQuint},     {"inOutQuint", inOutQuint}, {"inSine", inSine},
        {"outSine", outSine},       {"inOutSine", inOutSine},   {"inExpo", inExpo},
        {"outExpo", outExpo},       {"inOutExpo", inOutExpo},   {"inCirc", inCirc},
        {"outCirc", outCirc},       {"inOutCirc", inOutCirc},   {"inBack", inBack},
        {"outBack", outBack},       {"inOutBack", inOutBack},   {"inElastic", inElastic},
        {"outElastic", outElastic}, {"inOutElastic", inOutElastic}, {"inBounce", inBounce},
        {"outBounce", outBounce},   {"inOutBounce", inOutBounce}};
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}
}  // namespace easing

Transitions::Transitions(Runtime& rt) : rt_(rt) {
    frameListener_ = rt_.addFrameListener([this](double t) { step(t); });
}

// The listener captures this, so it must be gone before the object is.
Transitions::~Transitions() { rt_.removeFrameListener(frameListener_); }

// Returns 0 when there is no object. Start values are not read here but in the tween's first step
// after its delay, so it sets off from wherever the object is by then.
TweenId Transitions::to(const DisplayPtr& obj, Props props, TweenParams p) {
    if (!obj) return 0;
    auto tw = std::make_unique<Tween>();
    tw->id = nextId_++;
    tw->obj = obj;
    // The plain pointer serves only to match tweens to an object by address; step() reaches the
    // object through the weak one, so a tween does not keep its object alive.
    tw->raw = obj.get();
    for (auto& [name, v] : props) tw->channels.push_back({name, 0, v, false});
    if (!p.ease) p.ease = easing::linear;
    p.time = std::max(0.0, p.time);
    tw->start = rt_.now() + std::max(0.0, p.delay);
    tw->p = std::move(p);
    TweenId id = tw->id;
    tweens_.push_back(std::move(tw));
    return id;
}

// Swaps the roles: the present values become the targets and the given ones are set at once, even
// when there is a delay. An object at alpha 1 given alpha 0 vanishes now and fades back to 1.
TweenId Transitions::from(const DisplayPtr& obj, Props props, TweenParams p) {
    if (!obj) return 0;
    Props target;
    for (auto& [name, v] : props) {
        target.push_back({name, obj->property(name)});
        obj->setProperty(name, v);
    }
    return to(obj, std::move(target), std::move(p));
}

// action: 0 cancel, 1 pause, 2 resume
template <class Pred>
int Transitions::forEach(Pred pred, int action) {
    int n = 0;
    double now = rt_.now();
    for (auto& t : tweens_) {
        // Dead tweens, and those already in the wanted state, are not counted, so the result is
        // the number actually changed.
        if (t->dead || !pred(*t)) continue;
        if (action == 0) {
            // Only marked, not erased: this may be running inside a callback of step(), which is
            // still walking the list.
            t->dead = true;
        } else if (action == 1) {
            if (t->paused) continue;
            t->paused = true;
            t->pausedAt = now;
        } else {
            if (!t->paused) continue;
            t->paused = false;
            // With a start of 100, a pause at 300 and a resume at 500, the start moves to 300 and
            // the elapsed time is 200 again. A pause during the delay likewise keeps what was left
            // of it.
            t->start += now - t->pausedAt;  // the paused span does not count
        }
        ++n;
    }
    return n;
}

// Cancelling does not call onComplete and leaves the properties at the values last written.
bool Transitions::cancel(TweenId id) { return forEach([&](Tween& t) { return t.id == id; }, 0) > 0; }
int Transitions::cancelObject(const DisplayObject* obj) { return forEach([&](Tween& t) { return t.raw == obj; }, 0); }
int Transitions::cancelTag(const std::string& tag) { return forEach([&](Tween& t) { return t.p.tag == tag; }, 0); }
int Transitions::cancelAll() { return forEach([](Tween&) { return true; }, 0); }
bool Transitions::pause(TweenId id) { return forEach([&](Tween& t) { return t.id == id; }, 1) > 0; }
int Transitions::pauseObject(const DisplayObject* obj) { return forEach([&](Tween& t) { return t.raw == obj; }, 1); }
int Transitions::pauseTag(const std::string& tag) { return forEach([&](Tween& t) { return t.p.tag == tag; }, 1); }
int Transitions::pauseAll() { return forEach([](Tween&) { return true; }, 1); }
bool Transitions::resume(TweenId id) { return forEach([&](Tween& t) { return t.id == id; }, 2) > 0; }
int Transitions::resumeObject(const DisplayObject* obj) { return forEach([&](Tween& t) { return t.raw == obj; }, 2); }
int Transitions::resumeTag(const std::string& tag) { return forEach([&](Tween& t) { return t.p.tag == tag; }, 2); }
int Transitions::resumeAll() { return forEach([](Tween&) { return true; }, 2); }

// Paused and delayed tweens count as well; finished ones do not, even before they are erased.
size_t Transitions::running() const {
    return static_cast<size_t>(std::count_if(tweens_.begin(), tweens_.end(), [](auto& t) { return !t->dead; }));
}

void Transitions::step(double now) {
    // Tweens made by callbacks during this step wait for the next frame.
    size_t n = tweens_.size();
    for (size_t i = 0; i < n; ++i) {
        // A callback may add tweens and make the vector move its elements, but the Tween itself
        // stays put behind its unique_ptr, so this pointer holds.
        Tween* t = tweens_[i].get();
        if (t->dead || t->paused || now < t->start) continue;
        auto obj = t->obj.lock();
        if (!obj) {
            t->dead = true;
            continue;
        }
        if (!t->started) {
            t->started = true;
            for (auto& c : t->channels) {
                if (!c.fromKnown) {
                    c.from = obj->property(c.prop);
                    c.fromKnown = true;
                }
            }
            if (t->p.onStart) t->p.onStart(*obj);
            // onStart may have cancelled this very tween.
            if (t->dead) continue;
        }
        double elapsed = now - t->start;
        // A repeating tween begins each run where the last one's time ran out, so it keeps
        // its phase; with reverse every other run goes back to where the first began.
        if (t->p.time > 0) {
            // With a time of 100, 3 iterations and 250 elapsed, this goes round twice and leaves
            // run 3 at 50. Zero or fewer iterations repeat without end, which is why the time must
            // be above 0 here.
            while (elapsed >= t->p.time && (t->p.iterations <= 0 || t->runs + 1 < t->p.iterations)) {
                ++t->runs;
                t->start += t->p.time;
                elapsed -= t->p.time;
                if (t->p.reverse)
                    for (auto& c : t->channels) std::swap(c.from, c.to);
            }
        }
        // A time of 0 is done at once, which also avoids dividing by it.
        bool done = elapsed >= t->p.time;
        double k = done ? 1.0 : t->p.ease(elapsed / t->p.time);
        // The last write uses the target itself, so rounding in the ease cannot leave the property
        // slightly off.
        for (auto& c : t->channels) obj->setProperty(c.prop, done ? c.to : c.from + (c.to - c.from) * k);
        if (done) {
            // Set before the callback, so inside onComplete the tween no longer counts as running
            // and cannot be cancelled.
            t->dead = true;
            if (t->p.onComplete) {
                auto fn = t->p.onComplete;  // the callback may start or cancel tweens
                fn(*obj);
            }
        }
    }
    // Erasing waits until here, because removing entries during the loop would shift the indexes
    // it uses.
    tweens_.erase(std::remove_if(tweens_.begin(), tweens_.end(), [](auto& t) { return t->dead; }), tweens_.end());
}

}  // namespace eng
