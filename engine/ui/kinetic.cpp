/*
 * Keeps one scroll offset and moves it by finger, by momentum or by a timed animation. beginDrag,
 * dragTo and endDrag follow the finger, and endDrag turns the last two samples into a release
 * speed. step, called once per frame with the same clock, then advances the animation or lets the
 * speed decay. Whichever way motion ends past a limit, scrollTo carries the offset back.
 */
#include "engine/ui/kinetic.h"

#include <algorithm>
#include <cmath>

namespace eng {

namespace {
constexpr double kRubber = 0.5;         // how far the content follows a finger past an end
constexpr double kFriction = 0.996;     // velocity kept per ms of momentum
constexpr double kStopSpeed = 0.02;     // units per ms below which momentum ends
constexpr double kMaxSpeed = 6;         // units per ms
constexpr double kBounceMs = 300;
constexpr double kEdgeDrag = 0.9;       // extra friction per ms while momentum runs past an end
}  // namespace

void Kinetic::setLimit(double limit) {
    limit_ = std::max(0.0, limit);
    // Only an offset at rest is pulled in at once; a drag or momentum may hold it past an end for
    // a while.
    if (!dragging_ && !animating_ && velocity_ == 0) pos_ = std::clamp(pos_, 0.0, limit_);
}

void Kinetic::jumpTo(double p) {
    stop();
    pos_ = std::clamp(p, 0.0, limit_);
}

void Kinetic::beginDrag() {
    stop();
    dragging_ = true;
    dragStartPos_ = pos_;
    samples_ = 0;
}

void Kinetic::dragTo(double delta, double timeMs) {
    if (!dragging_) return;
    // Measured from the start of the drag, so the rubber band is not applied twice: from 10, a
    // travel of 50 gives -40, shown as -20.
    double p = dragStartPos_ - delta;
    if (p < 0) p *= kRubber;
    else if (p > limit_) p = limit_ + (p - limit_) * kRubber;
    pos_ = p;
    sampleT_[0] = sampleT_[1];
    sampleP_[0] = sampleP_[1];
    sampleT_[1] = timeMs;
    sampleP_[1] = p;
    ++samples_;
}

int Kinetic::beyond() const {
    if (pos_ < -0.5) return -1;
    if (pos_ > limit_ + 0.5) return 1;
    return 0;
}

void Kinetic::endDrag(double timeMs) {
    if (!dragging_) return;
    dragging_ = false;
    velocity_ = 0;
    // A finger that rested 100 ms before lifting gives no flick. 12 units in 4 ms is a speed of 3.
    if (samples_ >= 2 && sampleT_[1] > sampleT_[0] && timeMs - sampleT_[1] < 100)
        velocity_ = std::clamp((sampleP_[1] - sampleP_[0]) / (sampleT_[1] - sampleT_[0]), -kMaxSpeed, kMaxSpeed);
    if (std::fabs(velocity_) < kStopSpeed) velocity_ = 0;
    lastStep_ = timeMs;
    if (velocity_ == 0 && beyond() != 0) scrollTo(std::clamp(pos_, 0.0, limit_), kBounceMs, timeMs);
}

void Kinetic::scrollTo(double target, double timeMs, double nowMs, std::function<void()> done) {
    dragging_ = false;
    velocity_ = 0;
    target = std::clamp(target, 0.0, limit_);
    if (timeMs <= 0) {
        animating_ = false;
        pos_ = target;
        if (done) done();
        return;
    }
    animating_ = true;
    animFrom_ = pos_;
    animTo_ = target;
    animStart_ = nowMs;
    animTime_ = timeMs;
    animDone_ = std::move(done);
}

void Kinetic::stop() {
    animating_ = false;
    animDone_ = nullptr;
    velocity_ = 0;
}

bool Kinetic::step(double now) {
    if (dragging_) return false;
    if (animating_) {
        double t = std::clamp((now - animStart_) / animTime_, 0.0, 1.0);
        // Eases out: at half the time, three quarters of the way is done.
        double e = 1 - (1 - t) * (1 - t);
        pos_ = animFrom_ + (animTo_ - animFrom_) * e;
        if (t >= 1) {
            pos_ = animTo_;
            animating_ = false;
            // Taken out before the call, so done may start another scrollTo without losing its
            // callback.
            auto done = std::move(animDone_);
            animDone_ = nullptr;
            if (done) done();
        }
        lastStep_ = now;
        return true;
    }
    if (velocity_ == 0) {
        lastStep_ = now;
        return false;
    }
    double dt = std::max(0.0, now - (lastStep_ < 0 ? now : lastStep_));
    lastStep_ = now;
    pos_ += velocity_ * dt;
    // Scaled by elapsed time, not frames: 100 ms keeps about two thirds of the speed.
    velocity_ *= std::pow(kFriction, dt);
    if (beyond() != 0) velocity_ *= std::pow(kEdgeDrag, dt);
    if (std::fabs(velocity_) < kStopSpeed) {
        velocity_ = 0;
        if (beyond() != 0) scrollTo(std::clamp(pos_, 0.0, limit_), kBounceMs, now);
    }
    return true;
}

}  // namespace eng
