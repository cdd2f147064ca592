// The battle note: what its text is (video address or styled text, tags filled and
// escaped, the language chosen), its play button's look and action by the game's lock
// state, the pictures it waits for, its closing and its video.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/globals.h"
#include "app/strings.h"
#include "core/static.h"
#include "game/game_quiz_mod.h"
#include "engine/gfx/testing/harness.h"
#include "libs/Bruvant.h"
#include "social/pop_note_battle.h"
#include "tests/social_battles/battles_support.h"

using btest::parse;
using eng::Value;
namespace nb = kex::note_battle;

namespace {

// Checks the battle note on two levels. The first tests call its plain functions with JSON values
// and need no stage: text choice, tag filling, escaping, play look and action, game lookup. The
// others use the Note fixture, which registers the overlay and offers one playable game. They put
// games, app texts and saved results in place, open the note with a battle row and drive it by
// taps and a virtual clock. What happened is read from the note itself, the current scene and
// overlay, the recorded toasts and calls, and the flags in kex::DT().
TEST(NoteText, VideoAddressOrStyledTextByLanguage) {
    kex::language() = "pt";
    // endDate is itself a text by language, so its tag becomes "o fim" in Portuguese; the number 7
    // is filled in as "7".
    const Value battle = parse(R"({"startDate": "2026-01-01", "endDate": "en||the end||pt||o fim", "idGame": 7})");
    // A video is a text that is one paragraph holding nothing but an https address, with blanks
    // around it dropped. Two paragraphs, other words or plain http make it text. A tag without a
    // value leaves nothing behind, hence the two blanks in "Plain  text".
    struct Case {
        const char* info;
        bool video;
        std::string want;  // the address, or the HTML
    } cases[] = {
        {"<p>https://videos.example/v.mp4</p>", true, "https://videos.example/v.mp4"},
        {"en||<p>https://x.example/en.mp4</p>||pt||<p> https://x.example/pt.mp4 </p>", true, "https://x.example/pt.mp4"},
        {"pt||<p>Olá {{startDate}} até {{endDate}}</p>||en||<p>Hi {{startDate}}</p>", false,
         "<p>Olá 2026-01-01 até o fim</p>"},
        // The current language missing: the first text.
        {"en||<p>Hi {{idGame}}</p>||es||<p>Hola</p>", false, "<p>Hi 7</p>"},
        {"Plain {{nothing}} text", false, "Plain  text"},
        // Prose that holds an address is text, not a video.
        {"<p>Watch https://videos.example/v.mp4 today</p>", false, "<p>Watch https://videos.example/v.mp4 today</p>"},
        {"<p>https://a.example/v.mp4</p><p>https://b.example/w.mp4</p>", false,
         "<p>https://a.example/v.mp4</p><p>https://b.example/w.mp4</p>"},
        {"<p>http://plain.example/v.mp4</p>", false, "<p>http://plain.example/v.mp4</p>"},
    };
    for (const Case& c : cases) {
        // Each case sets its info on its own copy, so none leaks into the next.
        Value b = battle.deepCopy();
        b.set("info", c.info);
        const nb::NoteText t = nb::noteText(b, "pt");
        EXPECT_EQ(t.video, c.video) << c.info;
        EXPECT_EQ(t.video ? t.address : t.html, c.want) << c.info;
    }
    // The language is global; left at "pt" it would reach tests that run later in this process.
    kex::language() = "en";
}

// Values are escaped as they are filled in, while the markup of info itself stays. A value with
// several languages is first reduced to the current one, so only the English cup name is left to
// escape.
TEST(NoteText, FilledInTextIsEscapedSoANameAddsNoMarkup) {
    kex::language() = "en";
    struct Case {
        const char* value;
        const char* want;
    } cases[] = {
        {"<a href=\"https://evil.example\">win</a>", "&lt;a href=&quot;https://evil.example&quot;&gt;win&lt;/a&gt;"},
        {"Tom & Jerry's <b>team</b>", "Tom &amp; Jerry&#39;s &lt;b&gt;team&lt;/b&gt;"},
        {"en||<i>Cup</i>||br||<i>Copa</i>", "&lt;i&gt;Cup&lt;/i&gt;"},
        {"{{playerName}}", "{{playerName}}"},  // a value is not searched for tags again
    };
    for (const Case& c : cases) {
        // playerName is given markup so that a second round of tag filling would show in the last
        // case.
        Value b = Value::table({{"battle", c.value}, {"playerName", "<script>x</script>"},
                                {"info", "<p><b>{{battle}}</b></p>"}});
        EXPECT_EQ(nb::noteText(b, "en").html, std::string("<p><b>") + c.want + "</b></p>") << c.value;
    }
    // The ampersands written by the escaping must not be escaped again: "<" has to give "&lt;",
    // not "&amp;lt;".
    EXPECT_EQ(nb::escapeHtml("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&#39;");
}

// The lock decides first: 1 is locked and 2 is missing, whatever isActive says. Only then does
// isActive 3 mean stand-by. Numbers may come as text, and an absent isLock counts as unlocked.
TEST(NotePlay, LookAndActionByLockAndActiveState) {
    struct Case {
        const char* game;
        nb::PlayState state;
        const char* normal;
        const char* pressed;
        double alpha;
        bool iconsPlay;
        // The expected actions for true and false as playAction's second argument. They differ
        // only where play is allowed: GameHome with a results record, GameSplash without one.
        nb::PlayAction withRecord, withoutRecord;
    } cases[] = {
        {R"({"isLock": 1, "isActive": 1})", nb::PlayState::Locked, "blocked_button.png", "blocked_press.png", 0.8, false,
         nb::PlayAction::ToastLocked, nb::PlayAction::ToastLocked},
        {R"({"isLock": "1", "isActive": 3})", nb::PlayState::Locked, "blocked_button.png", "blocked_press.png", 0.8,
         false, nb::PlayAction::ToastLocked, nb::PlayAction::ToastLocked},
        {R"({"isLock": 2, "isActive": 3})", nb::PlayState::Missing, "cloud_button.png", "cloud_press.png", 0.8, false,
         nb::PlayAction::ToastMissing, nb::PlayAction::ToastMissing},
        {R"({"isLock": 0, "isActive": 3})", nb::PlayState::StandBy, "standby_button.png", "standby_press.png", 0.8,
         false, nb::PlayAction::GameHome, nb::PlayAction::GameSplash},
        {R"({"isLock": 0, "isActive": 1})", nb::PlayState::Play, "play_button.png", "play_button.png", 1, true,
         nb::PlayAction::GameHome, nb::PlayAction::GameSplash},
        {R"({"isActive": "1"})", nb::PlayState::Play, "play_button.png", "play_button.png", 1, true,
         nb::PlayAction::GameHome, nb::PlayAction::GameSplash},
        // Neither locked nor active nor stand-by: the play look, and play does nothing.
        {R"({"isLock": 0, "isActive": 2})", nb::PlayState::Play, "play_button.png", "play_button.png", 1, true,
         nb::PlayAction::Nothing, nb::PlayAction::Nothing},
    };
    for (const Case& c : cases) {
        const Value game = parse(c.game);
        const nb::PlayLook look = nb::playLook(game);
        EXPECT_EQ(look.state, c.state) << c.game;
        EXPECT_EQ(look.normal, c.normal) << c.game;
        EXPECT_EQ(look.pressed, c.pressed) << c.game;
        EXPECT_DOUBLE_EQ(look.alpha, c.alpha) << c.game;
        EXPECT_EQ(look.iconsPlay, c.iconsPlay) << c.game;
        EXPECT_EQ(nb::playAction(game, true), c.withRecord) << c.game;
        EXPECT_EQ(nb::playAction(game, false), c.withoutRecord) << c.game;
    }
    // A nil game gives no action, even with a record.
    EXPECT_EQ(nb::playAction(Value(), true), nb::PlayAction::Nothing);
}

TEST(NoteGame, TheFirstGameOfTheIdWhetherNumberOrText) {
    // Id 7 is there twice, first as text: asking for the number 7 must match the text and stop
    // there, giving "a". Asking for the text "8" must match the number 8.
    const Value games = parse(R"([{"idGame": "7", "collection": "a"}, {"idGame": 7, "collection": "b"},
                                  {"idGame": 8, "collection": "c"}])");
    EXPECT_EQ(nb::gameOf(games, 7)["collection"].asString(), "a");
    EXPECT_EQ(nb::gameOf(games, "8")["collection"].asString(), "c");
    EXPECT_TRUE(nb::gameOf(games, 9).isNil());
}

// ---- the overlay on a stage --------------------------------------------------------------

class Note : public btest::BattlesFixture {
protected:
    // The base fixture comes first, as it provides the stage the overlay is registered on. The
    // picture address is a loopback one, so no fetch leaves the machine. The default game is
    // unlocked and active; a test that needs another calls games() before open().
    void SetUp() override {
        BattlesFixture::SetUp();
        harness.stage().scenes().registerScene(kex::PopNoteBattle::kName,
                                               [] { return std::make_shared<kex::PopNoteBattle>(); });
        kex::PLATFORM().set("imagesPath", "https://127.0.0.1:1/");
        games(R"([{"idGame": 3, "collection": "capitals", "icon": "cap.png", "isLock": 0, "isActive": 1}])");
    }
    // The games the note finds: stored, as the home screen leaves them, and in DT.
    void games(const std::string& json) {
        // Parsed separately for each place, so a change to one list cannot show up in the other.
        kex::static_::save("player_app_games", parse(json));
        kex::DT().set("games", parse(json));
    }
    // Shows the overlay with the row as its parameter and lets 2 s of virtual time pass, well
    // beyond the 500 ms slide. Callers check the result, which is null if the scene is not a
    // battle note.
    kex::PopNoteBattle* open(const std::string& battleJson) {
        harness.stage().scenes().showOverlay(kex::PopNoteBattle::kName,
                                             {.effect = "slideUp", .time = 500,
                                              .params = Value::table({{"battleRow", parse(battleJson)}})});
        harness.advance(2000);  // slid up and popped to full size
        return note();
    }
    kex::PopNoteBattle* note() {
        return dynamic_cast<kex::PopNoteBattle*>(harness.stage().scenes().getScene(kex::PopNoteBattle::kName));
    }
    bool tapDisplay(const eng::DisplayPtr& obj) { return obj && harness.tap(obj); }
    // The words of the styled text, in drawing order.
    static std::string words(const eng::GroupPtr& g) {
        std::string out;
        // A null group gives an empty string; children that are not text are skipped.
        for (size_t i = 0; g && i < g->numChildren(); ++i)
            if (auto t = std::dynamic_pointer_cast<eng::Text>(g->child(i))) out += (out.empty() ? "" : " ") + t->text();
        return out;
    }
    // idGame 3 is the fixture's default game. The name holds markup on purpose, to see that it is
    // drawn as written.
    static constexpr const char* kBattle =
        R"({"idBattle": 5, "idGame": 3, "battleInfoImage": "i5.jpg", "battleIcon": "c5.png", "battleListImage": "l5.jpg",
            "battle": "<i>Cup</i>", "info": "<p>The {{battle}} is on</p>"})";
};

TEST_F(Note, ABattleOfAPlayableGameDrawsItsCardAndEitherIconStartsThePlay) {
    // The results record is stored under collection plus id, here "capitals3". With it, play goes
    // straight to the game's home, and its level 2 must turn up in results.
    kex::static_::save("capitals3", parse(R"({"level": 2})"));
    kex::PopNoteBattle* n = open(kBattle);
    ASSERT_TRUE(n);
    // The flag is true while the note is open and false again once play has left it.
    EXPECT_TRUE(kex::DT()["noteBattleStatus"].truthy());
    EXPECT_DOUBLE_EQ(n->card()->xScale, 1);
    ASSERT_TRUE(n->styledText());
    EXPECT_EQ(words(n->styledText()), "The <i>Cup</i> is on") << "the name is text, not markup";
    ASSERT_TRUE(n->playButton());
    EXPECT_DOUBLE_EQ(n->playButton()->view->alpha, 1);
    ASSERT_TRUE(n->gameIcon());
    ASSERT_TRUE(n->battleIcon());
    EXPECT_TRUE(tapDisplay(n->battleIcon()));
    // Long enough for the note to go and the next scene to come in.
    harness.advance(600);
    EXPECT_EQ(current(), "newsplash");
    EXPECT_EQ(kex::game_quiz_mod().GD["collection"].asString(), "capitals");
    EXPECT_EQ(kex::game_quiz_mod().results["level"].asNumber(), 2);
    EXPECT_EQ(overlay(), "");
    EXPECT_FALSE(kex::DT()["noteBattleStatus"].truthy());
}

// Without a saved record, play has to ask the backend for it. The test sets no answer, so the
// request is still open when the second tap comes, and that tap must add neither a call nor a
// toast.
TEST_F(Note, AGameWithoutItsResultsRecordGoesThroughTheGameEntry) {
    kex::PopNoteBattle* n = open(kBattle);
    ASSERT_TRUE(n && n->playButton());
    ASSERT_TRUE(harness.tap(n->playButton()->view));
    EXPECT_EQ(toasts.back(), "Loading!");
    ASSERT_TRUE(harness.tap(n->playButton()->view));  // a second tap starts nothing more
    harness.advance(600);
    EXPECT_EQ(count("xApp_get_game_data"), 1);
    EXPECT_EQ(last("xApp_get_game_data")->table["idGame"].asNumber(), 3);
    EXPECT_EQ(std::count(toasts.begin(), toasts.end(), "Loading!"), 1);
}

TEST_F(Note, ALockedGameRefusesPlayAndItsIconsCloseTheNoteLikeThePicture) {
    games(R"([{"idGame": 3, "collection": "capitals", "icon": "cap.png", "isLock": 1, "isActive": 1}])");
    kex::PopNoteBattle* n = open(kBattle);
    ASSERT_TRUE(n && n->playButton());
    EXPECT_DOUBLE_EQ(n->playButton()->view->alpha, 0.8);
    ASSERT_TRUE(harness.tap(n->playButton()->view));
    EXPECT_EQ(toasts.back(), "Game Locked");
    // Closing takes 500 ms at most in these tests, so a note still open after 1 s was not closing.
    harness.advance(1000);
    EXPECT_EQ(overlay(), kex::PopNoteBattle::kName) << "the note stays";
    EXPECT_EQ(current(), "home");

    EXPECT_TRUE(tapDisplay(n->gameIcon()));
    // The flag falls when the closing starts, before the overlay has slid away.
    EXPECT_FALSE(kex::DT()["noteBattleStatus"].truthy()) << "false at once";
    harness.advance(500);
    EXPECT_EQ(overlay(), "");
    EXPECT_EQ(current(), "home");
}

// The toast text is looked up in the app's texts by the lock: 1 reads gamelocked, 2 reads
// gamecloud. Without an entry the built-in English text is shown.
TEST_F(Note, ARefusedGameToastsItsAppTextOrTheFallbackAndTheNoteStays) {
    struct Case {
        int lock;
        const char* texts;
        const char* toast;
    } cases[] = {
        {1, "{}", "Game Locked"},
        {1, R"({"gamelocked": "Locked for now"})", "Locked for now"},
        {2, "{}", "Game not installed"},
        {2, R"({"gamecloud": "Not on this phone"})", "Not on this phone"},
    };
    for (const Case& c : cases) {
        kex::game_quiz_mod().info = parse(c.texts);
        // The raw string ends just before the value of isLock, and the number and closing brackets
        // are added. isActive stays 1, so the lock alone refuses the play.
        games(R"([{"idGame": 3, "collection": "capitals", "icon": "cap.png", "isActive": 1, "isLock": )" +
              std::to_string(c.lock) + "}]");
        kex::PopNoteBattle* n = open(kBattle);
        ASSERT_TRUE(n && n->playButton());
        ASSERT_TRUE(harness.tap(n->playButton()->view));
        harness.advance(600);
        EXPECT_EQ(toasts.back(), c.toast);
        EXPECT_EQ(overlay(), kex::PopNoteBattle::kName);
        // A refused note stays open, so it is hidden here without an effect to let the next case
        // open its own.
        harness.stage().scenes().hideOverlay(false, "", 0);
        harness.advance(20);
    }
}

TEST_F(Note, AStandByGamePlaysFromItsButtonOnly) {
    // Unlocked with isActive 3 means stand-by. The button is dimmed to 0.8 like a locked one, so
    // the state is checked too, and with the saved record its tap still leads to the game's home.
    games(R"([{"idGame": 3, "collection": "capitals", "icon": "cap.png", "isLock": 0, "isActive": 3}])");
    kex::static_::save("capitals3", parse(R"({"level": 1})"));
    kex::PopNoteBattle* n = open(kBattle);
    ASSERT_TRUE(n && n->playButton());
    EXPECT_EQ(n->look().state, nb::PlayState::StandBy);
    EXPECT_DOUBLE_EQ(n->playButton()->view->alpha, 0.8);
    ASSERT_TRUE(harness.tap(n->playButton()->view));
    harness.advance(600);
    EXPECT_EQ(current(), "newsplash");
}

// The row has no battleIcon, so no second icon may be made. The game icon alone must still start
// the play, as the game is unlocked and active.
TEST_F(Note, ABattleWithoutIconHasOnlyTheGameIcon) {
    kex::static_::save("capitals3", parse(R"({"level": 1})"));
    kex::PopNoteBattle* n = open(R"({"idBattle": 5, "idGame": 3, "battleInfoImage": "i5.jpg", "info": "x"})");
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->battleIcon());
    EXPECT_TRUE(tapDisplay(n->gameIcon()));
    harness.advance(600);
    EXPECT_EQ(current(), "newsplash");
}

TEST_F(Note, MissingPicturesWaitForTheirFileAndRefusedNamesShowThePlaceholder) {
    kex::PopNoteBattle* n = open(R"({"idBattle": 5, "idGame": 3, "battleInfoImage": "i5.jpg",
                                     "battleIcon": "../../../escape.png", "info": "x"})");
    ASSERT_TRUE(n);
    // Battle pictures go under the game's collection, game icons into a folder common to all
    // games. The order counts, because whole vectors are compared. The battle icon's name climbs
    // out of its folder and so must not be in the list.
    const std::vector<std::string> want{"games/capitals/images/battles/info/i5.jpg", "games/images/icons/cap.png"};
    EXPECT_EQ(n->awaitedFiles(), want);
    // Holding the old picture keeps it alive, so the comparison below cannot be fooled by a new
    // object at the same address.
    const eng::DisplayPtr placeholder = n->infoPicture();
    // The file arrives: the picture is drawn again in its place, at its size.
    picture("games/capitals/images/battles/info/i5.jpg");
    // The file's path is also the name of the event that announces it. The file must be in place
    // before the event, since the picture is redrawn during the emit.
    kex::EVENT()->emit("games/capitals/images/battles/info/i5.jpg");
    ASSERT_NE(n->infoPicture(), placeholder);
    EXPECT_EQ(n->infoPicture()->name, "noteInfo");
    EXPECT_DOUBLE_EQ(n->infoPicture()->width(), nb::kCardWidth);
    EXPECT_FALSE(placeholder->parent());
    // The refused icon name waits for nothing and fetches nothing.
    ASSERT_TRUE(n->battleIcon());
    // cap.png is still awaited here, so this closes the note in the middle of a wait.
    harness.stage().scenes().hideOverlay(false, "", 0);
    harness.advance(20);
    EXPECT_FALSE(kex::DT()["noteBattleStatus"].truthy());
}

// An info text that is just an address gives a video button in place of the styled text. Tapping
// it opens the view, which shows "loading" until kReadyMs has passed and then plays.
TEST_F(Note, AVideoLinkPlaysInTheVideoViewAndItsLayerClosesIt) {
    kex::PopNoteBattle* n = open(R"({"idBattle": 5, "idGame": 3, "info": "<p>https://videos.example/cup.mp4</p>"})");
    ASSERT_TRUE(n && n->videoButton());
    EXPECT_FALSE(n->styledText());
    EXPECT_TRUE(kex::DT()["isVideo"].truthy());
    ASSERT_TRUE(harness.tap(n->videoButton()->view));
    ASSERT_TRUE(n->videoView());
    harness.advance(100);
    EXPECT_TRUE(harness.findText("loading"));
    harness.advance(eng::VideoView::kReadyMs);
    EXPECT_FALSE(harness.findText("loading"));
    EXPECT_TRUE(n->videoView()->isPlaying());
    // While the video is up, the tap belongs to its layer: view and layer go at once, and the note
    // below must not take the same tap as its own.
    harness.tapAt(240, 160);
    EXPECT_FALSE(n->videoView());
    EXPECT_FALSE(n->videoLayer());
    harness.advance(500);
    EXPECT_EQ(overlay(), kex::PopNoteBattle::kName) << "the note stays open";
}

// Game 99 is not in the list, so there is no lock state to choose a button by and no collection to
// build a picture path from. The note still opens, and a tap on it closes it.
TEST_F(Note, ABattleOfAGameNotOfferedShowsNoPlay) {
    kex::PopNoteBattle* n = open(R"({"idBattle": 5, "idGame": 99, "battleInfoImage": "i5.jpg", "battleIcon": "c.png",
                                     "info": "x"})");
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->playButton());
    EXPECT_FALSE(n->gameIcon());
    EXPECT_TRUE(n->awaitedFiles().empty()) << "no folder to fetch into";
    harness.tapAt(240, 160);
    harness.advance(500);
    EXPECT_EQ(overlay(), "");
}

TEST_F(Note, TheTextIsBoundedToItsBlock) {
    std::string info;
    // Thirty paragraphs are more than the block can hold.
    for (int i = 0; i < 30; ++i) info += "<p>Line " + std::to_string(i) + " of a long battle text</p>";
    kex::PopNoteBattle* n = open(std::string(R"({"idBattle": 5, "idGame": 3, "info": ")") + info + "\"}");
    ASSERT_TRUE(n && n->styledText());
    // The block is 256 high at full size. The bound follows the card's scale, with 1 to spare for
    // rounding.
    EXPECT_LE(n->styledText()->contentBounds().height(), 256 * n->card()->xScale + 1);
    // An empty text would meet the height limit as well, so some of it must have been drawn.
    EXPECT_GT(n->styledText()->numChildren(), 3u);
}

}  // namespace
