#pragma once
// The scene "scenes.splash.splash_view" (the login screen). Until its screen is built it shows its
// name, so a run and a screenshot show where the start-up ended.
//
// API summary: kex::SplashView (kName), kex::registerSplashView(sceneManager)

#include "engine/gfx/scene.h"

namespace kex {

class SplashView : public eng::Scene {
public:
    static constexpr const char* kName = "scenes.splash.splash_view";
    void create(const eng::SceneEvent& e) override;
};

void registerSplashView(eng::SceneManager& sm);

}  // namespace kex
