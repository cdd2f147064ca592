#pragma once
// The scene "scenes.splash.splash_view" (the login screen).
// It shows its name as a placeholder, so a run and a screenshot show where the start-up
// ended.

#include "engine/gfx/scene.h"

namespace kex {

class SplashView : public eng::Scene {
public:
    static constexpr const char* kName = "scenes.splash.splash_view";
    void create(const eng::SceneEvent& e) override;
};

}  // namespace kex
