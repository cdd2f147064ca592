#pragma once
// Two whole apps side by side on one virtual clock against the local cloud with the demo
// edition: each signs in on its login screen by typing, taps the same game on its home
// screen, and both open the play screen as a duel in one lobby channel (as the team-lobby
// picker opens it). Then the rounds are played by tapping cards, by a plan per app.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/globals.h"
#include "core/static.h"
#include "engine/core/json.h"
#include "engine/gfx/testing/harness.h"
#include "engine/ui/native.h"
#include "game/game_quiz_mod.h"
#include "game/newsplash.h"
#include "scenes/menu/menu_view.h"
#include "scenes/splash/splash_view.h"
#include "tests/support/edition_cloud.h"

namespace dueltest {

struct Person {
    const char* email;
    const char* password;
    const char* md5;
    const char* folder;
};
inline constexpr Person kAna{"ana@kex.demo", "kexdemo1", "d266c9b7982a887e1572e7f1a236f8b9", "ana"};
inline constexpr Person kBruno{"bruno@kex.demo", "kexdemo2", "462c236ac02fadc8ae78607b6a545910", "bruno"};
inline constexpr const char* kLobby = "kexlobby-north";
inline constexpr const char* kHome = "scenes.menu.menu_view";

class DuelApps : public ::testing::Test {
protected:
    virtual const char* tag() const { return "duel_apps"; }
    void SetUp() override {
        if (!cloud.start(tag())) GTEST_SKIP() << cloud.skipReason();
        phones = std::make_unique<eng::testing::Phones>(2);
    }
    void TearDown() override {
        for (auto& a : apps) a.reset();
        phones.reset();
    }

    eng::testing::Harness& h(size_t i) { return (*phones)[i]; }
    kex::App& app(size_t i) { return *apps[i]; }
    kex::GameQuizMod& quiz(size_t i) {
        return apps[i]->run([]() -> kex::GameQuizMod& { return kex::game_quiz_mod(); });
    }

    void start(size_t i, const Person& p) {
        kex::AppSetup s;
        s.documentsDir = (cloud.root / p.folder).string();
        s.args = {"--settings", cloud.settings.string()};
        s.deviceOverrides = eng::Value::table({{"deviceId", std::string("device-duel-") + p.folder}});
        s.services.toast = [](const std::string&) {};
        s.services.randomSeed = seeds[i];
        apps[i] = std::make_unique<kex::App>(h(i).runtime(), h(i).stage(), std::move(s));
        apps[i]->start();
    }
    bool until(const std::function<bool()>& done, double seconds = 60) {
        return kextest::paceUntil([&] { phones->advance(eng::Runtime::kFrameMs); }, done, seconds);
    }
    void shot(size_t i, const std::string& name) {
        const std::filesystem::path p = std::filesystem::path(KEX_BINARY_DIR) / "screenshots" / name;
        std::filesystem::create_directories(p.parent_path());
        EXPECT_TRUE(h(i).screenshot(p.string()));
    }
    void signIn(size_t i, const Person& p) {
        ASSERT_TRUE(until([&] { return app(i).sceneName() == kex::SplashView::kName; })) << app(i).sceneName();
        auto* s = dynamic_cast<kex::SplashView*>(h(i).stage().scenes().getScene(kex::SplashView::kName));
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(until([&] { return s->emailField() != nullptr; }));
        ASSERT_TRUE(h(i).tap(s->emailField()->view));
        s->emailField()->typeText(p.email);
        ASSERT_TRUE(h(i).tap(s->passwordField()->view));
        s->passwordField()->typeText(p.password);
        ASSERT_TRUE(h(i).tap(s->loginButton()->view));
    }
    kex::MenuView* home(size_t i) { return dynamic_cast<kex::MenuView*>(h(i).stage().scenes().getScene(kHome)); }
    // The strip key of the collection on app i's home screen, or "".
    std::string stripKey(size_t i, const std::string& collection) {
        std::string key;
        app(i).run([&] {
            const eng::Value table = kex::game_quiz_mod().gamesTable;
            if (!table.isTable()) return;
            for (const auto& [k, c] : *table.tableOrNull())
                if (c.asString() == collection) key = k.str();
        });
        double x = 0, y = 0;
        return !key.empty() && home(i) && home(i)->stripPoint(key, x, y) ? key : "";
    }
    // Both apps signed in, on their home screens with their strips.
    void bothHome() {
        start(0, kAna);
        start(1, kBruno);
        ASSERT_NO_FATAL_FAILURE(signIn(0, kAna));
        ASSERT_NO_FATAL_FAILURE(signIn(1, kBruno));
        ASSERT_TRUE(until([&] {
            return app(0).sceneName() == kHome && app(1).sceneName() == kHome && home(0) && home(1) &&
                   home(0)->stripItems() > 0 && home(1)->stripItems() > 0;
        }, 90))
            << app(0).sceneName() << " / " << app(1).sceneName();
        phones->advance(1500);
    }
    // A collection both strips show.
    std::string commonGame() {
        for (const char* c : {"capitals", "shapes", "history", "workplace"})
            if (!stripKey(0, c).empty() && !stripKey(1, c).empty()) return c;
        return "";
    }
    // Taps the game on app i's strip into its game home.
    void enterGame(size_t i, const std::string& collection) {
        const std::string key = stripKey(i, collection);
        ASSERT_FALSE(key.empty()) << collection << " is not on strip " << i;
        double x = 0, y = 0;
        ASSERT_TRUE(home(i)->stripPoint(key, x, y));
        h(i).tapAt(x, y);
        ASSERT_TRUE(until([&] { return app(i).sceneName() == "newsplash"; })) << app(i).sceneName();
    }
    // Both open the duel in the lobby channel, as the team-lobby picker does.
    void openDuel(size_t i) {
        app(i).run([] {
            eng::Stage::current().scenes().gotoScene(
                "newgame", {.effect = "slideUp",
                            .time = 300,
                            .params = eng::Value::table({{"multiON", true},
                                                         {"gameroom", kLobby},
                                                         {"groupTitle", "North Office"},
                                                         {"obs", "Duel"},
                                                         {"source", "play"}})});
        });
    }
    bool readyToAnswer(size_t i, int round) {
        kex::GameQuizMod& q = quiz(i);
        return app(i).sceneName() == "newgame" && q.round == std::to_string(round) && q.countdownTimer != 0 &&
               !q.cardTouch.empty();
    }
    // Taps app i's answer of the round: r right, w wrong, t none (the countdown runs out).
    void answer(size_t i, char what) {
        if (what == 't') return;
        const int right = app(i).run([] { return kex::game_quiz_mod().rightSlot(); });
        const int slot = what == 'r' ? right : (right == 1 ? 2 : 1);
        ASSERT_TRUE(h(i).tap(quiz(i).backs[slot])) << "app " << i;
    }
    // Plays six rounds by the two plans; screenshot hooks per round.
    void playRounds(const std::array<const char*, 2>& plans, const std::function<void(int)>& inRound = {}) {
        for (int round = 1; round <= 6; ++round) {
            ASSERT_TRUE(until([&] { return readyToAnswer(0, round) && readyToAnswer(1, round); }, 90))
                << "round " << round << ": " << quiz(0).state << " / " << quiz(1).state;
            if (inRound) inRound(round);
            for (size_t i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(answer(i, plans[i][round - 1]));
        }
    }
    eng::Value lastResult(size_t i) {
        return app(i).run([] {
            kex::GameQuizMod& q = kex::game_quiz_mod();
            return kex::static_::load(q.lastResultName());
        });
    }

    kextest::EditionCloud cloud;
    std::unique_ptr<eng::testing::Phones> phones;
    std::array<std::unique_ptr<kex::App>, 2> apps;
    std::array<unsigned, 2> seeds = {11, 29};
};

// What the backend holds of a player's game: its saved record, or nil.
inline eng::Value savedRecord(cloud::LocalCloud& lc, const Person& p, int64_t idGame) {
    const cloud::CallResult login =
        lc.backend().call("xApp_login_player", {{"username", p.email}, {"password", p.md5}});
    if (login.status != 200 || !login.body["result"].is_array() || login.body["result"].empty()) return {};
    const std::string token = login.body["result"][0].value("sessionToken", "");
    const cloud::CallResult saved = lc.backend().call("xApp_get_game_data", {{"idGame", idGame}}, token);
    if (saved.status != 200 || saved.body["result"].empty()) return {};
    return eng::json::parseOrNil(saved.body["result"][0].value("json", ""));
}

}  // namespace dueltest
