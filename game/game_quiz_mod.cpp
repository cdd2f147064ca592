/*
 * Runs a quiz game's rules: reads the game package, keeps the player's saved record, books right
 * and wrong answers and draws the questions of a level. setupGame must come before init, since it
 * loads the files and picks the language that init builds on; init then resets the match state and
 * loads, mends or creates the record in results. gameCreateLevel and the booking methods work on
 * both. Tables held in eng::Value are shared handles, so a change made through a local such as g
 * or last lands in results. A package that cannot be played is told through packageError.
 */
#include "game/game_quiz_mod.h"
#include "app/context.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "app/globals.h"
#include "app/services.h"
#include "app/strings.h"
#include "core/lobby_dt.h"
#include "core/sounds.h"
#include "core/static.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/io/crypto.h"
#include "engine/io/files.h"

namespace kex {

GameQuizMod& game_quiz_mod() { return ctx().get<GameQuizMod>(); }

namespace {

constexpr int kRounds = 6;
constexpr int kMaxLevels = 20;  // the record keeps level histories "1" to "20"

void diag(const std::string& line) { eng::log::print("game_quiz_mod: " + line); }


// Levels and rounds are keyed by text, "1" rather than 1, while positions in lists are whole
// numbers. Mixing the two finds nothing.
std::string keyText(int64_t n) { return std::to_string(n); }

// GD.languages may arrive as a list of codes, a map keyed by code or a comma
// list; all three say which languages are offered.
bool offers(const eng::Value& languages, const std::string& code) {
    if (code.empty()) return false;
    if (languages.isString()) {
        std::stringstream ss(languages.asString());
        std::string item;
        while (std::getline(ss, item, ',')) {
            auto b = item.find_first_not_of(" \t");
            auto e = item.find_last_not_of(" \t");
            // Blanks around an item are cut off first, so "en, br" offers "br". An item of blanks
            // only has no first character to find and is skipped.
            if (b != std::string::npos && item.substr(b, e - b + 1) == code) return true;
        }
        return false;
    }
    const eng::Table* t = languages.tableOrNull();
    if (!t) return false;
    // The map form: the code is the key, and a false value means not offered.
    if (t->get(eng::Key(code)).truthy()) return true;
    // Only whole-number keys count as the list form. Without that test a map entry such as "name":
    // "en" would offer "en" through its value.
    for (const auto& [k, v] : *t)
        if (k.isInt() && v.asString() == code) return true;
    return false;
}

// Rounds to the nearest whole number, halves upward.
double roundHalfUp(double x) { return std::floor(x + 0.5); }

// Counts the question ids an entry holds, which is every key but "total": an entry with "total",
// "q7" and "q9" gives 2. setGameData uses it to rebuild a total that cannot be used.
int64_t idCount(const eng::Value& entry) {
    int64_t n = 0;
    if (const eng::Table* t = entry.tableOrNull())
        for (const auto& [k, v] : *t)
            if (!(k == eng::Key("total"))) ++n;
    return n;
}

// Makes a new table on each call. One table shared between levels would show the credits of one
// level in all of them.
eng::Value zeroTotal() { return eng::Value::table({{"total", 0}}); }

}  // namespace

// ---- files -------------------------------------------------------------------

namespace {

// Names are built from backend rows and the data tree (collection, language);
// one that would leave its folder is refused rather than resolved.
eng::Value readJson(const std::string& folder, const std::string& name, GameQuizMod::FileState& st) {
    using FS = GameQuizMod::FileState;
    auto file = eng::fs::readJson(folder, name);
    st = file.state;
    // A missing file is not logged here. checkPackage reports it for the files a game cannot do
    // without.
    if (st == FS::Refused) diag("refused the file name \"" + name + "\"");
    else if (st == FS::Malformed) diag(name + " is not valid JSON: " + file.error);
    return file.value;
}

}  // namespace

// The folder the app names wins; the engine's own is used only when the app gives none.
std::string GameQuizMod::documents() const {
    std::string app = kex::documentsDir();
    return app.empty() ? eng::fs::documentsDir() : app;
}

eng::Value GameQuizMod::playerRecord() const { return PLAYER(); }
eng::Value GameQuizMod::platformRecord() const { return PLATFORM(); }
std::string GameQuizMod::appLanguage() const { return kex::language(); }
std::string GameQuizMod::deviceId() const { return DEVICE()["deviceId"].asString(); }
eng::Value GameQuizMod::dataTreeRoot() const { return kex::dataTree(); }
void GameQuizMod::dataTreeTouched() const { kex::dataTreeChanged(); }
eng::Value GameQuizMod::storeLoad(const std::string& name) const { return static_::load(name); }
void GameQuizMod::storeSave(const std::string& name, const eng::Value& record) const { static_::save(name, record); }

eng::Value GameQuizMod::loadChecked(const std::string& name, FileState& st) const {
    return readJson(documents(), name, st);
}

eng::Value GameQuizMod::load(const std::string& name) const { return load(name, documents()); }

eng::Value GameQuizMod::load(const std::string& name, const std::string& folder) const {
    FileState st;
    // The state is dropped here, so a caller that must tell a missing file from a malformed one
    // needs loadChecked.
    return readJson(folder, name, st);
}

bool GameQuizMod::doesFileExist(const std::string& name) const { return doesFileExist(name, documents()); }

bool GameQuizMod::doesFileExist(const std::string& name, const std::string& folder) const {
    // A name that safeJoin refuses gives no path and so reads as a file that does not exist.
    auto path = eng::fs::safeJoin(folder, name);
    return path && eng::fs::isFile(*path);
}

bool GameQuizMod::save(const std::string& name, const eng::Value& value) const {
    // The result is false for a refused name and otherwise whatever the write reports; only the
    // refusal is logged here.
    auto path = eng::fs::safeJoin(documents(), name);
    if (!path) {
        diag("refused to write \"" + name + "\"");
        return false;
    }
    return eng::fs::writeFileAtomic(*path, eng::json::stringify(value));
}

void GameQuizMod::playCard() {
    // When set, playSound takes the place of the audio player and gets the sound's name instead of
    // the sound.
    if (playSound) playSound("cardsSound");
    else AX().play(AX().cardsSound);
}

void GameQuizMod::playMove() {
    if (playSound) playSound("letterSound");
    else AX().play(AX().letterSound);
}

// ---- game package --------------------------------------------------------------

void GameQuizMod::setupGame(const eng::Value& event) {
    eng::Value src = event["params"]["source"];
    // Kept as text for resetLast, which copies it into the record; an event without a source
    // counts as "none".
    source = src.isNil() ? "none" : src.asString();
    setGamePaths();
}

eng::Value GameQuizMod::loadWithFallback(const std::string& name, const std::string& fallback) {
    // Only the file's presence decides; an unreadable file of the game
    // language is reported, not replaced.
    FileState st;
    // The state stays local, so a broken text file is logged but never ends up in packageError.
    if (doesFileExist(name)) return loadChecked(name, st);
    return loadChecked(fallback, st);
}

// The order of the loads matters. game.json lies outside the language folders and can be read at
// once, but the questions and texts need language, which setGameLanguage has to settle first. With
// collection "quiz" and language "br" the questions come from "games/quiz/data/br/questions.json".
// Only game.json, template.json and the questions decide whether the package can be played; the
// texts fall back to the edition's folder.
void GameQuizMod::setGamePaths() {
    std::string collection = GD["collection"].asString();
    std::string edition = platformRecord()["default"].asString();

    games_collection_DATA = "games/" + collection + "/data/";
    games_DATA = "games/data/";
    FileState gameState, templateState, questionsState;
    game = loadChecked(games_collection_DATA + "game.json", gameState);

    setGameLanguage();
    games_collection_DATA_LANGUAGE = games_collection_DATA + language + "/";
    games_collection_IMAGES = "games/" + collection + "/images/";
    games_collection_PHOTOS = "games/" + collection + "/photos/";
    games_data_LANGUAGE = games_DATA + language + "/";

    template_ = loadChecked(games_collection_DATA + "template.json", templateState);
    QUESTIONS = loadChecked(games_collection_DATA_LANGUAGE + "questions.json", questionsState);
    systext = loadWithFallback(games_data_LANGUAGE + "text.json", games_DATA + edition + "/text.json");
    text = loadWithFallback(games_collection_DATA_LANGUAGE + "text.json",
                            games_collection_DATA + edition + "/text.json");
    info = loadWithFallback("data/" + language + "/zovra.json", "data/" + edition + "/zovra.json");
    checkPackage(gameState, templateState, questionsState);
}

// Keeps only the first problem found, in the order game, template, questions, because each later
// test runs only while err is still empty. An empty packageError means the package passed.
void GameQuizMod::checkPackage(FileState gameState, FileState templateState, FileState questionsState) {
    auto problem = [](const std::string& file, FileState st) -> std::string {
        switch (st) {
            case FileState::Ok: return "";
            case FileState::Missing: return file + " is missing";
            case FileState::Malformed: return file + " is not valid JSON";
            case FileState::Refused: return file + " has an unsafe path";
        }
        return "";
    };
    std::string err = problem("game.json", gameState);
    // setGameCreate walks the levels upward from "1" and stops at the first gap, so without this
    // entry no level would have a range.
    if (err.empty() && !(game.isTable() && game["level"]["1"].isTable())) err = "game.json has no level 1";
    if (err.empty()) err = problem("template.json", templateState);
    if (err.empty() && !template_.isTable()) err = "template.json is not a record";
    if (err.empty()) err = problem("questions.json of \"" + language + "\"", questionsState);
    if (err.empty() && !(QUESTIONS.isTable() && QUESTIONS.length() > 0))
        err = "questions.json of \"" + language + "\" holds no questions";
    packageError = err;
    if (!err.empty()) diag("the game package of \"" + GD["collection"].asString() + "\" cannot be played: " + err);
    // Screens read these as records; a file of the wrong shape is as good as absent.
    if (!game.isTable()) game = {};
    if (!template_.isTable()) template_ = {};
    if (!QUESTIONS.isTable()) QUESTIONS = {};
}

// Picks language in this order: the player's stored choice, the app's language, the game's
// default. A stored choice that is no longer offered goes straight to the default, not to the
// app's language: with "en,br" offered, default "en" and "es" stored, the result is "en" even when
// the app runs in "br". The default itself is not checked against the offered list.
void GameQuizMod::setGameLanguage() {
    // The same key as resultsName(), one per collection and game id.
    std::string k = GD["collection"].asString() + GD["idGame"].asString();
    eng::Value languages = GD["languages"];
    std::string fallback = GD["default"].asString();

    // The player's subtree and its gameLanguage table are made when missing.
    eng::Value tree = dataTreeRoot();
    eng::Value table;
    if (tree.isTable()) {
        std::string objectId = playerRecord()["objectId"].asString();
        eng::Value sub = tree[objectId];
        if (!sub.isTable()) {
            sub = eng::Value::table();
            tree.set(objectId, sub);
        }
        table = sub["gameLanguage"];
        if (!table.isTable()) {
            table = eng::Value::table();
            sub.set("gameLanguage", table);
        }
    } else {
        // Without a data tree a throwaway table takes the write below, so the choice lives only in
        // language.
        table = eng::Value::table();
    }

    eng::Value stored = table[k];
    if (stored.isNil()) {
        std::string app = appLanguage();
        language = offers(languages, app) ? app : fallback;
    } else {
        language = stored.asString();
        if (!offers(languages, language)) language = fallback;
    }
    // Stored even when it was only derived. From then on the stored value wins, so a later change
    // of the app's language does not move a game already opened.
    table.set(k, language);
    dataTreeTouched();
}

// Maps each question id to its position in QUESTIONS, counted from 1, so that gameCreateLevel can
// turn ids back into positions. Number ids are keyed by their text, and of two questions with the
// same id the later one wins. A question whose id is neither text nor number gets no entry and so
// can never be drawn.
void GameQuizMod::createQuestionsIndex() {
    index = eng::Value::table();
    int64_t n = QUESTIONS.length();
    for (int64_t p = 1; p <= n; ++p) {
        eng::Value id = QUESTIONS[p]["question"];
        if (id.isString() || id.isNumber()) index.set(id.asString(), p);
    }
}

void GameQuizMod::init(const std::string& room) {
    lobbyRoom = room;
    if (QUESTIONS.length() > 0) createQuestionsIndex();
    // Only a starting value: setGameData below replaces it with the level held in the record.
    level = "1";
    state = "game";
    round = "1";
    score = eng::Value::array();
    totalScore = 0;
    starttime = 0;
    allTime = 0;
    time = 0;
    gameTime = 0;
    card = eng::Value::table();
    cards = eng::Value::table();
    setGameData();
    usepowerup = eng::Value::table({{"pausetime", false}, {"killone", false}, {"backtime", false}});
    eng::Value play = eng::Value::table();
    // Each round gets a table of its own, so filling in one round leaves the others alone.
    for (int r = 1; r <= kRounds; ++r)
        play.set(keyText(r), eng::Value::table({{"card", 9999}, {"time", 0}, {"score", 0}, {"receive", false}}));
    friend_ = eng::Value::table({{"play", play}});
    killFriend = "";
    player_friend_id = "";
    player_friend_name = "";
    player_friend_objectId = "";
    eng::Value player = playerRecord();
    // playerId and appName are joined before hashing, so the same playerId gives another id under
    // another appName.
    player_objectId = eng::crypto::md5Hex(player["playerId"].asString() + platformRecord()["appName"].asString());
    playerId = player["playerId"];
    player_name = player["name"];
    player_magic_number = 0;
    shufleCard = eng::Value::table();
    foundPlayer = "";
    playHistory = eng::Value::table();
    roundTime = 0;
    roundAllTime = 0;
    playOn = false;
}

// ---- results record --------------------------------------------------------------

std::string GameQuizMod::resultsName() const { return GD["collection"].asString() + GD["idGame"].asString(); }

// A name of its own keeps the last result beside the full record instead of over it.
std::string GameQuizMod::lastResultName() const { return "lastResult" + resultsName(); }

void GameQuizMod::saveResults() { storeSave(resultsName(), results); }

// The copy cuts the snapshot loose from results, which goes on being changed in place.
void GameQuizMod::saveLastResult() { storeSave(lastResultName(), results.deepCopy()); }

eng::Value GameQuizMod::loadLastResult() const {
    eng::Value v = storeLoad(lastResultName());
    // Anything but a table comes back as nil, so callers have one case to test for.
    return v.isTable() ? v : eng::Value();
}

// Builds the complete shape of a record. repairRecord uses it as its pattern, so a part added here
// also needs its key in the lists there, or older records will not get it.
eng::Value GameQuizMod::newRecord() const {
    eng::Value historyLevel = eng::Value::table();
    for (int l = 1; l <= kMaxLevels; ++l) historyLevel.set(keyText(l), zeroTotal());
    // The title is stored in the app's language, which may differ from the language the game is
    // played in.
    std::string title = FX::languageText(GD["game"], appLanguage());
    eng::Value g = eng::Value::table({
        {"game", title},
        {"icon", GD["icon"]},
        {"collection", GD["collection"]},
        {"idGame", GD["idGame"]},
        {"wrongX", eng::Value::table({{"total", eng::Value::table({{"bad", 0}, {"ok", 0}, {"sum", 0}, {"ratio", 0}})}})},
        {"wrongs", eng::Value::array()},
        {"historyBadge", zeroTotal()},
        {"historyLevel", historyLevel},
        {"pointer", 1},
        {"list", eng::Value::array()},
    });
    eng::Value rec = eng::Value::table({
        {"level", 1},
        {"badge", 1},
        {"sound", true},
        {"allTime", 0},
        {"allTimeAvg", 0},
        {"totalPlay", 0},
        {"win", 0},
        {"lost", 0},
        {"draw", 0},
        {"highscore", 0},
        {"invites", 0},
        {"invitesBy", 0},
        {"totalPlayRealTime", 0},
        {"totalPlayTimeOff", 0},
        {"multi", eng::Value::table({{"totalPlay", 0}, {"win", 0}, {"lost", 0}, {"draw", 0}, {"allTime", 0},
                                     {"allTimeAvg", 0}, {"highscore", 0}})},
        {"solo", eng::Value::table({{"totalPlay", 0}, {"win", 0}, {"lost", 0}, {"allTime", 0}, {"allTimeAvg", 0},
                                    {"highscore", 0}})},
        {"powerup", eng::Value::table({{"pausetime", 4}, {"killone", 4}, {"backtime", 4}})},
        {"game", g},
        {"last", eng::Value::table()},
    });
    return rec;
}

// A record may come from the backend or an older version with parts missing.
// Bookkeeping writes into those parts, and a write into a missing table would
// silently drop the player's answers, so missing parts get their fresh form.
bool GameQuizMod::repairRecord(const eng::Value& rec) const {
    eng::Value fresh = newRecord();
    bool changed = false;
    auto ensure = [&](const eng::Value& into, const eng::Value& from, const char* k) {
        // A part of the wrong type counts as missing too: a "multi" holding 0 is replaced by a
        // fresh table.
        if (!into[k].isTable()) {
            into.set(k, from[k]);
            changed = true;
        }
    };
    // The outer parts go first. The steps below write into rec["game"] and then into its "wrongX",
    // which must be tables by then.
    for (const char* k : {"multi", "solo", "powerup", "game", "last"}) ensure(rec, fresh, k);
    eng::Value g = rec["game"], fg = fresh["game"];
    for (const char* k : {"wrongX", "wrongs", "historyBadge", "historyLevel", "list"}) ensure(g, fg, k);
    ensure(g["wrongX"], fg["wrongX"], "total");
    for (const char* k : {"level", "badge"}) {
        // Any numeric value is kept, whatever its size; only a missing or non-numeric one goes
        // back to 1.
        if (!rec[k].isNumeric()) {
            rec.set(k, 1);
            changed = true;
        }
    }
    return changed;
}

void GameQuizMod::ensureUpperLevels(const eng::Value& rec) const {
    // Records of older versions keep only the level histories "1" to "9".
    eng::Value hl = rec["game"]["historyLevel"];
    // Level "10" stands for the whole upper range: when it is there, the loop is skipped and 11 to
    // 20 are not looked at.
    if (!hl["10"].isTable())
        for (int l = 10; l <= kMaxLevels; ++l)
            if (!hl[keyText(l)].isTable()) hl.set(keyText(l), zeroTotal());
}

// Loads the record or makes a new one, mends what is missing, then prepares the "last" part for
// the coming match. results has to be assigned before resetLast, setLastPlayer and setLastFriend
// run, as all three write into it.
void GameQuizMod::setGameData() {
    std::string name = resultsName();
    eng::Value rec = storeLoad(name);
    if (!rec.isTable()) {
        rec = newRecord();
        results = rec;
        // Fills "last" before the first save, so that a new record is stored complete.
        resetLast();
        saveResults();
    } else {
        results = rec;
        bool dirty = repairRecord(rec);
        eng::Value hl = rec["game"]["historyLevel"];
        std::string held = rec["level"].asString();
        // A record at level 12 that has only "1" to "9" gets "10" to "20" here. One at level 25
        // gets those it lacks and then "25" as well.
        if (!hl[held].isTable()) {
            // Only the missing entries are added: credits the record already
            // holds for levels 10 to 20 are the player's and stay.
            for (int l = 10; l <= kMaxLevels; ++l)
                if (!hl[keyText(l)].isTable()) hl.set(keyText(l), zeroTotal());
            // A held level below 10 without its entry would otherwise have no
            // history to count its credits in.
            if (!hl[held].isTable()) hl.set(held, zeroTotal());
            dirty = true;
        }
        eng::Value entry = hl[held];
        // A missing, non-numeric or negative total is counted again from the ids in the entry.
        if (entry["total"].asNumber() < 0 || !entry["total"].isNumeric()) {
            entry.set("total", idCount(entry));
            dirty = true;
        }
        if (dirty) saveResults();
    }
    // Runs on every start and before the two setters below, since it replaces the whole "last"
    // table they write into.
    resetLast();
    setLastPlayer();
    results["last"].set("source", source);
    // Has to come before setLastFriend, which copies its values out of the lobby's friendLobby.
    if (!multiON) lobby_dt().resetFriendLobby();
    setLastFriend();
    level = results["level"].asString();
    foundPlayer = "";
}

// Puts a new table in place of "last", so a handle taken before the call no longer reaches the
// record. It needs results to be a table already.
void GameQuizMod::resetLast() {
    // A function rather than one value, so that player and friend get separate tables.
    auto person = [] {
        return eng::Value::table({
            {"objectId", ""}, {"playerId", ""}, {"name", ""}, {"profileimage", ""}, {"image", ""},
            {"zovraType", ""}, {"imageUrl", ""}, {"badge", 1}, {"newBadge", 1}, {"newLevel", 1},
            {"level", 1}, {"highscore", 0}, {"score", 0}, {"levelUP", false}, {"badgeUP", false},
        });
    };
    // A list addressed by position 1 to 6, unlike shufleCard, which is keyed by the round's text.
    eng::Value rounds = eng::Value::array();
    for (int r = 1; r <= kRounds; ++r)
        rounds.push(eng::Value::table({{"order", eng::Value::array()}, {"question", ""}, {"pScore", 0}, {"pTime", 0},
                                       {"pWinner", 0}, {"fScore", 0}, {"fTime", 0}, {"fWinner", 0}}));
    results.set("last", eng::Value::table({
                            {"play", true}, {"multiON", false}, {"winner", 0}, {"level", 0}, {"allTime", 0},
                            {"invite", false}, {"inviteBy", false}, {"tgs", ""}, {"source", source},
                            {"player", person()}, {"friend", person()}, {"round", rounds},
                        }));
}

// Copies the player into last["player"], which resetLast must have made. newBadge and newLevel
// start equal to badge and level, so a match begins with no rise in either.
void GameQuizMod::setLastPlayer() {
    eng::Value p = playerRecord();
    eng::Value lp = results["last"]["player"];
    for (const char* k : {"objectId", "playerId", "name", "zovraType", "image", "profileimage", "imageUrl", "avatar"})
        lp.set(k, p[k]);
    // info and country get a default when the player has none; the fields in the loop above are
    // copied as they come.
    lp.set("info", p["info"].isNil() ? eng::Value("") : p["info"]);
    lp.set("badge", results["badge"]);
    lp.set("newBadge", results["badge"]);
    lp.set("level", results["level"]);
    lp.set("newLevel", results["level"]);
    lp.set("highscore", results["highscore"]);
    lp.set("score", 0);
    lp.set("levelUP", false);
    lp.set("badgeUP", false);
    lp.set("deviceID", deviceId());
    lp.set("country", p["country"].isNil() ? eng::Value("EU") : p["country"]);
}

void GameQuizMod::setLastFriend() {
    const eng::Value& fl = lobby_dt().friendLobby;
    eng::Value lf = results["last"]["friend"];
    // The default steps in only for nil, so an empty text or a 0 from the lobby is kept.
    auto from = [&](const char* to, const char* field, eng::Value def) {
        eng::Value v = fl[field];
        lf.set(to, v.isNil() ? def : v);
    };
    from("objectId", "player_objectId", "");
    from("playerId", "playerId", 0);
    from("name", "player_name", "");
    from("zovraType", "player_zovraType", "");
    from("image", "player_image", "");
    from("profileimage", "player_profileimage", "");
    from("imageUrl", "player_imageUrl", "");
    from("avatar", "player_avatar", 1);
    from("badge", "player_badge", 1);
    from("newBadge", "player_newBadge", 1);
    from("level", "player_level", 1);
    from("newLevel", "player_newLevel", 1);
    from("highscore", "player_highscore", 0);
    lf.set("score", 0);
    lf.set("levelUP", false);
    lf.set("badgeUP", false);
    from("country", "country", "EU");
}

// ---- retention counters ----------------------------------------------------------

namespace {

// The ratio is the share of ok in sum as a whole percentage: ok 2 of sum 3 is 66.67 and becomes
// 67. With a sum of 0 it is 0, which avoids the division.
void recomputeRatio(const eng::Value& total) {
    double sum = total["sum"].asNumber();
    total.set("ratio", sum > 0 ? roundHalfUp(total["ok"].asNumber() * 100.0 / sum) : 0.0);
}

// Compares ids as text and gives the position of the first match, counted from 1. That leaves 0
// free to mean not found, so callers can use the result as a condition.
int64_t findId(const eng::Value& list, const std::string& id) {
    int64_t n = list.length();
    for (int64_t i = 1; i <= n; ++i)
        if (list[i].asString() == id) return i;
    return 0;
}

}  // namespace

// Adds one to bad and to sum, while removeWrong moves one from bad to ok and leaves sum alone, so
// sum stays ok plus bad. One wrong answer gives bad 1, sum 1, ratio 0; clearing it gives ok 1, bad
// 0, sum 1, ratio 100. The caller must check that the id is not in "wrongs" yet.
void GameQuizMod::insertWrong(const std::string& id) {
    eng::Value g = results["game"];
    eng::Value total = g["wrongX"]["total"];
    total.set("bad", total["bad"].asNumber() + 1);
    total.set("sum", total["sum"].asNumber() + 1);
    recomputeRatio(total);
    g["wrongs"].push(id);
}

// The counters move before the list is searched, so this may be called only for an id known to be
// in "wrongs", as setQuestionRight makes sure with findId.
void GameQuizMod::removeWrong(const std::string& id) {
    eng::Value g = results["game"];
    eng::Value total = g["wrongX"]["total"];
    total.set("ok", total["ok"].asNumber() + 1);
    total.set("bad", total["bad"].asNumber() - 1);
    recomputeRatio(total);
    eng::Value wrongs = g["wrongs"];
    if (int64_t at = findId(wrongs, id)) wrongs.tableOrNull()->removeAt(at);
}

// ---- booking answers -------------------------------------------------------------

bool GameQuizMod::blueYellow() const { return platformRecord()["isBlueYellow"].truthy(); }

// Makes one result bar visible. "up" and "upBadge" are single bars and ignore k; "upWrong" and
// "pos" are looked up by k. An unknown registry finds no bar and does nothing.
void GameQuizMod::marker(const std::string& registry, int k, bool onlyBlueYellow) {
    if (onlyBlueYellow && !blueYellow()) return;
    // The hook takes over the whole job, redrawing included, but only after the isBlueYellow test
    // above has passed.
    if (showMarker) {
        showMarker(registry, k);
        return;
    }
    eng::DisplayPtr bar;
    if (registry == "up") bar = up;
    else if (registry == "upBadge") bar = upBadge;
    else if (registry == "upWrong") bar = upWrong.count(keyText(k)) ? upWrong[keyText(k)] : nullptr;
    else if (registry == "pos") bar = pos.count(keyText(k)) ? pos[keyText(k)] : nullptr;
    // Before the board has built its bars there is nothing to show.
    if (!bar) return;
    bar->isVisible = true;
    // The bars live inside the card surfaces, which show a change only once drawn again.
    redrawCards();
}

// Adds round, slot and letter to the "tgs" text with nothing between them: round "3", slot 2 and
// 'b' append "32b". The order of the calls is therefore the order of the trace.
void GameQuizMod::appendTrace(int slot, char letter) {
    if (!results.isTable()) return;
    if (!results["last"].isTable()) results.set("last", eng::Value::table());
    eng::Value last = results["last"];
    last.set("tgs", last["tgs"].asString() + round + std::to_string(slot) + letter);
}

// offset is a position in QUESTIONS. When no question is there the id is empty, which both booking
// methods take as nothing to book.
std::string GameQuizMod::currentQuestionId() const {
    return QUESTIONS[static_cast<int64_t>(offset)]["question"].asString();
}

// Finds the slot whose answer number is 1: an order of 3, 1, 4, 2 gives slot 2. The result 0 means
// that neither source knows.
int GameQuizMod::rightSlot() const {
    // The board's cards carry the answer number of each slot; before the board
    // has laid them out the round's answer order says the same.
    for (int s = 1; s <= 4; ++s)
        if (eng::looseEquals(cards[s]["win"], 1)) return s;
    eng::Value order = shufleCard[round];
    for (int s = 1; s <= 4; ++s)
        if (eng::looseEquals(order[s], 1)) return s;
    return 0;
}

// Books a right answer in up to three places: the badge history, the history of one level, and the
// "wrongs" list, from which the question is taken off. The badge and level histories count a
// question once, so answering it right again leaves their totals as they are.
void GameQuizMod::setQuestionRight(int slot) {
    std::string q = currentQuestionId();
    if (q.empty()) {
        diag("a right answer with no question on the board was not booked");
        return;
    }
    eng::Value g = results["game"];
    eng::Value badges = g["historyBadge"];
    if (badges[q].isNil()) {
        badges.set(q, 1);
        badges.set("total", badges["total"].asNumber() + 1);
        marker("upBadge", 0, true);
        appendTrace(slot, 'b');
    }
    int64_t L = eng::Value(level).asInt();
    double pos = offset;
    // Both ends belong to the range: with start 1 and final 40, position 40 counts and 41 does
    // not. The ranges come from setGameCreate; until it has run, no level matches and no level
    // credit is given.
    auto inRange = [&](int64_t l) {
        eng::Value s = startLevel[keyText(l)], f = finalLevel[keyText(l)];
        return s.isNumeric() && f.isNumeric() && pos >= s.asNumber() && pos <= f.asNumber();
    };
    // The id and the total change together, which keeps the total equal to the number of ids, the
    // same figure idCount would give.
    auto credit = [&](int64_t l) {
        eng::Value entry = g["historyLevel"][keyText(l)];
        if (!entry.isTable()) {
            entry = zeroTotal();
            g["historyLevel"].set(keyText(l), entry);
        }
        entry.set(q, 1);
        entry.set("total", entry["total"].asNumber() + 1);
    };
    // A level with no entry yet reads as nil here and so counts as not credited; credit then makes
    // the table.
    eng::Value own = g["historyLevel"][keyText(L)];
    if (inRange(L) && own[q].isNil()) {
        credit(L);
        marker("up", 0, true);
        appendTrace(slot, 'l');
    } else {
        // No range exists past the last level the record keeps: a level taken
        // from a record or a host's message must not make this walk endless.
        for (int64_t k = 1; k < L && k <= kMaxLevels; ++k) {
            // Reached when the current level has nothing to credit. Only the lowest earlier level
            // that covers the position and lacks the question gets it: at level 3, position 12
            // goes to level 1 if that runs from 1 to 20 and does not hold it yet.
            if (inRange(k) && g["historyLevel"][keyText(k)][q].isNil()) {
                credit(k);
                break;
            }
        }
    }
    // The test also protects removeWrong, which changes its counters without looking first.
    if (findId(g["wrongs"], q)) removeWrong(q);
}

// Books a wrong answer: the question joins "wrongs" and loses its credit in the current level's
// history, while the badge history keeps it. Slots 1 to 4 name one card; slot 0 names none and
// leads to marks on all the wrong cards.
void GameQuizMod::setQuestionWrong(int slot) {
    std::string q = currentQuestionId();
    if (q.empty()) {
        diag("a wrong answer with no question on the board was not booked");
        return;
    }
    eng::Value g = results["game"];
    int right = rightSlot();
    if (right == 0) diag("the round " + round + " has no answer order; its right card is unknown");
    auto rightTriples = [&] {
        if (right == 0) return;
        appendTrace(right, 'D');
        appendTrace(right, 'U');
    };
    rightTriples();
    // A question already waiting in "wrongs" is not counted again, so bad and sum grow once
    // however often it is missed before a right answer clears it.
    if (!findId(g["wrongs"], q)) insertWrong(q);
    eng::Value own = g["historyLevel"][keyText(eng::Value(level).asInt())];
    if (own.isTable() && !own[q].isNil()) {
        // Setting nil takes the credit back, and the isNil test in setQuestionRight then lets a
        // later right answer earn it again.
        own.set(q, eng::Value());
        own.set("total", own["total"].asNumber() - 1);
        if (slot >= 1 && slot <= 4) {
            // The wrong-answer bars are keyed 9 to 12, so slot 2 shows bar "10".
            marker("upWrong", slot + 8, true);
            appendTrace(slot, 'u');
        } else if (slot == 0) {
            for (int s = 1; s <= 4; ++s) {
                if (s == right) {
                    rightTriples();
                } else {
                    marker("upWrong", s + 8, true);
                    appendTrace(s, 'w');
                }
            }
        }
    }
    // Runs whether or not a credit was lost above, so the wrong cards are shown for slot 0 in
    // either case.
    if (slot == 0) {
        for (int s = 1; s <= 4; ++s)
            if (s != right) marker("pos", s, false);
        for (int s = 1; s <= 4; ++s) {
            if (s == right) continue;
            appendTrace(s, 'u');
            appendTrace(s, 'd');
        }
    }
}

// ---- the draw --------------------------------------------------------------------

int GameQuizMod::drawInt(int lo, int hi) {
    if (hi <= lo) return lo;
    return static_cast<int>(std::clamp<int64_t>(kex::randomInt(lo, hi), lo, hi));
}

// Shuffles in place by swapping each position with a drawn one, so no element is lost or doubled.
// The value returned is the list passed in, which is why some callers ignore it; anything but a
// table comes back untouched.
eng::Value GameQuizMod::shufleGame(const eng::Value& list) {
    eng::Table* t = list.tableOrNull();
    if (!t) return list;
    int64_t n = t->length();
    for (int64_t i = 1; i <= n; ++i) {
        int64_t j = drawInt(1, static_cast<int>(n));
        // Both values are read before either is written, or the first write would overwrite one of
        // them.
        eng::Value a = t->get(i), b = t->get(j);
        t->set(i, b);
        t->set(j, a);
    }
    return list;
}

// Prepares results for a match at the given level and copies the level ranges out of game.json for
// setQuestionRight. setGameData must have run, as "last" and its six rounds have to exist.
void GameQuizMod::setGameCreate(const eng::Value& lvl) {
    eng::Value last = results["last"];
    last.set("play", true);
    last.set("multiON", multiON);
    // The record holds a numeric level as a number, while the level field below is always text.
    last.set("level", lvl.isNumeric() ? eng::Value(lvl.asNumber()) : lvl);

    startLevel = eng::Value::table();
    finalLevel = eng::Value::table();
    for (int l = 1; l <= kMaxLevels; ++l) {
        eng::Value entry = game["level"][keyText(l)];
        // Levels have to follow one another: a game with "1", "2" and "4" gets ranges for the
        // first two only.
        if (!entry.isTable()) break;
        startLevel.set(keyText(l), entry["start"]);
        finalLevel.set(keyText(l), entry["final"]);
    }
    ensureUpperLevels(results);
    results["game"].set("pointer", 1);
    level = lvl.asString();
    // Takes over whatever order shufleCard holds at this moment. gameCreateLevel calls this before
    // drawing its orders and therefore sets them again afterwards.
    for (int r = 1; r <= kRounds; ++r) last["round"][r].set("order", shufleCard[keyText(r)]);
}

// Turns down a question with too few cards or with a type the template has no entry for, and logs
// why. The cards are tested first, so a question failing both is logged for its cards only.
bool GameQuizMod::playable(int64_t p) const {
    eng::Value q = QUESTIONS[p];
    std::string id = q["question"].asString();
    if (q["cards"].length() < 5) {
        diag("question \"" + id + "\" has fewer than five cards; left out of the draw");
        return false;
    }
    std::string type = q["type"].asString();
    if (!template_["card"]["type"][type].isTable()) {
        diag("question \"" + id + "\" is of type \"" + type + "\", which the template lacks; left out of the draw");
        return false;
    }
    return true;
}

// Draws the questions of a level. Ids are gathered from the level's own range, from the player's
// "wrongs" and from earlier levels named in "back"; those that cannot be played are dropped, the
// rest is shuffled and the first six are kept. All three sources have the same standing in that
// shuffle. The list stored in the record holds positions in QUESTIONS, not ids.
void GameQuizMod::gameCreateLevel(const eng::Value& lvl) {
    int64_t L = lvl.asInt();
    setGameCreate(L);

    eng::Value last = results["last"];
    for (int r = 1; r <= kRounds; ++r) {
        eng::Value order = shufleGame(eng::Value::array({1, 2, 3, 4}));
        shufleCard.set(keyText(r), order);
        // shufleCard and the record share this one table, so a change through either shows in
        // both.
        last["round"][r].set("order", order);
    }

    // Ranges are clamped to the questions file: a level that names positions
    // past its end must not make the draw walk an unbounded span.
    int64_t count = QUESTIONS.length();
    auto range = [&](int64_t l, int64_t& from, int64_t& to) {
        eng::Value entry = game["level"][keyText(l)];
        // With 60 questions in the file, start 41 and final 80 become 41 to 60. A missing final
        // counts as 0, which leaves the range empty and the loops over it idle.
        from = std::max<int64_t>(1, entry["start"].asInt(1));
        to = std::min<int64_t>(count, entry["final"].asInt(0));
    };
    std::vector<std::string> candidates;
    std::set<std::string> seen;
    auto add = [&](const std::string& id) {
        // The set keeps ids unique and the vector keeps their order, so a question that is both in
        // the level's range and in "wrongs" has one place in the draw. Empty ids are dropped.
        if (!id.empty() && seen.insert(id).second) candidates.push_back(id);
    };
    eng::Value levelEntry = game["level"][keyText(L)];
    if (levelEntry.isTable()) {
        int64_t from, to;
        range(L, from, to);
        for (int64_t p = from; p <= to; ++p) add(QUESTIONS[p]["question"].asString());
    }
    eng::Value wrongs = results["game"]["wrongs"];
    for (int64_t i = 1, n = wrongs.length(); i <= n; ++i) add(wrongs[i].asString());
    for (int64_t k = 1; k < L && k <= kMaxLevels && levelEntry.isTable(); ++k) {
        // "back" tells how many questions each earlier level lends: a level 3 entry with "1": 2
        // there tries two from level 1.
        int64_t want = levelEntry["back"][keyText(k)].asInt(0);
        if (want <= 0 || !game["level"][keyText(k)].isTable()) continue;
        int64_t from, to;
        range(k, from, to);
        // Shuffling all positions and taking the first few avoids drawing the same position twice.
        // One whose id is already a candidate adds nothing, so the level may lend fewer than it
        // was asked for.
        eng::Value positions = eng::Value::array();
        for (int64_t p = from; p <= to; ++p) positions.push(p);
        shufleGame(positions);
        for (int64_t i = 1; i <= want && i <= positions.length(); ++i)
            add(QUESTIONS[positions[i].asInt()]["question"].asString());
    }

    eng::Value list = eng::Value::array();
    for (const auto& id : candidates) {
        eng::Value p = index[id];
        // An id in "wrongs" may name a question this file does not have; it has no index entry and
        // is left out here.
        if (!p.isNumeric() || !playable(p.asInt())) continue;
        list.push(p.asInt());
    }
    shufleGame(list);
    eng::Value six = eng::Value::array();
    // A short list is kept as it is, without repeats to fill it up, so code reading it must cope
    // with fewer than six entries or none.
    for (int64_t i = 1; i <= kRounds && i <= list.length(); ++i) six.push(list[i]);
    if (six.length() < kRounds)
        diag("level " + keyText(L) + " of \"" + GD["collection"].asString() + "\" gives only " +
             std::to_string(six.length()) + " playable questions");
    results["game"].set("list", six);
}

}  // namespace kex
