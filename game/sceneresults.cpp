/*
 * Draws the last game from the shared quiz state as a total and one row per round, colouring the
 * cards from a compact trace string. create loads the stored result before build reads it, and the
 * source parameter decides whether the screen follows a game or was opened from "newsplash".
 * Playing again first asks the server for permission, and the reply either opens "newgame" or
 * gives the button back. An alive flag, replaced on destroy, keeps late replies away from a scene
 * that has gone.
 */
#include "game/sceneresults.h"

#include "app/globals.h"
#include "app/server.h"
#include "app/services.h"
#include "app/strings.h"
#include "core/FX.h"
#include "core/partner_moves.h"
#include "core/qarn.h"
#include "core/static.h"
#include "utils/screen.h"
#include "engine/core/log.h"
#include "engine/gfx/stage.h"
#include "engine/io/sound.h"
#include "engine/ui/native.h"
#include "game/game_quiz_mod.h"
#include "game/game_quiz_mod_kit.h"

namespace kex {

namespace {

// Bounds both the total and the rows. The trace stores a round as one digit, so marks cannot match
// a round above 9.
constexpr int kRounds = 6;

eng::Paint rgb(double r, double g, double b, double a = 1) { return eng::Paint::rgb(r, g, b, a); }

}  // namespace

// Reads the trace as groups of three characters: round digit, slot digit, letter. For
// "12D12r13w12U", round 1 and slot 2 match the groups D, r and U, which gives side 'r' and bars
// "UD"; the group "13w" belongs to slot 3 and is skipped.
SceneResults::CardMarks SceneResults::marks(const std::string& tgs, int round, int slot, bool blueYellow) {
    CardMarks m;
    bool seen[128] = {};
    const char r = static_cast<char>('0' + round), s = static_cast<char>('0' + slot);
    // Testing i + 2 against the size ignores an incomplete group at the end and needs no
    // subtraction that would wrap on an empty string.
    for (size_t i = 0; i + 2 < tgs.size(); i += 3) {
        if (tgs[i] != r || tgs[i + 1] != s) continue;
        const char letter = tgs[i + 2];
        if (letter == 'r' || letter == 'R' || letter == 'w' || letter == 'W') m.side = letter;
        else if (static_cast<unsigned char>(letter) < 128) seen[static_cast<unsigned char>(letter)] = true;
    }
    // Walking this fixed list, not the trace, sets the order of the bars and drops duplicates. U
    // and D are kept on every edition; l, b, u and d need blueYellow.
    for (char b : std::string("lbudUD")) {
        const bool always = b == 'U' || b == 'D';
        if (seen[static_cast<unsigned char>(b)] && (always || blueYellow)) m.bars += b;
    }
    return m;
}

void SceneResults::create(const eng::SceneEvent& e) {
    GameQuizMod& q = game_quiz_mod();
    q.group = view;
    eng::Value src = e.params.isTable() ? e.params["source"] : eng::Value();
    source_ = src.isNil() ? "play" : src.asString();
    eng::Value last = q.loadLastResult();
    // With nothing stored, the results already in memory are shown. This must come before multiON
    // is read, since playAgain later uses that value to choose between duel and solo.
    if (last.isTable()) q.results = last;
    q.multiON = q.results["last"]["multiON"].asBool();
    if (source_ != "newsplash") FX::deleteBlock();
    build();
}

void SceneResults::build() {
    GameQuizMod& q = game_quiz_mod();
    view->insert(qarn().sceneGame(q.games_collection_IMAGES + q.template_["backgroundgame"]["image"].asString()));
    eng::Value last = q.results["last"];
    const std::string tgs = last["tgs"].asString();
    const bool blueYellow = PLATFORM()["isBlueYellow"].asBool();
    double total = 0;
    for (int r = 1; r <= kRounds; ++r) total += last["round"][r]["pScore"].asNumber();
    eng::TextPtr name = quizkit::centredText(view.get(), q.player_name.asString(), 240, 22, 16);
    name->name = "resultsPlayer";
    eng::TextPtr score = quizkit::centredText(view.get(), eng::Value(total).asString(), 240, 46, 22);
    score->name = "resultsTotal";
    score->fill = eng::Paint::rgb(1, 1, 0.4);
    for (int r = 1; r <= kRounds; ++r) {
        eng::Value row = last["round"][r];
        // Rows start at 72 and step by 40, so the sixth starts at 272; the strips are 36 high,
        // which leaves a gap of 4.
        const double y = 72 + (r - 1) * 40;
        const double pScore = row["pScore"].asNumber();
        eng::ShapePtr strip = eng::newRect(view.get(), 240, y + 18, 400, 36);
        strip->fill = pScore > 0 ? rgb(0.15, 0.6, 0.25, 0.8) : rgb(0.7, 0.15, 0.15, 0.8);
        strip->name = "resultsStrip" + std::to_string(r);
        eng::newText(view.get(), std::to_string(r), 50, y + 10, "", 14);
        // A question no longer in this language's list leaves its row without a text.
        eng::Value pos = q.index[row["question"].asString()];
        std::string text;
        if (pos.isNumeric()) text = q.QUESTIONS[pos.asInt(0)]["cards"][1]["text"].asString();
        eng::TextOptions o;
        o.text = text;
        o.x = 200;
        o.y = y + 18;
        o.width = 250;
        o.fontSize = 10;
        eng::newText(view.get(), o)->name = "resultsQuestion" + std::to_string(r);
        for (int s = 1; s <= 4; ++s) {
            CardMarks m = marks(tgs, r, s, blueYellow);
            // The four cards sit at x = 339, 361, 383 and 405; being 18 wide, they stand 4 apart.
            eng::ShapePtr c = eng::newRect(view.get(), 339 + (s - 1) * 22, y + 18, 18, 20);
            // Faint white stays when no rule below applies. A U bar or side 'r' gives green, and
            // 'w' gives red only without a U bar, so a card with both 'w' and U stays green.
            eng::Paint f = rgb(1, 1, 1, 0.3);
            if (m.bars.find('U') != std::string::npos) f = rgb(0.2, 0.9, 0.3);
            if (m.side == 'r') f = rgb(0.2, 0.9, 0.3);
            if (m.side == 'w' && m.bars.find('U') == std::string::npos) f = rgb(0.9, 0.2, 0.2);
            c->fill = f;
            c->name = "resultsCard" + std::to_string(r) + std::to_string(s);
        }
        eng::newText(view.get(), eng::Value(pScore).asString(), 425, y + 10, "", 14)->name =
            "resultsScore" + std::to_string(r);
    }
    back_ = q.createGoBack([this] { goBack(); });
    view->insert(back_->view);
    if (source_ != "newsplash") {
        eng::ButtonOptions bo;
        bo.id = "playAgain";
        bo.label = q.info["playagain"].isNil() ? "Play again" : q.info["playagain"].asString();
        // Top right, clear of the six rows.
        bo.width = 130;
        bo.height = 34;
        bo.x = 400 - SX().offsetX;
        bo.y = 32 + SX().offsetY;
        bo.onRelease = [this](const eng::ButtonEvent&) {
            playAgain();
            return true;
        };
        again_ = eng::newButton(view.get(), bo);
    }
}

void SceneResults::show(const eng::SceneEvent& e) {
    if (e.phase != "did") return;
    eng::Stage::current().scenes().removeHidden();
    game_quiz_mod().sound("sunriseSound");
}

void SceneResults::playAgain() {
    // One check at a time: each "OK" would otherwise start its own game.
    if (pending_) return;
    pending_ = true;
    if (again_) again_->setEnabled(false);
    // Leaving, every channel fades out and stays silent until the next screen sets the volume.
    eng::audio::fadeOutAll(1000);
    GameQuizMod& q = game_quiz_mod();
    // Fixed now and captured by value, so the reply follows the mode in force when the button was
    // pressed.
    const bool duel = q.multiON;
    eng::Value request = eng::Value::table(
        {{"playerId", PLAYER()["playerId"]}, {"idGame", q.GD["idGame"]}, {"deviceId", DEVICE()["deviceId"]}});
    std::weak_ptr<bool> alive = alive_;
    SERVER().runOcean("xApp_get_block", request, 0, [this, alive, duel](const eng::Value& reply) {
        auto a = alive.lock();
        if (!a || !*a) return;
        GameQuizMod& g = game_quiz_mod();
        const bool failed = !reply.isTable() || !reply["error"].isNil();
        // Captures by reference, which works because it is only called before this callback
        // returns.
        auto go = [&] {
            eng::Value p = duel ? eng::Value::table({{"multiON", true},
                                                      {"gameroom", g.lobbyParams["gameroom"]},
                                                      {"groupTitle", g.lobbyParams["groupTitle"]},
                                                      {"obs", g.lobbyParams["obs"]},
                                                      {"source", "play"}})
                                : eng::Value::table({{"multiON", false},
                                                     {"gameroom", "none"},
                                                     {"groupTitle", "none"},
                                                     {"obs", "none"}});
            eng::Stage::current().scenes().gotoScene("newgame",
                                                     {.effect = "slideUp", .time = duel ? 300.0 : 500.0, .params = p});
        };
        if (failed) {
            // A solo game starts even when the request fails; a duel shows a message and stays
            // here.
            if (!duel) return go();
            toast(g.info["interneterror"].isNil() ? "Internet error" : g.info["interneterror"].asString());
        } else if (reply["result"]["result"].asString() == "OK") {
            // Returning here skips the reset below, so the button stays disabled and pending_
            // stays set while the scene changes; destroy clears the flag.
            return go();
        } else {
            g.sound("inviteSound");
            toast(g.info["noplay"].isNil() ? "Your other device is playing!!!" : g.info["noplay"].asString());
        }
        pending_ = false;
        if (again_) again_->setEnabled(true);
    });
}

void SceneResults::goBack() {
    eng::audio::fadeOutAll(1000);
    GameQuizMod& q = game_quiz_mod();
    // After a game the room connection goes and the main channel is joined again, solo too.
    if (source_ != "newsplash" && gameRoomLeaver()) gameRoomLeaver()(q.gameRoom);
    eng::Stage::current().scenes().gotoScene(
        "newsplash", {.effect = "slideUp", .time = 500, .params = eng::Value::table({{"collection", q.GD["collection"]}})});
}

void SceneResults::hide(const eng::SceneEvent&) {}

void SceneResults::destroy(const eng::SceneEvent&) {
    *alive_ = false;
    // Callbacks hold weak references to the old flag, so they find it false or gone. The fresh one
    // lets replies through again if this scene object is created another time.
    alive_ = std::make_shared<bool>(true);
    again_.reset();
    back_.reset();
    pending_ = false;
}

}  // namespace kex
