// The level splash before the first round, the three power-ups of solo play and the
// partner's display in a duel, for the play screen through game_quiz_mod.
#include <algorithm>
#include <cmath>

#include "app/globals.h"
#include "app/services.h"
#include "core/overload.h"
#include "engine/core/log.h"
#include "game/game_quiz_mod.h"
#include "game/game_quiz_mod_kit.h"
#include "libs/Torvil.h"
#include "utils/screen.h"

namespace kex {

namespace {

using quizkit::after;
using quizkit::tweenTo;

std::string keyText(int64_t n) { return std::to_string(n); }

// Callers return early once usepowerup marks the power-up as used and set that mark right after
// charging, so a second touch costs nothing.
void take(const eng::Value& powerup, const char* name) {
    powerup.set(name, powerup[name].asNumber() - 1);
}

}  // namespace

// ---- level splash ------------------------------------------------------------------------

double GameQuizMod::levelRingDegrees(const std::string& played, const eng::Value& record, const eng::Value& game) {
    // Levels compare as numbers: as texts "10" would sort below "9".
    const int64_t L = eng::Value(played).asInt(1), held = record["level"].asInt(1);
    // Above the recorded level the ring is empty and below it full: with level 5 on record, level
    // 6 gives 0 and level 4 gives 360. Just the recorded level itself goes on to the fraction.
    if (L > held) return 0;
    if (L < held) return 360;
    const double total = record["game"]["historyLevel"][keyText(L)]["total"].asNumber();
    const double need = game["level"][keyText(L)]["levelUP"].asNumber();
    // Tested before the division, so a need of zero gives a full ring instead of dividing by it.
    if (need <= 0) return 360;
    // A total of 45 against a need of 200 gives 81 degrees; 250 against 200 would give 450 and is
    // held at 360. Flooring keeps the ring open until the need is really met.
    return std::floor(std::clamp(360 * total / need, 0.0, 360.0));
}

// Builds the same logo path as displayLevel, so the play screen can prefetch and hold the pictures
// before the splash is drawn.
std::vector<std::string> GameQuizMod::levelBannerPictures() const {
    return {games_collection_IMAGES + template_["logostart"]["image"].asString(),
            games_collection_IMAGES + "badge" + std::to_string(static_cast<int>(results["badge"].asInt(1))) + ".png"};
}

// Runs the splash as a chain of callbacks: the banner drops in, its landing adds the ring and
// starts the wait, and the slide out ends by setting state to "init". The play screen acts on that
// state, so its set-up waits for the chain, about 500 + 4000 + 500 ms.
void GameQuizMod::displayLevel() {
    if (banner) banner->removeSelf();
    banner = eng::newGroup(group.get());
    banner->name = "levelBanner";
    const Screen& sx = SX();
    eng::Value logo = template_["logostart"], ls = template_["levelstart"], bs = template_["badgestart"];
    eng::Value pie = template_["levelpie"];
    eng::ImagePtr l = overload::displayImageGr(banner.get(), games_collection_IMAGES + logo["image"].asString(),
                                               logo["width"].asNumber(), logo["height"].asNumber());
    l->x = logo["x"].asNumber();
    l->y = logo["y"].asNumber() + sx.offsetY;
    const double lx = ls["x"].asNumber(), ly = ls["y"].asNumber();
    eng::TextPtr lv = quizkit::centredText(banner.get(), level, lx, ly, 32);
    lv->name = "splashLevel";
    lv->fill = quizkit::paint(pie["color"]);
    eng::TextPtr cap = quizkit::centredText(banner.get(), info["level"].asString(), lx, ly + 45, 12);
    cap->fill = quizkit::paint(pie["color"]);
    eng::GroupPtr b = printBadge(static_cast<int>(results["badge"].asInt(1)), bs["width"].asNumber(48), "white");
    b->x = bs["x"].asNumber();
    b->y = bs["y"].asNumber();
    banner->insert(b);

    boardTimers.push_back(after(300, [this] { sound("letterSound"); }));
    banner->y = -140;
    // The callbacks hold this group themselves, so they keep working on their own banner even if
    // the member is replaced meanwhile.
    eng::GroupPtr held = banner;
    const double degrees = levelRingDegrees(level, results, game);
    tweenTo(banner, {{"y", 0}},
            {.time = 500, .ease = eng::easing::inOutElastic, .onComplete = [this, held, lx, ly, degrees, pie](
                                                                 eng::DisplayObject&) {
                 const eng::Color none{0, 0, 0, 0};
                 levelRing = Torvil.create(28, degrees, 8, quizkit::colour(pie["strokeColor"]),
                                           quizkit::colour(pie["ringColor"]), 3, none, eng::Color{1, 1, 1, 1});
                 levelRing->name = "levelRing";
                 levelRing->x = lx;
                 levelRing->y = ly;
                 held->insert(levelRing);
                 warmQuestionFaces();
                 boardTimers.push_back(after(4000, [this, held] {
                     tweenTo(held, {{"y", 460}}, {.time = 500, .ease = eng::easing::inOutElastic,
                                                  .onComplete = [this](eng::DisplayObject&) { state = "init"; }});
                 }));
             }});
}

// ---- power-ups ---------------------------------------------------------------------------

void GameQuizMod::createPowerUps() {
    if (powerGroup) powerGroup->removeSelf();
    // The old buttons went with the removed group; clearing the map keeps later show and hide
    // calls off them.
    touchPower.clear();
    powerGroup = eng::newGroup(group.get());
    powerGroup->name = "powerGroup";
    const double btY = 292 - SX().offsetY;
    struct Def {
        int entry;
        const char* id;
        const char* file;
        double x;
        void (GameQuizMod::*act)();
    };
    // The entry number is the key in touchPower. backTimer, touchKillOne and pauseTimer use 1, 2
    // and 3 to hide their own button, so the numbers must change together.
    const Def defs[] = {
        {1, "backtime", "backtime", 402 + 42, &GameQuizMod::backTimer},
        {2, "killone", "kill1", 402, &GameQuizMod::touchKillOne},
        {3, "pausetime", "pausetime", 402 - 42, &GameQuizMod::pauseTimer},
    };
    for (const Def& d : defs) {
        // Copied out of the table because the release handler runs after the local defs has gone.
        auto act = d.act;
        eng::ButtonOptions o;
        o.id = d.id;
        o.x = d.x;
        o.y = btY;
        o.width = o.height = 42;
        o.defaultFile = games_collection_IMAGES + d.file + "_button.png";
        o.overFile = games_collection_IMAGES + d.file + "_press.png";
        o.onRelease = [this, act](const eng::ButtonEvent&) {
            (this->*act)();
            return true;
        };
        eng::ButtonPtr b = eng::newButton(powerGroup.get(), std::move(o));
        b->hide();
        touchPower[d.entry] = b;
    }
    powerGroup->y = 200;
}

void GameQuizMod::showPowerUps() {
    if (multiON || !powerGroup) return;
    // The blank first name lines the array up with entries 1 to 3. A power-up marked as used stays
    // hidden when the group slides in.
    const char* names[] = {"", "backtime", "killone", "pausetime"};
    for (int e = 1; e <= 3; ++e)
        if (touchPower[e] && !usepowerup[names[e]].truthy()) touchPower[e]->show();
    tweenTo(powerGroup, {{"y", 0}}, {.time = 1000});
}

void GameQuizMod::killPowerUps() {
    if (!powerGroup) return;
    tweenTo(powerGroup, {{"y", 200}}, {.time = 1000, .onComplete = [this](eng::DisplayObject&) {
                                           for (auto& [e, b] : touchPower)
                                               if (b) b->hide();
                                       }});
}

void GameQuizMod::backTimer() {
    if (multiON || usepowerup["backtime"].truthy()) return;
    sound("powerups");
    // The running countdown reads gameTime at each tick, so no timer is restarted: at 6 of 20
    // seconds the clock jumps to 20 and the next tick shows 19. The colour is put back because the
    // countdown changes it below 11.
    gameTime = time;
    if (timeText) {
        timeText->setText(eng::Value(gameTime).asString());
        timeText->fill = quizkit::paint(template_["timex"]["color"]);
    }
    if (touchPower[1]) touchPower[1]->hide();
    take(results["powerup"], "backtime");
    usepowerup.set("backtime", true);
}

void GameQuizMod::touchKillOne() {
    if (multiON || usepowerup["killone"].truthy()) return;
    sound("powerups");
    rnd = static_cast<int>(std::clamp<int64_t>(kex::randomInt(1, 4), 1, 4));
    // A winning slot is passed over for the next one in the circle: 2 becomes 3 and 4 becomes 1.
    // This relies on a single winning card. rnd keeps the choice, and armCards gives that slot no
    // listener.
    if (eng::looseEquals(cards[rnd]["win"], 1)) rnd = rnd % 4 + 1;
    if (touchPower[2]) touchPower[2]->hide();
    auto b = backs.find(rnd);
    auto t = cardTouch.find(rnd);
    if (b != backs.end() && b->second && t != cardTouch.end()) {
        // Listener and entry go together: answer ignores a slot missing from cardTouch, and
        // disarmCards will not remove the same id twice.
        b->second->removeListener(t->second);
        cardTouch.erase(t);
    }
    kill(rnd);
    take(results["powerup"], "killone");
    usepowerup.set("killone", true);
}

void GameQuizMod::pauseTimer() {
    if (multiON || usepowerup["pausetime"].truthy()) return;
    if (countdownTimer) {
        sound("powerups");
        quizkit::cancelTimer(countdownTimer);
    }
    // The ring's turn is a tween apart from the countdown, so cancelling the timer alone would let
    // it spin on to its end.
    if (timeBack)
        if (eng::Transitions* tr = quizkit::transitions()) tr->cancelObject(timeBack.get());
    if (touchPower[3]) touchPower[3]->hide();
    take(results["powerup"], "pausetime");
    usepowerup.set("pausetime", true);
}

// ---- the partner's display ---------------------------------------------------------------

void GameQuizMod::startFriendRing() {
    if (timeBackFriend) timeBackFriend->isVisible = true;
    if (gotFriend) {
        if (timeTextFriend) {
            timeTextFriend->setText(friend_["play"][round]["time"].asString("0"));
            timeTextFriend->isVisible = true;
        }
        return;
    }
    quizkit::cancelTimer(friendTimer);
    if (!eng::Runtime::hasCurrent()) return;
    friendTimer = eng::Runtime::current().performWithDelay(
        1000,
        [this](const eng::TimerEvent&) {
            // Every second the ring starts a new turn from 0 and the cloud flips between shown and
            // hidden, until stopFriendRing cancels the timer.
            if (timeBackFriend) {
                timeBackFriend->rotation = 0;
                tweenTo(timeBackFriend, {{"rotation", 359}}, {.time = 1000});
            }
            if (cloudFriendOFF) cloudFriendOFF->isVisible = !cloudFriendOFF->isVisible;
        },
        0);
}

void GameQuizMod::stopFriendRing() {
    quizkit::cancelTimer(friendTimer);
    if (timeBackFriend)
        if (eng::Transitions* tr = quizkit::transitions()) tr->cancelObject(timeBackFriend.get());
}

void GameQuizMod::killFriendTimer() {
    if (friendTimer) {
        if (timeTextFriend) {
            timeTextFriend->setText(friend_["play"][round]["time"].asString("0"));
            timeTextFriend->isVisible = true;
        }
        stopFriendRing();
        if (cloudFriendOFF) cloudFriendOFF->isVisible = false;
    }
    // Set even when no timer ran, so a later startFriendRing shows the stored time instead of
    // waiting; startRound clears it.
    gotFriend = true;
}

void GameQuizMod::setFriendCard() {
    int c = friendCard();
    // setUp gives each round the tag 9999 before a card is known. As 0 it fails the 1 to 4 tests
    // below, so no mark is revealed and the trace gets 'W'.
    if (c == 9999) c = 0;
    killBlue();
    alphaMulti(0.5);
    const bool right = c >= 1 && c <= 4 && eng::looseEquals(cards[c]["win"], 1);
    if (c >= 1 && c <= 4) {
        // Marks 5 to 8 are the partner's: their card 2 reveals "6", while answer reveals "2" for
        // the player's own.
        auto it = pos.find(keyText(c + 4));
        if (it != pos.end() && it->second) it->second->isVisible = true;
    }
    // The sound follows this player's result, not the partner's card, because answer plays none in
    // a duel.
    sound(winner == 1 ? "rightSound" : "wrongSound");
    appendTrace(c, right ? 'R' : 'W');
    redrawCards();
}

}  // namespace kex
