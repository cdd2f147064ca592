/*
 * Once the scene is fully on screen, the code asks the server for the current game's results
 * record and puts the answer into the shared quiz state. A record that decodes is also saved under
 * the game's results name, and that saved copy is the fallback when the request or the decoding
 * fails. A shared flag ties the reply to the visit that asked for it: hiding clears it and
 * destroying drops it.
 */
#include "game/newupdate.h"

#include "app/globals.h"
#include "app/server.h"
#include "core/FX.h"
#include "core/qarn.h"
#include "core/static.h"
#include "engine/core/log.h"
#include "engine/gfx/stage.h"
#include "engine/ui/native.h"
#include "game/game_quiz_mod.h"

namespace kex {

namespace {

eng::Value gameHomeParams() {
    return eng::Value::table({{"appscene", "start"}, {"resultGame", "No-Game"}, {"lastGameScore", 0}, {"finish", false}});
}

}  // namespace

void NewUpdateScene::create(const eng::SceneEvent&) { view->insert(qarn().sceneBack()); }

void NewUpdateScene::show(const eng::SceneEvent& e) {
    if (e.phase != "did") return;
    eng::Stage::current().scenes().removeHidden();
    eng::setActivityIndicator(true);
    waiting_ = std::make_shared<bool>(true);
    // The callback keeps only a weak reference, so once destroy resets the pointer the lock fails
    // and this is not touched.
    std::weak_ptr<bool> token = waiting_;
    eng::Value request = eng::Value::table(
        {{"playerId", PLAYER()["playerId"]}, {"idGame", game_quiz_mod().GD["idGame"]}});
    SERVER().runOcean("xApp_get_game_data", request, 0, [this, token](const eng::Value& reply) {
        auto w = token.lock();
        if (w && *w) fetched(reply);
    });
}

void NewUpdateScene::fetched(const eng::Value& reply) {
    *waiting_ = false;
    GameQuizMod& q = game_quiz_mod();
    const std::string name = q.resultsName();
    bool inHand = false;
    if (reply.isTable() && reply["error"].isNil()) {
        // An error-free reply without a first row still counts as an answer: the results are
        // cleared and the stored copy is not consulted.
        eng::Value row = reply["result"].isTable() ? reply["result"][1] : eng::Value();
        if (!row.isTable()) {
            // The backend holds no record of this game for the player.
            q.results = eng::Value();
            inHand = true;
        } else {
            eng::Value decoded = FX::decodeResultsRow(row);
            if (decoded.isTable()) {
                q.results = decoded;
                static_::save(name, decoded);
                inHand = true;
            } else {
                eng::log::print("newupdate: the saved results record of " + name + " does not decode");
            }
        }
    }
    // Covers a failed request and an undecodable row alike; if nothing is stored either, q.results
    // keeps its earlier value.
    if (!inHand) {
        eng::Value stored = static_::load(name);
        if (stored.isTable()) {
            q.results = stored;
            inHand = true;
        }
    }
    eng::setActivityIndicator(false);
    auto& sm = eng::Stage::current().scenes();
    if (inHand)
        sm.gotoScene("newsplash", {.effect = "slideDown", .time = 200, .params = gameHomeParams()});
    else
        sm.gotoScene("scenes.menu.menu_view",
                     {.effect = "slideDown", .time = 300, .params = eng::Value::table({{"config", "menu"}})});
}

void NewUpdateScene::hide(const eng::SceneEvent& e) {
    if (e.phase != "will") return;
    // fetched clears the flag before changing scene, so only a visit left early still has the
    // indicator to switch off.
    if (waiting_ && *waiting_) eng::setActivityIndicator(false);
    if (waiting_) *waiting_ = false;
}

void NewUpdateScene::destroy(const eng::SceneEvent&) { waiting_.reset(); }

}  // namespace kex
