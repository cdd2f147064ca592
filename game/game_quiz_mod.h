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
#include "engine/core/runtime.h"
#include "engine/gfx/display.h"
#include "engine/io/files.h"
#include "engine/ui/button.h"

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
    // ---- a duel's session fields (the lobby handshake and the game room) ----
    std::string gameRoom;       // the host's object id followed by the host's number
    std::string hosting = "Guest";  // "Hosting" or "Guest"
    std::string player_mode = "Guest";
    std::string lobbyStatus;    // "lobby", "lobbyRoom", "gameRoom", "over"
    // Per round "1" to "6": tag (slot sent, 9999 none), gameTime, winner, receive,
    // friendreceive; made by the play screen when the rounds begin.
    eng::Value keys = eng::Value::table();
    eng::TimerId timex = 0;     // the answer re-send timer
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

    // ---- the answer board (game_quiz_mod_board.cpp) ------------------------------------
    // Draws into `group`, the play screen's view. The board runs only its own animations'
    // timers and moves the play screen on through `state` ("flipIn", "timer", "next").
    static constexpr double kCardW = 234, kCardH = 98;
    static constexpr int tCards = 4;
    int key = 0;          // the slot picked this round; 0: none (time ran out)
    int winner = 0;       // `win` of the picked slot is 1; 0 otherwise
    int rnd = 9999;       // the slot killone took away; 9999: none
    bool gotFriend = false;
    std::map<int, eng::GroupPtr> cardGroups;          // `cards` as drawn, slot 1 to 4
    std::map<int, eng::SnapshotPtr> backs;            // the 234 by 98 surfaces shown
    std::map<int, eng::GroupPtr> backsGroups;
    Registry posMulti;
    eng::TextPtr question;
    eng::ImagePtr timeBack, timeBackFriend, cloudFriendON, cloudFriendOFF;
    eng::TextPtr timeText, timeTextFriend, roundText, roundSubText;
    eng::GroupPtr scoreGroup;
    eng::TextPtr scoreTitle, scoreText, levelTitle;
    std::vector<eng::TimerId> boardTimers;            // the board's pending one-shots

    eng::Value shufle(int n);
    void setQuestion();
    void createQuestion();
    void clearQuestion();
    void setQuad();
    void createQuad();
    void createCovers();
    // Starts decoding the pictures every round's board shows (the covers and the cards'
    // mask), so the first round does not read them from their files in its first frame.
    void prefetchBoard() const;
    // Lays out the letters of the question's faces (one per card type) ahead, while the
    // level banner stands: a face's first text otherwise loads its glyphs in the frame
    // the first question comes in, with the cards turning.
    void warmQuestionFaces();
    eng::GroupPtr createCard(const eng::Value& d);
    void slide();
    void flipCovers();
    void slideOut(int key);
    void kill(int key);
    void fadeAll();
    void killBlue();
    void alphaMulti(double a);
    // Draws the four card surfaces again, so that changed bars show.
    void redrawCards();
    // Adds the round, the slot and the letter to the last game's trace string (`tgs`); a
    // record that lost its `last` table gets a new one rather than dropping the step.
    void appendTrace(int slot, char letter);
    eng::GroupPtr createTime();
    eng::GroupPtr createTimeFriend();
    void createRound();
    void addRound();
    void createScore();
    void addScore();
    eng::GroupPtr finalScore();
    static void setParams(const eng::Value& target, const eng::Value& source);
    // The top-left corner of a slot in the current card type's grid.
    eng::Point slotCorner(int slot) const;
    // The partner's slot this round: 1 to 4, 0 (time ran out) or 9999 (not arrived).
    int friendCard() const;
    // Stops the board's pending timers (the play screen's leave and teardown).
    void stopBoard();

    // ---- end of game (game_quiz_mod_scoring.cpp) ----------------------------------------
    double tsStart = 0;             // wall seconds at the first frame of play
    eng::Value roundResultsBackup;  // the record as stored before this game changed it
    using Reply = std::function<void(const eng::Value&)>;
    // Scores the finished game into `results` and sends it whole; callback gets the reply.
    void recordResults(Reply callback);
    // The play screen's end of the game: recordResults, then the record kept by the reply
    // (stored, queued in "backups", or rolled back on "notValid"); done runs afterwards.
    void uploadResults(std::function<void(const eng::Value& reply)> done = {});
    // The partner's points of a round as this side can vouch for them: 0 unless the slot
    // it named holds the right answer of the shared answer order, at most the round's time.
    double friendScore(int round) const;
    // A whole percentage, halves upward, "100%" for a divisor of 0 and never above 100.
    static std::string percent(double num, double den);

    // ---- level splash, power-ups, partner display (game_quiz_mod_splash.cpp) ------------
    eng::GroupPtr banner;
    eng::GroupPtr levelRing;
    eng::GroupPtr powerGroup;
    std::map<int, eng::ButtonPtr> touchPower;  // 1 backtime, 2 killone, 3 pausetime
    eng::TimerId countdownTimer = 0;           // the play screen's countdown
    eng::TimerId friendTimer = 0;              // the partner's ring
    // The play screen's touch handlers on the card surfaces, by slot.
    std::map<int, eng::ListenerId> cardTouch;
    // The dot count of the level ring for a level played against the record.
    static double levelRingDegrees(const std::string& played, const eng::Value& record, const eng::Value& game);
    void displayLevel();
    // The pictures the level banner shows, named as displayLevel loads them.
    std::vector<std::string> levelBannerPictures() const;
    // The score total of the game home screen (caption and highscore) into `group`.
    void createSplashHub();
    void createPowerUps();
    void showPowerUps();
    void killPowerUps();
    void backTimer();
    void touchKillOne();
    void pauseTimer();
    void startFriendRing();
    void killFriendTimer();
    void stopFriendRing();
    void setFriendCard();

    // ---- duel lobby view, badges, pictures, buttons (game_quiz_mod_lobby.cpp) -----------
    eng::Value playerLobby;
    eng::Value lobbyParams = eng::Value::table();  // the play screen's groupTitle and obs
    eng::GroupPtr lobbyGroup;
    eng::TextPtr lobbyMode, gamelobbyTitle, groupTitle, groupObs;
    eng::ImagePtr cloudImage, cloudImageX;
    int cloudStatus = 1;
    eng::TimerId cloudTimer = 0;
    eng::GroupPtr playerImage, friendImage;
    eng::ImagePtr playerBadgeImage, friendBadgeImage, playerLevelImage, friendLevelImage;
    eng::ImagePtr playerCountryImage, friendCountryImage, playerZovraImage, friendZovraImage;
    eng::TextPtr playerLevelTxt, friendLevelTxt, playerLevelName, friendLevelName, playerBadgeName,
        friendBadgeName, playerZovraTxt, friendZovraTxt;
    eng::GroupPtr createLobby();
    void changeCloud();
    void displayLobbyFriendAvatar();
    void stopLobby();
    // GET of url into the documents folder under file; listener(isError). Refused (an
    // error at once) unless file is a bare picture name and url is on the image host or
    // the avatars bucket.
    void downloadImageBack(const std::string& file, const std::string& url, std::function<void(bool isError)> listener);
    // The picture rule: the avatar unless image is "profile.jpg", else the circle-masked
    // photo, downloaded first when missing; the avatar when that fails.
    eng::GroupPtr playerPicture(const eng::Value& image, const eng::Value& avatar, const eng::Value& profileimage,
                                const eng::Value& imageUrl, double size);
    eng::GroupPtr printBadge(int badge, double size, const std::string& colour);
    eng::GroupPtr badges(int selected = 3, double size = 48, double y = 0, double x = 0,
                         const eng::Value& names = eng::Value(), const std::string& prefix = "");
    eng::ButtonPtr createGoBack(std::function<void()> onRelease);
    eng::ButtonPtr createCancel(std::function<void()> onRelease);
    eng::ButtonPtr createGoBackGame(std::function<void()> onRelease);
    // "images/flags/<code>.png" for a two-letter code whose flag is there, else the globe.
    std::string flagFile(const eng::Value& country) const;
    // A plain picture file name: letters, digits, "_", "-", ".", a picture extension.
    static bool bareImageName(const std::string& name);
    // Plays a sound of AX by its field name when the sound switch is on.
    void sound(const std::string& name);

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
    // The scoring steps of recordResults, without the send.
    void scoreResults();
    eng::Value loadWithFallback(const std::string& name, const std::string& fallback);
    void checkPackage(FileState gameState, FileState templateState, FileState questionsState);
    int drawInt(int lo, int hi);
    eng::Value newRecord() const;
    bool repairRecord(const eng::Value& record) const;
    void ensureUpperLevels(const eng::Value& record) const;
    std::string currentQuestionId() const;
    bool playable(int64_t position) const;
    void marker(const std::string& registry, int key, bool onlyBlueYellow);
    bool blueYellow() const;
};

GameQuizMod& game_quiz_mod();

}  // namespace kex
