/*
 * Keeps a tree of display objects under one root, turns window input into touch and tap events on
 * it, and draws it through an attached renderer. The runtime's render hook leads to drawIfChanged,
 * which compares a signature of the tree with the one taken at the last draw and calls draw only
 * when needed. Touches are hit-tested against the same tree and then offered to screen-wide
 * listeners. Window metrics link both paths: drawing maps content to pixels, windowToContent maps
 * pixels back.
 */
#include "engine/gfx/stage.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string_view>

#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/gfx/draw_signature.h"
#include "engine/gfx/hit_test.h"
#include "engine/gfx/renderer.h"
#include "engine/gfx/scene.h"
#include "engine/gfx/tween.h"

namespace eng {

namespace {
// The stages alive, in the order they were made; the last one is current for code that runs
// outside any runtime that has a stage.
std::vector<Stage*>& liveStages() {
    // Built on first use, so the list exists before any stage registers, whatever the order of
    // static initialisation.
    static std::vector<Stage*> v;
    return v;
}
// The stages of one runtime, in the order they were made; the last is that runtime's.
struct RuntimeStages {
    // Not owning: a stage adds itself at the end of its constructor and erases itself in its
    // destructor.
    std::vector<Stage*> stages;
};
constexpr double kTapSlop = 10;      // content units a touch may wander and still be a tap
constexpr double kMultiTapMs = 350;  // gap within which a second tap counts as a double tap
}  // namespace

Stage::Stage(Runtime& rt) : rt_(rt) {
    root_ = std::make_shared<Group>();
    root_->isStageRoot = true;
    root_->name = "stage";
    scenes_ = newGroup(root_.get());
    scenes_->name = "scenes";
    top_ = newGroup(root_.get());
    top_->name = "stageLayer";
    transitions_ = std::make_unique<Transitions>(rt);
    sceneManager_ = std::make_unique<SceneManager>(*this);
    setWindowSize(480, 320);
    // The hook captures this, so the destructor clears it before taking anything apart.
    rt_.setRenderHook([this] {
        if (!renderer_ || !drawEachFrame) return;
        // Puts off a frame when the step has used up its budget, but never twice running: with a
        // budget of 8 ms and steps of 12 ms, one call defers and the next draws. The first frame
        // is never deferred.
        if (drawBudgetMs > 0 && drawnOnce_ && !drawDeferred_ && rt_.stepBusyMs() > drawBudgetMs) {
            drawDeferred_ = true;
            rt_.frameSoon();
            return;
        }
        drawDeferred_ = false;
        drawIfChanged();
    });
    // Registered last, so current() cannot hand out a stage whose members are still being built.
    rt_.local<RuntimeStages>().stages.push_back(this);
    liveStages().push_back(this);
}

Stage::~Stage() {
    rt_.setRenderHook(nullptr);
    sceneManager_.reset();
    transitions_.reset();
    root_->dispose();
    renderer_.reset();
    std::erase(rt_.local<RuntimeStages>().stages, this);
    std::erase(liveStages(), this);
}

Stage& Stage::current() {
    // The current runtime's newest stage wins; the list of all live stages is used only when there
    // is no current runtime or it has no stage.
    if (Runtime::hasCurrent()) {
        auto& own = Runtime::current().local<RuntimeStages>().stages;
        if (!own.empty()) return *own.back();
    }
    assert(!liveStages().empty() && "no Stage");
    return *liveStages().back();
}
bool Stage::hasCurrent() { return !liveStages().empty(); }

// Fits the content whole and centres it. Content of 480 by 320 in a 960 by 720 window gives scale
// min(2, 2.25) = 2 and offsetY (720 - 640) / 2 = 40, so the window's top edge is at content y -20
// and 360 units are visible vertically. Sizes below 1 are raised to 1, which keeps the scale above
// zero for the divisions.
void Stage::setWindowSize(int w, int h) {
    DisplayMetrics& m = metrics_;
    m.pixelWidth = std::max(1, w);
    m.pixelHeight = std::max(1, h);
    m.scale = std::min(m.pixelWidth / m.contentWidth, m.pixelHeight / m.contentHeight);
    m.offsetX = (m.pixelWidth - m.contentWidth * m.scale) / 2;
    m.offsetY = (m.pixelHeight - m.contentHeight * m.scale) / 2;
    m.screenOriginX = -m.offsetX / m.scale;
    m.screenOriginY = -m.offsetY / m.scale;
    m.actualContentWidth = m.pixelWidth / m.scale;
    m.actualContentHeight = m.pixelHeight / m.scale;
    // The insets stay as they were, but the safe rectangle derives from the origin and extent just
    // changed.
    setSafeAreaInsets(m.safeTop, m.safeLeft, m.safeBottom, m.safeRight);
}

// Insets are in content units, measured from the window's edges and not the content's: with the
// top edge at y -20, a top inset of 10 puts safeY at -10.
void Stage::setSafeAreaInsets(double top, double left, double bottom, double right) {
    DisplayMetrics& m = metrics_;
    m.safeTop = top;
    m.safeLeft = left;
    m.safeBottom = bottom;
    m.safeRight = right;
    m.safeX = m.screenOriginX + left;
    m.safeY = m.screenOriginY + top;
    m.safeWidth = m.actualContentWidth - left - right;
    m.safeHeight = m.actualContentHeight - top - bottom;
}

Point Stage::windowToContent(double px, double py) const {
    return {(px - metrics_.offsetX) / metrics_.scale, (py - metrics_.offsetY) / metrics_.scale};
}

// Finds the id's entry or adds one. Adding may move the others, so don't hold the reference across
// a call to listeners.
Stage::TouchState& Stage::state(int id) {
    for (auto& [tid, st] : touches_)
        if (tid == id) return st;
    touches_.push_back({id, TouchState{}});
    return touches_.back().second;
}

std::vector<DisplayPtr> Stage::hitTest(double x, double y) const {
    return hitTestTree(root_, x, y, scenesBlocked_ ? scenes_.get() : nullptr);
}

// Held weakly, so focus does not keep the object alive. A new press on the same id clears it.
void Stage::setFocus(const DisplayPtr& obj, int id) { state(id).focus = obj; }

DisplayPtr Stage::focus(int id) const {
    for (auto& [tid, st] : touches_)
        if (tid == id) return st.focus.lock();
    return nullptr;
}

ListenerId Stage::addTouchListener(TouchListener fn) {
    // Touch and tap listeners draw ids from one counter, so removeListener can search both lists
    // without hitting the wrong one.
    screenTouch_.push_back({nextListener_, std::move(fn)});
    return nextListener_++;
}

ListenerId Stage::addTapListener(TapListener fn) {
    screenTap_.push_back({nextListener_, std::move(fn)});
    return nextListener_++;
}

void Stage::removeListener(ListenerId id) {
    std::erase_if(screenTouch_, [&](auto& s) { return s.id == id; });
    std::erase_if(screenTap_, [&](auto& s) { return s.id == id; });
}

bool Stage::deliver(const TouchEvent& ev, const std::vector<DisplayPtr>& hits) {
    for (auto& o : hits) {
        if (!o->hasTouchListeners()) continue;
        // A listener earlier in this dispatch may have removed the object.
        if (!o->onStage()) continue;
        if (o->dispatchTouch(ev)) return true;
    }
    // Iterates a copy because a listener may add or remove listeners; one removed during this
    // dispatch is still called.
    auto copy = screenTouch_;
    for (auto& s : copy)
        if (s.fn(ev)) return true;
    return false;
}

void Stage::deliverTap(double x, double y, double t) {
    // Each tap is compared with the one before it, not with the first of the run: taps in one
    // place at 1000, 1200 and 1700 ms count 1, 2, 1, the last gap being 500 ms.
    if (t - lastTapTime_ <= kMultiTapMs && std::hypot(x - lastTapX_, y - lastTapY_) <= 2 * kTapSlop) ++tapCount_;
    else tapCount_ = 1;
    lastTapTime_ = t;
    lastTapX_ = x;
    lastTapY_ = y;
    TapEvent ev;
    ev.numTaps = tapCount_;
    ev.x = x;
    ev.y = y;
    for (auto& o : hitTest(x, y)) {
        if (!o->hasTapListeners() || !o->onStage()) continue;
        if (o->dispatchTap(ev)) return;
    }
    auto copy = screenTap_;
    for (auto& s : copy)
        if (s.fn(ev)) return;
}

void Stage::touch(const std::string& phase, double x, double y, int id) {
    // Listeners see this stage's app as current, whoever feeds the touch (a test holding two).
    Runtime::Scope scope(rt_);
    sceneManager_->hold();
    // Pairs hold() with release() on every return, the early one included. Declared after the
    // scope, it is destroyed first, so release() still runs with this runtime current.
    struct Release {
        SceneManager& sm;
        ~Release() { sm.release(); }
    } release{*sceneManager_};
    TouchState& st = state(id);
    double now = rt_.now();
    if (phase == "began") {
        st = TouchState{};
        st.xStart = x;
        st.yStart = y;
        st.startTime = now;
        st.active = true;
    } else if (!st.active) {
        return;  // a move or release without a press (the mouse hovering) is no touch
    }
    TouchEvent ev;
    ev.phase = phase;
    ev.x = x;
    ev.y = y;
    ev.xStart = st.xStart;
    ev.yStart = st.yStart;
    ev.id = id;
    ev.time = now;
    // Sticks once set: a touch that strays from (100, 100) to (108, 108), about 11.3 units, is no
    // tap even if it comes back.
    if (phase == "moved" && std::hypot(x - st.xStart, y - st.yStart) > kTapSlop) st.moved = true;
    // Copied before listeners run, since st may no longer be valid afterwards.
    bool wasMoved = st.moved;
    if (auto f = st.focus.lock()) {
        // A focused object taken off the stage mid-drag gets nothing more, and the rest of
        // that touch reaches no one else either.
        if (f->onStage()) f->dispatchTouch(ev);
    } else {
        deliver(ev, hitTest(x, y));
    }
    bool ending = phase == "ended" || phase == "cancelled";
    if (ending) {
        TouchState& s2 = state(id);  // listeners may have touched the list
        s2.active = false;
        s2.focus.reset();
    }
    // A tap follows even if a listener handled the touch, and hit-tests afresh because listeners
    // may have changed the tree. A cancelled touch never taps.
    if (phase == "ended" && !wasMoved) deliverTap(x, y, now);
}

// Takes ownership. Passing null detaches the renderer and leaves the metrics as they were.
void Stage::attachRenderer(std::unique_ptr<Renderer> r) {
    renderer_ = std::move(r);
    forceDraw_ = true;
    if (renderer_) setWindowSize(renderer_->width(), renderer_->height());
}

void Stage::drawIfChanged() {
    if (!renderer_) return;
    if (!renderer_->headless()) {
        int w = renderer_->width(), h = renderer_->height();
        renderer_->refreshSize();
        if (w != renderer_->width() || h != renderer_->height()) {
            setWindowSize(renderer_->width(), renderer_->height());
            forceDraw_ = true;
        }
    }
    // The signature walks the tree, so it is skipped when a draw is certain anyway. Otherwise an
    // equal signature skips the frame, unless the tree reports that it must be drawn regardless.
    if (!redrawUnchanged && !forceDraw_ && drawnOnce_) {
        Runtime::Scope scope(rt_);  // texts measured now look up fonts in this app's folders
        bool forced = false;
        if (signature(&forced) == lastSignature_ && !forced) return;
    }
    draw();
}

void Stage::draw() {
    if (!renderer_) return;
    Runtime::Scope scope(rt_);  // texts laid out now look up fonts in this app's folders
    // Repeated here because draw() can be called without drawIfChanged(), and the view below needs
    // the current metrics.
    if (!renderer_->headless()) {
        int w = renderer_->width(), h = renderer_->height();
        renderer_->refreshSize();
        if (w != renderer_->width() || h != renderer_->height()) setWindowSize(renderer_->width(), renderer_->height());
    }
    const auto& m = metrics_;
    // The right-hand factor applies first: scale, then shift, the inverse of windowToContent.
    Affine view = Affine::translate(m.offsetX, m.offsetY) * Affine::scale(m.scale, m.scale);
    renderer_->drawFrame(*root_, view, background, m.scale);
    renderer_->present();
    ++presented_;
    forceDraw_ = false;
    drawnOnce_ = true;
    // Taken after drawing: the renderer clears the snapshots it rendered.
    lastSignature_ = signature(nullptr);
    if (onPresented) onPresented();
}

// Background, scale and offsets are mixed in because they alter the picture without any object
// changing.
uint64_t Stage::signature(bool* forced) const {
    detail::DrawSignature sig;
    sig.mix(background);
    sig.mix(metrics_.scale);
    sig.mix(metrics_.offsetX);
    sig.mix(metrics_.offsetY);
    sig.object(*root_);
    if (forced) *forced = sig.forced();
    return sig.value();
}

bool Stage::screenshot(const std::string& pngPath, double scale) {
    // Covers the content area only, not the margins around it; the negative quality selects PNG.
    return captureJpeg(pngPath, 0, 0, metrics_.contentWidth, metrics_.contentHeight, scale, -1);
}

// The rectangle is in content units and scale is pixels per unit: 480 by 320 at 0.5 gives a 240 by
// 160 image.
bool Stage::captureJpeg(const std::string& path, double x, double y, double w, double h, double scale, int quality) {
    if (scale <= 0 || w <= 0 || h <= 0) return false;
    Runtime::Scope scope(rt_);
    std::unique_ptr<Renderer> temp;
    Renderer* r = renderer_.get();
    if (!r) {
        // Without an attached renderer a temporary one serves for this call; the image size comes
        // from pw and ph, not from the 16 by 16 given here.
        temp = Renderer::createHeadless(16, 16);
        r = temp.get();
        if (!r) return false;
    }
    int pw = std::max(1, static_cast<int>(std::lround(w * scale)));
    int ph = std::max(1, static_cast<int>(std::lround(h * scale)));
    // Moves (x, y) to the origin before scaling, so the window's own scale and offsets play no
    // part.
    Affine view = Affine::scale(scale, scale) * Affine::translate(-x, -y);
    SDL_Surface* s = r->renderToSurface(*root_, view, pw, ph, background, scale);
    if (!s) return false;
    int rc = quality < 0 ? IMG_SavePNG(s, path.c_str()) : IMG_SaveJPG(s, path.c_str(), quality);
    if (rc != 0) log::error("screenshot: cannot write " + path + ": " + IMG_GetError());
    SDL_FreeSurface(s);
    return rc == 0;
}

}  // namespace eng
