// The connection notice on the engine's own scene manager. Kept apart from the
// overlay's logic so that the logic can be driven without a stage.

#include "core/pop_internet.h"

namespace kex {

namespace {

class EngineOverlayHost : public OverlayHost {
public:
    explicit EngineOverlayHost(eng::SceneManager& sm) : sm_(sm) {}
    void showOverlay(const std::string& name, const eng::SceneOptions& opt) override { sm_.showOverlay(name, opt); }
    void hideOverlay(const std::string& effect, double time) override { sm_.hideOverlay(false, effect, time); }
    void callBelow(eng::Scene& overlay, const std::string& method, const eng::Value& args) override {
        if (eng::Scene* below = overlay.parent()) below->call(method, args);
    }

private:
    eng::SceneManager& sm_;
};

}  // namespace

std::shared_ptr<OverlayHost> engineOverlayHost(eng::SceneManager& sm) {
    return std::make_shared<EngineOverlayHost>(sm);
}

void installPopInternet(eng::SceneManager& sm) {
    sm.registerScene(PopInternet::kName, [] { return std::make_shared<PopInternet>(); });
    setOverlayHost(engineOverlayHost(sm));
}

}  // namespace kex
