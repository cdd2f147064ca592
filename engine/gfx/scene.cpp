/*
 * Changes the screen between named scenes by turning each request into an ordered run of handler
 * calls, view changes and an optional effect. Public calls build a Request, which enqueueOrRun
 * applies at once or queues while busy() is true, and run passes it to the step that does the
 * work. What is due after an effect sits in a finish closure that runEffect calls directly or from
 * its timer. changing_ stays set while a change waits for its effect; finish must clear it and
 * then call drain, or queued requests would stay where they are.
 */
#include "engine/gfx/scene.h"

#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/tween.h"

namespace eng {

namespace {
enum Kind { kGoto, kShowOverlay, kHideOverlay, kRemoveHidden, kRemoveScene };
}

Value Scene::call(const std::string& name, const Value& args) {
    auto it = methods_.find(name);
    if (it == methods_.end()) {
        log::print("scene " + name_ + ": no method " + name);
        return {};
    }
    // The function is copied out first, so a method that redefines its own name through
    // defineMethod does not destroy the function that is running.
    auto fn = it->second;
    return fn(args);
}

SceneManager::SceneManager(Stage& stage) : stage_(stage) {}

// The timer's callback holds a bare this, so it must not outlive the manager. A change cut short
// here never reaches its finish, and its did phases are not sent.
SceneManager::~SceneManager() {
    for (auto id : effectTweens_) stage_.transitions().cancel(id);
    if (effectTimer_) stage_.runtime().cancelTimer(effectTimer_);
}

void SceneManager::registerScene(const std::string& name, Factory f) { factories_[name] = std::move(f); }

Scene* SceneManager::getScene(const std::string& name) const {
    auto it = loaded_.find(name);
    return it == loaded_.end() ? nullptr : it->second.get();
}

// Returns the kept object or makes one from the factory, so a scene's own state lasts between
// visits until it is erased from loaded_. A null from the factory is not stored.
ScenePtr SceneManager::load(const std::string& name) {
    auto it = loaded_.find(name);
    if (it != loaded_.end()) return it->second;
    auto f = factories_.find(name);
    if (f == factories_.end()) return nullptr;
    ScenePtr s = f->second();
    if (!s) return nullptr;
    s->name_ = name;
    loaded_[name] = s;
    return s;
}

void SceneManager::phase(Scene& s, Step step, Phase ph, const Value& params, Scene* parent) {
    static constexpr const char* kSteps[] = {"create", "show", "hide", "destroy"};
    static constexpr const char* kPhases[] = {"", "will", "did"};
    // The enum values index these tables, so Step and Phase must keep the order of the strings.
    SceneEvent e{kSteps[static_cast<int>(step)], kPhases[static_cast<int>(ph)], params, parent};
    // busy() is true while this count is above zero, so a request made by the handler is queued
    // instead of changing scenes under it.
    ++inHandler_;
    switch (step) {
        case Step::Create: s.create(e); break;
        case Step::Show: s.show(e); break;
        case Step::Hide: s.hide(e); break;
        case Step::Destroy: s.destroy(e); break;
    }
    --inHandler_;
}

// Does nothing without a view, so a scene that was never made gets no destroy. The scene object
// stays; callers decide whether to erase it from loaded_.
void SceneManager::destroyView(Scene& s) {
    if (!s.view) return;
    phase(s, Step::Destroy, Phase::None, {}, s.parent_);
    if (s.view) {
        s.view->removeSelf();
        s.view->dispose();
    }
    s.view.reset();
}

// Puts back each property that runEffect animates, so a view slid off to x = -320 is in place for
// its next visit. Visibility is left alone.
void SceneManager::resetView(const GroupPtr& v) {
    if (!v) return;
    v->x = v->y = 0;
    v->xScale = v->yScale = 1;
    v->alpha = 1;
    v->rotation = 0;
}

// True means the request was accepted, not that the scene is up: it may be queued, and the factory
// may still give null when it runs.
bool SceneManager::gotoScene(const std::string& name, SceneOptions opt) {
    if (!isRegistered(name)) {
        log::error("scenes: no scene named " + name);
        return false;
    }
    enqueueOrRun({kGoto, name, std::move(opt)});
    // A screen a network answer brings between frames is drawn without waiting for a tick.
    stage_.runtime().frameSoon();
    return true;
}

bool SceneManager::showOverlay(const std::string& name, SceneOptions opt) {
    if (!isRegistered(name)) {
        log::error("scenes: no overlay named " + name);
        return false;
    }
    enqueueOrRun({kShowOverlay, name, std::move(opt)});
    return true;
}

void SceneManager::hideOverlay(bool recycleOnly, const std::string& effect, double time) {
    SceneOptions o;
    o.effect = effect;
    o.time = time;
    enqueueOrRun({kHideOverlay, "", o, recycleOnly});
}

void SceneManager::removeHidden(bool recycleOnly) { enqueueOrRun({kRemoveHidden, "", {}, recycleOnly}); }

bool SceneManager::removeScene(const std::string& name, bool recycleOnly) {
    if (name == current_ || name == overlay_) {
        log::print("scenes: " + name + " is on screen and stays");
        return false;
    }
    enqueueOrRun({kRemoveScene, name, {}, recycleOnly});
    return true;
}

// When drain is already looping, the request only joins the queue and that loop reaches it in
// turn; running it here would let it overtake earlier ones.
void SceneManager::enqueueOrRun(Request r) {
    if (busy() || draining_) {
        queue_.push_back(std::move(r));
        if (!busy()) drain();
        return;
    }
    run(r);
    drain();
}

void SceneManager::drain() {
    if (draining_) return;
    draining_ = true;
    // A request with a timed effect leaves changing_ set, which ends the loop; its finish calls
    // drain again for the rest. One without an effect finishes inside run, where the nested drain
    // returns at once and this loop goes on.
    while (!busy() && !queue_.empty()) {
        // Taken out before it runs, since handlers may append to queue_ and move its elements.
        Request r = std::move(queue_.front());
        queue_.erase(queue_.begin());
        run(r);
    }
    draining_ = false;
}

void SceneManager::run(const Request& r) {
    switch (r.kind) {
        case kGoto:
            doGoto(r.name, r.opt);
            break;
        case kShowOverlay:
            doShowOverlay(r.name, r.opt);
            break;
        case kHideOverlay:
            doHideOverlay(r.recycleOnly, r.opt.effect, r.opt.time);
            break;
        case kRemoveHidden: {
            // Names are gathered first because erasing from loaded_ while walking it would break
            // the walk.
            std::vector<std::string> names;
            for (auto& [n, s] : loaded_)
                if (n != current_ && n != overlay_) names.push_back(n);
            for (auto& n : names) {
                auto it = loaded_.find(n);
                if (it == loaded_.end()) continue;
                ScenePtr keep = it->second;
                destroyView(*keep);
                if (!r.recycleOnly) loaded_.erase(n);
            }
            break;
        }
        case kRemoveScene: {
            // Tested again because the request may have waited: with a goto to "b" queued ahead of
            // removeScene("b"), b was hidden when asked about and is current by now.
            if (r.name == current_ || r.name == overlay_) break;
            auto it = loaded_.find(r.name);
            if (it == loaded_.end()) break;
            ScenePtr keep = it->second;
            destroyView(*keep);
            if (!r.recycleOnly) loaded_.erase(r.name);
            break;
        }
    }
}

// Runs the whole hide in one go for changes that must start with no overlay up. Unlike
// doHideOverlay it has no recycleOnly choice: the scene object is dropped, so the next show makes
// a new one.
void SceneManager::hideOverlayNow() {
    if (overlay_.empty()) return;
    ScenePtr o = load(overlay_);
    std::string name = overlay_;
    if (modalBlocker_) {
        modalBlocker_->removeSelf();
        modalBlocker_.reset();
    }
    if (o) {
        phase(*o, Step::Hide, Phase::Will, {}, o->parent_);
        phase(*o, Step::Hide, Phase::Did, {}, o->parent_);
        destroyView(*o);
        o->parent_ = nullptr;
    }
    overlay_.clear();
    loaded_.erase(name);
}

bool SceneManager::loadScene(const std::string& name, const Value& params) {
    if (busy() || name == current_ || name == overlay_) return false;
    ScenePtr s = load(name);
    if (!s) return false;
    if (s->view) return true;
    s->view = std::make_shared<Group>();
    s->view->name = name;
    // Kept hidden until doGoto finds the view, skips create and shows it.
    s->view->isVisible = false;
    stage_.scenesLayer()->insert(s->view);
    phase(*s, Step::Create, Phase::None, params, nullptr);
    return true;
}

void SceneManager::doGoto(const std::string& name, const SceneOptions& opt) {
    if (name == current_) {
        log::print("scenes: " + name + " is already the current scene");
        return;
    }
    // Comes before load: if the goto names the overlay itself, that scene is hidden and dropped
    // here and load then makes a new one.
    hideOverlayNow();
    ScenePtr next = load(name);
    if (!next) {
        log::error("scenes: cannot make scene " + name);
        return;
    }
    ScenePtr prev = current_.empty() ? nullptr : load(current_);
    changing_ = true;
    if (prev) phase(*prev, Step::Hide, Phase::Will, opt.params, nullptr);
    if (!next->view) {
        next->view = std::make_shared<Group>();
        next->view->name = name;
        stage_.scenesLayer()->insert(next->view);
        phase(*next, Step::Create, Phase::None, opt.params, nullptr);
    } else {
        stage_.scenesLayer()->insert(next->view);  // to the top of the scenes
    }
    resetView(next->view);
    if (next->view) {
        next->view->isVisible = true;
        next->view->mayLeave = true;
    }
    phase(*next, Step::Show, Phase::Will, opt.params, nullptr);
    // The names change after the will phases, so currentName() is still the old scene in hide
    // will, create and show will, and the new one in both did phases.
    previous_ = current_;
    current_ = name;
    Value params = opt.params;
    auto finish = [this, prev, next, params] {
        if (prev) {
            if (prev->view) prev->view->keepPicture = false;
            phase(*prev, Step::Hide, Phase::Did, params, nullptr);
            if (prev->view) {
                prev->view->isVisible = false;
                resetView(prev->view);
            }
            if (recycleOnSceneChange) destroyView(*prev);
        }
        if (next->view) resetView(next->view);
        // Cleared before show did, yet a request from that handler still waits: phase() keeps
        // busy() true, and the drain below picks it up.
        changing_ = false;
        stage_.setScenesInputBlocked(false);
        phase(*next, Step::Show, Phase::Did, params, nullptr);
        drain();
    };
    // The screen that leaves is drawn from a picture of itself while nothing in it changes:
    // a slide moves it whole, and its own tweens mostly stop as it hides.
    if (prev && prev->view) prev->view->keepPicture = true;
    runEffect(opt.effect, opt.time, next->view, prev ? prev->view : nullptr, false, finish);
}

void SceneManager::doShowOverlay(const std::string& name, const SceneOptions& opt) {
    if (current_.empty()) {
        log::print("scenes: an overlay needs a scene below it");
    }
    if (name == current_) return;
    hideOverlayNow();
    ScenePtr o = load(name);
    if (!o) return;
    // A bare pointer, kept valid by order: a goto hides the overlay before leaving the scene
    // below, and removals pass over the current scene.
    Scene* below = current_.empty() ? nullptr : getScene(current_);
    o->parent_ = below;
    changing_ = true;
    overlay_ = name;
    if (opt.isModal) {
        // An invisible, hit-testable layer under the overlay takes every touch that the
        // overlay itself does not.
        auto blocker = newRect(stage_.scenesLayer().get(), stage_.metrics().contentWidth / 2,
                               stage_.metrics().contentHeight / 2, stage_.metrics().actualContentWidth + 2,
                               stage_.metrics().actualContentHeight + 2);
        blocker->name = "modalBlocker";
        blocker->isVisible = false;
        blocker->isHitTestable = true;
        blocker->addTouchListener([](const TouchEvent&) { return true; });
        blocker->addTapListener([](const TapEvent&) { return true; });
        modalBlocker_ = blocker;
    }
    if (!o->view) {
        o->view = std::make_shared<Group>();
        o->view->name = name;
        stage_.scenesLayer()->insert(o->view);
        phase(*o, Step::Create, Phase::None, opt.params, below);
    } else {
        // A kept view is inserted again so that it lies above the blocker, which was added after
        // it.
        stage_.scenesLayer()->insert(o->view);
    }
    resetView(o->view);
    if (o->view) o->view->isVisible = true;
    phase(*o, Step::Show, Phase::Will, opt.params, below);
    Value params = opt.params;
    auto finish = [this, o, params] {
        if (o->view) resetView(o->view);
        changing_ = false;
        stage_.setScenesInputBlocked(false);
        phase(*o, Step::Show, Phase::Did, params, o->parent_);
        drain();
    };
    runEffect(opt.effect, opt.time, o->view, nullptr, false, finish);
}

void SceneManager::doHideOverlay(bool recycleOnly, const std::string& effect, double time) {
    if (overlay_.empty()) return;
    ScenePtr o = load(overlay_);
    if (!o) {
        overlay_.clear();
        return;
    }
    changing_ = true;
    phase(*o, Step::Hide, Phase::Will, {}, o->parent_);
    // The order matters: overlay_ and the parent stay set until hide did and destroy have run, and
    // changing_ is cleared only after the scene is let go, so requests from those handlers wait
    // for the drain.
    auto finish = [this, o, recycleOnly] {
        if (o->view) o->view->keepPicture = false;
        if (modalBlocker_) {
            modalBlocker_->removeSelf();
            modalBlocker_.reset();
        }
        phase(*o, Step::Hide, Phase::Did, {}, o->parent_);
        destroyView(*o);
        std::string name = o->sceneName();
        o->parent_ = nullptr;
        if (overlay_ == name) overlay_.clear();
        if (!recycleOnly) loaded_.erase(name);
        changing_ = false;
        stage_.setScenesInputBlocked(false);
        drain();
    };
    if (o->view) o->view->keepPicture = true;
    runEffect(effect, time, nullptr, o->view, true, finish);
}

// Animates in and out, either of which may be null, then calls done: before returning when there
// is nothing to animate, otherwise from the timer. done must unblock scene input, which is blocked
// here for a timed effect.
void SceneManager::runEffect(const std::string& effect, double time, const GroupPtr& in, const GroupPtr& out,
                             bool hiding, std::function<void()> done) {
    const auto& m = stage_.metrics();
    double W = m.actualContentWidth, H = m.actualContentHeight;
    double cx = m.contentWidth / 2, cy = m.contentHeight / 2;
    bool known = effect.empty() || effect == "fade" || effect == "crossFade" || effect.rfind("slide", 0) == 0 ||
                 effect.rfind("from", 0) == 0 || effect.rfind("zoom", 0) == 0;
    if (!known) log::print("scenes: unknown effect " + effect + ", changing at once");
    if (effect.empty() || !known || time <= 0) {
        done();
        return;
    }
    stage_.setScenesInputBlocked(true);
    auto& tr = stage_.transitions();
    auto tween = [&](const GroupPtr& v, Transitions::Props props, double delay, double t) {
        if (!v) return;
        TweenParams p;
        p.time = t;
        p.delay = delay;
        p.tag = "__scenes";
        effectTweens_.push_back(tr.to(v, std::move(props), p));
    };
    auto set = [](const GroupPtr& v, Transitions::Props props) {
        if (!v) return;
        for (auto& [k, val] : props) v->setProperty(k, val);
    };
    struct Dir {
        // Where the incoming view starts, as an offset from its place. With W = 320, slideLeft
        // gives {320, 0}: the new view moves from x = 320 to 0 and the old one goes to -320.
        double dx, dy;
    };
    auto dirOf = [&](const std::string& e) -> Dir {
        if (e == "slideLeft" || e == "fromRight") return {W, 0};
        if (e == "slideRight" || e == "fromLeft") return {-W, 0};
        if (e == "slideUp" || e == "fromBottom") return {0, H};
        if (e == "slideDown" || e == "fromTop") return {0, -H};
        return {0, 0};
    };
    // With time 500 and both views, the old one fades over 0 to 250 ms and the new one over 250 to
    // 500. A view coming in alone takes the full 500.
    if (effect == "fade") {
        if (out) tween(out, {{"alpha", 0}}, 0, time / 2);
        if (in) {
            set(in, {{"alpha", 0}});
            tween(in, {{"alpha", 1}}, out ? time / 2 : 0, out ? time / 2 : time);
        }
    } else if (effect == "crossFade") {
        if (out) tween(out, {{"alpha", 0}}, 0, time);
        if (in) {
            set(in, {{"alpha", 0}});
            tween(in, {{"alpha", 1}}, 0, time);
        }
    } else if (effect.rfind("slide", 0) == 0 || effect.rfind("from", 0) == 0) {
        Dir d = dirOf(effect);
        bool slide = effect.rfind("slide", 0) == 0;
        if (in) {
            set(in, {{"x", d.dx}, {"y", d.dy}});
            tween(in, {{"x", 0}, {"y", 0}}, 0, time);
        }
        // The new view comes in from the side; a slide also pushes the old one out.
        // A "from" effect leaves towards the side it names; a slide goes on the way it points.
        if (out && hiding) {
            // For H = 480, hiding with slideUp gives d.dy = 480 and k = -1, so the view leaves
            // upwards to y = -480; fromBottom has k = 1 and leaves down to 480.
            double k = slide ? -1 : 1;
            tween(out, {{"x", k * d.dx}, {"y", k * d.dy}}, 0, time);
        } else if (out && slide) {
            tween(out, {{"x", -d.dx}, {"y", -d.dy}}, 0, time);
        }
    } else {  // zoom family
        bool fade = effect.find("Fade") != std::string::npos;
        bool outIn = effect.rfind("zoomOutIn", 0) == 0;
        // Out-in shrinks the old view to nothing and grows the new one; in-out the reverse.
        double outScale = outIn ? 0.001 : 2.0, inScale = outScale;
        double half = out ? time / 2 : time;
        if (out) {
            // The offset keeps the content centre still while the scale changes: with cx = 160 and
            // scale 2, x = -160 and the centre lands at -160 + 2 * 160 = 160.
            Transitions::Props p{{"xScale", outScale}, {"yScale", outScale}, {"x", cx * (1 - outScale)}, {"y", cy * (1 - outScale)}};
            if (fade) p.push_back({"alpha", 0});
            tween(out, p, 0, half);
        }
        if (in) {
            Transitions::Props start{{"xScale", inScale}, {"yScale", inScale}, {"x", cx * (1 - inScale)}, {"y", cy * (1 - inScale)}};
            if (fade) start.push_back({"alpha", 0});
            set(in, start);
            Transitions::Props p{{"xScale", 1}, {"yScale", 1}, {"x", 0}, {"y", 0}};
            if (fade) p.push_back({"alpha", 1});
            tween(in, p, out ? half : 0, half);
        }
    }
    // The change completes at its time exactly, on a timer, whatever frames fall where.
    effectTimer_ = stage_.runtime().performWithDelay(time, [this, done](const TimerEvent&) {
        // State is cleared before done, which may drain the queue and start another effect with
        // its own timer and tweens. Tweens are cancelled first so that none writes to a view after
        // done has reset it.
        effectTimer_ = 0;
        for (auto id : effectTweens_) stage_.transitions().cancel(id);
        effectTweens_.clear();
        done();
    });
}

}  // namespace eng
