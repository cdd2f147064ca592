/*
 * Drives a stage from test code: finds objects by walking the display tree, feeds touches to the
 * stage and reads back drawn colours. A lookup flattens the tree from the root and filters the
 * list, so results come in draw order, and the tap helpers pass what they find on to Stage::touch.
 * The methods that work on the stage open the harness's runtime scope first. Phones owns several
 * harnesses and hands their runtimes to Runtime, which advances them together.
 */
#include "engine/gfx/testing/harness.h"

#include <SDL.h>

#include <cmath>

#include "engine/gfx/renderer.h"

namespace eng::testing {

namespace {
// Lists a parent before its children and siblings in child order, so what is drawn later stands
// later in the list. The kind check must come before the cast to Group.
void walk(const DisplayPtr& o, std::vector<DisplayPtr>& out) {
    out.push_back(o);
    if (o->kind() == DisplayObject::Kind::Group)
        for (auto& c : static_cast<const Group&>(*o).children()) walk(c, out);
}
}  // namespace

// Climbs from the object to the top of its tree: one invisible or fully transparent ancestor is
// enough to hide it.
bool visibleOnScreen(const DisplayObject& o) {
    for (const DisplayObject* p = &o; p; p = p->parent())
        if (!p->isVisible || p->alpha <= 0) return false;
    // A detached subtree can have every flag set to visible, so being on the stage is checked as
    // well.
    return o.onStage();
}

// The runtime comes first and its scope is open while the stage is built on it. The window size
// goes to the headless renderer or, without one, straight to the stage.
Harness::Harness(bool withRenderer, int w, int h) {
    rt_ = std::make_unique<Runtime>(true);
    Runtime::Scope scope(*rt_);
    stage_ = std::make_unique<Stage>(*rt_);
    stage_->drawEachFrame = false;  // pixels are drawn when asked for
    if (withRenderer) stage_->attachRenderer(Renderer::createHeadless(w, h));
    else stage_->setWindowSize(w, h);
}

Harness::~Harness() {
    {
        // What goes with the stage reaches its own app.
        Runtime::Scope scope(*rt_);
        stage_.reset();
    }
    // The stage holds a reference to the runtime, so it went first, and the inner block has
    // already closed the scope on the runtime.
    rt_.reset();
}

std::vector<DisplayPtr> Harness::findAllByName(const std::string& name, bool visibleOnly) const {
    Runtime::Scope scope(*rt_);
    std::vector<DisplayPtr> all, out;
    walk(stage_->root(), all);
    for (auto& o : all)
        if (o->name == name && (!visibleOnly || visibleOnScreen(*o))) out.push_back(o);
    return out;
}

// With several matches this returns the first in draw order, which is the one furthest back.
DisplayPtr Harness::findByName(const std::string& name, bool visibleOnly) const {
    auto all = findAllByName(name, visibleOnly);
    return all.empty() ? nullptr : all.front();
}

TextPtr Harness::findText(const std::string& text, bool visibleOnly) const {
    Runtime::Scope scope(*rt_);
    std::vector<DisplayPtr> all;
    walk(stage_->root(), all);
    for (auto& o : all)
        if (o->kind() == DisplayObject::Kind::Text && static_cast<Text&>(*o).text() == text &&
            (!visibleOnly || visibleOnScreen(*o)))
            return std::static_pointer_cast<Text>(o);
    return nullptr;
}

// An empty part is found in every string, so it returns the first text that passes the visibility
// test.
TextPtr Harness::findTextContaining(const std::string& part, bool visibleOnly) const {
    Runtime::Scope scope(*rt_);
    std::vector<DisplayPtr> all;
    walk(stage_->root(), all);
    for (auto& o : all)
        if (o->kind() == DisplayObject::Kind::Text && static_cast<Text&>(*o).text().find(part) != std::string::npos &&
            (!visibleOnly || visibleOnScreen(*o)))
            return std::static_pointer_cast<Text>(o);
    return nullptr;
}

std::vector<std::string> Harness::texts(bool visibleOnly) const {
    Runtime::Scope scope(*rt_);
    std::vector<DisplayPtr> all;
    walk(stage_->root(), all);
    std::vector<std::string> out;
    for (auto& o : all)
        if (o->kind() == DisplayObject::Kind::Text && (!visibleOnly || visibleOnScreen(*o)))
            out.push_back(static_cast<Text&>(*o).text());
    return out;
}

// True means that a tap was sent, not that the object took it: something lying above its centre
// may get the touch instead. Bounds of 100 to 140 by 20 to 60 are tapped at (120, 40).
bool Harness::tap(const DisplayPtr& obj) {
    Runtime::Scope scope(*rt_);
    if (!obj) return false;
    Bounds b = obj->contentBounds();
    if (b.empty) return false;
    tapAt((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
    return true;
}

bool Harness::tapName(const std::string& name) { return tap(findByName(name)); }
bool Harness::tapText(const std::string& text) { return tap(findText(text)); }

void Harness::tapAt(double x, double y) {
    Runtime::Scope scope(*rt_);
    stage_->touch("began", x, y, 0);
    stage_->touch("ended", x, y, 0);
}

// The clock advances before each move, so frames and timers run during the drag. From x 0 to 100
// in 5 steps the moves land on 20, 40, 60, 80 and 100, and the touch ends there with no further
// advance.
void Harness::drag(double x0, double y0, double x1, double y1, int steps, double msPerStep) {
    Runtime::Scope scope(*rt_);
    steps = std::max(1, steps);
    stage_->touch("began", x0, y0, 0);
    for (int i = 1; i <= steps; ++i) {
        rt_->advance(msPerStep);
        double t = static_cast<double>(i) / steps;
        stage_->touch("moved", x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, 0);
    }
    stage_->touch("ended", x1, y1, 0);
}

bool Harness::screenshot(const std::string& png, double scale) {
    Runtime::Scope scope(*rt_);
    return stage_->screenshot(png, scale);
}

Rgba Harness::pixel(double x, double y, double scale) {
    Runtime::Scope scope(*rt_);
    Renderer* r = stage_->renderer();
    std::unique_ptr<Renderer> temp;
    if (!r) {
        // The small window size does not limit the picture, because renderToSurface is given its
        // own width and height below.
        temp = Renderer::createHeadless(16, 16);
        r = temp.get();
    }
    const auto& m = stage_->metrics();
    int w = static_cast<int>(std::lround(m.contentWidth * scale)), h = static_cast<int>(std::lround(m.contentHeight * scale));
    SDL_Surface* s = r->renderToSurface(*stage_->root(), Affine::scale(scale, scale), w, h, stage_->background, scale);
    Rgba out;
    // A point maps to the pixel that contains it: x 10.3 at scale 2 is 20.6, so column 20. Points
    // outside the surface leave the result at all zeros.
    int px = static_cast<int>(std::floor(x * scale)), py = static_cast<int>(std::floor(y * scale));
    if (s && px >= 0 && py >= 0 && px < s->w && py < s->h) {
        // Rows are stepped by pitch, since a surface may pad them, and a pixel is read as four
        // bytes in the order r, g, b, a.
        const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + py * s->pitch + px * 4;
        out = {p[0], p[1], p[2], p[3]};
    }
    if (s) SDL_FreeSurface(s);
    return out;
}

Phones::Phones(size_t count, bool withRenderer, int w, int h) {
    for (size_t i = 0; i < count; ++i) phones_.push_back(std::make_unique<Harness>(withRenderer, w, h));
}

// The pointers stay owned by the harnesses and are good only while this Phones lives.
std::vector<Runtime*> Phones::runtimes() const {
    std::vector<Runtime*> out;
    for (auto& p : phones_) out.push_back(&p->runtime());
    return out;
}

void Phones::advance(double ms) { Runtime::advanceTogether(runtimes(), ms); }

bool Phones::advanceUntil(const std::function<bool()>& pred, double maxMs, bool sleepBetweenFrames) {
    return Runtime::advanceTogetherUntil(runtimes(), pred, maxMs, sleepBetweenFrames);
}

}  // namespace eng::testing
