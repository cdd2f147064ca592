// Battles as a person meets them, against the whole local cloud: a battle notice sent
// through the backend reaches the signed-in app by the push relay, the battle scan fetches
// the battle's pictures from the image host and opens its note, and play leads to the
// game's home screen; from there the battles screen lists the demo battles and, once one
// is tapped, its ranking.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "app/globals.h"
#include "core/FX_notices.h"
#include "game/game_quiz_mod.h"
#include "game/newsplash.h"
#include "social/pop_note_battle.h"
#include "social/sc_battle_ranking.h"
#include "tests/support/demo_app.h"

namespace fs = std::filesystem;
using eng::Value;

namespace {

constexpr const char* kLogin = "scenes.splash.splash_view";
constexpr const char* kHome = "scenes.menu.menu_view";

class BattlesApp : public kextest::DemoAppTest {
protected:
    const char* cloudTag() const override { return "battles_app"; }
    void SetUp() override {
        DemoAppTest::SetUp();
        if (!IsSkipped()) start(root / "ana");
    }
    template <class T>
    T* scene(const char* name) {
        return dynamic_cast<T*>(h->stage().scenes().getScene(name));
    }
    std::string overlay() { return h->stage().scenes().overlayName(); }
};

TEST_F(BattlesApp, ANoticeOpensTheNoteWithItsPicturesPlayLeadsToTheGameAndTheBattlesScreenRanks) {
    ASSERT_TRUE(reach(kLogin));
    ASSERT_NO_FATAL_FAILURE(signIn("ana@kex.demo", "kexdemo1"));
    ASSERT_TRUE(reach(kHome));
    ASSERT_TRUE(until([&] { return app->run([] { return kex::DT()["battles"].length() > 0; }); }))
        << "the home screen never had the battle list";

    // The notice goes out as the home screen's test button sends it: to the backend,
    // which hands it to the push relay for Ana's device.
    app->run([] {
        kex::FX::sendBattle(0, Value::table({{"idGame", 1},
                                             {"playerId", kex::PLAYER()["playerId"]},
                                             {"idBattle", 1},
                                             {"battle", "Capitals Cup"}}));
    });
    ASSERT_TRUE(until([&] { return overlay() == kex::PopNoteBattle::kName; }, 60))
        << "no note; notices: " << app->run([] { return kex::NT()["gameBattles"].length(); });
    h->advance(2000);  // popped up
    for (const char* f : {"games/capitals/images/battles/info/capitals_info.jpg", "games/images/icons/capitals.png",
                          "games/capitals/images/battles/icons/capitals_icon.png",
                          "games/capitals/images/battles/list/capitals_list.jpg"})
        EXPECT_TRUE(fs::exists(root / "ana" / f)) << f << " was not fetched";
    auto* note = scene<kex::PopNoteBattle>(kex::PopNoteBattle::kName);
    ASSERT_TRUE(note && note->styledText() && note->playButton());
    EXPECT_EQ(note->battleRow()["idBattle"].asNumber(), 1);
    EXPECT_FALSE(note->text().video);
    EXPECT_NE(note->text().html.find("2026-01-01"), std::string::npos) << "the start date fills its tag";
    shot("battles_note.png");

    ASSERT_TRUE(h->tap(note->playButton()->view));
    ASSERT_TRUE(reach("newsplash"));
    EXPECT_EQ(overlay(), "");
    app->run([] {
        EXPECT_FALSE(kex::DT()["noteBattleStatus"].truthy());
        EXPECT_EQ(kex::game_quiz_mod().GD["collection"].asString(), "capitals");
    });
    h->advance(800);

    // The game home's battles button: the three demo battles, the running one chosen.
    auto* splash = scene<kex::NewSplashScene>("newsplash");
    ASSERT_TRUE(splash && splash->button("battles"));
    ASSERT_TRUE(h->tap(splash->button("battles")->view));
    ASSERT_TRUE(reach(kex::ScBattleRanking::kName));
    auto* battles = scene<kex::ScBattleRanking>(kex::ScBattleRanking::kName);
    ASSERT_TRUE(battles && battles->list());
    EXPECT_EQ(battles->battlesource(), "newsplash");
    auto groups = [&] { return battles->list()->table(kex::lists::kGroupTable); };
    auto ranking = [&] { return battles->list()->table(kex::lists::kListTable); };
    ASSERT_TRUE(until([&] { return groups() && groups()->numRows() == 3; })) << "the battles never came";
    std::vector<double> status;
    for (int64_t i = 1; i <= 3; ++i) status.push_back(battles->list()->groups()[i]["idStatus"].asNumber());
    EXPECT_EQ(status, (std::vector<double>{2, 4, 3}));
    // The ended battle's pictures come from the image host: its list picture for the row,
    // and, once its info button is tapped, its note's info picture and icon.
    const fs::path shapes = root / "ana" / "games/shapes/images/battles";
    EXPECT_TRUE(until([&] { return fs::exists(shapes / "list/shapes_list.jpg"); })) << "no list picture";
    h->advance(600);  // slid in
    ASSERT_TRUE(groups()->scrollToIndex(2, 0));
    h->advance(100);
    h->tapAt(120 + 74, 64 + 32);
    ASSERT_TRUE(until([&] { return overlay() == kex::PopNoteBattle::kName; })) << "the info button opened nothing";
    EXPECT_TRUE(until([&] { return fs::exists(shapes / "info/shapes_info.jpg") && fs::exists(shapes / "icons/shapes_icon.png"); }))
        << "the note fetched none of its pictures";
    h->advance(2000);
    shot("battles_note_ended.png");
    EXPECT_EQ(battles->list()->groupStatus(), 1) << "the info button chooses nothing";
    h->tapAt(120, 160);  // on the picture: the note closes
    ASSERT_TRUE(until([&] { return overlay().empty(); }));
    ASSERT_TRUE(groups()->scrollToIndex(1, 0));
    // The first ranking request names no battle: nothing ranks. A tap on the running
    // battle asks for its ranking.
    h->advance(100);
    h->tapAt(120, 64 + 75);
    ASSERT_TRUE(until([&] { return ranking() && ranking()->numRows() >= 4; })) << "no ranking";
    h->advance(1500);  // pictures drawn
    EXPECT_EQ(battles->list()->list()[1]["name"].asString(), "DIANA RIBEIRO") << "the best of the North Office first";
    shot("battles_screen.png");

    // Home leads back to the game home screen it came from.
    ASSERT_TRUE(battles->list()->button("homeButton"));
    ASSERT_TRUE(h->tap(battles->list()->button("homeButton")->view));
    ASSERT_TRUE(reach("newsplash"));
}

// Opened from the home screen on a device that has none of the list pictures yet: each
// row fetches its own and shows it once it is there.
TEST_F(BattlesApp, FromTheHomeScreenEachBattlesListPictureIsFetchedAndShown) {
    ASSERT_TRUE(reach(kLogin));
    ASSERT_NO_FATAL_FAILURE(signIn("ana@kex.demo", "kexdemo1"));
    ASSERT_TRUE(reach(kHome));
    for (const char* c : {"capitals", "shapes", "workplace"})
        ASSERT_FALSE(fs::exists(root / "ana" / "games" / c / "images/battles/list")) << c;
    app->run([] {
        eng::Stage::current().scenes().gotoScene(
            kex::ScBattleRanking::kName,
            {.effect = "slideUp", .time = 500, .params = Value::table({{"idGame", 0}, {"battlesource", "menu"}})});
    });
    ASSERT_TRUE(reach(kex::ScBattleRanking::kName));
    auto* battles = scene<kex::ScBattleRanking>(kex::ScBattleRanking::kName);
    ASSERT_TRUE(battles && battles->list());
    auto groups = [&] { return battles->list()->table(kex::lists::kGroupTable); };
    ASSERT_TRUE(until([&] { return groups() && groups()->numRows() == 3; })) << "the battles never came";
    ASSERT_TRUE(until([&] { return battles->list()->awaitedFiles().empty(); })) << "pictures still awaited";
    h->advance(600);
    for (size_t i = 1; i <= groups()->numRows(); ++i) {
        ASSERT_TRUE(groups()->scrollToIndex(i, 0));
        h->advance(50);
        const Value b = battles->list()->groups()[static_cast<int64_t>(i)];
        const std::string file = "games/" + b["collection"].asString() + "/images/battles/list/" +
                                 b["battleListImage"].asString();
        // A row is drawn, and so fetches its picture, once it is scrolled into view.
        ASSERT_TRUE(until([&] { return fs::exists(root / "ana" / file); })) << file;
        h->advance(100);
        const eng::Row* row = groups()->row(i);
        ASSERT_TRUE(row && row->view);
        std::shared_ptr<eng::Shape> pic;
        for (size_t k = 0; k < row->view->numChildren(); ++k)
            if (row->view->child(k)->name == "battlePicture") pic = std::dynamic_pointer_cast<eng::Shape>(row->view->child(k));
        ASSERT_TRUE(pic) << i;
        const eng::PicturePtr shown = pic->fill.picture;
        const eng::PicturePtr expected = app->run([&] { return eng::Picture::load(file, eng::fs::Folder::Documents); });
        EXPECT_TRUE(shown && shown == expected) << "row " << i << " still shows the placeholder for " << file;
    }
    shot("battles_from_home.png");
}

}  // namespace
