#pragma once
// The scene "scenes.menu.menu_view" (the home screen).
// It shows its name as a placeholder, so a run and a screenshot show where the start-up
// ended.

#include "engine/gfx/scene.h"

namespace kex {

class MenuView : public eng::Scene {
public:
    static constexpr const char* kName = "scenes.menu.menu_view";
    void create(const eng::SceneEvent& e) override;
};

}  // namespace kex
