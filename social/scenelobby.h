#pragma once
// The challenge entry screen "scenelobby": the door from a game's home screen into a
// duel in that game. A colleague button opens the teams directory in lobby mode, a lobby
// button the team-lobby picker "pop_teams", and the back button returns to "newsplash".
// Either choice disables both buttons until enableButtons() (a scene method an overlay
// calls when it closes) or the next visit. The screen also offers a roll call of the
// colleagues online on the main channel, touchCloud, which no control of the screen is
// bound to.

#include <memory>

#include "engine/core/runtime.h"
#include "engine/core/value.h"
#include "engine/gfx/scene.h"
#include "engine/ui/button.h"

namespace kex {

class SceneLobby : public eng::Scene {
public:
    static constexpr const char* kName = "scenelobby";
    // The roll call's count: every 2000 ms, five times.
    static constexpr double kCountMs = 2000;
    static constexpr int kCountRuns = 5;

    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    void destroy(const eng::SceneEvent& e) override;

    void enableButtons();
    // The roll call of colleagues online; true.
    bool touchCloud();

    const eng::ButtonPtr& colleagueButton() const { return colleague_; }
    const eng::ButtonPtr& lobbyButton() const { return lobby_; }
    const eng::ButtonPtr& backButton() const { return back_; }
    // The count line's text.
    std::string countText() const;

private:
    void choose();
    void stopCount();
    eng::ButtonPtr colleague_, lobby_, back_;
    eng::TextPtr count_;
    int64_t lastCount_ = 0;
    eng::TimerId countTimer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kex
