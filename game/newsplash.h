#pragma once
// The scene "newsplash": the current game's home page with the player's level, badges and
// score, the solo play, colleague, last results, ranking, battles, info, language and
// sound buttons, and a background fetch of the game's results record on entry.

#include <map>
#include <string>

#include "engine/core/runtime.h"
#include "engine/gfx/scene.h"
#include "engine/ui/button.h"

namespace kex {

class NewSplashScene : public eng::Scene {
public:
    static constexpr const char* kName = "newsplash";
    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;
    void destroy(const eng::SceneEvent& e) override;
    eng::ButtonPtr button(const std::string& id) const;

private:
    void build();
    std::map<std::string, eng::ButtonPtr> buttons_;
    eng::TimerId volume_ = 0;
};

}  // namespace kex
