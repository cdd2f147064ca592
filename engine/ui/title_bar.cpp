/*
 * Builds a themed band across the top of the screen with an info button that slides a panel down
 * and back. The factory resolves the theme and calls build(), which lays everything out once from
 * the stage's metrics and wires the touches. openInfo() and closeInfo() announce "will" and hand
 * over to slide(), which starts a tween for the look and a timer that settles the state and
 * announces "did". open_ and moving_ guard this sequence: a request made during a slide is
 * dropped, not queued.
 */
#include "engine/ui/title_bar.h"

#include "engine/gfx/stage.h"
#include "engine/gfx/tween.h"

namespace eng {

namespace {
struct Theme {
    const char* name;
    Color band, text, accent;
};
const Theme kThemes[] = {
    {"darkgrey", {0.2f, 0.2f, 0.2f, 1}, {1, 1, 1, 1}, {0.85f, 0.85f, 0.85f, 1}},
    {"mediumgrey", {0.4f, 0.4f, 0.4f, 1}, {1, 1, 1, 1}, {0.9f, 0.9f, 0.9f, 1}},
    {"lightgrey", {0.8f, 0.8f, 0.8f, 1}, {0.15f, 0.15f, 0.15f, 1}, {0.3f, 0.3f, 0.3f, 1}},
    {"whiteorange", {1, 1, 1, 1}, {1, 0.4f, 0.1f, 1}, {1, 0.4f, 0.1f, 1}},
};
// The result refers to the static table, so it stays valid for the whole run. An unknown name gets
// the first entry, which makes the order of the table matter.
const Theme& themeNamed(const std::string& name) {
    for (const auto& t : kThemes)
        if (name == t.name) return t;
    return kThemes[0];
}
Paint paintOf(Color c) { return Paint::rgb(c.r, c.g, c.b, c.a); }
}  // namespace

TitleBar::~TitleBar() {
    // The timer belongs to the app, which may have ended before the bar; its id is used only while
    // that app is alive. An id of 0 means no timer is pending.
    if (timer_ && Runtime::alive(rt_)) rt_->cancelTimer(timer_);
}

std::shared_ptr<TitleBar> newTitleBar(Group* parent, TitleBarOptions opt) {
    std::shared_ptr<TitleBar> b(new TitleBar());
    b->rt_ = &Runtime::current();
    b->opt_ = std::move(opt);
    // Keeps the name that was resolved, not the one asked for: "blue" is stored as "darkgrey", and
    // theme() reports that.
    b->theme_ = themeNamed(b->opt_.theme).name;
    b->view = newGroup(parent);
    b->view->name = "titleBar";
    b->build();
    return b;
}

void TitleBar::build() {
    const Theme& th = themeNamed(theme_);
    // Used when there is no stage to ask, so a bar can be built without one. Sizes are read here
    // once, and later changes of the metrics do not move the parts.
    double left = 0, top = 0, w = 480, h = 320;
    if (Stage::hasCurrent()) {
        const auto& m = Stage::current().metrics();
        left = m.screenOriginX;
        top = m.screenOriginY;
        w = m.actualContentWidth;
        h = m.actualContentHeight;
    }
    Group* g = view.get();
    std::weak_ptr<TitleBar> weak = weak_from_this();

    // The panel lies under the band, so it slides out from beneath it.
    panel_ = newGroup(g);
    panel_->name = "titleBarPanel";
    double ph = h - kHeight;
    // Rectangles are placed by their centre. With a height of 320 and top at 0, ph is 290 and the
    // centre lies at 30 + 145 = 175, so the shade runs from 30 to 320.
    auto shade = newRect(panel_.get(), left + w / 2, top + kHeight + ph / 2, w, ph);
    shade->fill = Paint::rgb(0, 0, 0, 0.85);
    shade->isHitTestable = true;
    auto info = newText(panel_.get(), {.text = opt_.infoText, .x = left + 20, .y = top + kHeight + 16,
                                       .width = w - 40, .fontSize = 14});
    info->anchorX = info->anchorY = 0;
    // The bar owns the panel and so this listener, hence the weak capture. Every phase is
    // consumed, but only "ended" closes the panel.
    shade->addTouchListener([weak](const TouchEvent& e) {
        auto self = weak.lock();
        if (self && e.phase == "ended") self->closeInfo();
        return true;  // the open panel covers the screen
    });
    // The panel's children already sit at their screen positions, so 0 is the open place. Moving
    // it up by the full height h puts the shade's lower edge on the screen's top edge, out of
    // sight.
    panelShownY_ = 0;
    panelHiddenY_ = -h;
    panel_->y = panelHiddenY_;
    panel_->isVisible = false;

    auto band = newRect(g, left + w / 2, top + kHeight / 2, w, kHeight);
    band->name = "titleBarBand";
    band->fill = paintOf(th.band);
    // Consumes touches on the band so they do not go on to what lies beneath it.
    band->addTouchListener([](const TouchEvent&) { return true; });

    title_ = newText(g, {.text = opt_.title, .x = left + w / 2, .y = top + kHeight / 2, .font = font(),
                         .fontSize = 16, .align = "center"});
    title_->fill = paintOf(th.text);
    if (opt_.showBuildNumber) {
        build_ = newText(g, {.text = "Build: " + opt_.buildNumber, .x = left + 8, .y = top + kHeight / 2,
                             .fontSize = 9});
        build_->anchorX = 0;
        build_->fill = paintOf(th.accent);
    }

    auto button = newGroup(g);
    button->name = "titleBarInfo";
    button->x = left + w - 18;
    button->y = top + kHeight / 2;
    auto ring = newCircle(button.get(), 0, 0, 10);
    ring->fill = paintOf(th.band);
    ring->stroke = paintOf(th.accent);
    ring->strokeWidth = 2;
    auto mark = newText(button.get(), {.text = "i", .font = font(), .fontSize = 13, .align = "center"});
    mark->fill = paintOf(th.accent);
    ring->addTouchListener([weak](const TouchEvent& e) {
        auto self = weak.lock();
        if (self && e.phase == "ended") {
            if (self->open_) self->closeInfo();
            else self->openInfo();
        }
        return true;
    });
}

void TitleBar::setTitle(const std::string& s) { title_->setText(s); }
std::string TitleBar::title() const { return title_->text(); }

void TitleBar::emit(const char* action, const char* phase) {
    if (opt_.onInfoEvent) opt_.onInfoEvent(TitleBarEvent{action, phase});
}

// The slide is only the look: the "did" phase comes from a timer, so a screen that cancels
// every running tween (as many do when they hide) cannot leave the panel half-way for good.
void TitleBar::slide(bool opening) {
    moving_ = true;
    double target = opening ? panelShownY_ : panelHiddenY_;
    std::weak_ptr<TitleBar> weak = weak_from_this();
    // Holds the bar weakly, since the timer can outlast it. Its arguments are copied because it
    // runs after slide() has returned.
    auto finish = [weak, opening, target] {
        auto self = weak.lock();
        // removeSelf() clears moving_, so a finish that still arrives after it changes nothing and
        // sends no event.
        if (!self || !self->moving_) return;
        self->moving_ = false;
        self->timer_ = 0;
        // Sets the end position outright, whether the tween got there or was cancelled on the way.
        self->panel_->y = target;
        if (!opening) {
            // Cleared only here, so infoOpen() stays true during the closing slide. When opening,
            // openInfo() has already set it.
            self->open_ = false;
            self->panel_->isVisible = false;
        }
        // Comes last, when the state is settled, so a "did" handler may call openInfo() or
        // closeInfo() straight away.
        self->emit(opening ? "show" : "hide", "did");
    };
    // Without a stage nothing can be animated, so the panel jumps to its place and "did" follows
    // "will" within the same call.
    if (!Stage::hasCurrent()) return finish();
    auto& stage = Stage::current();
    // Ends any tween still moving the panel, so that two do not write its y at once.
    stage.transitions().cancelObject(panel_.get());
    stage.transitions().to(panel_, {{"y", target}},
                           {.time = kSlideMs, .ease = opening ? easing::outQuad : easing::inQuad});
    timer_ = rt_->performWithDelay(kSlideMs, [finish](const TimerEvent&) { finish(); });
}

void TitleBar::openInfo() {
    if (open_ || moving_) return;
    auto keep = shared_from_this();  // a handler may drop the last other reference
    // Set before "will" goes out, so a handler that calls openInfo() again returns at the guard.
    // The panel is made visible before the slide, as it is hidden while closed.
    open_ = true;
    panel_->isVisible = true;
    emit("show", "will");
    slide(true);
}

void TitleBar::closeInfo() {
    if (!open_ || moving_) return;
    auto keep = shared_from_this();
    emit("hide", "will");
    slide(false);
}

void TitleBar::removeSelf() {
    // The tween and the timer are stopped before the view goes, so a bar removed during a slide
    // sends no "did". Zeroing timer_ keeps the destructor from cancelling the same id again.
    if (Stage::hasCurrent()) Stage::current().transitions().cancelObject(panel_.get());
    if (timer_ && Runtime::alive(rt_)) rt_->cancelTimer(timer_);
    timer_ = 0;
    moving_ = false;
    view->removeSelf();
}

}  // namespace eng
