#pragma once
// The scene "newgame": one game of the current game, six rounds against the countdown,
// driven by a per-frame handler over game_quiz_mod.state. Timers, the board's animation
// ends and (in a duel) hub messages only write the state; the frame handler performs one
// state per frame. At the end the record is scored, sent, kept or queued, the play lock is
// released and the results screen opens; a player who leaves is asked first.

#include <memory>
#include <string>

#include "core/partner_moves.h"
#include "engine/core/runtime.h"
#include "engine/gfx/scene.h"
#include "engine/ui/button.h"
#include "engine/ui/native.h"
#include "libs/Bruvant.h"

namespace kex {

class NewGameScene : public eng::Scene, public PlayScreen {
public:
    static constexpr const char* kName = "newgame";
    NewGameScene();
    ~NewGameScene() override;
    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;
    void destroy(const eng::SceneEvent& e) override;

    // A test's own source, kept over the app's duel source; set before the screen shows.
    void setPartner(std::unique_ptr<PartnerMoves> p) {
        partner_ = std::move(p);
        partner_->attach(this);
        partnerSet_ = true;
    }
    const PartnerMoves& partner() const { return *partner_; }
    eng::ButtonPtr backButton() const { return back_; }
    bool framing() const { return frameId_ != 0; }
    // Per round "1" to "6": `tag`, `receive`, `friendreceive` (what a duel tracks).
    eng::Value& keys();
    // What the screen does for its partner source.
    void showBack(bool on) override;
    void slideOn() override;
    void stopClocks() override { killBothTimers(); }
    // The player's answer on a card surface (the touch handler's work).
    void answer(int slot);
    // The leave handler with the chosen alert button (1: yes).
    void returnSplash(int index);
    void touchBack();

private:
    void readParams(const eng::Value& params);
    void onFrame(double now);
    void perform(const std::string& state);
    void setUp();
    void startRound();
    void startCountdown();
    void timeUp();
    void settle();
    void nextRound();
    void gameOver();
    void leave(bool openHome);
    void killBothTimers();
    void stopFrame();
    void closeAlert();
    void dropHandlers();
    void armCards();
    void disarmCards();
    void noPlay();

    // A duel takes the app's duel source, solo play the plain one.
    void choosePartner();
    std::unique_ptr<PartnerMoves> partner_;
    bool partnerSet_ = false;
    eng::ListenerId frameId_ = 0;
    eng::ButtonPtr back_;
    eng::AlertId alert_ = 0;
    eng::TimerId volumeTimer_ = 0, leaveTimer_ = 0, slideTimer_ = 0;
    Bruvant::Ptr bus_;
    eng::GroupPtr timeGroup_;
    // The level banner's pictures, decoded while the screen comes in and held until the
    // banner shows: the game home, which holds some of them, goes first.
    std::vector<eng::PicturePtr> bannerPictures_;
    // Set once the game has ended or been left: no second leave, upload or scene change.
    bool finished_ = false;
    // The screen is on its way out: a leave it triggers opens no screen of its own.
    bool hiding_ = false;
    std::shared_ptr<bool> alive_;
};

}  // namespace kex
