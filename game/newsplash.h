#pragma once
// The scene "newsplash": the current game's home page with the player's level, badges and
// score, the solo play, colleague, last results, ranking, battles, info, language and
// sound buttons, a second page of progress pies, and a background fetch of the game's
// results record on entry.

#include <map>
#include <memory>
#include <string>

#include "engine/core/runtime.h"
#include "engine/core/value.h"
#include "engine/gfx/scene.h"
#include "engine/ui/button.h"
#include "engine/ui/video_view.h"

namespace kex {

class NewSplashScene : public eng::Scene {
public:
    static constexpr const char* kName = "newsplash";
    // Seconds between two question refreshes of the one game that refreshes here.
    static constexpr double kRefreshInterval = 100;
    static constexpr const char* kRefreshCollection = "tovk.training";

    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;
    void destroy(const eng::SceneEvent& e) override;
    // "home", "play", "colleague", "results", "ranking", "soundOn", "soundOff", "flag",
    // "battles", "note", "info", "video"; null when the screen did not make it.
    eng::ButtonPtr button(const std::string& id) const;
    // The page shown, 1 or 2.
    int page() const;
    // Starts the game's video (no-op without a video file).
    void startVideo();
    bool videoShown() const { return videoLayer_ != nullptr; }

    // What the ring, the pies and the progress texts show for a record and a game package.
    struct Progress {
        double levelRatio = 0, badgeRatio = 0;
        std::string levelLabel, badgeLabel;  // whole percentages, without "%"
        std::string levelUp, levelText, badgeText;
    };
    static Progress progress(const eng::Value& results, const eng::Value& game, const eng::Value& systext);

private:
    void build();
    void buildMainRow();
    void buildSide();
    void buildSound();
    void buildFlag();
    void buildProgressPage();
    void touchSound();
    void disableFirst();
    void closeVideo();
    void refreshQuestions();
    std::map<std::string, eng::ButtonPtr> buttons_;
    std::string nextMain_;  // the third of the first main buttons
    eng::Value slide_;
    eng::Value video_;
    bool battleHere_ = false;
    eng::ListenerId swipe_ = 0;
    eng::TimerId volume_ = 0, autoVideo_ = 0;
    eng::GroupPtr videoLayer_;
    eng::DisplayPtr loading_;
    std::shared_ptr<eng::VideoView> videoView_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kex
