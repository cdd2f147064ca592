/*
 * Shows a movable content group through a clipping snapshot, with one Kinetic per axis holding the
 * scroll offset. A touch is first offered to the content object under it; once it travels past the
 * slop it becomes a drag that feeds the Kinetics. Offsets, sizes and content changes do not move
 * anything at once: they set dirty_, and the frame listener steps both axes and runs layout(),
 * which recomputes the limits and places content and bars. Objects have to come from
 * newScrollView(), because build() needs a shared owner to exist already.
 */
#include "engine/ui/scroll_view.h"

#include <algorithm>
#include <cmath>

#include "engine/core/runtime.h"
#include "engine/gfx/hit_test.h"
#include "engine/gfx/stage.h"

namespace eng {

namespace {
constexpr double kScrollSlop = 10;
}  // namespace

std::shared_ptr<ScrollView> newScrollView(Group* parent, ScrollOptions opt) {
    std::shared_ptr<ScrollView> s(new ScrollView());
    s->rt_ = &Runtime::current();
    s->opt_ = std::move(opt);
    s->view = newGroup(parent);
    s->view->name = s->opt_.id;
    s->build();
    return s;
}

// The frame listener holds a bare this, so it must be gone before the object is. The runtime may
// have ended first, in which case there is nothing left to unregister from.
ScrollView::~ScrollView() {
    if (frame_ && Runtime::alive(rt_)) rt_->removeFrameListener(frame_);
}

void ScrollView::build() {
    double w = std::max(1.0, opt_.width), h = std::max(1.0, opt_.height);
    view->x = opt_.left;
    view->y = opt_.top;
    clip_ = newSnapshot(view.get(), w, h);
    clip_->anchorX = clip_->anchorY = 0;
    clip_->isHitTestable = true;
    clip_->name = opt_.id.empty() ? "scrollView" : opt_.id;
    if (!opt_.hideBackground) {
        auto bg = newRect(clip_->group.get(), 0, 0, w, h);
        bg->anchorX = bg->anchorY = 0;
        bg->fill = Paint::rgb(opt_.backgroundColor.r, opt_.backgroundColor.g, opt_.backgroundColor.b, opt_.backgroundColor.a);
    }
    content_ = newGroup(clip_->group.get());
    content_->name = "content";
    barV_ = newRoundedRect(view.get(), w - 3, 0, 3, 20, 1.5);
    barH_ = newRoundedRect(view.get(), 0, h - 3, 20, 3, 1.5);
    for (auto& b : {barV_, barH_}) {
        b->anchorX = b->anchorY = 0;
        b->fill = Paint::rgb(0, 0, 0, 0.4);
        b->isVisible = false;
    }
    // The snapshot belongs to this object, so a shared pointer in its listener would be a cycle.
    // The weak one also lets a snapshot that outlives the view decline touches.
    std::weak_ptr<ScrollView> weak = weak_from_this();
    clip_->addTouchListener([weak](const TouchEvent& e) {
        auto self = weak.lock();
        return self ? self->onTouch(e) : false;
    });
    frame_ = rt_->addFrameListener([this](double now) { onFrame(now); });
}

void ScrollView::insert(const DisplayPtr& obj) {
    content_->insert(obj);
    dirty_ = true;
}

void ScrollView::setScrollSize(double w, double h) {
    opt_.scrollWidth = w;
    opt_.scrollHeight = h;
    dirty_ = true;
}

// An explicit scroll size wins over the measured extent. Content 800 high with paddings of 10 and
// 10 in a frame of 240 gives a limit of 580. Only the right and bottom edges are measured, so
// content at negative coordinates adds no scroll range.
void ScrollView::updateLimits() {
    Bounds b = content_->contentBoundsLocal();
    double cw = opt_.scrollWidth > 0 ? opt_.scrollWidth : (b.empty ? 0 : std::max(0.0, b.xMax));
    double ch = opt_.scrollHeight > 0 ? opt_.scrollHeight : (b.empty ? 0 : std::max(0.0, b.yMax));
    kx_.setLimit(opt_.horizontalScrollDisabled ? 0 : opt_.leftPadding + cw + opt_.rightPadding - opt_.width);
    ky_.setLimit(opt_.verticalScrollDisabled ? 0 : opt_.topPadding + ch + opt_.bottomPadding - opt_.height);
}

void ScrollView::scrollToPosition(double x, double y, double timeMs, std::function<void()> done) {
    // Content may have been inserted since the last layout, so the limits are refreshed before the
    // scroll starts.
    updateLimits();
    double now = rt_->now();
    // One completion for both axes: the vertical one carries it.
    kx_.scrollTo(x, timeMs, now);
    ky_.scrollTo(y, timeMs, now, std::move(done));
    dirty_ = true;
}

// Changes one axis and keeps the other where it is. An unknown name scrolls to the present
// position, so done is still handed on.
void ScrollView::scrollTo(const std::string& where, double timeMs, std::function<void()> done) {
    updateLimits();
    Point p = getContentPosition();
    if (where == "top") p.y = 0;
    else if (where == "bottom") p.y = ky_.limit();
    else if (where == "left") p.x = 0;
    else if (where == "right") p.x = kx_.limit();
    scrollToPosition(p.x, p.y, timeMs, std::move(done));
}

void ScrollView::setScrollBarVisible(bool on) {
    opt_.hideScrollBar = !on;
    dirty_ = true;
}

void ScrollView::removeSelf() {
    if (frame_) rt_->removeFrameListener(frame_);
    // Zeroed so that the destructor does not unregister the listener a second time.
    frame_ = 0;
    view->removeSelf();
}

void ScrollView::onFrame(double now) {
    // Both axes are stepped before the test; calling step() inside the || would skip the vertical
    // one whenever the horizontal one moved.
    bool a = kx_.step(now), b = ky_.step(now);
    if (a || b) dirty_ = true;
    if (dirty_) layout();
}

void ScrollView::layout() {
    dirty_ = false;
    updateLimits();
    clip_->group->x = -opt_.width / 2;
    clip_->group->y = -opt_.height / 2;
    content_->x = opt_.leftPadding - kx_.pos();
    content_->y = opt_.topPadding - ky_.pos();
    bool moving = kx_.moving() || ky_.moving();
    auto place = [&](const ShapePtr& bar, Kinetic& k, double frame, bool vertical) {
        bool show = !opt_.hideScrollBar && moving && k.limit() > 0;
        bar->isVisible = show;
        if (!show) return;
        double total = frame + k.limit();
        // The bar's share of the frame equals the frame's share of the content: a frame of 240
        // with limit 580 gives 240 * 240 / 820, about 70. Halfway through, the bar starts at about
        // 85. The clamp holds it at the edge while the content is pulled beyond its limit.
        double len = std::max(20.0, frame * frame / total);
        double at = std::clamp(k.pos() / k.limit(), 0.0, 1.0) * (frame - len);
        if (vertical) {
            bar->setSize(3, len);
            bar->y = at;
        } else {
            bar->setSize(len, 3);
            bar->x = at;
        }
    };
    place(barV_, ky_, opt_.height, true);
    place(barH_, kx_, opt_.width, false);
    clip_->invalidate();
}

// Returns the first hit that listens for the wanted kind of event, so a plain picture does not
// hide a button that is also under the finger. In a frame 320 wide, lx = 200 becomes 40 in the
// group's centred units.
DisplayPtr ScrollView::hitContent(double lx, double ly, bool forTap) const {
    // lx, ly: snapshot-local (0,0 its top left); the snapshot's group is centred.
    for (auto& o : hitTestTree(clip_->group, lx - opt_.width / 2, ly - opt_.height / 2))
        if (forTap ? o->hasTapListeners() : o->hasTouchListeners()) return o;
    return nullptr;
}

bool ScrollView::onTouch(const TouchEvent& e) {
    // Child handlers and the listener may release the last outside reference; this one holds the
    // view until the method returns.
    auto keep = shared_from_this();
    Point l = clip_->contentToLocal(e.x, e.y);
    auto childEvent = [&](const std::string& phase) {
        auto c = child_.lock();
        if (!c) return;
        TouchEvent ce = e;
        ce.phase = phase;
        ce.x = l.x - opt_.width / 2;
        ce.y = l.y - opt_.height / 2;
        ce.xStart = childStart_.x;
        ce.yStart = childStart_.y;
        c->dispatchTouch(ce);
    };
    if (e.phase == "began") {
        bool wasMoving = kx_.moving() || ky_.moving();
        touching_ = true;
        scrolling_ = false;
        limitSent_ = false;
        startX_ = e.x;
        startY_ = e.y;
        if (Stage::hasCurrent()) Stage::current().setFocus(clip_, e.id);
        kx_.beginDrag();
        ky_.beginDrag();
        child_.reset();
        if (!wasMoving) {
            if (auto c = hitContent(l.x, l.y, false)) {
                child_ = c;
                childStart_ = {l.x - opt_.width / 2, l.y - opt_.height / 2};
                childEvent("began");
                dirty_ = true;
            }
        }
        emit({"began", false, "", this});
        return true;
    }
    if (!touching_) return false;
    // A disabled axis counts as no travel, so a sideways move over a vertical-only view stays with
    // the child and does not start a scroll.
    double dx = opt_.horizontalScrollDisabled ? 0 : e.x - startX_;
    double dy = opt_.verticalScrollDisabled ? 0 : e.y - startY_;
    if (e.phase == "moved") {
        if (!scrolling_ && !opt_.isLocked && std::hypot(dx, dy) > kScrollSlop) {
            scrolling_ = true;
            // Sent before child_ is reset, since childEvent() finds its receiver there.
            childEvent("cancelled");
            child_.reset();
            // Start the drag from here so the content does not jump by the slop.
            kx_.beginDrag();
            ky_.beginDrag();
            startX_ = e.x;
            startY_ = e.y;
            dx = dy = 0;
        }
        if (scrolling_) {
            kx_.dragTo(dx, e.time);
            ky_.dragTo(dy, e.time);
            dirty_ = true;
            emit({"moved", false, "", this});
            int by = ky_.beyond(), bx = kx_.beyond();
            if (!limitSent_ && (by != 0 || bx != 0)) {
                limitSent_ = true;
                // The vertical axis is named first when both are past their limits. limitSent_
                // stays set until the next "began", so returning and overshooting again in the
                // same drag reports nothing more.
                std::string dir = by < 0 ? "down" : by > 0 ? "up" : bx < 0 ? "right" : "left";
                emit({"moved", true, dir, this});
            }
        } else {
            childEvent("moved");
        }
        return true;
    }
    // Any phase other than "began" and "moved" ends the touch here, a cancellation included; the
    // listener is told "ended" either way.
    touching_ = false;
    if (Stage::hasCurrent()) Stage::current().setFocus(nullptr, e.id);
    kx_.endDrag(e.time);
    ky_.endDrag(e.time);
    dirty_ = true;
    if (!scrolling_) {
        childEvent(e.phase);
        child_.reset();
        // A cancelled touch makes no tap. The hit test is repeated for tap listeners, so the tap
        // can reach a different object from the one that took the touch.
        if (e.phase == "ended") {
            if (auto t = hitContent(l.x, l.y, true)) {
                TapEvent te;
                te.x = l.x - opt_.width / 2;
                te.y = l.y - opt_.height / 2;
                t->dispatchTap(te);
            }
        }
    }
    emit({"ended", false, "", this});
    return true;
}

}  // namespace eng
