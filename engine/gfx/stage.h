#pragma once
// The stage: the root of the display tree, the screen metrics, touch dispatch and drawing.
//
//   Stage stage(runtime);            one per runtime; Stage::current() is the current runtime's
//                                    (the most recent one made when that runtime has none)
//   stage.root()                     the root group; it holds, bottom to top,
//     stage.scenesLayer()            where the scene manager puts scene views
//     stage.stageLayer()             above all scenes: setup screen, invitation bar, toasts, alerts
//   stage.metrics()                  content 480x320 in a letterboxed, centred window:
//                                    scale, offsets, screenOriginX/Y, actualContentWidth/Height,
//                                    pixelWidth/Height, safe-area insets and rectangle
//   stage.setWindowSize(w, h), stage.setSafeAreaInsets(top, left, bottom, right)
//   Touch: stage.touch(phase, contentX, contentY, id) feeds a touch (the app host turns the
//     mouse into these) under the stage's runtime's scope; stage.windowToContent(px, py);
//     stage.setFocus(obj, id) sends the rest of that touch to obj alone (null clears);
//     stage.addTouchListener / addTapListener: screen-wide listeners that see what no object took;
//     stage.hitTest(x, y): the objects under a content point, topmost first.
//     Hit tests skip objects that are not visible (isVisible false or alpha 0) unless
//     isHitTestable, and follow transforms, distortion and masks.
//   Drawing: stage.attachRenderer(std::unique_ptr<Renderer>) — then every runtime frame that
//     changes what is shown draws (redrawUnchanged, invalidate());
//     stage.draw() draws now; stage.screenshot(file.png, scale) renders the content area at
//     480*scale by 320*scale and writes a PNG; stage.captureJpeg(file, x, y, w, h, scale).
//   stage.transitions() (tween.h) and stage.scenes() (scene.h) belong to the stage.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/display.h"

namespace eng {

class Runtime;
class Renderer;
class Transitions;
class SceneManager;

struct DisplayMetrics {
    double contentWidth = 480, contentHeight = 320;
    int pixelWidth = 480, pixelHeight = 320;  // the window
    double scale = 1;                         // window pixels per content unit
    double offsetX = 0, offsetY = 0;          // letterbox bars, in window pixels
    double screenOriginX = 0, screenOriginY = 0;  // content coords of the window's top left (<= 0)
    double actualContentWidth = 480, actualContentHeight = 320;
    double safeTop = 0, safeLeft = 0, safeBottom = 0, safeRight = 0;  // content units
    double safeX = 0, safeY = 0, safeWidth = 480, safeHeight = 320;   // the safe-area rectangle
};

class Stage {
public:
    explicit Stage(Runtime& rt);
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    static Stage& current();
    static bool hasCurrent();

    Runtime& runtime() { return rt_; }
    const GroupPtr& root() const { return root_; }
    const GroupPtr& scenesLayer() const { return scenes_; }
    const GroupPtr& stageLayer() const { return top_; }
    Transitions& transitions() { return *transitions_; }
    SceneManager& scenes() { return *sceneManager_; }

    const DisplayMetrics& metrics() const { return metrics_; }
    void setWindowSize(int w, int h);
    void setSafeAreaInsets(double top, double left, double bottom, double right);
    Point windowToContent(double px, double py) const;

    // Touch input in content units.
    void touch(const std::string& phase, double x, double y, int id = 0);
    void setFocus(const DisplayPtr& obj, int id = 0);
    DisplayPtr focus(int id = 0) const;
    ListenerId addTouchListener(TouchListener fn);
    ListenerId addTapListener(TapListener fn);
    void removeListener(ListenerId id);
    std::vector<DisplayPtr> hitTest(double x, double y) const;
    // While set, touches do not reach the scenes layer (scene changes in flight).
    void setScenesInputBlocked(bool b) { scenesBlocked_ = b; }

    void attachRenderer(std::unique_ptr<Renderer> r);
    Renderer* renderer() { return renderer_.get(); }
    void draw();
    bool screenshot(const std::string& pngPath, double scale = 1);
    bool captureJpeg(const std::string& jpgPath, double x, double y, double w, double h, double scale = 1, int quality = 90);
    // Background colour behind everything.
    Color background{0, 0, 0, 1};
    // With a renderer attached, every runtime frame draws. The test harness turns this off
    // and draws only when a test asks for pixels, which keeps long virtual runs quick.
    bool drawEachFrame = true;
    // A frame draws and presents only when what it would show differs from the last one
    // presented: any drawn property, text, paint, picture, the tree's order, a dirty
    // snapshot, the window's metrics or the background. The software renderer costs a
    // few milliseconds a frame, which an idle screen would otherwise pay sixty times a
    // second. Set to draw every frame regardless (to measure what skipping saves).
    bool redrawUnchanged = false;
    // Above 0: a frame whose work before its drawing (the timers due, the listeners) took
    // longer than this many milliseconds of wall time leaves the drawing to the next frame,
    // never two frames running, so the frame that builds a new screen does not also draw
    // it. The app hosts use kHostDrawBudgetMs; tests leave it off, drawing deterministically.
    double drawBudgetMs = 0;
    static constexpr double kHostDrawBudgetMs = 1000.0 / 60 / 2;  // half a frame
    // The next frame draws even if nothing in the tree changed (the window was exposed,
    // resized or restored, and its old pixels may be gone).
    void invalidate() { forceDraw_ = true; }
    // Frames presented since the renderer was attached.
    uint64_t framesPresented() const { return presented_; }
    // Runs after each frame presented.
    std::function<void()> onPresented;

private:
    struct TouchState {
        double xStart = 0, yStart = 0, startTime = 0;
        bool moved = false;
        std::weak_ptr<DisplayObject> focus;
        bool active = false;
    };
    TouchState& state(int id);
    bool deliver(const TouchEvent& base, const std::vector<DisplayPtr>& hits);
    void deliverTap(double x, double y, double t);

    Runtime& rt_;
    GroupPtr root_, scenes_, top_;
    DisplayMetrics metrics_;
    std::unique_ptr<Renderer> renderer_;
    std::unique_ptr<Transitions> transitions_;
    std::unique_ptr<SceneManager> sceneManager_;
    std::vector<std::pair<int, TouchState>> touches_;
    struct ScreenTouch {
        ListenerId id;
        TouchListener fn;
    };
    struct ScreenTap {
        ListenerId id;
        TapListener fn;
    };
    std::vector<ScreenTouch> screenTouch_;
    std::vector<ScreenTap> screenTap_;
    ListenerId nextListener_ = 1;
    bool scenesBlocked_ = false;
    bool forceDraw_ = true;
    bool drawnOnce_ = false;
    bool drawDeferred_ = false;
    uint64_t lastSignature_ = 0;
    uint64_t presented_ = 0;
    void drawIfChanged();
    uint64_t signature(bool* forced) const;
    // Tap counting: a second tap soon after and near the first counts as a double tap.
    double lastTapTime_ = -1e9, lastTapX_ = 0, lastTapY_ = 0;
    int tapCount_ = 0;
};

}  // namespace eng
