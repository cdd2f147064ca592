#pragma once
// Tweens of numeric properties, run by a frame listener of the runtime.
//
//   auto& tr = Stage::current().transitions();
//   TweenId id = tr.to(obj, {{"x", 200}, {"alpha", 0}, {"path.x1", -20}},
//                      {.time = 500, .delay = 100, .ease = easing::outExpo,
//                       .onComplete = [](DisplayObject&) {...}, .tag = "menu"});
//   tr.from(obj, props, params)      starts at the given values and goes to the current ones
//   tr.cancel(id) / cancelObject(obj) / cancelTag(tag) / cancelAll()
//   tr.pause(id) / pauseObject / pauseTag / pauseAll, and resume likewise
//   tr.running()                     how many tweens are alive
//
// A tween samples time at each frame: the property is start + (end - start) * ease(t / time);
// on the frame where the time has run out it takes its end value exactly and onComplete runs.
// onStart runs on the first frame after the delay. A tween whose object is gone is dropped.
// With iterations (0 for endless) and reverse, one tween blinks or breathes:
//   tr.to(button, {{"alpha", 0}}, {.time = 1000, .delay = 1000, .iterations = 0, .reverse = true});
// Eases are functions of t in [0,1] with ease(0) = 0 and ease(1) = 1 (Robert Penner's family).

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/gfx/display.h"

namespace eng {

using Ease = double (*)(double);

namespace easing {
double linear(double t);
double inQuad(double t);
double outQuad(double t);
double inOutQuad(double t);
double outInQuad(double t);
double inCubic(double t);
double outCubic(double t);
double inOutCubic(double t);
double inQuart(double t);
double outQuart(double t);
double inOutQuart(double t);
double inQuint(double t);
double outQuint(double t);
double inOutQuint(double t);
double inSine(double t);
double outSine(double t);
double inOutSine(double t);
double inExpo(double t);
double outExpo(double t);
double inOutExpo(double t);
double inCirc(double t);
double outCirc(double t);
double inOutCirc(double t);
double inBack(double t);
double outBack(double t);
double inOutBack(double t);
double inElastic(double t);
double outElastic(double t);
double inOutElastic(double t);
double inBounce(double t);
double outBounce(double t);
double inOutBounce(double t);
// By name ("linear", "inOutQuad", "outElastic", ...); null when unknown.
Ease byName(std::string_view name);
}  // namespace easing

using TweenId = uint64_t;

struct TweenParams {
    double time = 500;
    double delay = 0;
    Ease ease = easing::linear;
    // Every member has an initializer so designated initializers may leave any out
    // without -Wmissing-field-initializers.
    std::function<void(DisplayObject&)> onStart{};
    std::function<void(DisplayObject&)> onComplete{};
    std::string tag{};
    // How many runs in all; 0 or less repeats until cancelled (onComplete then never runs).
    // Each run starts again from the first run's start values, or, with reverse, every
    // second run goes back from the end values to them (a blink, a breathing scale).
    int iterations = 1;
    bool reverse = false;
};

class Transitions {
public:
    explicit Transitions(Runtime& rt);
    ~Transitions();
    Transitions(const Transitions&) = delete;
    Transitions& operator=(const Transitions&) = delete;

    using Props = std::vector<std::pair<std::string, double>>;
    TweenId to(const DisplayPtr& obj, Props props, TweenParams p = {});
    TweenId from(const DisplayPtr& obj, Props props, TweenParams p = {});

    bool cancel(TweenId id);
    int cancelObject(const DisplayObject* obj);
    int cancelTag(const std::string& tag);
    int cancelAll();
    bool pause(TweenId id);
    int pauseObject(const DisplayObject* obj);
    int pauseTag(const std::string& tag);
    int pauseAll();
    bool resume(TweenId id);
    int resumeObject(const DisplayObject* obj);
    int resumeTag(const std::string& tag);
    int resumeAll();
    size_t running() const;

    // Runs one step at runtime time t (the frame listener calls it).
    void step(double t);

private:
    struct Tween {
        TweenId id;
        std::weak_ptr<DisplayObject> obj;
        const DisplayObject* raw;
        struct Channel {
            std::string prop;
            double from = 0, to = 0;
            bool fromKnown = false;
        };
        std::vector<Channel> channels;
        TweenParams p;
        double start;      // when the delay ends
        bool started = false;
        int runs = 0;      // runs finished, for repeating tweens
        bool paused = false;
        double pausedAt = 0;
        bool dead = false;
    };
    template <class Pred>
    int forEach(Pred pred, int action);

    Runtime& rt_;
    ListenerId frameListener_ = 0;
    std::vector<std::unique_ptr<Tween>> tweens_;
    TweenId nextId_ = 1;
};

}  // namespace eng
