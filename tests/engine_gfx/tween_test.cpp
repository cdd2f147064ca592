/*
 * Compares the engine's easing functions with separately written reference formulas, then drives
 * tweens through Stage's Transitions and checks the values they leave on objects. Time moves when
 * a test calls rt.advance, whose argument is a step in milliseconds and not an absolute time. A
 * tween is started with to or from, its properties are updated as frames pass, and its callbacks
 * and the running count show when it has ended. Pausing, cancelling, repeating and dropping the
 * target are checked on the same path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/tween.h"

using namespace eng;

namespace {
// The classic four-argument forms (time, begin, change, duration), written out as they are
// usually published, evaluated with begin 0, change 1, duration 1.
constexpr double kPi = 3.14159265358979323846;
double rInQuad(double t) { return t * t; }
double rOutQuad(double t) { return -1 * t * (t - 2); }
// The in-out forms double t so that each half gets a full curve at half height. At 0.25 this gives
// 0.5 * 0.25 = 0.125; at 0.75, t becomes 0.5 in the second half and the result is 0.875.
double rInOutQuad(double t) {
    t *= 2;
    if (t < 1) return 0.5 * t * t;
    t -= 1;
    return -0.5 * (t * (t - 2) - 1);
}
double rInCubic(double t) { return std::pow(t, 3); }
double rOutCubic(double t) { return std::pow(t - 1, 3) + 1; }
double rInOutCubic(double t) {
    t *= 2;
    if (t < 1) return 0.5 * std::pow(t, 3);
    return 0.5 * (std::pow(t - 2, 3) + 2);
}
double rInQuart(double t) { return std::pow(t, 4); }
double rOutQuart(double t) { return -(std::pow(t - 1, 4) - 1); }
// The even power needs a sign flip in the second half, unlike the cubic and quintic forms, whose
// odd powers are already negative for t - 2 below zero.
double rInOutQuart(double t) {
    t *= 2;
    if (t < 1) return 0.5 * std::pow(t, 4);
    return -0.5 * (std::pow(t - 2, 4) - 2);
}
double rInQuint(double t) { return std::pow(t, 5); }
double rOutQuint(double t) { return std::pow(t - 1, 5) + 1; }
double rInOutQuint(double t) {
    t *= 2;
    if (t < 1) return 0.5 * std::pow(t, 5);
    return 0.5 * (std::pow(t - 2, 5) + 2);
}
double rInSine(double t) { return -std::cos(t * (kPi / 2)) + 1; }
double rOutSine(double t) { return std::sin(t * (kPi / 2)); }
double rInOutSine(double t) { return -0.5 * (std::cos(kPi * t) - 1); }
// The power alone gives 2^-10, about 0.001, at 0, so the exact end is returned separately;
// rOutExpo has the same gap at 1.
double rInExpo(double t) { return t == 0 ? 0 : std::pow(2, 10 * (t - 1)); }
double rOutExpo(double t) { return t == 1 ? 1 : -std::pow(2, -10 * t) + 1; }
double rInOutExpo(double t) {
    if (t == 0 || t == 1) return t;
    t *= 2;
    if (t < 1) return 0.5 * std::pow(2, 10 * (t - 1));
    return 0.5 * (-std::pow(2, -10 * (t - 1)) + 2);
}
// Valid for t in 0..1, since a larger t would put a negative number under the root.
double rInCirc(double t) { return -(std::sqrt(1 - t * t) - 1); }
double rOutCirc(double t) { return std::sqrt(1 - (t - 1) * (t - 1)); }
double rInOutCirc(double t) {
    t *= 2;
    if (t < 1) return -0.5 * (std::sqrt(1 - t * t) - 1);
    t -= 2;
    return 0.5 * (std::sqrt(1 - t * t) + 1);
}
// The bracket is negative while t is below s / (s + 1), about 0.63, so the curve dips under 0
// before it rises.
double rInBack(double t) {
    double s = 1.70158;
    return t * t * ((s + 1) * t - s);
}
double rOutBack(double t) {
    double s = 1.70158;
    t -= 1;
    return t * t * ((s + 1) * t + s) + 1;
}
// The doubled t covers two joined curves, with a larger s than in the one-sided forms. Both meet
// at 0.5 when t is halfway.
double rInOutBack(double t) {
    double s = 1.70158 * 1.525;
    t *= 2;
    if (t < 1) return 0.5 * (t * t * ((s + 1) * t - s));
    t -= 2;
    return 0.5 * (t * t * ((s + 1) * t + s) + 2);
}
// asin(1) is a quarter turn in radians, so s is p / 4 = 0.075, a phase shift that puts a sine peak
// at the end of the curve. Without the early return, t = 0 would give about -0.0005 and fail the
// 1e-9 tolerance.
double rInElastic(double t) {
    if (t == 0 || t == 1) return t;
    double p = 0.3, s = p / (2 * kPi) * std::asin(1.0);
    t -= 1;
    return -(std::pow(2, 10 * t) * std::sin((t - s) * (2 * kPi) / p));
}
double rOutElastic(double t) {
    if (t == 0 || t == 1) return t;
    double p = 0.3, s = p / (2 * kPi) * std::asin(1.0);
    return std::pow(2, -10 * t) * std::sin((t - s) * (2 * kPi) / p) + 1;
}
// The longer period makes s 0.1125. At t = 0.5 the second half starts with a sine of -1, so the
// result is -0.5 + 1 = 0.5 and the halves join.
double rInOutElastic(double t) {
    if (t == 0 || t == 1) return t;
    double p = 0.3 * 1.5, s = p / (2 * kPi) * std::asin(1.0);
    t *= 2;
    if (t < 1) {
        t -= 1;
        return -0.5 * (std::pow(2, 10 * t) * std::sin((t - s) * (2 * kPi) / p));
    }
    t -= 1;
    return std::pow(2, -10 * t) * std::sin((t - s) * (2 * kPi) / p) * 0.5 + 1;
}
// Four parabolas with the same steepness; each later one is shifted to its own lowest point and
// lifted to its floor. 7.5625 is 2.75 squared, so the first reaches 1 exactly at 1 / 2.75. For t =
// 0.5 the second applies: the offset is about -0.045, giving 0.015625 + 0.75 = 0.765625.
double rOutBounce(double t) {
    if (t < (1 / 2.75)) return 7.5625 * t * t;
    if (t < (2 / 2.75)) {
        t -= (1.5 / 2.75);
        return 7.5625 * t * t + .75;
    }
    if (t < (2.5 / 2.75)) {
        t -= (2.25 / 2.75);
        return 7.5625 * t * t + .9375;
    }
    t -= (2.625 / 2.75);
    return 7.5625 * t * t + .984375;
}
// The in form is the out form turned by half a circle, and the in-out form below joins both at
// half size, so errors in rOutBounce would show in all three.
double rInBounce(double t) { return 1 - rOutBounce(1 - t); }
double rInOutBounce(double t) { return t < 0.5 ? rInBounce(t * 2) * .5 : rOutBounce(t * 2 - 1) * .5 + .5; }

// Pairs the name given to easing::byName with its reference. A plain function pointer suffices
// because the linear lambda captures nothing.
struct EaseCase {
    const char* name;
    double (*reference)(double);
};
const EaseCase kEases[] = {
    {"linear", [](double t) { return t; }},
    {"inQuad", rInQuad},         {"outQuad", rOutQuad},         {"inOutQuad", rInOutQuad},
    {"inCubic", rInCubic},       {"outCubic", rOutCubic},       {"inOutCubic", rInOutCubic},
    {"inQuart", rInQuart},       {"outQuart", rOutQuart},       {"inOutQuart", rInOutQuart},
    {"inQuint", rInQuint},       {"outQuint", rOutQuint},       {"inOutQuint", rInOutQuint},
    {"inSine", rInSine},         {"outSine", rOutSine},         {"inOutSine", rInOutSine},
    {"inExpo", rInExpo},         {"outExpo", rOutExpo},         {"inOutExpo", rInOutExpo},
    {"inCirc", rInCirc},         {"outCirc", rOutCirc},         {"inOutCirc", rInOutCirc},
    {"inBack", rInBack},         {"outBack", rOutBack},         {"inOutBack", rInOutBack},
    {"inElastic", rInElastic},   {"outElastic", rOutElastic},   {"inOutElastic", rInOutElastic},
    {"inBounce", rInBounce},     {"outBounce", rOutBounce},     {"inOutBounce", rInOutBounce},
};
}  // namespace

TEST(Easing, EveryEaseMatchesItsStandardFormulaAtCheckpoints) {
    // The points include both ends, the 0.5 seam of the in-out forms, and at least one value in
    // each of the four bounce segments; 1 is the one that reaches the last.
    const double checkpoints[] = {0, 0.1, 0.25, 0.3, 0.5, 0.6, 0.75, 0.9, 1};
    for (const auto& c : kEases) {
        Ease e = easing::byName(c.name);
        // Stops the test on an unknown name, because byName returns null for one and the calls
        // below would go through that pointer.
        ASSERT_NE(e, nullptr) << c.name;
        for (double t : checkpoints) EXPECT_NEAR(e(t), c.reference(t), 1e-9) << c.name << " at " << t;
        EXPECT_NEAR(e(0), 0, 1e-9) << c.name;
        EXPECT_NEAR(e(1), 1, 1e-9) << c.name;
    }
    EXPECT_EQ(easing::byName("noSuchEase"), nullptr);
}

// Values worked out by hand, independent of the reference functions: 2^-5 is 1/32 for inExpo at
// 0.5, outElastic at 0.1 is 1 + 0.5 * 0.5 = 1.25, and inBack at 0.2 is about -0.046.
TEST(Easing, KnownValues) {
    EXPECT_DOUBLE_EQ(easing::inQuad(0.5), 0.25);
    EXPECT_DOUBLE_EQ(easing::outQuad(0.5), 0.75);
    EXPECT_DOUBLE_EQ(easing::inOutQuad(0.25), 0.125);
    EXPECT_DOUBLE_EQ(easing::inExpo(0.5), 1.0 / 32);
    EXPECT_DOUBLE_EQ(easing::outExpo(0.5), 1 - 1.0 / 32);
    EXPECT_DOUBLE_EQ(easing::inOutExpo(0.5), 0.5);
    EXPECT_GT(easing::outElastic(0.1), 1.0);  // overshoots
    EXPECT_LT(easing::inBack(0.2), 0.0);       // pulls back first
}

// Gives a tween test its own clock, stage and a shape at the origin. The reference to the
// transitions is bound after the stage is built, so the member order must stay.
class TweenTest : public ::testing::Test {
protected:
    Runtime rt{true};
    Stage stage{rt};
    Transitions& tr = stage.transitions();
    ShapePtr obj = newRect(stage.scenesLayer().get(), 0, 0, 10, 10);
    double frameTime(int k) { return k * 1000.0 / 60.0; }
};

// outQuad gives 0.75 at half time, so x is 75 and alpha, falling from 1, is 0.25. At 750 ms, x is
// 93.75. The last step passes the end, where the target is met exactly and the tween is dropped
// from the running count.
TEST_F(TweenTest, ValuesAtFramesFollowTheEase) {
    TweenParams p;
    p.time = 1000;
    p.ease = easing::outQuad;
    tr.to(obj, {{"x", 100}, {"alpha", 0}}, p);
    rt.advance(500);  // frame 30 is at 500 ms exactly
    EXPECT_NEAR(obj->x, 100 * easing::outQuad(0.5), 1e-9);
    EXPECT_NEAR(obj->alpha, 1 - easing::outQuad(0.5), 1e-9);
    rt.advance(250);
    EXPECT_NEAR(obj->x, 100 * easing::outQuad(0.75), 1e-9);
    rt.advance(260);
    EXPECT_DOUBLE_EQ(obj->x, 100);
    EXPECT_EQ(tr.running(), 0u);
}

// The callbacks record x to show when they run: onStart sees 0, before the first change, and
// onComplete sees 50, after the last. The steps reach 99, 219 and 319 ms, around a start at 100
// and an end at 300.
TEST_F(TweenTest, DelayStartAndCompleteOrder) {
    std::vector<std::string> log;
    TweenParams p;
    p.time = 200;
    p.delay = 100;
    p.onStart = [&](DisplayObject& o) { log.push_back("start@" + std::to_string(static_cast<int>(o.x))); };
    p.onComplete = [&](DisplayObject& o) { log.push_back("done@" + std::to_string(static_cast<int>(o.x))); };
    tr.to(obj, {{"x", 50}}, p);
    rt.advance(99);
    EXPECT_TRUE(log.empty());
    EXPECT_DOUBLE_EQ(obj->x, 0);
    rt.advance(120);
    EXPECT_EQ(log, std::vector<std::string>{"start@0"});
    rt.advance(100);
    EXPECT_EQ(log, (std::vector<std::string>{"start@0", "done@50"}));
}

// Dotted names address the shape's corner offsets, while a name that is no built-in property, such
// as "score", ends up as a number in userData.
TEST_F(TweenTest, CornerOffsetsAndCustomNumbersTween) {
    TweenParams p;
    p.time = 100;
    tr.to(obj, {{"path.x1", -20}, {"path.y4", 8}, {"score", 10}}, p);
    rt.advance(200);
    EXPECT_DOUBLE_EQ(obj->path.x1, -20);
    EXPECT_DOUBLE_EQ(obj->path.y4, 8);
    EXPECT_DOUBLE_EQ(obj->userData["score"].asNumber(), 10);
}

TEST_F(TweenTest, FromStartsAtGivenValuesAndEndsAtCurrent) {
    obj->y = 40;
    TweenParams p;
    p.time = 100;
    tr.from(obj, {{"y", 0}}, p);
    // The starting value is applied by the call itself, before time moves, so the object does not
    // show its old place for a frame. The value it had then, 40, becomes the target.
    EXPECT_DOUBLE_EQ(obj->y, 0);
    rt.advance(150);
    EXPECT_DOUBLE_EQ(obj->y, 40);
}

TEST_F(TweenTest, CancelByIdObjectTagAndAll) {
    auto other = newRect(stage.scenesLayer().get(), 0, 0, 5, 5);
    TweenParams p;
    p.time = 1000;
    auto id = tr.to(obj, {{"x", 100}}, p);
    p.tag = "menu";
    tr.to(other, {{"x", 100}}, p);
    tr.to(other, {{"y", 100}}, p);
    // Changing the parameters afterwards leaves the tweens already started with their tag, which
    // is why cancelTag still finds two.
    p.tag = "";
    tr.to(obj, {{"y", 100}}, p);
    EXPECT_TRUE(tr.cancel(id));
    EXPECT_EQ(tr.cancelTag("menu"), 2);
    EXPECT_EQ(tr.running(), 1u);
    EXPECT_EQ(tr.cancelObject(obj.get()), 1);
    tr.to(obj, {{"x", 1}}, p);
    tr.to(other, {{"x", 1}}, p);
    EXPECT_EQ(tr.cancelAll(), 2);
    rt.advance(1100);
    // Cancelling leaves the properties where they are and does not jump to the targets.
    EXPECT_DOUBLE_EQ(obj->x, 0);
    EXPECT_DOUBLE_EQ(other->y, 0);
}

TEST_F(TweenTest, PauseStopsTimeAndResumeContinues) {
    TweenParams p;
    p.time = 1000;
    auto id = tr.to(obj, {{"x", 100}}, p);
    rt.advance(500);
    EXPECT_NEAR(obj->x, 50, 1e-9);
    EXPECT_TRUE(tr.pause(id));
    // Paused time does not count: 500 ms before and 250 ms after the pause make three quarters of
    // the run, whatever passed in between.
    rt.advance(2000);
    EXPECT_NEAR(obj->x, 50, 1e-9);
    EXPECT_EQ(tr.resumeAll(), 1);
    rt.advance(250);
    EXPECT_NEAR(obj->x, 75, 1e-9);
}

TEST_F(TweenTest, TweenOfADroppedObjectIsHarmless) {
    TweenParams p;
    p.time = 100;
    bool done = false;
    p.onComplete = [&](DisplayObject&) { done = true; };
    {
        // The local pointer is the sole holder, as the shape has no parent. The tween must not
        // keep it alive, so it ends without calling onComplete once the scope closes.
        auto tmp = newRect(nullptr, 0, 0, 1, 1);
        tr.to(tmp, {{"x", 10}}, p);
    }
    rt.advance(200);
    EXPECT_FALSE(done);
    EXPECT_EQ(tr.running(), 0u);
    // Removed from the tree but still held: it keeps its tween and nothing breaks.
    tr.to(obj, {{"x", 10}}, p);
    // The fixture's pointer still holds this one, so leaving the tree does not stop the tween.
    obj->removeSelf();
    rt.advance(200);
    EXPECT_TRUE(done);
    EXPECT_DOUBLE_EQ(obj->x, 10);
}

// Iterations count single legs, so with reverse two of them make one trip there and back, ending
// at 0. Zero iterations run without end. In that case 60250 ms is 120 legs of 500 ms plus 250 ms
// into a forward leg, so x is 50 again; a timing error added per leg would show there.
TEST_F(TweenTest, RepeatingAndReversingRunsKeepTheirPhase) {
    struct Case {
        const char* what;
        int iterations;
        bool reverse;
        std::vector<std::pair<double, double>> checks;  // (ms, x) at frame times
        int completions;
        double endX;
    };
    const std::vector<Case> cases{
        {"three runs from the start", 3, false, {{250, 50}, {750, 50}, {1250, 50}}, 1, 100},
        {"there and back", 2, true, {{250, 50}, {500, 100}, {750, 50}}, 1, 0},
        {"endless blink", 0, true, {{250, 50}, {750, 50}, {1000, 0}, {60250, 50}}, 0, -1},
    };
    for (const auto& c : cases) {
        // A fresh runtime and stage start the clock at 0 for each case, so the listed times can be
        // read as absolute.
        Runtime rt2(true);
        Stage st(rt2);
        auto o = newRect(st.scenesLayer().get(), 0, 0, 10, 10);
        int done = 0;
        st.transitions().to(o, {{"x", 100}}, {.time = 500, .onComplete = [&](DisplayObject&) { ++done; },
                                              .iterations = c.iterations, .reverse = c.reverse});
        double at = 0;
        for (auto [ms, x] : c.checks) {
            rt2.advance(ms - at);
            at = ms;
            EXPECT_NEAR(o->x, x, 1e-9) << c.what << " at " << ms;
        }
        rt2.advance(2000);
        EXPECT_EQ(done, c.completions) << c.what;
        // A negative endX marks the case that does not finish; its tween must still be running and
        // is cancelled here.
        if (c.endX >= 0) {
            EXPECT_DOUBLE_EQ(o->x, c.endX) << c.what;
            EXPECT_EQ(st.transitions().running(), 0u) << c.what;
        } else {
            EXPECT_EQ(st.transitions().running(), 1u) << c.what;
            EXPECT_EQ(st.transitions().cancelAll(), 1) << c.what;
        }
    }
}

TEST_F(TweenTest, ABlinkAfterADelayFadesOutAndInEveryCycle) {
    // A repeating fade out and in of 2000 ms a cycle, starting after 1000 ms.
    tr.to(obj, {{"alpha", 0}}, {.time = 1000, .delay = 1000, .iterations = 0, .reverse = true});
    rt.advance(1000);
    EXPECT_DOUBLE_EQ(obj->alpha, 1);
    rt.advance(500);
    EXPECT_NEAR(obj->alpha, 0.5, 1e-9);
    rt.advance(750);  // 2250: coming back
    EXPECT_NEAR(obj->alpha, 0.25, 1e-9);
    tr.pauseAll();
    rt.advance(5000);
    EXPECT_NEAR(obj->alpha, 0.25, 1e-9);
    tr.resumeAll();
    rt.advance(750);  // 3000 of running time: the cycle ends at full alpha
    EXPECT_NEAR(obj->alpha, 1, 1e-9);
    // Ten whole cycles of 2000 ms and 250 ms of the next fade-out give 1 - 0.25 = 0.75. Were the
    // delay part of each cycle, the phase would be different here.
    rt.advance(20000 + 250);
    EXPECT_NEAR(obj->alpha, 0.75, 1e-9);
}
