/*
 * Plays a six-round quiz game as a state machine held in game_quiz_mod's state text. A frame
 * listener takes the current state and performs its step; steps, timers and finished tweens write
 * the next one, and names unknown here go to the partner object, which also tells solo play from a
 * duel. show has to choose the partner and run init before it adds the listener. The end of the
 * game, the back button, a refusal and hiding share finished_, so the game is closed once, and the
 * alert, upload and home-screen callbacks test alive_ before acting for the scene.
 */
#include "game/newgame.h"

#include "app/globals.h"
#include "app/services.h"
#include "core/FX.h"
#include "core/lobby_dt.h"
#include "core/qarn.h"
#include "core/static.h"
#include "engine/core/log.h"
#include "engine/gfx/stage.h"
#include "engine/io/files.h"
#include "engine/io/sound.h"
#include "game/game_quiz_mod.h"
#include "game/game_quiz_mod_kit.h"

namespace kex {

namespace {

// Empty text counts as missing here, whereas paramText keeps an empty parameter.
eng::Value textOr(const eng::Value& v, const char* fallback) {
    return v.isNil() || v.asString().empty() ? eng::Value(fallback) : v;
}

// Params that are not a table are treated like a missing name, so the scene can be opened without
// any.
std::string paramText(const eng::Value& params, const char* name, const char* fallback) {
    eng::Value v = params.isTable() ? params[name] : eng::Value();
    return v.isNil() ? fallback : v.asString();
}

}  // namespace

// partner_ starts as a plain PartnerMoves and must not be left null, because the methods below
// call it without a test. alive_ is shared so that callbacks holding a weak pointer can learn that
// the scene has gone.
NewGameScene::NewGameScene() : partner_(std::make_unique<PartnerMoves>()), alive_(std::make_shared<bool>(true)) {}

eng::Value& NewGameScene::keys() { return game_quiz_mod().keys; }

// Swaps the partner only when play changes between solo and duel, so calling it from both create
// and show keeps an existing one. partnerSet_ blocks the swap altogether. Without a partner source
// a duel cannot be chosen, and the solo partner stays or returns. The old partner is stopped
// before it is replaced.
void NewGameScene::choosePartner() {
    if (partnerSet_) return;
    const bool duel = game_quiz_mod().multiON && duelPartnerSource();
    if (duel == partner_->duel()) return;
    partner_->stop();
    partner_ = duel ? duelPartnerSource()() : std::make_unique<PartnerMoves>();
    if (!partner_) partner_ = std::make_unique<PartnerMoves>();
    partner_->attach(this);
}

void NewGameScene::showBack(bool on) {
    if (!back_) return;
    if (on) {
        back_->show();
        back_->setEnabled(true);
    } else {
        back_->hide();
    }
}

NewGameScene::~NewGameScene() {
    *alive_ = false;
    if (eng::Runtime::hasCurrent()) {
        stopFrame();
        closeAlert();
        dropHandlers();
    }
}

void NewGameScene::readParams(const eng::Value& params) {
    GameQuizMod& q = game_quiz_mod();
    // Read in show as well as create, because a later visit may bring other params. With none,
    // both flags are false and the texts are "none".
    q.multiON = params.isTable() && params["multiON"].asBool();
    q.multiOFF = params.isTable() && params["multiOFF"].asBool();
    q.lobbyParams.set("gameroom", paramText(params, "gameroom", "none"));
    q.lobbyParams.set("groupTitle", paramText(params, "groupTitle", "none"));
    q.lobbyParams.set("obs", paramText(params, "obs", "none"));
}

void NewGameScene::create(const eng::SceneEvent& e) {
    GameQuizMod& q = game_quiz_mod();
    q.group = view;
    q.setupGame(e.params);
    readParams(e.params);
    choosePartner();
    q.init(q.lobbyParams["gameroom"].asString());
    q.roundResultsBackup = static_::load(q.resultsName());
    // The copy cuts the backup loose from the loaded table, so later changes to that table do not
    // reach it.
    if (q.roundResultsBackup.isTable()) q.roundResultsBackup = q.roundResultsBackup.deepCopy();
    // A record without a level starts at "1". Going through an integer yields plain digits, the
    // form in which the level tables are keyed.
    q.level = q.results["level"].isNil() ? "1" : eng::Value(q.results["level"].asInt(1)).asString();
    view->insert(qarn().sceneGame(q.games_collection_IMAGES + q.template_["backgroundgame"]["image"].asString()));
    back_ = q.createGoBackGame([this] { touchBack(); });
    view->insert(back_->view);  // the kit makes the button; its screen places it
    back_->hide();
    q.createPowerUps();
}

void NewGameScene::show(const eng::SceneEvent& e) {
    GameQuizMod& q = game_quiz_mod();
    q.group = view;
    readParams(e.params);
    // The first phase only prepares and prefetches while the screen is on its way in; starting the
    // game is left to the later phase.
    if (e.phase == "will") {
        q.setupGame(e.params);
        eng::Picture::prefetch(q.levelBannerPictures(), eng::fs::Folder::Documents);
        return;
    }
    // Keeps the splash pictures loaded until onFrame has called displayLevel. File names that fail
    // the relative-name test are skipped.
    bannerPictures_.clear();
    for (const std::string& file : q.levelBannerPictures())
        if (eng::fs::isSafeRelativeName(file))
            if (eng::PicturePtr p = eng::Picture::load(file, eng::fs::Folder::Documents)) bannerPictures_.push_back(std::move(p));
    eng::Stage::current().scenes().removeHidden();
    if (!q.packageReady()) {
        // A game whose package is incomplete is not started; the back button leaves.
        eng::log::print("newgame: " + q.packageError);
        // Makes leave return at once, as no game was begun. touchBack tests the package first and
        // goes straight to the home screen without a question.
        finished_ = true;
        back_->show();
        back_->setEnabled(true);
        return;
    }
    choosePartner();
    q.init(q.lobbyParams["gameroom"].asString());
    q.level = q.results["level"].isNil() ? "1" : eng::Value(q.results["level"].asInt(1)).asString();
    finished_ = false;
    hiding_ = false;
    q.starttime = 0;
    q.applicationSuspend = false;
    bus_ = Bruvant::new_();
    bus_->on("NOPLAY", [this](const eng::Value&) { noPlay(); });
    FX::checkBlock(q.GD["idGame"]);
    q.state = partner_->duel() ? partner_->firstState() : "level";
    volumeTimer_ = eng::Runtime::current().performWithDelay(1000, [](const eng::TimerEvent&) {
        eng::audio::setVolume(1);
    });
    // The test keeps a repeated show from adding a second listener. It comes last because onFrame
    // uses the partner and the state set above.
    if (!frameId_) frameId_ = eng::Runtime::current().addFrameListener([this](double now) { onFrame(now); });
}

// ---- the frame handler ------------------------------------------------------------------

void NewGameScene::onFrame(double now) {
    GameQuizMod& q = game_quiz_mod();
    if (q.applicationSuspend) {
        // A suspended game is left without asking: this replaces the step that was due.
        q.applicationSuspend = false;
        q.state = "touchBack";
    }
    if (q.playOn) {
        // Zero marks a clock that has not started: the first frame of play sets the origin, and
        // later ones measure from it in seconds, so origin 5000 and now 12500 give 7.5. The round
        // clock works alike and restarts after nextRound writes 0.
        if (q.starttime == 0) {
            q.starttime = now;
            q.tsStart = eng::Runtime::current().wallSeconds();
        } else {
            q.allTime = (now - q.starttime) / 1000;
        }
        if (q.roundTime == 0) {
            q.roundTime = now;
            q.roundAllTime = 0;
        } else {
            q.roundAllTime = (now - q.roundTime) / 1000;
        }
    }
    partner_->frame();
    if (!frameId_) return;  // the duel's checks may have ended the game
    if (q.state == "level") {
        // Set before the splash is made, so the next frame does not make it again; the splash
        // writes "init" when it has left.
        q.state = "game";
        q.displayLevel();
        bannerPictures_.clear();
        return;
    }
    if (q.state == "game" || q.state == "endgame") return;
    const std::string s = q.state;
    // Reset before the step runs, so the step is performed once and a state it writes survives.
    // Resetting afterwards would wipe that next state.
    q.state = "game";
    perform(s);
}

void NewGameScene::perform(const std::string& s) {
    GameQuizMod& q = game_quiz_mod();
    if (s == "init") {
        setUp();
    } else if (s == "images") {
        // Passes straight on, which puts one frame between setUp and startRound.
        q.state = "start";
    } else if (s == "start") {
        startRound();
    } else if (s == "flipIn") {
        q.flipCovers();
    } else if (s == "timer") {
        startCountdown();
    } else if (s == "timerZero") {
        timeUp();
    } else if (s == "next") {
        nextRound();
    } else if (s == "gameover") {
        gameOver();
    } else if (s == "touchBack") {
        killBothTimers();
        // A leave the hide rule asked for opens no screen: another one is on its way in.
        leave(!hiding_);
    } else if (!partner_->perform(s)) {
        eng::log::print("newgame: no step \"" + s + "\"");
    }
}

void NewGameScene::setUp() {
    GameQuizMod& q = game_quiz_mod();
    if (!partner_->duel()) lobby_dt().resetFriendLobby();
    q.setLastFriend();
    q.roundTime = 0;
    q.setQuestion();
    q.prefetchBoard();
    q.time = q.game["time"].asNumber();
    // A time of zero or less becomes 20 seconds, since otherwise the first tick would end the
    // round.
    if (q.time <= 0) q.time = 20;
    timeGroup_ = q.createTime();
    timeGroup_->x = 448;
    timeGroup_->y = 32;
    view->insert(timeGroup_);
    q.timeText->setText(eng::Value(q.time).asString());
    if (partner_->duel()) {
        eng::GroupPtr friendTime = q.createTimeFriend();
        friendTime->x = 416;
        friendTime->y = 16;
        view->insert(friendTime);
    }
    q.totalScore = 0;
    q.createScore();
    q.createRound();
    q.gotFriend = false;
    // Every round gets its entry before play, with 9999 for no card yet, so nextRound can set the
    // receive flags on an entry that exists.
    for (int r = 1; r <= 6; ++r)
        q.keys.set(std::to_string(r),
                   eng::Value::table({{"tag", 9999}, {"receive", false}, {"friendreceive", false}}));
    if (!partner_->duel()) {
        q.shufleCard = eng::Value::table();
        q.gameCreateLevel(eng::Value(q.level));
    }
    q.state = "images";
}

void NewGameScene::startRound() {
    GameQuizMod& q = game_quiz_mod();
    q.levelStatus();
    // The frame handler runs its clocks from here on, so the splash is not counted as playing
    // time.
    q.playOn = true;
    // A mark left by killFriendTimer in the round before would make startFriendRing show a time
    // instead of waiting.
    q.gotFriend = false;
    q.createQuestion();
    q.setQuad();
    q.createQuad();
    q.createCovers();
    q.slide();
}

void NewGameScene::startCountdown() {
    GameQuizMod& q = game_quiz_mod();
    q.gameTime = q.time;
    q.timeText->setText(eng::Value(q.gameTime).asString());
    q.timeText->fill = quizkit::paint(q.template_["timex"]["color"]);
    q.timeBack->rotation = 0;
    q.timeBack->isVisible = q.timeText->isVisible = true;
    back_->show();
    back_->setEnabled(true);
    // Cards take touches from here, once the clock is reset, so an answer cannot come before the
    // countdown.
    armCards();
    quizkit::cancelTimer(q.countdownTimer);
    q.countdownTimer = eng::Runtime::current().performWithDelay(
        1000,
        [this](const eng::TimerEvent&) {
            GameQuizMod& g = game_quiz_mod();
            g.gameTime -= 1;
            g.timeText->setText(eng::Value(g.gameTime).asString());
            // From a full time of 20, the ticks showing 19 to 11 play clockSound1, and those
            // showing 10 to 0 play clockSound2 in the end colour.
            if (g.gameTime < 11) {
                g.sound("clockSound2");
                g.timeText->fill = quizkit::paint(g.template_["timex"]["endcolor"]);
            } else {
                g.sound("clockSound1");
            }
            if (g.gameTime <= 0) {
                // The timer repeats until cancelled, so it stops itself at zero. The rest of the
                // ending is left to timeUp, which the frame handler reaches through the state.
                quizkit::cancelTimer(g.countdownTimer);
                g.score.set(g.round, 0);
                g.state = "timerZero";
                return;
            }
            g.timeBack->rotation = 0;
            eng::Stage::current().transitions().to(g.timeBack, {{"rotation", 359}}, {.time = 1000});
        },
        0);
    if (partner_->duel()) q.startFriendRing();
    else q.showPowerUps();
}

void NewGameScene::armCards() {
    GameQuizMod& q = game_quiz_mod();
    // Old listeners go first: overwriting their ids in cardTouch would leave them attached with no
    // way to remove them.
    disarmCards();
    for (int s = 1; s <= GameQuizMod::tCards; ++s) {
        // Slots without a card are passed over, and so is rnd, the one touchKillOne took out.
        if (!q.backs[s] || s == q.rnd) continue;
        q.cardTouch[s] = q.backs[s]->addTouchListener([this, s](const eng::TouchEvent& t) {
            if (t.phase == "ended") answer(s);
            return true;
        });
    }
}

void NewGameScene::disarmCards() {
    GameQuizMod& q = game_quiz_mod();
    for (auto& [slot, id] : q.cardTouch)
        if (q.backs[slot]) q.backs[slot]->removeListener(id);
    q.cardTouch.clear();
}

void NewGameScene::answer(int slot) {
    GameQuizMod& q = game_quiz_mod();
    if (q.cardTouch.count(slot) == 0 || finished_) return;  // not this round's, or already settled
    // The clock stops first, so no further tick can turn an answered round into a timeout.
    // disarmCards then empties cardTouch, and the test above turns away a second touch.
    quizkit::cancelTimer(q.countdownTimer);
    if (q.timeBack) eng::Stage::current().transitions().cancelObject(q.timeBack.get());
    disarmCards();
    if (!partner_->duel()) q.killPowerUps();
    q.winner = static_cast<int>(q.cards[slot]["win"].asInt(0));
    // Kept for slideOn, which hands it to slideOut; timeUp stores 0 for no card.
    q.key = slot;
    if (q.pos[std::to_string(slot)]) q.pos[std::to_string(slot)]->isVisible = true;
    partner_->answered(slot, q.winner == 1);
    q.appendTrace(slot, q.winner == 1 ? 'r' : 'w');
    if (q.winner == 1) {
        // In a duel the sound is left to setFriendCard, which picks it by winner.
        if (!partner_->duel()) q.sound("rightSound");
        q.setQuestionRight(slot);
    } else {
        if (q.up) q.up->isVisible = true;
        if (q.upBadge) q.upBadge->isVisible = true;
        if (!partner_->duel()) q.sound("wrongSound");
        q.setQuestionWrong(slot);
    }
    q.redrawCards();
    settle();
}

void NewGameScene::timeUp() {
    GameQuizMod& q = game_quiz_mod();
    quizkit::cancelTimer(q.countdownTimer);
    disarmCards();
    if (!partner_->duel()) q.killPowerUps();
    q.winner = 0;
    // Slot 0 tells the partner that no card was chosen; the round then goes the way of a wrong
    // answer.
    partner_->answered(0, false);
    if (q.up) q.up->isVisible = true;
    if (q.upBadge) q.upBadge->isVisible = true;
    q.sound("wrongSound");
    q.setQuestionWrong(0);
    q.redrawCards();
    q.key = 0;
    settle();
}

void NewGameScene::settle() {
    GameQuizMod& q = game_quiz_mod();
    // perform has no step called "waitFriend" and hands it to the partner, so a duel pauses here
    // while solo play slides on at once.
    if (partner_->duel()) {
        q.state = "waitFriend";
        return;
    }
    slideOn();
}

void NewGameScene::slideOn() {
    GameQuizMod& q = game_quiz_mod();
    back_->hide();
    q.addScore();
    // Copied so that the delayed slide uses this round's card whatever key holds by then. The
    // timer's handle is kept so leave and destroy can cancel it.
    const int key = q.key;
    slideTimer_ = eng::Runtime::current().performWithDelay(q.game["cardStay"].asNumber(0),
                                                           [key](const eng::TimerEvent&) {
                                                               game_quiz_mod().slideOut(key);
                                                           });
}

void NewGameScene::nextRound() {
    GameQuizMod& q = game_quiz_mod();
    q.roundTime = 0;
    q.stopFriendRing();
    const int r = static_cast<int>(eng::Value(q.round).asInt(1)) + 1;
    // Round "5" moves on to "6"; from "6" the sum is 7 and the game is over. The next frame of
    // play restarts the round clock from the zero above.
    if (r < 7) {
        q.round = std::to_string(r);
        q.keys[q.round].set("receive", false);
        q.keys[q.round].set("friendreceive", false);
        q.addRound();
        q.state = "start";
    } else {
        q.state = "gameover";
    }
}

void NewGameScene::gameOver() {
    GameQuizMod& q = game_quiz_mod();
    // Tells hide that the game has ended, so it asks for no leave while the results are on their
    // way.
    q.state = "endgame";
    stopFrame();
    finished_ = true;
    q.playOn = false;
    // The leave question has no game left to leave.
    closeAlert();
    q.clearQuestion();
    q.fadeAll();
    if (q.timeBack) q.timeBack->isVisible = false;
    if (q.timeText) q.timeText->isVisible = false;
    if (q.scoreGroup) q.scoreGroup->isVisible = false;
    if (q.roundText) q.roundText->isVisible = false;
    if (q.roundSubText) q.roundSubText->isVisible = false;
    back_->hide();
    eng::Stage::current().transitions().cancelAll();
    q.stopLobby();
    partner_->stop();
    killBothTimers();
    std::weak_ptr<bool> alive = alive_;
    q.uploadResults([alive](const eng::Value&) {
        // Done before the alive test, so the lock is released even if the scene was destroyed
        // during the upload.
        FX::deleteBlock();
        // The results screen is made in the next frame and comes in the one after: the
        // frame the reply came in has taken it in and settled the record, and making the
        // screen and starting its slide are each a frame's worth (a timer due now would run
        // straight after this frame, before the next is due).
        auto params = [] {
            GameQuizMod& g = game_quiz_mod();
            return eng::Value::table({{"multiON", g.multiON},
                                      {"gameroom", g.lobbyParams["gameroom"]},
                                      {"groupTitle", g.lobbyParams["groupTitle"]},
                                      {"obs", g.lobbyParams["obs"]},
                                      {"source", "play"}});
        };
        eng::Runtime::current().performWithDelay(eng::Runtime::kFrameMs, [alive, params](const eng::TimerEvent&) {
            // Only the screen that played the game opens its results.
            auto a = alive.lock();
            if (!a || !*a) return;
            // Read once and carried into the second timer, so loading and opening the results use
            // the same params.
            const eng::Value p = params();
            eng::Stage::current().scenes().loadScene("sceneresults", p);
            eng::Runtime::current().performWithDelay(eng::Runtime::kFrameMs, [alive, p](const eng::TimerEvent&) {
                auto still = alive.lock();
                if (!still || !*still) return;
                eng::Stage::current().scenes().gotoScene("sceneresults", {.effect = "slideUp", .time = 500, .params = p});
            });
        });
    });
}

// ---- leaving ----------------------------------------------------------------------------

void NewGameScene::touchBack() {
    if (!game_quiz_mod().packageReady()) {
        eng::Stage::current().scenes().gotoScene(
            "newsplash", {.effect = "slideDown", .time = 500, .params = eng::Value::table({{"from", "newgame"}})});
        return;
    }
    if (finished_ || alert_) return;
    GameQuizMod& q = game_quiz_mod();
    back_->setEnabled(false);
    std::weak_ptr<bool> alive = alive_;
    alert_ = eng::showAlert(textOr(q.systext["cancel"], "Cancel").asString(),
                            textOr(q.systext["cancelmsn"], "Leave the game?").asString(),
                            {textOr(q.systext["yes"], "Yes").asString(), textOr(q.systext["no"], "No").asString()},
                            [this, alive](const eng::AlertEvent& ev) {
                                auto a = alive.lock();
                                if (!a || !*a) return;
                                // Cleared before the reply is handled, or closeAlert, reached
                                // through leave, would cancel an alert that has already been
                                // answered.
                                alert_ = 0;
                                // Anything but a click counts as index 2, No, which gives the back
                                // button its touch again.
                                returnSplash(ev.action == "clicked" ? ev.index : 2);
                            });
}

void NewGameScene::returnSplash(int index) {
    if (index == 1) {
        leave(true);
    } else if (!finished_ && back_) {
        back_->setEnabled(true);
    }
}

void NewGameScene::leave(bool openHome) {
    // The back button, a refusal and hiding can all lead here; the first closes the game and later
    // calls return, so the home screen is not opened twice.
    if (finished_) return;
    finished_ = true;
    GameQuizMod& q = game_quiz_mod();
    FX::deleteBlock();
    eng::Stage::current().transitions().cancelAll();
    stopFrame();
    closeAlert();
    partner_->leave();
    q.stopLobby();
    quizkit::cancelTimer(slideTimer_);
    q.stopBoard();
    killBothTimers();
    disarmCards();
    q.playOn = false;
    if (!openHome) return;
    std::weak_ptr<bool> alive = alive_;
    // The home screen follows a second later. destroy cancels this timer, and the flag stops the
    // callback if the scene is gone by then.
    leaveTimer_ = eng::Runtime::current().performWithDelay(1000, [alive](const eng::TimerEvent&) {
        auto a = alive.lock();
        if (!a || !*a) return;
        eng::Stage::current().scenes().gotoScene(
            "newsplash", {.effect = "slideDown", .time = 500, .params = eng::Value::table({{"from", "newgame"}})});
    });
}

void NewGameScene::noPlay() {
    GameQuizMod& q = game_quiz_mod();
    // The game's own text comes first; if it is empty, "br" and "pt" get Portuguese and other
    // languages English.
    std::string text = q.info["noplay"].asString();
    if (text.empty()) {
        const std::string lang = language();
        text = lang == "br" || lang == "pt" ? "Não é permitido jogar em dois equipamentos!!!"
                                            : "Your other device is playing!!!";
    }
    toast(text);
    // The leave releases the lock and opens the game home once; a second refusal finds
    // the game already left.
    killBothTimers();
    leave(true);
}

void NewGameScene::killBothTimers() {
    GameQuizMod& q = game_quiz_mod();
    quizkit::cancelTimer(q.countdownTimer);
    // Runs in solo play too, where no friend timer was started and the call just sets gotFriend.
    q.killFriendTimer();
}

void NewGameScene::stopFrame() {
    if (frameId_ && eng::Runtime::hasCurrent()) eng::Runtime::current().removeFrameListener(frameId_);
    // Zero is what onFrame looks for after the partner's frame to see that the game has ended, and
    // what lets show add a listener again.
    frameId_ = 0;
}

void NewGameScene::closeAlert() {
    if (alert_) eng::cancelAlert(alert_);
    alert_ = 0;
}

void NewGameScene::dropHandlers() {
    if (bus_) Bruvant::release(bus_);
    // Resetting the pointer makes a second call do nothing, as when destroy follows hide.
    bus_.reset();
}

void NewGameScene::hide(const eng::SceneEvent& e) {
    if (e.phase != "will") return;
    GameQuizMod& q = game_quiz_mod();
    hiding_ = true;
    bannerPictures_.clear();
    dropHandlers();
    closeAlert();
    quizkit::cancelTimer(volumeTimer_);
    // Asks for the leave through the state, so the frame handler performs it with hiding_ set and
    // opens no screen. No leave is asked for once the listener is gone or the game has ended, nor
    // when the partner's room equals lobbyRoom.
    if (frameId_ && q.state != "endgame" && partner_->gameRoom() != q.lobbyRoom) q.state = "touchBack";
}

void NewGameScene::destroy(const eng::SceneEvent&) {
    GameQuizMod& q = game_quiz_mod();
    // Gone before its frame handler could leave: the lock is still to be released.
    if (!finished_ && frameId_) FX::deleteBlock();
    finished_ = true;
    eng::Stage::current().transitions().cancelAll();
    eng::audio::pauseAll();
    stopFrame();
    closeAlert();
    dropHandlers();
    partner_->stop();
    quizkit::cancelTimer(volumeTimer_);
    quizkit::cancelTimer(leaveTimer_);
    quizkit::cancelTimer(slideTimer_);
    q.stopBoard();
    killBothTimers();
    disarmCards();
    back_.reset();
    timeGroup_.reset();
    *alive_ = false;
    // A new flag lets the same scene object be created again, while callbacks from the old game
    // find theirs false or expired.
    alive_ = std::make_shared<bool>(true);
}

}  // namespace kex
