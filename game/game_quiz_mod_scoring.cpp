// End of a game in game_quiz_mod: scoring the finished game into the results record,
// sending it whole, and keeping it by the reply (stored, queued in "backups", or rolled
// back when the backend refuses it).
#include <algorithm>
#include <cmath>

#include "app/globals.h"
#include "app/server.h"
#include "app/strings.h"
#include "core/FX.h"
#include "core/static.h"
#include "engine/core/log.h"
#include "game/game_quiz_mod.h"

namespace kex {

namespace {

constexpr int kRounds = 6;
constexpr const char* kQueue = "backups";
constexpr const char* kSaveCall = "xApp_save_game_resultV2";

void diag(const std::string& line) { eng::log::print("game_quiz_mod: " + line); }

std::string keyText(int64_t n) { return std::to_string(n); }

void add(const eng::Value& table, const char* field, double by) {
    table.set(field, table[field].asNumber() + by);
}

bool failedReply(const eng::Value& reply) { return !reply.isTable() || !reply["error"].isNil(); }

// What tells one game's record from another in the queue: its game and its start.
bool sameGame(const eng::Value& a, const eng::Value& b) {
    return eng::looseEquals(a["game"]["collection"], b["game"]["collection"]) &&
           eng::looseEquals(a["game"]["idGame"], b["game"]["idGame"]) &&
           eng::looseEquals(a["last"]["timestamp"], b["last"]["timestamp"]);
}

eng::Value loadQueue() {
    eng::Value list = static_::load(kQueue);
    return list.isTable() ? list : eng::Value::array();
}

// Saves at the end of a game go through the store's worker: enciphering and writing a
// record (with its fsync) on the event thread held the game's last frame for tens of
// milliseconds. A load of the name sees the record at once, and the app's going waits
// for the write.
void saveLater(const std::string& name, const eng::Value& record) { static_::saveAsync(name, record); }

// The queue entry of this game: replaced by the record as it now stands, or dropped.
void settleQueued(const eng::Value& record, bool keep) {
    eng::Value list = loadQueue();
    eng::Table* t = list.tableOrNull();
    for (int64_t i = t->length(); i >= 1; --i) {
        if (!sameGame(t->get(i), record)) continue;
        if (keep) t->set(i, record.deepCopy());
        else t->removeAt(i);
        saveLater(kQueue, list);
        return;
    }
    if (keep) {
        list.push(record.deepCopy());
        saveLater(kQueue, list);
    }
}

}  // namespace

std::string GameQuizMod::percent(double num, double den) {
    if (den == 0 || !std::isfinite(num) || !std::isfinite(den)) return "100%";
    const double v = std::clamp(num / den, 0.0, 1.0);
    return std::to_string(static_cast<int64_t>(std::floor(v * 100 + 0.5))) + "%";
}

double GameQuizMod::friendScore(int r) const {
    eng::Value play = friend_["play"][keyText(r)];
    const double s = play["score"].asNumber();
    const int64_t slot = play["card"].asInt(0);
    // The partner's points come from a hub message; only a right card can score, and no
    // more than the round's seconds.
    if (!std::isfinite(s) || s <= 0 || slot < 1 || slot > 4) return 0;
    if (!eng::looseEquals(shufleCard[keyText(r)][slot], 1)) return 0;
    const double limit = time > 0 ? time : game["time"].asNumber();
    return limit > 0 ? std::min(s, limit) : 0;
}

void GameQuizMod::recordResults(Reply callback) {
    scoreResults();
    SERVER().runOcean(kSaveCall, results, 0, [callback](const eng::Value& reply) {
        if (callback) callback(reply);
    });
}

void GameQuizMod::scoreResults() {
    eng::Value R = results;
    eng::Value last = R["last"];
    eng::Value g = R["game"];
    eng::Value rounds = last["round"];

    // Identity of the game.
    R.set("gameOneDeviceOnly", GD["oneDeviceOnly"].isNil() ? eng::Value(2) : GD["oneDeviceOnly"]);
    last.set("timestamp", tsStart);
    R.set("gameName", FX::languageText(GD["game"], kex::language()));
    R.set("gameImage", GD["icon"]);
    R.set("collection", GD["collection"]);
    g.set("idGame", GD["idGame"]);
    R.set("idApp", PLATFORM()["idApp"]);
    last.set("multiON", multiON);

    // Time totals.
    add(R, "allTime", allTime);
    add(R, "totalPlay", 1);
    R.set("allTimeAvg", R["allTime"].asNumber() / R["totalPlay"].asNumber());
    last.set("allTime", allTime);
    eng::Value split = multiON ? R["multi"] : R["solo"];
    add(R, multiON ? "totalPlayRealTime" : "totalPlayTimeOff", 1);
    add(split, "allTime", allTime);
    add(split, "totalPlay", 1);
    split.set("allTimeAvg", split["allTime"].asNumber() / split["totalPlay"].asNumber());

    eng::Value lp = last["player"], lf = last["friend"];
    auto roundScore = [&](int r) {
        const double p = score[r].asNumber();
        return std::isfinite(p) && p > 0 ? p : 0.0;
    };
    if (multiON) {
        for (const eng::DisplayPtr& o :
             std::initializer_list<eng::DisplayPtr>{timeBackFriend, cloudFriendON, cloudFriendOFF, timeTextFriend})
            if (o) o->isVisible = false;
        if (timeTextFriend) timeTextFriend->setText("");
        double mine = 0, theirs = 0;
        for (int r = 1; r <= kRounds; ++r) {
            const double p = roundScore(r), f = friendScore(r);
            double pp = p, fp = f;
            int pw = 0, fw = 0;
            if (f > p) {
                fp = 2 * f;
                fw = 1;
            } else if (f == p) {
                fp = 2 * f;
                pp = 2 * p;
                pw = fw = 1;
            } else {
                pp = 2 * p;
                pw = 1;
            }
            eng::Value e = rounds[r];
            e.set("fTime", f);
            e.set("pTime", p);
            e.set("pScore", pp);
            e.set("fScore", fp);
            e.set("pWinner", pw);
            e.set("fWinner", fw);
            mine += pp;
            theirs += fp;
        }
        lp.set("score", mine);
        lf.set("score", theirs);
        add(R, "highscore", mine);
        lp.set("highscore", R["highscore"]);
        add(split, "highscore", mine);
        const char* outcome = mine > theirs ? "win" : mine == theirs ? "draw" : "lost";
        add(split, outcome, 1);
        add(R, outcome, 1);
        last.set("winner", mine >= theirs ? 1 : 0);
    } else {
        double total = 0;
        int right = 0;
        for (int r = 1; r <= kRounds; ++r) {
            const double p = roundScore(r);
            eng::Value e = rounds[r];
            e.set("pTime", p);
            e.set("fTime", 0);
            e.set("pWinner", p > 0 ? 1 : 0);
            e.set("fWinner", false);
            e.set("pScore", p);
            e.set("fScore", 0);
            total += p;
            right += p > 0 ? 1 : 0;
        }
        if (right >= 3) {
            lp.set("score", total);
            add(R, "highscore", total);
            lp.set("highscore", R["highscore"]);
            add(split, "highscore", total);
            add(split, "win", 1);
            add(R, "win", 1);
            last.set("winner", 1);
        } else {
            lp.set("score", 0);
            lp.set("highscore", R["highscore"]);
            add(split, "lost", 1);
            add(R, "lost", 1);
            last.set("winner", 0);
        }
        lf.set("score", 0);
        lf.set("highscore", 0);
    }

    // Badge: at most one step a game.
    const int64_t heldBadge = R["badge"].asInt(1);
    eng::Value next = game["badges"][keyText(heldBadge + 1)];
    lp.set("badge", heldBadge);
    if (next.isTable() && next["total"].isNumeric() &&
        next["total"].asNumber() <= g["historyBadge"]["total"].asNumber()) {
        lp.set("newBadge", heldBadge + 1);
        lp.set("badgeUP", true);
        R.set("badge", heldBadge + 1);
    } else {
        lp.set("badgeUP", false);
        lp.set("newBadge", heldBadge);
    }

    // Level: at most one step, and only for the player's own level.
    eng::Value hl = g["historyLevel"];
    if (!hl["10"].isTable())
        for (int l = 10; l <= 20; ++l)
            if (!hl[keyText(l)].isTable()) hl.set(keyText(l), eng::Value::table({{"total", 0}}));
    const int64_t L = eng::Value(level).asInt(1);
    const int64_t held = R["level"].asInt(1);
    bool lastLevel = false;
    if (L == held) {
        eng::Value own = game["level"][keyText(L)];
        const bool hasNext = game["level"][keyText(L + 1)].isTable();
        lastLevel = !hasNext;
        if (hasNext && own["levelUP"].isNumeric() && own["levelUP"].asNumber() <= hl[keyText(L)]["total"].asNumber()) {
            lp.set("newLevel", L + 1);
            lp.set("level", L);
            R.set("level", L + 1);
            lp.set("levelUP", true);
        } else {
            lp.set("levelUP", false);
            lp.set("newLevel", held);
            lp.set("level", held);
        }
    } else {
        lp.set("levelUP", false);
        lp.set("newLevel", L);
        lp.set("level", L);
    }

    // Progress ratios of what the player now holds.
    const int64_t H = R["level"].asInt(1), B = R["badge"].asInt(1);
    eng::Value ratios = eng::Value::table();
    ratios.set("level", lastLevel ? std::string("100%")
                                  : percent(hl[keyText(H)]["total"].asNumber(),
                                            game["level"][keyText(H)]["levelUP"].asNumber()));
    ratios.set("badge", percent(g["historyBadge"]["total"].asNumber(), game["badges"][keyText(B)]["total"].asNumber()));
    ratios.set("ratio", g["wrongX"]["total"]["ratio"].asString("0") + "%");
    R.set("ratios", ratios);

    // Pictures: the image host's avatar unless the player has a photo.
    for (const eng::Value& person : {lp, lf})
        if (person["image"].asString() != "profile.jpg")
            person.set("imageUrl", "/images/avatars/" + person["avatar"].asString("1") + ".png");

    eng::Value one = PLATFORM()["oneDeviceOnly"];
    R.set("oneDeviceOnly", one.isNil() ? eng::Value(false) : one);
}

void GameQuizMod::uploadResults(std::function<void(const eng::Value& reply)> done) {
    TEMPO().set(FX::lastGamesThrottleKey(), 0);
    const std::string name = resultsName();
    const eng::Value before = roundResultsBackup;
    scoreResults();
    const eng::Value record = results;
    // Queued before it goes out, so that no game is lost while its upload is on the way
    // (the app may be closed meanwhile); a confirmed or refused upload takes it off again.
    settleQueued(record, true);
    SERVER().runOcean(kSaveCall, record, 0, [this, record, name, before, done](const eng::Value& reply) {
        if (failedReply(reply)) {
            // The call layer wrote its envelope into the record: the queue keeps it so.
            settleQueued(record, true);
            saveLater(name, record);
            saveLater("lastResult" + name, record.deepCopy());
        } else if (reply["result"].asString() == "notValid") {
            settleQueued(record, false);
            saveLater("lastResult" + name, record.deepCopy());
            eng::Value restored = before.isTable() ? before : storeLoad(name);
            if (restored.isTable()) {
                results = restored;
                saveLater(name, restored);
            } else {
                diag("no copy of the record before the game to restore after \"notValid\"");
            }
        } else {
            settleQueued(record, false);
            saveLater(name, record);
            saveLater("lastResult" + name, record.deepCopy());
        }
        if (done) done(reply);
    });
}

}  // namespace kex
