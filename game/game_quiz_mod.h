#pragma once
// game_quiz_mod: the quiz engine's one shared module. It holds the current
// game (GD) and its game package loaded in the game language chosen for this
// player, the quiz session that init() resets at the start of each game, and
// the results record with its answer bookkeeping: the draw of a game's six
// questions and answer orders, the credits by level and badge, the wrong-answer
// list with its retention counters, and the trace string of the last game.
//
// It reads the app's records (PLAYER, PLATFORM, language, DEVICE), keeps its records in
// the per-player store and draws from the app's random source, all of the app it runs
// in; a test scripts the store, the documents folder and the draws through services().

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/value.h"
#include "engine/gfx/display.h"
#include "engine/io/files.h"

namespace kex {

class GameQuizMod {
public:
    // ---- the answer board's hooks ----------------------------------------
    // Plays a sound of the board by name; empty: the sounds module plays it.
    std::function<void(const std::string&)> playSound;
    // The answer board shows one of its marker bars: registry "upBadge" or "up" (key 0),
    // "upWrong" (key slot + 8) or "pos" (key slot). Empty: the bar of that registry and key
    // that the board put in the display registries below is made visible.
    std::function<void(const std::string& registry, int key)> showMarker;

    // One-letter tags of the trace string, in the order the results screen
    // tests them.
    struct Tag {
        const char* name;
        char letter;
    };
    static constexpr Tag tags[] = {
        {"badge", 'b'},  {"level", 'l'},   {"pRight", 'r'},  {"pWrong", 'w'},    {"fRight", 'R'},
        {"fWrong", 'W'}, {"upWrong", 'u'}, {"downWrong", 'd'}, {"upRight", 'U'}, {"downRight", 'D'},
    };

    // ---- current game and loaded files ------------------------------------
    eng::Value GD;              // the current game descriptor, set by the caller
    std::string source = "none";
    std::string language;       // the game language in force
    eng::Value game;            // game.json
    eng::Value template_;       // template.json
    eng::Value QUESTIONS;       // questions.json of the game language
    eng::Value text;            // the collection's text.json
    eng::Value systext;         // the games' shared text.json
    eng::Value info;            // the app texts (zovra.json)
    eng::Value index = eng::Value::table();  // question id -> position (from 1)

    std::string games_collection_DATA, games_DATA, games_collection_DATA_LANGUAGE;
    std::string games_collection_IMAGES, games_collection_PHOTOS, games_data_LANGUAGE;

    // Why the loaded package cannot be played ("" when it can): game.json,
    // template.json or the game language's questions.json is missing or
    // unreadable. Game screens refuse to start a game while this is set.
    std::string packageError;
    bool packageReady() const { return packageError.empty(); }

    // ---- module constants and app-wide fields ------------------------------
    bool multiON = false;
    bool multiOFF = false;
    // Set by the main module on "applicationSuspend"; the play screen reads it each frame.
    bool applicationSuspend = false;
    static constexpr double kSideBarWidth = 32;  // the answer board's side bars
    static constexpr double kTopBarHeight = 8;   // its top and bottom bars
    // The x of the pager's page layers on page 1, from the metrics in force when the module
    // is made (the first set: the later set without insets leaves it as it is).
    double ORIGIN = 0;
    // The held badge and highscore copied from the record by the screens that
    // load it in lobby mode; the invitation message carries them with `level`.
    eng::Value badge;
    eng::Value highscore;
    // Card-face snapshots of the test play screen and their groups, by card
    // number 1 to 3; the screen makes them afresh each time it builds its cards.
    std::map<int, eng::SnapshotPtr> snapBack;
    std::map<int, eng::GroupPtr> snapGR;
    // The rectangle of the last dim layer made by setScreenBlack.
    eng::ShapePtr transp;
    eng::Value appsTable = eng::Value::table();
    eng::Value gamesTable = eng::Value::table();
    eng::Value totalGamesList = eng::Value::table();

    // ---- the quiz session (reset by init) ----------------------------------
    std::string lobbyRoom = "none";
    std::string level = "1";    // level being played, as text
    std::string state = "game";
    std::string round = "1";    // current round, "1" to "6"
    eng::Value score = eng::Value::array();
    double totalScore = 0;
    double starttime = 0;
    double allTime = 0;
    double time = 0;
    double gameTime = 0;
    eng::Value card = eng::Value::table();
    // The round's four cards; the answer board puts in each a table with `win`,
    // the answer number shown in that slot (1 is the right answer).
    eng::Value cards = eng::Value::table();
    eng::Value results;         // the results record
    eng::Value usepowerup;
    eng::Value friend_;         // `friend`: the partner's answer per round
    std::string killFriend;
    eng::Value player_friend_id = "";
    std::string player_friend_name;
    std::string player_friend_objectId;
    std::string player_objectId;
    eng::Value playerId = 0;
    eng::Value player_name = "";
    double player_magic_number = 0;
    eng::Value shufleCard = eng::Value::table();  // answer orders keyed "1".."6"
    std::string foundPlayer;
    eng::Value playHistory = eng::Value::table();
    double roundTime = 0;
    double roundAllTime = 0;
    bool playOn = false;
    // Set by the answer board: the position of the running round's question.
    double offset = 0;
    // Level ranges keyed by level number as text, built by setGameCreate.
    eng::Value startLevel = eng::Value::table();
    eng::Value finalLevel = eng::Value::table();

    // ---- game package and session -------------------------------------------
    // Takes the scene parameter `source` ("none" without params or source),
    // then loads the current game's package.
    void setupGame(const eng::Value& event);
    void setGamePaths();
    void setGameLanguage();
    void init(const std::string& lobbyRoom);
    void createQuestionsIndex();

    // Whole-file JSON under a folder (the documents folder by default); nil
    // when the file cannot be opened, is not JSON, or its name would leave the
    // folder.
    eng::Value load(const std::string& name) const;
    eng::Value load(const std::string& name, const std::string& folder) const;
    bool doesFileExist(const std::string& name) const;
    bool doesFileExist(const std::string& name, const std::string& folder) const;
    // Replaces the file in the documents folder atomically; false on failure.
    bool save(const std::string& name, const eng::Value& value) const;

    void playCard();
    void playMove();

    // ---- results record and bookkeeping -------------------------------------
    // The store names of the current game's record and of its last-game copy.
    std::string resultsName() const;
    std::string lastResultName() const;
    void saveResults();
    // Stores a copy of the record as it stands under "lastResult" + name.
    void saveLastResult();
    eng::Value loadLastResult() const;

    void setGameData();
    void resetLast();
    void setLastPlayer();
    void setLastFriend();
    void insertWrong(const std::string& id);
    void removeWrong(const std::string& id);
    void setQuestionRight(int slot);
    void setQuestionWrong(int slot);  // slot 0: the round's time ran out
    void setGameCreate(const eng::Value& level);
    void gameCreateLevel(const eng::Value& level);
    // Shuffles a sequence in place (for each i, swap with a uniform j in 1..n)
    // and returns it.
    eng::Value shufleGame(const eng::Value& list);

    // The card slot (1 to 4) of the running round that holds the right answer;
    // 0 when the round has no answer order.
    int rightSlot() const;

    using FileState = eng::fs::JsonFile::State;

    // ---- the shared screen kit (game_quiz_mod_kit.cpp) -----------------------
    // Screens set `group` to their view before they build with the kit; what the kit makes
    // for a pager, a gallery or the menus goes into it and goes with that view.
    GameQuizMod();

    // A level menu: hidden until shown; its keys carry `tag` and `gotoLevel` in userData.
    class MenuGroup : public eng::Group {
    public:
        std::vector<eng::ImagePtr> keys;
        std::vector<eng::ListenerId> armed;  // the touch handlers showMenu put on the keys
    };
    using MenuGroupPtr = std::shared_ptr<MenuGroup>;
    using Registry = std::map<std::string, eng::DisplayPtr>;
    using Completion = std::function<void()>;

    eng::GroupPtr group;
    // The pager's five layers, layer n at index n - 1 (empty before a pager is built).
    std::vector<eng::GroupPtr> screens;
    std::vector<eng::ImagePtr> bullets;  // the filled page bullets, page 1 first
    eng::ImagePtr mainBack;
    eng::Value s;                        // the slide record of the gallery on screen
    eng::Value menu;                     // DT.menuButtons as setMenu took it
    std::map<std::string, MenuGroupPtr> grMenu;  // by level number as text
    eng::TouchListener menuTouch;        // put on the keys of a shown level
    eng::Value player_teams;             // DT.playerTeams as setMenu took it
    bool debug = false;
    // Display registries the answer board fills (cards' covers, side and top bars, slides).
    Registry cover, pos, upWrong, slides;
    eng::DisplayPtr up, upBadge;
    eng::Value x = eng::Value::table();  // the card type of the current question

    // Progress pie: the angle in degrees the upper picture turns to, its size, the colour
    // word of "center<colour>.png", the label written with "%" below it.
    eng::GroupPtr pie(double angle = 300, double size = 50, const std::string& colour = "red",
                      const std::string& label = "");
    void createSlide(const eng::Value& slide);
    void setSlide(int page);
    double setPoint(int page) const;
    double setPointSlide(int page) const;
    void setBullets(int page);
    // The swipe: the caller keeps the returned record (the same table, updated).
    eng::Value sceneEvent(const eng::TouchEvent& event, const eng::Value& slide);
    void setFriends(const eng::Value& list);
    void setBadges(const eng::Value& list);
    eng::GroupPtr setScreenBlack(double alpha = 0.9);
    eng::GroupPtr setBottom();
    void setMenu();
    MenuGroupPtr createMenu(int level);
    void showMenu(int level);
    void hideMenu(int level);
    eng::GroupPtr profileImage();
    void flipA(const eng::DisplayPtr& front, const eng::DisplayPtr& back, double x, double y, double width,
               double height, double time, double delay, Completion done = {});
    void flipB(const eng::DisplayPtr& front, const eng::DisplayPtr& back, double x, double y, double width,
               double height, double time, double delay, Completion done = {});
    static void noCallback() {}
    void levelStatus();
    void print(const std::string& text) const;

private:
    std::string documents() const;
    eng::Value playerRecord() const;
    eng::Value platformRecord() const;
    std::string appLanguage() const;
    std::string deviceId() const;
    eng::Value dataTreeRoot() const;
    void dataTreeTouched() const;
    eng::Value storeLoad(const std::string& name) const;
    void storeSave(const std::string& name, const eng::Value& record) const;
    eng::Value loadChecked(const std::string& name, FileState& state) const;
    eng::Value loadWithFallback(const std::string& name, const std::string& fallback);
    void checkPackage(FileState gameState, FileState templateState, FileState questionsState);
    int drawInt(int lo, int hi);
    eng::Value newRecord() const;
    bool repairRecord(const eng::Value& record) const;
    void ensureUpperLevels(const eng::Value& record) const;
    std::string currentQuestionId() const;
    bool playable(int64_t position) const;
    void appendTrace(int slot, char letter);
    void marker(const std::string& registry, int key, bool onlyBlueYellow);
    bool blueYellow() const;
};

GameQuizMod& game_quiz_mod();

}  // namespace kex
