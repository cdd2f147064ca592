#pragma once
// The scene "sceneresults": the last game of the current game, round by round, from the
// stored last result and its trace string. After a game it releases the play lock and
// offers play again; opened from the game home it only shows.

#include <array>
#include <memory>
#include <string>

#include "engine/core/runtime.h"
#include "engine/gfx/scene.h"
#include "engine/ui/button.h"

namespace kex {

class SceneResults : public eng::Scene {
public:
    static constexpr const char* kName = "sceneresults";
    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;
    void destroy(const eng::SceneEvent& e) override;

    // What the trace says of one card of a round: its side bar (the last of r, R, w, W;
    // 0 for none) and its top and bottom bars in drawing order (l, b, u, d, U, D; the
    // first four only on editions that show them).
    struct CardMarks {
        char side = 0;
        std::string bars;
    };
    static CardMarks marks(const std::string& tgs, int round, int slot, bool blueYellow);

    eng::ButtonPtr playAgainButton() const { return again_; }
    void playAgain();
    void goBack();

private:
    void build();
    std::string source_ = "play";
    eng::ButtonPtr again_, back_;
    bool pending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kex
