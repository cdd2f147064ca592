#pragma once
// One axis of touch scrolling: drag with a rubber band past the ends, momentum after a
// flick, a bounce back when it comes to rest beyond an end, and timed scrolls.
// Positions are scroll offsets: 0 shows the start, `limit` the end.

#include <functional>

namespace eng {

class Kinetic {
public:
    void setLimit(double limit);
    double limit() const { return limit_; }
    double pos() const { return pos_; }
    // Jumps without animation (clamped to the ends).
    void jumpTo(double p);

    void beginDrag();
    // `delta` is the finger's travel since the drag began, in content units (down/right > 0
    // moves the content that way, so the offset falls).
    void dragTo(double delta, double timeMs);
    void endDrag(double timeMs);
    bool dragging() const { return dragging_; }
    // Beyond an end while dragging: -1 past the start, +1 past the end, 0 inside.
    int beyond() const;

    // Runs over `timeMs` from the current offset, easing out; done runs when it lands.
    void scrollTo(double target, double timeMs, double nowMs, std::function<void()> done = {});
    void stop();

    // Advances to the frame at nowMs; true while the offset still changes.
    bool step(double nowMs);
    bool moving() const { return dragging_ || animating_ || velocity_ != 0; }

private:
    double limit_ = 0, pos_ = 0;
    bool dragging_ = false;
    double dragStartPos_ = 0;
    // The last two samples of the drag, for the release velocity.
    double sampleT_[2] = {0, 0}, sampleP_[2] = {0, 0};
    int samples_ = 0;
    double velocity_ = 0;  // units per ms
    double lastStep_ = -1;
    bool animating_ = false;
    double animFrom_ = 0, animTo_ = 0, animStart_ = 0, animTime_ = 0;
    std::function<void()> animDone_;
};

}  // namespace eng
