/*
 * Builds alerts, a toast and an activity indicator from ordinary display objects on the current
 * stage's layer, with their state in per-app slots reached through currentLocal. An alert is
 * listed once built; a button, a simulated press and a cancellation all end in finish(), which
 * unlists it, removes its view and then calls back. A toast is held weakly and is taken away by a
 * tween or a timer, whichever comes first. The indicator owns its view and a frame listener, which
 * have to be released together.
 */
#include "engine/ui/native.h"

#include <algorithm>
#include <memory>

#include "engine/core/runtime.h"
#include "engine/core/runtime_setting.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/tween.h"
#include "engine/ui/button.h"

namespace eng {

namespace {
struct Alert {
    AlertId id = 0;
    std::string title;
    GroupPtr view;
    std::vector<ButtonPtr> buttons;
    std::function<void(const AlertEvent&)> fn;
};

// Each app has its own alerts, and they belong to one stage of it; a new stage (a new
// test over the same runtime) starts with none.
struct Alerts {
    std::vector<std::shared_ptr<Alert>> list;
    Stage* stage = nullptr;
};

// The list is checked against the current stage on each call, so even a plain count can empty it.
// Alerts dropped this way get no callback. With no current stage, those of the former one go as
// well.
std::vector<std::shared_ptr<Alert>>& alerts() {
    auto& a = currentLocal<Alerts>();
    Stage* s = Stage::hasCurrent() ? &Stage::current() : nullptr;
    if (s != a.stage) {
        a.list.clear();
        a.stage = s;
    }
    return a.list;
}

void finish(AlertId id, const std::string& action, int index) {
    auto& list = alerts();
    auto it = std::find_if(list.begin(), list.end(), [&](auto& a) { return a->id == id; });
    if (it == list.end()) return;
    // The copy keeps the alert and its callback alive after the erase. Unlisting first lets the
    // callback open or cancel other alerts without disturbing an iterator still in use.
    auto a = *it;
    list.erase(it);
    a->view->removeSelf();
    if (a->fn) a->fn(AlertEvent{action, index, id});
}

// newRect places by the centre, hence origin plus half the size: an origin of -20 and a width of
// 520 put it at 240. The listeners return true to take the touch and the tap, so that objects
// beneath do not get them.
DisplayPtr fullScreenBlocker(Group* parent, double alpha) {
    const auto& m = Stage::current().metrics();
    auto dim = newRect(parent, m.screenOriginX + m.actualContentWidth / 2, m.screenOriginY + m.actualContentHeight / 2,
                       m.actualContentWidth, m.actualContentHeight);
    dim->fill = Paint::rgb(0, 0, 0, alpha);
    dim->isHitTestable = true;
    dim->addTouchListener([](const TouchEvent&) { return true; });
    dim->addTapListener([](const TapEvent&) { return true; });
    return dim;
}
}  // namespace

AlertId showAlert(const std::string& title, const std::string& message, std::vector<std::string> buttons,
                  std::function<void(const AlertEvent&)> onComplete) {
    static AlertId next = 1;
    if (buttons.empty()) buttons.push_back("OK");
    auto a = std::make_shared<Alert>();
    a->id = next++;
    a->title = title;
    a->fn = std::move(onComplete);
    a->view = newGroup(Stage::current().stageLayer().get());
    a->view->name = "alert";
    fullScreenBlocker(a->view.get(), 0.35);
    double w = 260;
    // Both texts start without a parent because the panel's size depends on their heights.
    // Inserting them after the panel draws them over it.
    auto t = newText(nullptr, {.text = title, .x = 240, .y = 0, .width = w - 30, .font = "native.systemFontBold",
                               .fontSize = 15, .align = "center"});
    auto m = newText(nullptr, {.text = message, .x = 240, .y = 0, .width = w - 30, .font = "", .fontSize = 12,
                               .align = "center"});
    double th = t->height(), mh = std::min(160.0, m->height());
    // Margin, title, gap, message, margin and a button row of 36. A title of 18 and a message of
    // 30 give 124, so top is 98, the title centres at 123, the message at 155 and the buttons at
    // 204.
    double h = 16 + th + 8 + mh + 16 + 36;
    auto panel = newRoundedRect(a->view.get(), 240, 160, w, h, 12);
    panel->fill = Paint::rgb(0.97, 0.97, 0.97);
    panel->name = "alertPanel";
    double top = 160 - h / 2;
    t->y = top + 16 + th / 2;
    t->setFillColor(0, 0, 0);
    m->y = top + 16 + th + 8 + mh / 2;
    m->setFillColor(0.15, 0.15, 0.15);
    a->view->insert(t);
    a->view->insert(m);
    auto sep = newRect(a->view.get(), 240, top + h - 36, w, 1);
    sep->fill = Paint::rgb(0.8, 0.8, 0.8);
    // Two buttons get 130 each, centred at 175 and 305 and drawn 122 wide.
    double bw = w / buttons.size();
    AlertId id = a->id;
    for (size_t i = 0; i < buttons.size(); ++i) {
        int index = static_cast<int>(i) + 1;
        ButtonOptions o;
        o.id = "alertButton" + std::to_string(index);
        o.x = 240 - w / 2 + bw * (i + 0.5);
        o.y = top + h - 18;
        // Inset and rounded so the button faces keep the panel's rounded corners.
        o.width = bw - 8;
        o.height = 30;
        o.cornerRadius = 10;
        o.label = buttons[i];
        o.fontSize = 14;
        o.fillDefault = {0.97f, 0.97f, 0.97f, 1};
        o.fillOver = {0.85f, 0.85f, 0.85f, 1};
        o.labelColorDefault = {0.05f, 0.4f, 1, 1};
        o.labelColorOver = {0.05f, 0.4f, 1, 0.6f};
        // The handler captures the id and not the Alert: the Alert holds its buttons, so a shared
        // pointer back would keep both alive.
        o.onRelease = [id, index](const ButtonEvent&) {
            finish(id, "clicked", index);
            return true;
        };
        auto b = newButton(a->view.get(), o);
        a->buttons.push_back(b);
    }
    alerts().push_back(a);
    return id;
}

bool cancelAlert(AlertId id) {
    auto& list = alerts();
    if (std::none_of(list.begin(), list.end(), [&](auto& a) { return a->id == id; })) return false;
    finish(id, "cancelled", 0);
    return true;
}

size_t alertCount() {
    return alerts().size();
}

std::string topAlertTitle() {
    return alerts().empty() ? std::string() : alerts().back()->title;
}

// Goes straight to finish() without involving the Button object. Index 0, or one past the last
// button, returns false and leaves the alert standing.
bool pressAlertButton(int index) {
    if (alerts().empty()) return false;
    auto a = alerts().back();
    if (index < 1 || index > static_cast<int>(a->buttons.size())) return false;
    finish(a->id, "clicked", index);
    return true;
}

// ---- toast --------------------------------------------------------------------

namespace {
struct Toast {
    std::weak_ptr<Group> view;
};
std::weak_ptr<Group>& currentToast() { return currentLocal<Toast>().view; }
}  // namespace

void showToast(const std::string& text, double durationMs) {
    auto& stage = Stage::current();
    // The old fade stops before its group is removed. The old timer still fires later, but it
    // watches the old group and cannot take the new toast down.
    if (auto old = currentToast().lock()) {
        stage.transitions().cancelObject(old.get());
        old->removeSelf();
    }
    auto g = newGroup(stage.stageLayer().get());
    g->name = "toast";
    const auto& m = stage.metrics();
    auto label = newText(nullptr, {.text = text, .x = 0, .y = 0, .width = 0, .font = "", .fontSize = 13});
    // Leaves 16 on either side of the label, up to the screen's width less 40. On a 480 wide
    // screen a label of 500 gives w = 440 and wraps at 408; the height is read afterwards because
    // wrapping changes it.
    double w = std::min(m.actualContentWidth - 40, label->width() + 32);
    if (label->width() + 32 > w) label->setWrapWidth(w - 32);
    label->setAlign("center");
    double h = label->height() + 16;
    auto bg = newRoundedRect(g.get(), 0, 0, w, h, h / 2);
    bg->fill = Paint::rgb(0.15, 0.15, 0.15, 0.9);
    label->setFillColor(1, 1, 1);
    g->insert(label);
    g->x = 240;
    g->y = m.screenOriginY + m.actualContentHeight - 40 - h / 2;
    currentToast() = g;
    TweenParams p;
    p.time = 400;
    // Makes the fade end with the duration: 2000 waits 1600, then fades for 400. Below 400 there
    // is no wait, and the timer further down removes the toast before the fade is over.
    p.delay = std::max(0.0, durationMs - 400);
    p.onComplete = [](DisplayObject& o) { o.removeSelf(); };
    stage.transitions().to(g, {{"alpha", 0}}, p);
    // Screens cancel every running tween when they change; the toast must still go, so its
    // end is also a timer of its own.
    std::weak_ptr<Group> shown = g;
    Runtime::current().performWithDelay(std::max(1.0, durationMs), [shown](const TimerEvent&) {
        if (auto t = shown.lock()) t->removeSelf();
    });
}

bool toastShowing() {
    auto t = currentToast().lock();
    return t && t->onStage();
}

// ---- activity indicator -------------------------------------------------------

namespace {
struct Indicator {
    GroupPtr view;
    GroupPtr wheel;
    ListenerId frame = 0;
    Runtime* rt = nullptr;
};
struct IndicatorSlot {
    std::unique_ptr<Indicator> ind;
};
std::unique_ptr<Indicator>& indicator() { return currentLocal<IndicatorSlot>().ind; }
// The frame listener goes first because it holds a bare pointer to the wheel, which must not be
// freed while the listener can still run.
void dropIndicator() {
    auto& ind = indicator();
    if (!ind) return;
    if (ind->frame) ind->rt->removeFrameListener(ind->frame);
    ind->view->removeSelf();
    ind.reset();
}
}  // namespace

void setActivityIndicator(bool on) {
    auto& ind = indicator();
    if (ind && !ind->view->onStage()) {
        // Left over from a stage of this runtime that is gone.
        ind->rt->removeFrameListener(ind->frame);
        ind.reset();
    }
    if (!on) {
        dropIndicator();
        return;
    }
    // Calls are not counted: a repeated true raises the existing view and adds no second listener,
    // and a single false hides it.
    if (ind) {
        ind->view->toFront();
        return;
    }
    ind = std::make_unique<Indicator>();
    ind->rt = &Runtime::current();
    ind->view = newGroup(Stage::current().stageLayer().get());
    ind->view->name = "activityIndicator";
    fullScreenBlocker(ind->view.get(), 0.25);
    auto box = newRoundedRect(ind->view.get(), 240, 160, 64, 64, 10);
    box->fill = Paint::rgb(0.1, 0.1, 0.1, 0.8);
    ind->wheel = newGroup(ind->view.get());
    ind->wheel->x = 240;
    ind->wheel->y = 160;
    for (int i = 0; i < 12; ++i) {
        // The spoke sits 14 above its arm's origin, and the arm's rotation carries it round the
        // ring. Opacity climbs from 0.25 at i = 0 to 1 at i = 11, which makes the turning visible.
        auto spoke = newRoundedRect(nullptr, 0, -14, 3, 9, 1.5);
        spoke->fill = Paint::rgb(1, 1, 1, 0.25 + 0.75 * i / 11.0);
        auto arm = newGroup(ind->wheel.get());
        arm->rotation = i * 30;
        arm->insert(spoke);
    }
    // At now = 500, 500 / 83 truncates to 6 and the wheel stands at 180 degrees; the twelfth step
    // wraps to 0.
    Group* wheel = ind->wheel.get();
    ind->frame = ind->rt->addFrameListener([wheel](double now) {
        // Steps of one spoke, twelve a second, as the system's spinner turns.
        wheel->rotation = static_cast<int>(now / 83.0) % 12 * 30;
    });
}

bool activityIndicatorShowing() {
    auto& ind = indicator();
    return ind && ind->view->onStage();
}

}  // namespace eng
