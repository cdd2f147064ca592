#pragma once
// Named scenes and the manager that changes between them.
//
//   auto& sm = Stage::current().scenes();
//   sm.registerScene("menu", [] { return std::make_shared<MenuScene>(); });
//   sm.gotoScene("menu", {.effect = "slideUp", .time = 300, .params = Value::table({...})});
//   sm.showOverlay("pop_key", {.effect = "slideDown", .time = 500, .isModal = true});
//   sm.hideOverlay(false, "slideUp", 300);
//   sm.removeHidden(); sm.removeScene("menu"); sm.recycleOnSceneChange = true;
//   sm.currentName(), sm.previousName(), sm.overlayName(), sm.getScene(name)
//
// A scene is a subclass of Scene overriding create/show/hide/destroy, or a plain Scene
// with the on* callbacks set. Each has a `view` group, made empty before create and
// removed after destroy. An overlay reaches the scene below through parent(); scenes may
// publish methods by name (defineMethod / call) so an overlay can call them without
// knowing the scene's class.
//
// Order of phases across a change from A to B (effect over `time`):
//   (an overlay O that is showing is first hidden with no effect:
//    O.hide will, O.hide did, O.destroy)
//   1. A.hide   phase "will"
//   2. B.create                 only when B has no view (first visit, or recycled)
//   3. B.show   phase "will"
//   4. the effect runs for `time` ms; touches do not reach the scenes meanwhile
//   5. A.hide   phase "did"     A's view is then made invisible
//   6. A.destroy                only when recycleOnSceneChange is on (A stays registered)
//   7. B.show   phase "did"
// The old scene hides before the new one is made, so a screen that drops its global
// handlers when it begins to hide never sees the handlers the next screen registers
// while it is being created.
//
// Across an overlay O shown over the current scene S (O.parent() is S; S gets no phases):
//   showOverlay: O.create (when it has no view), O.show will, effect, O.show did
//   hideOverlay: O.hide will, effect, O.hide did, O.destroy (its view goes; with
//                recycleOnly false the scene object is dropped as well)
//   Showing an overlay while another is up hides that one first, with no effect.
// removeHidden(recycleOnly): every scene except the current one and the overlay that has
//   a view gets destroy; with recycleOnly false the scene objects are dropped too, so the
//   next visit makes a new one from the factory.
// removeScene(name): the same for one scene; refused for the current scene and overlay.
// Going to the scene that is already current does nothing (to rebuild a screen, go to
// another first or remove it while hidden).
//
// Safe point: a change requested from inside a phase handler, from a touch or tap
// listener, or while an effect is running, is queued and applied, in request order, as
// soon as the phase, the touch's dispatch or the running change has finished (so a
// listener's own objects are never torn down under it). Requests from timers and frame
// listeners (tween completions among them) apply at once.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/value.h"
#include "engine/gfx/display.h"

namespace eng {

class Stage;
class Scene;

struct SceneEvent {
    std::string name;   // "create", "show", "hide", "destroy"
    std::string phase;  // "will" or "did" for show and hide; "" otherwise
    Value params;       // the parameter table of the change (nil when none)
    Scene* parent = nullptr;  // for an overlay: the scene below
};

class Scene {
public:
    virtual ~Scene() = default;
    const std::string& sceneName() const { return name_; }
    GroupPtr view;  // the scene's display group (null while it has none)
    // For an overlay: the scene below (null otherwise).
    Scene* parent() const { return parent_; }

    virtual void create(const SceneEvent& e) {
        if (onCreate) onCreate(*this, e);
    }
    virtual void show(const SceneEvent& e) {
        if (onShow) onShow(*this, e);
    }
    virtual void hide(const SceneEvent& e) {
        if (onHide) onHide(*this, e);
    }
    virtual void destroy(const SceneEvent& e) {
        if (onDestroy) onDestroy(*this, e);
    }
    std::function<void(Scene&, const SceneEvent&)> onCreate, onShow, onHide, onDestroy;

    // Methods other screens may call by name.
    void defineMethod(const std::string& name, std::function<Value(const Value&)> fn) { methods_[name] = std::move(fn); }
    bool hasMethod(const std::string& name) const { return methods_.count(name) != 0; }
    // Calls a method; nil when there is none of that name.
    Value call(const std::string& name, const Value& args = {});

private:
    friend class SceneManager;
    std::string name_;
    Scene* parent_ = nullptr;
    std::map<std::string, std::function<Value(const Value&)>> methods_;
};
using ScenePtr = std::shared_ptr<Scene>;

struct SceneOptions {
    std::string effect{};  // "", "fade", "crossFade", "slideLeft/Right/Up/Down",
                         // "fromLeft/Right/Top/Bottom", "zoomOutIn", "zoomOutInFade",
                         // "zoomInOut", "zoomInOutFade"
    double time = 500;
    Value params{};
    bool isModal = false;  // overlays: touches do not reach what is below
};

class SceneManager {
public:
    using Factory = std::function<ScenePtr()>;
    explicit SceneManager(Stage& stage);
    ~SceneManager();

    void registerScene(const std::string& name, Factory f);
    bool isRegistered(const std::string& name) const { return factories_.count(name) != 0; }
    // False (and a diagnostic) for a name that was never registered.
    bool gotoScene(const std::string& name, SceneOptions opt = {});
    // Makes a scene's view ahead of the goto that shows it (its create runs now, the view
    // hidden), so a screen that is heavy to make takes a frame of its own. False when a
    // change is under way, or the scene is on screen or unknown: the goto makes it then.
    bool loadScene(const std::string& name, const Value& params = {});
    bool showOverlay(const std::string& name, SceneOptions opt = {});
    void hideOverlay(bool recycleOnly = false, const std::string& effect = "", double time = 0);
    void removeHidden(bool recycleOnly = false);
    bool removeScene(const std::string& name, bool recycleOnly = false);

    std::string currentName() const { return current_; }
    std::string previousName() const { return previous_; }
    std::string overlayName() const { return overlay_; }
    // A loaded scene (one that has been visited and not dropped); null otherwise.
    Scene* getScene(const std::string& name) const;
    bool busy() const { return changing_ || inHandler_ > 0 || holds_ > 0; }
    // The stage holds changes while it hands a touch to listeners and releases them after.
    void hold() { ++holds_; }
    void release() {
        if (holds_ > 0 && --holds_ == 0) drain();
    }

    bool recycleOnSceneChange = false;

private:
    struct Request {
        int kind;
        std::string name;
        SceneOptions opt;
        bool recycleOnly = false;
    };
    void enqueueOrRun(Request r);
    void run(const Request& r);
    void drain();
    ScenePtr load(const std::string& name);
    // The handler's names of these travel in SceneEvent, for screens that test them by name.
    enum class Step { Create, Show, Hide, Destroy };
    enum class Phase { None, Will, Did };
    void phase(Scene& s, Step step, Phase ph, const Value& params, Scene* parent);
    void destroyView(Scene& s);
    void doGoto(const std::string& name, const SceneOptions& opt);
    void doShowOverlay(const std::string& name, const SceneOptions& opt);
    void doHideOverlay(bool recycleOnly, const std::string& effect, double time);
    void hideOverlayNow();
    void runEffect(const std::string& effect, double time, const GroupPtr& in, const GroupPtr& out, bool hiding,
                   std::function<void()> done);
    void resetView(const GroupPtr& v);

    Stage& stage_;
    std::map<std::string, Factory> factories_;
    std::map<std::string, ScenePtr> loaded_;
    std::string current_, previous_, overlay_;
    DisplayPtr modalBlocker_;
    bool changing_ = false;
    int inHandler_ = 0;
    int holds_ = 0;
    std::vector<Request> queue_;
    bool draining_ = false;
    std::vector<uint64_t> effectTweens_;
    uint64_t effectTimer_ = 0;
};

}  // namespace eng
