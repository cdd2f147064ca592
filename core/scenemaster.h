#pragma once
// The scene `scenemaster`: the theme background, a back button to the home screen and a
// badge row. No screen opens it.
//
// API summary (namespace kex):
//   registerScenemaster(sceneManager)   registers the scene under "scenemaster"
//   ScenemasterScene                    create: qarn.sceneBack(), the 42 by 42 button
//                                       ("images/buttons/games_button.png", pressed
//                                       "images/buttons/games_press.png") at
//                                       (32 + qarn.offsetX, 32 + qarn.offsetY) whose release goes
//                                       to "scenes.menu.menu_view" (slideDown, 300 ms,
//                                       {config = "menu"}), and the badge row; show did:
//                                       removes the hidden scenes

#include "engine/gfx/scene.h"

namespace kex {

class ScenemasterScene : public eng::Scene {
public:
    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    eng::ImagePtr button, buttonPressed;
    eng::GroupPtr badges;
};

void registerScenemaster(eng::SceneManager& sm);

}  // namespace kex
