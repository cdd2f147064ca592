#pragma once
// A headless stage on the virtual clock for tests of screens and of the whole app.
//
//   eng::testing::Harness h;                  virtual-clock runtime, stage, software renderer
//   h.stage().scenes().gotoScene("menu");
//   h.advance(500);                           runs frames, timers and tweens, no sleeping
//   auto b = h.findByName("playButton");      on-stage objects only; first in draw order
//   h.tap(b);  h.tapName("playButton");  h.tapText("Play");  h.tapAt(240, 160);
//   h.drag(x0, y0, x1, y1, steps);            began, moved..., ended in content units
//   h.findText("Score: 3"), h.findTextContaining("Score"), h.texts()   visible texts
//   h.screenshot("out.png", 2);  h.pixel(x, y, scale)  the colour drawn at a content point
//
// Taps and drags go through the stage's hit test, so what is hidden, covered or not
// hit-testable behaves as it would under a finger. Every call runs under the harness's
// Runtime::Scope, so with several harnesses alive each call reaches its own app.
//
// Several phones on one virtual clock (the two sides of a duel):
//   eng::testing::Phones phones(2);           two harnesses, each its own runtime and stage
//   phones[0].tapName("play");  phones[1].findText("Waiting")   each under its own scope
//   phones.advance(3500);                     every phone a frame at a time, in turn
//   phones.advanceUntil([&] { ... }, 8000);   frames until the predicate holds or time is up

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/gfx/stage.h"

namespace eng::testing {

struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

class Harness {
public:
    explicit Harness(bool withRenderer = true, int windowW = 960, int windowH = 640);
    ~Harness();

    Runtime& runtime() { return *rt_; }
    Stage& stage() { return *stage_; }
    void advance(double ms) { rt_->advance(ms); }
    // Opens this harness's scope for code a test runs on its app directly.
    Runtime::Scope scope() const { return Runtime::Scope(*rt_); }

    std::vector<DisplayPtr> findAllByName(const std::string& name, bool visibleOnly = true) const;
    DisplayPtr findByName(const std::string& name, bool visibleOnly = true) const;
    TextPtr findText(const std::string& text, bool visibleOnly = true) const;
    TextPtr findTextContaining(const std::string& part, bool visibleOnly = true) const;
    std::vector<std::string> texts(bool visibleOnly = true) const;

    // A tap at the centre of the object's content bounds; false when there is no object.
    bool tap(const DisplayPtr& obj);
    bool tapName(const std::string& name);
    bool tapText(const std::string& text);
    void tapAt(double x, double y);
    void drag(double x0, double y0, double x1, double y1, int steps = 5, double msPerStep = 16);

    bool screenshot(const std::string& png, double scale = 1);
    // The colour at a content point of the whole stage drawn at `scale`.
    Rgba pixel(double x, double y, double scale = 1);

private:
    std::unique_ptr<Runtime> rt_;
    std::unique_ptr<Stage> stage_;
};

// Phones side by side, each a Harness, advanced together so their clocks never drift more
// than a frame apart.
class Phones {
public:
    explicit Phones(size_t count, bool withRenderer = true, int windowW = 960, int windowH = 640);
    size_t size() const { return phones_.size(); }
    Harness& operator[](size_t i) { return *phones_.at(i); }
    std::vector<Runtime*> runtimes() const;
    void advance(double ms);
    bool advanceUntil(const std::function<bool()>& pred, double maxMs, bool sleepBetweenFrames = true);

private:
    std::vector<std::unique_ptr<Harness>> phones_;
};

// Whether an object and all its parents are visible.
bool visibleOnScreen(const DisplayObject& o);

}  // namespace eng::testing
