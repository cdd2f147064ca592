#pragma once
// The scene "newupdate": over the theme's background it fetches the current game's saved
// results record and then opens the game's home screen "newsplash" with it, or the home
// screen when the fetch fails and nothing is stored. No control opens it.

#include <memory>

#include "engine/gfx/scene.h"

namespace kex {

class NewUpdateScene : public eng::Scene {
public:
    static constexpr const char* kName = "newupdate";
    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;
    void destroy(const eng::SceneEvent& e) override;

private:
    void fetched(const eng::Value& reply);
    // Cleared when the scene hides, so a reply arriving later changes nothing.
    std::shared_ptr<bool> waiting_;
};

}  // namespace kex
