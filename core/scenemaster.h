#pragma once
// The scene "scenemaster": the theme background, a back button that returns to the home
// screen and the badge row of the game screens. No screen opens it; it is registered with
// core's scenes (core/scene_list.h). Once in view it removes the hidden scenes.

#include "engine/gfx/scene.h"

namespace kex {

class ScenemasterScene : public eng::Scene {
public:
    static constexpr const char* kName = "scenemaster";
    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    eng::ImagePtr button, buttonPressed;
    eng::GroupPtr badges;
};

}  // namespace kex
