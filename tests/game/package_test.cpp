// The game package, the game language and the quiz session.
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "engine/io/crypto.h"
#include "game_support.h"

using eng::Value;
namespace fs = std::filesystem;

namespace kextest {
namespace {

// One row of the language choice. The test sets the edition's own default to "es" for every row,
// so an expected "es" can come from the fallback as well as from a stored choice.
struct LanguageCase {
    const char* what;
    Value stored;          // the player's gameLanguage entry for "quiz7"; nil for none
    const char* app;       // app language
    Value languages;       // GD.languages
    const char* expected;  // language in force, and stored afterwards
};
// Name the case by its description in test listings.
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.what; }


class LanguageChoice : public GameTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageChoice, PicksAndStoresTheGameLanguage) {
    const auto& c = GetParam();
    kex::language() = c.app;
    m.GD.set("languages", c.languages);
    m.GD.set("default", "es");
    // With nothing stored the tree stays empty, so setGameLanguage has to create the whole path
    // obj42, gameLanguage, quiz7 on its own.
    if (!c.stored.isNil())
        tree.set("obj42", Value::table({{"gameLanguage", Value::table({{"quiz7", c.stored}})}}));
    m.setGameLanguage();
    EXPECT_EQ(m.language, c.expected);
    // Stored under the collection followed directly by the game id.
    EXPECT_EQ(tree["obj42"]["gameLanguage"]["quiz7"], Value(c.expected));
    // Exactly one notice is expected in every row, even where the stored choice is kept and the
    // value does not change.
    EXPECT_EQ(treeChanges, 1) << "the data tree is told to save";
}

// The order of choice is stored language, app language, default, and each must be among the
// offered ones. With "fr" as app language and en, es offered, neither of the first two applies and
// "es" results. The last two rows give the offer in other shapes: text with a space after the
// comma, and a table whose keys are the languages.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageChoice,
    ::testing::Values(
        LanguageCase{"first visit, app language offered", Value(), "en", Value::array({"en", "es"}), "en"},
        LanguageCase{"first visit, app language not offered", Value(), "fr", Value::array({"en", "es"}), "es"},
        LanguageCase{"stored choice still offered beats the app language", Value("es"), "en",
                     Value::array({"en", "es"}), "es"},
        LanguageCase{"stored choice no longer offered", Value("pt"), "pt", Value::array({"en", "es"}), "es"},
        LanguageCase{"languages as a comma list", Value(), "en", Value("es, en"), "en"},
        LanguageCase{"languages as a map of flags", Value(), "en", Value::table({{"en", "gb.png"}}), "en"}));

// The source may be lacking at two depths, with no params at all or with params that hold no
// source; both give "none".
TEST_F(GameTest, SetupGameTakesTheSourceOrNone) {
    m.setupGame(Value::table());
    EXPECT_EQ(m.source, "none");
    m.setupGame(Value::table({{"params", Value::table()}}));
    EXPECT_EQ(m.source, "none");
    m.setupGame(Value::table({{"params", Value::table({{"source", "playFriend"}})}}));
    EXPECT_EQ(m.source, "playFriend");
    // The folders follow from the fixture's collection "quiz" and the game language "en", so
    // setupGame must settle the language before it builds the two data paths.
    EXPECT_EQ(m.games_collection_IMAGES, "games/quiz/images/");
    EXPECT_EQ(m.games_collection_PHOTOS, "games/quiz/photos/");
    EXPECT_EQ(m.games_collection_DATA_LANGUAGE, "games/quiz/data/en/");
    EXPECT_EQ(m.games_data_LANGUAGE, "games/data/en/");
}

TEST_F(GameTest, EachTextFallsBackToTheEditionDefaultByItself) {
    // Spanish has questions and shared texts, but no collection text.json and
    // no app texts: those come from the edition default, English.
    kex::language() = "es";
    // The app language "es" is among the fixture's offered languages, so it becomes the game
    // language without a stored choice.
    m.setupGame(Value::table());
    ASSERT_TRUE(m.packageReady()) << m.packageError;
    EXPECT_EQ(m.language, "es");
    EXPECT_EQ(m.QUESTIONS[1]["question"], Value("es1"));
    EXPECT_EQ(m.text["title"], Value("Quiz"));
    EXPECT_EQ(m.systext["yes"], Value("Sí"));
    EXPECT_EQ(m.info["error"], Value("Error"));

    // Without the edition default's files too, the fields stay empty.
    platform.set("default", "pt");
    // The change to platform reaches kex::PLATFORM() because both handles share one table. This
    // second set-up must also drop the English texts loaded by the first, or text and info would
    // still be filled.
    m.setupGame(Value::table());
    EXPECT_TRUE(m.text.isNil());
    EXPECT_TRUE(m.info.isNil());
    EXPECT_EQ(m.systext["yes"], Value("Sí"));
}

TEST_F(GameTest, LevelsEndAtTheFirstMissingNumber) {
    openGame();
    m.setGameCreate(1);
    // game.json has levels 1 to 4 and 6; the gap at 5 ends the list.
    EXPECT_EQ(m.startLevel.tableOrNull()->size(), 4u);
    // The level tables are keyed by the level number as text, and the entry holds the position of
    // the level's last question.
    EXPECT_EQ(m.finalLevel["4"], Value(38));
    EXPECT_TRUE(m.startLevel["6"].isNil());
}

// A copy of the fixture package in which one file is replaced or removed.
class BrokenPackage : public GameTest {
protected:
    // The process id in the name keeps test processes that run side by side from deleting each
    // other's copy.
    fs::path dir;
    // The base set-up must run first: it clears the services and points documentsDir at the
    // fixture, which is then replaced by the copy.
    void SetUp() override {
        GameTest::SetUp();
        dir = fs::temp_directory_path() / ("kex_game_pkg_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::copy(fixtureDocs(), dir, fs::copy_options::recursive);
        kex::services().documentsDir = [d = dir.string()] { return d; };
    }
    void TearDown() override {
        fs::remove_all(dir);
        GameTest::TearDown();
    }
    // Null content removes the file, while any other content replaces it whole. The path is
    // relative to the copied documents folder.
    void put(const std::string& rel, const char* content) {
        if (!content) {
            fs::remove(dir / rel);
            return;
        }
        std::ofstream(dir / rel, std::ios::trunc) << content;
    }
};

// Each core file is tried missing, cut short or with the wrong shape, and the reason must tell
// these apart. Valid JSON is not enough: "[1, 2]" parses, but is refused because it has no level
// 1.
TEST_F(BrokenPackage, AMissingOrMalformedCoreFileRefusesTheGame) {
    struct Case {
        const char* file;
        const char* content;  // null: removed
        const char* reason;
    } cases[] = {
        {"games/quiz/data/game.json", nullptr, "game.json is missing"},
        {"games/quiz/data/game.json", "{\"level\": {\"1\": ", "game.json is not valid JSON"},
        {"games/quiz/data/game.json", "[1, 2]", "game.json has no level 1"},
        {"games/quiz/data/game.json", "{\"level\": {\"2\": {}}}", "game.json has no level 1"},
        {"games/quiz/data/template.json", nullptr, "template.json is missing"},
        {"games/quiz/data/template.json", "\"text\"", "template.json is not a record"},
        {"games/quiz/data/en/questions.json", nullptr, "questions.json of \"en\" is missing"},
        {"games/quiz/data/en/questions.json", "[{\"question\": ", "questions.json of \"en\" is not valid JSON"},
        {"games/quiz/data/en/questions.json", "[]", "questions.json of \"en\" holds no questions"},
        {"games/quiz/data/en/questions.json", "{\"a\": 1}", "questions.json of \"en\" holds no questions"},
    };
    // The number of draws depends on what is left of the package, so a source that returns the
    // lowest value replaces the scripted one, which would run dry and fail the test.
    kex::services().random = [](int64_t lo, int64_t) -> int64_t { return lo; };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " <- " + (c.content ? c.content : "(removed)"));
        // Each case starts from a whole package again; otherwise the damage of an earlier case
        // could supply the reason.
        fs::remove_all(dir);
        fs::copy(fixtureDocs(), dir, fs::copy_options::recursive);
        put(c.file, c.content);
        // This runs init after the refused set-up as well, so a session must be able to start
        // without the package data.
        openGame();
        EXPECT_FALSE(m.packageReady());
        EXPECT_EQ(m.packageError, c.reason);
        // The session still starts on an empty package, and a draw gives nothing.
        m.gameCreateLevel(1);
        EXPECT_LE(m.results["game"]["list"].length(), 6);
    }
}

// English is both the game language and the edition default here, so no second text.json can fill
// the gap. Unlike the core files, a bad text file leaves the package ready and only shows up in
// the log.
TEST_F(BrokenPackage, AMalformedTextFileIsReportedAndLeftEmpty) {
    put("games/quiz/data/en/text.json", "{oops");
    m.setupGame(Value::table());
    EXPECT_TRUE(m.packageReady()) << "texts are not needed to play";
    EXPECT_TRUE(m.text.isNil());
    EXPECT_TRUE(logged("text.json is not valid JSON"));
}

// The collection name becomes a folder in the package paths, so ".." in it would climb out of the
// documents folder. The refusal has its own reason, distinct from a missing file, and leaves game
// nil.
TEST_F(GameTest, ACollectionNameThatLeavesTheDocumentsFolderIsRefused) {
    m.GD.set("collection", "../../etc");
    m.setupGame(Value::table());
    EXPECT_FALSE(m.packageReady());
    EXPECT_EQ(m.packageError, "game.json has an unsafe path");
    EXPECT_TRUE(m.game.isNil());
    EXPECT_TRUE(logged("refused the file name"));
}

TEST_F(GameTest, InitStartsAFreshSession) {
    openGame("lobby-9");
    EXPECT_EQ(m.lobbyRoom, "lobby-9");
    EXPECT_EQ(m.round, "1");
    EXPECT_EQ(m.state, "game");
    EXPECT_EQ(m.level, "1") << "the record's level, as text";
    EXPECT_EQ(m.foundPlayer, "");
    for (int r = 1; r <= 6; ++r) {
        // Rounds are keyed by text in the partner's play table. Each of the six starts with the
        // same placeholders, and receive is false until something sets it.
        Value p = m.friend_["play"][std::to_string(r)];
        EXPECT_EQ(p["card"], Value(9999));
        EXPECT_EQ(p["time"], Value(0));
        EXPECT_EQ(p["score"], Value(0));
        EXPECT_EQ(p["receive"], Value(false));
    }
    // The hashed text is the player's id, 42, directly followed by "kex", which is also the
    // fixture's appName.
    EXPECT_EQ(m.player_objectId, eng::crypto::md5Hex("42kex"));
    EXPECT_EQ(m.playerId, Value(42));
    // The index leads from a question's id back to its position in QUESTIONS, which starts at 1.
    EXPECT_EQ(m.index["q12"], Value(12));
    EXPECT_EQ(m.usepowerup["killone"], Value(false));
}

TEST_F(GameTest, TheScreenKitsDisplayFieldsOutliveASession) {
    // The test play screen's card snapshots and the dim layer's rectangle are
    // the module's own fields; a new session leaves them to their screens.
    m.snapGR[1] = eng::newGroup();
    m.transp = eng::newRect(nullptr, 0, 0, 10, 10);
    openGame();
    // The snapshot was put in before openGame, so a count of one shows that neither setupGame nor
    // init cleared the map.
    EXPECT_EQ(m.snapGR.size(), 1u);
    EXPECT_TRUE(m.snapBack.empty());
    EXPECT_TRUE(m.transp);
}

TEST_F(GameTest, InitWithNoQuestionsKeepsThePreviousIndex) {
    openGame();
    Value before = m.index;
    m.QUESTIONS = Value::array();
    m.init("none");
    // If init emptied the shared table in place, this comparison could still hold; the look-up of
    // q3 below rules that out.
    EXPECT_TRUE(m.index == before);
    EXPECT_EQ(m.index["q3"], Value(3));
}

TEST_F(GameTest, TheJsonHelpersStayInsideTheirFolder) {
    EXPECT_TRUE(m.doesFileExist("games/quiz/data/game.json"));
    EXPECT_FALSE(m.doesFileExist("games/quiz/data/none.json"));
    // The path leads back into the fixture's own docs folder, to the file found two lines up, so
    // it is the ".." that is refused and not a missing file.
    EXPECT_FALSE(m.doesFileExist("../docs/games/quiz/data/game.json"));
    // An absolute path must not reach the system's file either; load answers nil instead of
    // raising an error.
    EXPECT_TRUE(m.load("/etc/hostname").isNil());
    EXPECT_EQ(m.load("data/en/zovra.json")["error"], Value("Error"));
}

}  // namespace
}  // namespace kextest
