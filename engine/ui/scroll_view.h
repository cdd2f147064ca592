#pragma once
// A frame that scrolls content larger than itself, vertically, horizontally or both.
//
//   auto s = newScrollView(parent, {.left = 0, .top = 60, .width = 480, .height = 80,
//                                   .verticalScrollDisabled = true});
//   s->insert(obj);                 content in content-local units (0,0 the top left)
//   s->setScrollSize(w, h)          otherwise the content's own extent (plus padding)
//   s->scrollToPosition(x, y, timeMs, done)   offsets, as getContentPosition() gives them
//   s->scrollTo("top" | "bottom" | "left" | "right", timeMs)
//
// The content is drawn through a snapshot, which clips it to the frame. Touches on the content
// still reach its objects: a touch that does not turn into a scroll goes to the object under
// the finger (began/ended, and a tap); once it scrolls, that object gets "cancelled". The
// objects see coordinates in the content's own units.
// Events (listener): "began", "moved", "ended"; once per drag a "moved" with limitReached and
// direction "down"/"up" (past the top/bottom) or "right"/"left" (past the left/right edge).

#include <functional>
#include <memory>
#include <string>

#include "engine/gfx/display.h"
#include "engine/ui/kinetic.h"

namespace eng {

class Runtime;

class ScrollView;

struct ScrollEvent {
    std::string phase;
    bool limitReached = false;
    std::string direction;
    ScrollView* target = nullptr;
};

struct ScrollOptions {
    std::string id;
    double left = 0, top = 0, width = 320, height = 240;
    double scrollWidth = 0, scrollHeight = 0;  // 0: the content's extent
    double topPadding = 0, bottomPadding = 0, leftPadding = 0, rightPadding = 0;
    bool horizontalScrollDisabled = false, verticalScrollDisabled = false;
    bool hideBackground = false;
    Color backgroundColor{1, 1, 1, 1};
    bool hideScrollBar = false;
    bool isLocked = false;
    std::function<void(const ScrollEvent&)> listener;
};

class ScrollView : public std::enable_shared_from_this<ScrollView> {
public:
    ~ScrollView();
    GroupPtr view;
    // Where content goes (content-local units).
    Group* content() const { return content_.get(); }
    void insert(const DisplayPtr& obj);
    void setScrollSize(double w, double h);
    void scrollToPosition(double x, double y, double timeMs = 400, std::function<void()> done = {});
    void scrollTo(const std::string& where, double timeMs = 400, std::function<void()> done = {});
    Point getContentPosition() const { return {kx_.pos(), ky_.pos()}; }
    void setScrollBarVisible(bool on);
    void setLocked(bool locked) { opt_.isLocked = locked; }
    // Marks the content as changed (the frame redraws it at the next frame).
    void refresh() { dirty_ = true; }
    void removeSelf();

private:
    friend std::shared_ptr<ScrollView> newScrollView(Group* parent, ScrollOptions opt);
    ScrollView() = default;
    void build();
    void onFrame(double now);
    void layout();
    void updateLimits();
    bool onTouch(const TouchEvent& e);
    DisplayPtr hitContent(double lx, double ly, bool forTap) const;
    void emit(const ScrollEvent& e) {
        if (opt_.listener) opt_.listener(e);
    }

    ScrollOptions opt_;
    SnapshotPtr clip_;
    GroupPtr content_;
    ShapePtr barV_, barH_;
    Kinetic kx_, ky_;
    ListenerId frame_ = 0;
    Runtime* rt_ = nullptr;  // the app it was made in, whose frames move it
    bool dirty_ = true;
    bool touching_ = false, scrolling_ = false, limitSent_ = false;
    double startX_ = 0, startY_ = 0;
    std::weak_ptr<DisplayObject> child_;  // the content object that took the touch
    Point childStart_;
};
using ScrollViewPtr = std::shared_ptr<ScrollView>;

std::shared_ptr<ScrollView> newScrollView(Group* parent, ScrollOptions opt);

}  // namespace eng
