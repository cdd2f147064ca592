// The whole app against the local cloud with the demo edition: from the game home screen the
// ranking overlay shows the demo teams and players from the local backend, the team-lobby
// picker (from the challenge entry screen) lists the lobbies, and offline both show their
// cached lists; a tap on a lobby opens "newgame" in that lobby's channel.
#include <gtest/gtest.h>

#include "app/app.h"
#include "core/list_screen.h"
#include "engine/gfx/stage.h"
#include "game/game_quiz_mod.h"
#include "game/newsplash.h"
#include "scenes/menu/menu_view.h"
#include "social/pop_teams.h"
#include "social/sc_ranking.h"
#include "tests/support/demo_app.h"

namespace {

namespace lists = kex::lists;

constexpr const char* kLogin = "scenes.splash.splash_view";
constexpr const char* kHome = "scenes.menu.menu_view";

class RankingApp : public kextest::DemoAppTest {
protected:
    const char* cloudTag() const override { return "social_lists"; }
    void SetUp() override {
        DemoAppTest::SetUp();
        if (!IsSkipped()) start(root / "ana");
    }
    eng::SceneManager& scenes() { return h->stage().scenes(); }
    // The rows' values of a table of the overlay in front, once it has rows.
    std::vector<std::string> column(const lists::ListScreenPtr& s, const char* table, const char* key) {
        std::vector<std::string> out;
        auto t = s ? s->table(table) : nullptr;
        for (size_t i = 1; t && i <= t->numRows(); ++i) out.push_back(t->row(i)->params[key].asString());
        return out;
    }
    void enterCapitals() {
        auto home = [&] { return dynamic_cast<kex::MenuView*>(scenes().getScene(kHome)); };
        ASSERT_TRUE(until([&] { return app->sceneName() == kHome && home() && home()->stripItems() > 0; }));
        h->advance(1500);
        std::string key;
        app->run([&] {
            const eng::Value table = kex::game_quiz_mod().gamesTable;
            if (const eng::Table* t = table.tableOrNull())
                for (const auto& [k, collection] : *t)
                    if (collection.asString() == "capitals") key = k.str();
        });
        ASSERT_FALSE(key.empty()) << "the capitals quiz is not on the strip";
        double x = 0, y = 0;
        ASSERT_TRUE(home()->stripPoint(key, x, y));
        h->tapAt(x, y);
        ASSERT_TRUE(reach("newsplash"));
        h->advance(800);
    }
    // The text drawn under a name in a row of a table (drawn rows only).
    std::string drawn(const lists::ListScreenPtr& s, const char* table, size_t index, const char* name) {
        auto t = s ? s->table(table) : nullptr;
        eng::Row* row = t ? t->row(index) : nullptr;
        if (!row || !row->view) return "";
        for (size_t k = 0; k < row->view->numChildren(); ++k)
            if (auto txt = std::dynamic_pointer_cast<eng::Text>(row->view->child(k)); txt && txt->name == name)
                return txt->text();
        return "";
    }
    kex::ScRanking* openRanking() {
        auto* splash = dynamic_cast<kex::NewSplashScene*>(scenes().getScene("newsplash"));
        if (!splash || !splash->button("ranking")) return nullptr;
        h->tap(splash->button("ranking")->view);
        until([&] { return scenes().overlayName() == kex::ScRanking::kName; }, 5);
        h->advance(600);
        return dynamic_cast<kex::ScRanking*>(scenes().getScene(kex::ScRanking::kName));
    }
    void closeRanking(kex::ScRanking* r) {
        ASSERT_TRUE(r && r->list() && r->list()->button("homeButton"));
        ASSERT_TRUE(h->tap(r->list()->button("homeButton")->view));
        ASSERT_TRUE(until([&] { return scenes().overlayName().empty(); }, 5));
        h->advance(200);
    }
    kex::PopTeams* openPicker() {
        app->run([&] { scenes().showOverlay(kex::PopTeams::kName, {.effect = "slideUp", .time = 300, .isModal = true}); });
        until([&] { return scenes().overlayName() == kex::PopTeams::kName; }, 5);
        h->advance(400);
        return dynamic_cast<kex::PopTeams*>(scenes().getScene(kex::PopTeams::kName));
    }
};

TEST_F(RankingApp, TheRankingAndTheLobbiesFromTheLocalBackendThenFromTheCacheOfflineAndALobbyTap) {
    ASSERT_TRUE(reach(kLogin));
    ASSERT_NO_FATAL_FAILURE(signIn("ana@kex.demo", "kexdemo1"));
    ASSERT_NO_FATAL_FAILURE(enterCapitals());

    // Online: Ana's team and its ranking in the capitals quiz, best first.
    kex::ScRanking* r = openRanking();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(until([&] { return r->list()->table(lists::kListTable) && r->list()->table(lists::kListTable)->numRows() >= 2; }, 10));
    h->advance(800);
    EXPECT_EQ(column(r->list(), lists::kGroupTable, "groupTitle"),
              (std::vector<std::string>{"en||North Office||br||Escritório Norte"}));
    EXPECT_EQ(column(r->list(), lists::kListTable, "name"), (std::vector<std::string>{"Bruno Lima", "Ana Souza"}));
    EXPECT_EQ(drawn(r->list(), lists::kGroupTable, 1, "groupTitle"), "North Office");
    EXPECT_EQ(drawn(r->list(), lists::kListTable, 1, "rankName"), "Bruno Lima");
    EXPECT_EQ(drawn(r->list(), lists::kListTable, 2, "rankScore"), "4200");
    EXPECT_TRUE(h->findText("World Capitals")) << "the title is the game's name";
    // The tables' white backgrounds fill their frames below the rows.
    const eng::testing::Rgba below = h->pixel(100, 300);
    EXPECT_GT(below.r + below.g + below.b, 3 * 240) << "the group table's background at its bottom left";
    shot("social_lists_ranking.png");
    ASSERT_NO_FATAL_FAILURE(closeRanking(r));
    EXPECT_EQ(app->sceneName(), "newsplash") << "the game home screen as it was";

    // The lobbies of Ana's teams, from the challenge entry screen's lobby button.
    auto* splash = dynamic_cast<kex::NewSplashScene*>(scenes().getScene("newsplash"));
    ASSERT_TRUE(splash && splash->button("colleague"));
    ASSERT_TRUE(h->tap(splash->button("colleague")->view));
    ASSERT_TRUE(reach("scenelobby", 10));
    h->advance(600);
    ASSERT_TRUE(h->tapName("lobby_lobby"));
    ASSERT_TRUE(until([&] { return scenes().overlayName() == kex::PopTeams::kName; }, 5));
    h->advance(400);
    kex::PopTeams* p = dynamic_cast<kex::PopTeams*>(scenes().getScene(kex::PopTeams::kName));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(until([&] { return p->list()->table(lists::kGroupTable) && p->list()->table(lists::kGroupTable)->numRows() >= 1; }, 10));
    h->advance(800);
    EXPECT_EQ(column(p->list(), lists::kGroupTable, "lobbyKey"), (std::vector<std::string>{"north"}));
    EXPECT_EQ(drawn(p->list(), lists::kGroupTable, 1, "groupTitle"), "North Office");
    shot("social_lists_lobbies.png");
    // The picker has no close of its own; the test takes it down and goes back to the game home.
    app->run([&] { scenes().hideOverlay(); });
    h->advance(200);
    ASSERT_TRUE(h->tapName("goBackGame"));
    ASSERT_TRUE(reach("newsplash", 10));
    h->advance(800);

    // Offline: both screens show what they cached, with the connection toast.
    cloud.lc->stop();
    toasts.clear();
    r = openRanking();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(until([&] { return r->list()->table(lists::kListTable) && r->list()->table(lists::kListTable)->numRows() >= 2; }, 30));
    h->advance(300);
    EXPECT_EQ(column(r->list(), lists::kListTable, "name"), (std::vector<std::string>{"Bruno Lima", "Ana Souza"}));
    EXPECT_FALSE(toasts.empty());
    EXPECT_FALSE(r->list()->spinner()->isVisible);
    shot("social_lists_ranking_offline.png");
    ASSERT_NO_FATAL_FAILURE(closeRanking(r));

    p = openPicker();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(until([&] { return p->list()->table(lists::kGroupTable) && p->list()->table(lists::kGroupTable)->numRows() >= 1; }, 30));
    h->advance(300);
    // A tap on the lobby opens the play screen in the lobby's channel.
    const lists::Frame f = lists::tableFrame(*p->list()->groupSpec(), 0, 0);
    auto table = p->list()->table(lists::kGroupTable);
    const double rowY = table->view->contentBounds().yMin + p->list()->groupSpec()->row.rowHeight / 2;
    h->tapAt(table->view->contentBounds().xMin + f.width / 2, rowY);
    ASSERT_TRUE(reach("newgame", 10));
    app->run([] {
        const eng::Value params = kex::game_quiz_mod().lobbyParams;
        EXPECT_EQ(params["gameroom"], eng::Value("north"));
        EXPECT_EQ(params["groupTitle"], eng::Value("en||North Office||br||Escritório Norte"));
    });
}

}  // namespace
