// The home screen: its rules (the queue of unsent results, the update notice, the badges,
// the periodic checks) and the screen itself on a headless stage with the backend and the
// store scripted: the load chain's order and call modes, the menu's tags, the strip's taps,
// the switches, and the invitation that arrives after the loads.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>

#include "app/globals.h"
#include "app/services.h"
#include "core/FX.h"
#include "core/FX_notices.h"
#include "core/emake_player.h"
#include "core/qarn.h"
#include "core/scene_list.h"
#include "core/sounds.h"
#include "core/static.h"
#include "engine/core/json.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/testing/harness.h"
#include "game/game_quiz_mod.h"
#include "scenes/menu/menu_rules.h"
#include "scenes/menu/menu_view.h"
#include "tests/support/app_fixture.h"
#include "utils/screen.h"

using eng::Value;

namespace {

constexpr const char* kHome = "scenes.menu.menu_view";

// One backend request as the screen made it. Keeping the reply callback lets a test choose when
// the answer comes, and at holds the runtime's clock so that waits can be measured.
struct Call {
    std::string name;
    Value table;
    int mode;
    double at;
    kex::Services::Reply reply;
};

// A stage, fresh records, a store in memory and a backend whose replies the test gives.
class HomeFixture : public ::testing::Test {
protected:
    eng::testing::Harness h{false};
    std::string docs = kextest::freshFolder("kex_home");
    // Records are held as JSON text, so a load hands out a fresh copy. Changing a loaded record
    // has no effect on the store until it is saved again.
    std::map<std::string, std::string> store;  // record name -> JSON
    std::deque<Call> calls;                     // not yet answered, in order sent
    // answer() takes entries out of calls but leaves them here, so tests can still count calls and
    // check their modes after the replies. Some tests clear it to count from a chosen moment.
    std::vector<Call> sent;                     // every call, in order
    std::vector<std::string> toasts;
    std::vector<std::string> scenesOpened;

    void SetUp() override {
        kextest::freshGlobals(docs);
        auto& s = kex::services();
        s.loadRecord = [this](const std::string& n) {
            auto it = store.find(n);
            return it == store.end() ? Value() : eng::json::parseOrNil(it->second);
        };
        s.saveRecord = [this](const std::string& n, const Value& v) { store[n] = eng::json::stringify(v); };
        s.removeRecord = [this](const std::string& n) { store.erase(n); };
        s.call = [this](const std::string& name, Value table, int mode, kex::Services::Reply reply) {
            // The deep copy freezes the table as it was when sent, so a later change by the caller
            // cannot alter what the test compares.
            Call c{name, table.deepCopy(), mode, h.runtime().now(), reply};
            sent.push_back(c);
            calls.push_back(std::move(c));
        };
        s.toast = [this](const std::string& t) { toasts.push_back(t); };
        // The probe reports a connection at once, inside the call, so no test has to wait for it.
        s.probe = [](std::function<void(bool)> done) { done(true); };
        kex::SX().load();
        kex::qarn().init();
        kex::AX().init();
        // Player 7 is signed in from the start, because the queue sends nothing when nobody is.
        kex::PLAYER().set("playerId", 7);
        kex::PLAYER().set("objectId", kex::emake::objectIdFor(7));
        auto& sm = h.stage().scenes();
        kex::registerScenes(sm, {kex::sceneEntry<kex::MenuView>()});
        for (const char* n : {"base", "sceneapps", "sceneintrotest", "scenetypes", "sc_battle_ranking", "sceneinfo",
                              "sc_teams", "scenerelations", "newsplash", "scenes.config.config_view"}) {
            std::string name = n;
            sm.registerScene(name, [this, name] {
                auto sc = std::make_shared<eng::Scene>();
                sc->onShow = [this, name](eng::Scene&, const eng::SceneEvent& e) {
                    // Recording one phase of the show keeps an opening from being listed twice.
                    if (e.phase == "will") {
                        scenesOpened.push_back(name);
                        lastParams = e.params;
                    }
                };
                return sc;
            });
        }
        sm.gotoScene("base");
        h.advance(50);
        // Showing "base" has just been recorded too, so the list is emptied before the test
        // begins.
        scenesOpened.clear();
    }
    void TearDown() override {
        // The timer handles in TMX are global while the harness belongs to one test, so the timers
        // are ended before the harness goes.
        kex::FX::killTMX();
        std::filesystem::remove_all(docs);
    }

    void put(const std::string& name, const Value& v) { store[name] = eng::json::stringify(v); }
    Value stored(const std::string& name) {
        auto it = store.find(name);
        return it == store.end() ? Value() : eng::json::parseOrNil(it->second);
    }
    // Answers the oldest unanswered call; the name must be the one expected.
    void answer(const std::string& name, Value reply) {
        ASSERT_FALSE(calls.empty()) << "no call waits for " << name;
        // The call is taken out before its reply runs, because the reply may send the next call at
        // once. During the reply the deque then holds just the calls still waiting.
        Call c = std::move(calls.front());
        calls.pop_front();
        // A wrong name ends this helper but not the test that called it, unless the caller wraps
        // the call in ASSERT_NO_FATAL_FAILURE. The call is already off the deque by then.
        ASSERT_EQ(c.name, name);
        c.reply(reply);
    }
    size_t count(const std::string& name) const {
        size_t n = 0;
        for (const Call& c : sent) n += c.name == name;
        return n;
    }
    std::vector<std::string> sentNames() const {
        std::vector<std::string> v;
        for (const Call& c : sent) v.push_back(c.name);
        return v;
    }
    kex::MenuView* home() { return dynamic_cast<kex::MenuView*>(h.stage().scenes().getScene(kHome)); }
    void openHome() {
        h.stage().scenes().gotoScene(kHome, {.effect = "slideUp", .time = 500});
        // 600 ms covers the 500 ms slide but stays below the strip's one-second wait, so the menu
        // can be checked before the strip fills.
        h.advance(600);
    }
    // This show of "base" is recorded in scenesOpened as well, so tests that open the screen again
    // clear the list before they tap.
    void leaveHome() {
        h.stage().scenes().gotoScene("base");
        h.advance(50);
    }

    // A gotoLevel of 0 means that the row has no target level. "Apps" stands on level 1 without a
    // target and on level 2 with target 3, which lets a test tell the tag's action from the
    // level's. "apps" and "ubuntu" are tags that open nothing.
    static Value menuRows() {
        auto row = [](int level, const char* tag, int gotoLevel) {
            return Value::table({{"idLevel", level}, {"icon", "x.png"}, {"tag", tag}, {"gotoLevel", gotoLevel},
                                 {"title", std::string("en||") + tag}, {"subtitle", ""}});
        };
        return Value::array({row(1, "Apps", 0), row(1, "Friends", 0), row(1, "Battle", 0), row(1, "Zovra", 2),
                             row(1, "Info", 0), row(1, "Types", 0), row(1, "PlayTest", 0), row(1, "Relations", 0),
                             row(1, "apps", 0), row(1, "ubuntu", 0), row(1, "Back", 0), row(2, "Back", 0),
                             row(2, "Apps", 3), row(3, "Back", 0)});
    }
    static Value game(int id, const char* collection, Value extra = Value()) {
        Value d = Value::table({{"idGame", id}, {"idType", 1}, {"collection", collection}, {"icon", "i.png"},
                                {"game", "en||Game"}, {"isActive", 1}});
        // The extra fields are set last, so they add to the defaults or replace them: {"idType",
        // 2} turns the default type 1 into 2.
        if (extra.isTable())
            for (const auto& [k, v] : *extra.tableOrNull()) d.set(k, v);
        return d;
    }
    // Every list the home screen reads, stored, with the strip's tables.
    void storeEverything(Value apps = Value()) {
        put("player_teams", Value::array());
        put("menu_buttons", menuRows());
        put("player_app_games", Value::array({game(1, "a")}));
        put("player_games_groups", Value::array());
        put("battle_ranking", Value::array());
        // Without an argument the strip holds one game, stored under the key "1".
        if (!apps.isTable()) apps = Value::table({{"1", game(1, "a")}});
        Value strip = Value::table();
        // The strip table is derived from the games table, so both share their keys: game "a"
        // under "1" gives {"1": "a"}. The time stamp set at the end makes the last-games list
        // count as fresh, so the strip is filled from the store without a call.
        for (const auto& [k, d] : *apps.tableOrNull()) strip.set(k, d["collection"]);
        put("gamesTable", strip);
        put("appsTable", apps);
        // The last-games call of this run was just made.
        kex::TEMPO().set(kex::FX::lastGamesThrottleKey(), h.runtime().wallSeconds());
    }
    // Looks through visible levels alone, because tags such as "Back" and "Apps" occur on more
    // than one level.
    eng::DisplayPtr key(const std::string& tag) {
        for (auto& [level, g] : kex::game_quiz_mod().grMenu)
            if (g && g->isVisible)
                for (auto& k : g->keys)
                    if (k->userData["tag"].asString() == tag) return k;
        return nullptr;
    }
    // Hands the screen an ended touch directly, without a hit test on the stage, so the key's
    // position does not matter. The 400 ms afterwards let a change of level or scene take place.
    void touchKey(const std::string& tag) {
        eng::DisplayPtr k = key(tag);
        ASSERT_TRUE(k) << tag << " is not on the level shown";
        eng::TouchEvent e;
        e.phase = "ended";
        e.target = k;
        home()->menuTouch(e);
        h.advance(400);
    }

    Value lastParams;
};

// ---- the queue -----------------------------------------------------------------------

Value record(int n) { return Value::table({{"collection", "c" + std::to_string(n)}, {"idGame", n}, {"score", n * 10}}); }

// Moves one failure through a queue of four. With k = 3, c1 and c2 leave, c3 is sent and fails,
// and c4 is not tried: three sends, with c3 and c4 left in order. With k = 5 no reply fails and
// the queue ends empty.
TEST_F(HomeFixture, TheQueueIsSentHeadFirstAndStopsAtTheFirstFailure) {
    constexpr int n = 4;
    for (int k = 1; k <= n + 1; ++k) {  // k = n + 1: no failure
        SCOPED_TRACE("failing on call " + std::to_string(k));
        sent.clear();
        calls.clear();
        Value q = Value::array();
        for (int i = 1; i <= n; ++i) q.push(record(i));
        put(kex::home::kQueueRecord, q);
        kex::home::resendQueue();
        // The first record is answered "notValid" and leaves the queue like an accepted one: only
        // an error reply keeps a record. The loop also ends when no call waits, which is what
        // happens after a failure.
        for (int i = 1; i <= n && !calls.empty(); ++i)
            answer(kex::home::kSaveResults, i == k ? Value::table({{"error", "boom"}, {"errorCode", 500}})
                                                   : Value::table({{"result", i == 1 ? "notValid" : "OK"}}));
        // The running mark must drop after a failure as well as after success, or later passes
        // would be refused.
        EXPECT_FALSE(kex::home::queuePassRunning());
        EXPECT_EQ(sent.size(), static_cast<size_t>(std::min(k, n)));
        // Each send is the head record itself, in call mode 0.
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].mode, 0);
            EXPECT_EQ(sent[i].table["collection"].asString(), "c" + std::to_string(i + 1));
            EXPECT_EQ(sent[i].table["score"].asInt(), static_cast<int64_t>((i + 1) * 10));
        }
        Value left = stored(kex::home::kQueueRecord);
        ASSERT_TRUE(left.isTable());
        // With n = 4 and k = 3 this is 4 - 3 + 1 = 2, since the failed record counts among those
        // left.
        ASSERT_EQ(left.length(), k > n ? 0 : n - k + 1);
        if (k <= n) {
            EXPECT_EQ(left[1]["collection"].asString(), "c" + std::to_string(k));
        }
    }
}

// The stored queue can grow while a record travels. Removing the sent head must therefore work on
// the record as stored at that moment; writing back the list read at the start would lose c3.
TEST_F(HomeFixture, AGameQueuedDuringAPassIsKeptAndSentAndOverlappingRequestsSendNothingTwice) {
    put(kex::home::kQueueRecord, Value::array({record(1), record(2)}));
    kex::home::resendQueue();
    kex::home::resendQueue();  // a second show while the first record travels
    ASSERT_EQ(calls.size(), 1u);
    // The play screen queues a game meanwhile.
    Value q = stored(kex::home::kQueueRecord);
    q.push(record(3));
    put(kex::home::kQueueRecord, q);
    answer(kex::home::kSaveResults, Value::table({{"result", "OK"}}));
    // c2 is travelling by now, so this request too must add no call.
    kex::home::resendQueue();
    ASSERT_EQ(calls.size(), 1u);
    answer(kex::home::kSaveResults, Value::table({{"result", "OK"}}));
    answer(kex::home::kSaveResults, Value::table({{"result", "OK"}}));
    EXPECT_TRUE(calls.empty());
    std::vector<std::string> order;
    for (const Call& c : sent) order.push_back(c.table["collection"].asString());
    EXPECT_EQ(order, (std::vector<std::string>{"c1", "c2", "c3"}));
    EXPECT_EQ(stored(kex::home::kQueueRecord).length(), 0);
}

TEST_F(HomeFixture, AnEmptyOrMissingQueueSendsNothingAndAPassStopsWhenThePlayerChanges) {
    kex::home::resendQueue();
    put(kex::home::kQueueRecord, Value::array());
    kex::home::resendQueue();
    EXPECT_TRUE(sent.empty());
    put(kex::home::kQueueRecord, Value::array({record(1), record(2)}));
    kex::home::resendQueue();
    // The reply for c1 arrives with nobody signed in. The pass must end there, without sending c2
    // on behalf of whoever comes next.
    kex::emake::resetUser();  // a logout while the record travels
    answer(kex::home::kSaveResults, Value::table({{"result", "OK"}}));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_FALSE(kex::home::queuePassRunning());
    kex::home::resendQueue();  // nobody signed in
    EXPECT_EQ(sent.size(), 1u);
}

// ---- the update notice and the badges --------------------------------------------------

TEST(HomeRules, TheUpdateNoticeFollowsOnlyTheBooleanSwitches) {
    // A blocked app gives the notice whatever its version. A forced update gives it when the
    // version differs from the built-in "1.3", and an absent version counts as different. Values
    // such as 1 or "true" do not switch anything on.
    struct Case {
        const char* what;
        Value blocked, force, version;
        bool due;
    } cases[] = {
        {"blocked, same version", true, false, "1.3", true},
        {"forced, same version", false, true, "1.3", false},
        {"forced, another version", false, true, "1.2", true},
        {"blocked as 1", 1, false, "1.3", false},
        {"blocked as text", "true", false, "1.3", false},
        {"forced as text, another version", false, "true", "1.2", false},
        {"forced, version absent", false, true, Value(), true},
        {"nothing set", Value(), Value(), "1.2", false},
    };
    const Value builtin = Value::table({{"version", "1.3"}});
    for (const Case& c : cases) {
        Value p = Value::table({{"isAPPBlocked", c.blocked}, {"forceUpdate", c.force}, {"version", c.version}});
        EXPECT_EQ(kex::home::updateNoticeDue(p, builtin), c.due) << c.what;
    }
}

TEST(HomeRules, BadgesByLockStandByAndBattle) {
    // The battle holds its idGame as the text "5" while the game has the number 5, so the match
    // must not depend on the type.
    const Value battles = Value::array({Value::table({{"idGame", "5"}})});
    auto d = [](Value lock, Value active) {
        return Value::table({{"idGame", 5}, {"isLock", lock}, {"isActive", active}});
    };
    using B = std::vector<std::pair<std::string, double>>;
    // Turns the badges into plain pairs, so that whole lists, order and offsets included, compare
    // in one step.
    auto badges = [](const Value& desc, const Value& b) {
        B out;
        for (auto& x : kex::home::stripBadges(desc, b)) out.push_back({x.file, x.dx});
        return out;
    };
    // A lock hides the other badges: this game is also on standby and in a battle, yet just the
    // lock's badge appears.
    EXPECT_EQ(badges(d(1, 3), battles), (B{{"block_button.png", 0}}));
    EXPECT_EQ(badges(d(2, 1), battles), (B{{"cloud_button.png", 0}}));
    // Two badges share the corner, so they move 10 to either side; alone, as in the next two rows,
    // either one sits at 0.
    EXPECT_EQ(badges(d(0, 3), battles), (B{{"battle_button.png", 10}, {"standby_button.png", -10}}));
    EXPECT_EQ(badges(d(0, 3), Value()), (B{{"standby_button.png", 0}}));
    EXPECT_EQ(badges(d(0, 1), battles), (B{{"battle_button.png", 0}}));
    EXPECT_EQ(badges(d(0, 1), Value::array()), B{});
    // With isActive 0 even a waiting battle shows no badge.
    EXPECT_EQ(badges(d(0, 0), battles), B{});
}

// ---- the periodic checks ------------------------------------------------------------------

TEST_F(HomeFixture, ChecksStartOnceAndTakeANewPeriodOnlyAfterALogout) {
    kex::PLATFORM().set("checkPlayerTimer", 1000);
    kex::home::startChecks();
    // The timer's handle is kept to show later that the second start left the same timer running,
    // and not a new one with the same count.
    const Value first = kex::TMX()["startPlayerActive"];
    const size_t timers = h.runtime().timerCount();
    EXPECT_EQ(kex::DT()["checkInvitesTimer"].asNumber(), 4000);  // absent: the default
    kex::PLATFORM().set("checkPlayerTimer", 60000);
    kex::home::startChecks();
    EXPECT_EQ(h.runtime().timerCount(), timers);
    EXPECT_EQ(kex::TMX()["startPlayerActive"], first);
    h.advance(3500);
    // 3500 ms at one call per 1000 ms gives three calls. The period of 60000 set in between has no
    // effect yet.
    EXPECT_EQ(count("xApp_player_active"), 3u);  // still every second
    while (!calls.empty()) calls.pop_front();
    kex::emake::resetUser();
    EXPECT_TRUE(kex::TMX()["startPlayerActive"].isNil());
    // The logout also removed the player, so an id is needed before the checks are started again.
    kex::PLAYER().set("playerId", 7);
    kex::home::startChecks();
    // The calls of the old period are dropped, so that the count below covers the new timer alone.
    sent.clear();
    h.advance(3500);
    EXPECT_EQ(count("xApp_player_active"), 0u);  // now every minute
    EXPECT_EQ(kex::DT()["checkPlayerTimer"].asNumber(), 60000);
}

// ---- the screen -----------------------------------------------------------------------

TEST_F(HomeFixture, AFreshDeviceFetchesEachListInTurnAndTheStripFollowsTheMenu) {
    // The store is empty here, so the chain has to wait for one reply before it asks for the next
    // list: teams, player games, then the menu.
    openHome();
    ASSERT_NE(home(), nullptr);
    auto next = [&](const char* name, Value result) {
        ASSERT_FALSE(calls.empty());
        // The battle list, the player check and other background calls answer as they come.
        while (!calls.empty() && calls.front().name != name) {
            // Background calls get an error so that they cannot feed data into the chain under
            // test.
            Call c = std::move(calls.front());
            calls.pop_front();
            c.reply(Value::table({{"error", "skip"}}));
        }
        ASSERT_FALSE(calls.empty()) << name;
        // A list that the screen has to wait for travels in call mode 2; the refresh of a stored
        // one goes in mode 0, as the next test shows.
        EXPECT_EQ(calls.front().mode, 2) << name;
        answer(name, Value::table({{"result", result}}));
    };
    ASSERT_NO_FATAL_FAILURE(next("xApp_get_teams", Value::array()));
    EXPECT_FALSE(home()->menuShown());
    ASSERT_NO_FATAL_FAILURE(next("xApp_get_player_games_teams",
                                 Value::table({{"games", Value::array({game(1, "a")})}, {"groups", Value::array()}})));
    EXPECT_FALSE(home()->menuShown());
    ASSERT_NO_FATAL_FAILURE(next("xApp_get_active_menu", menuRows()));
    EXPECT_TRUE(home()->menuShown());
    EXPECT_TRUE(h.findText("Apps"));
    // The wait for the strip is measured from the moment the menu appears, so the clock is read
    // right after the menu's reply.
    const double menuAt = h.runtime().now();
    EXPECT_EQ(count("xApp_get_last_games"), 0u);
    h.advance(1100);
    ASSERT_EQ(count("xApp_get_last_games"), 1u);
    for (const Call& c : sent)
        if (c.name == "xApp_get_last_games") {
            EXPECT_GE(c.at - menuAt, 1000);
            EXPECT_EQ(c.mode, 2);
            EXPECT_EQ(c.table["limit"].asInt(), 12);
        }
    ASSERT_NO_FATAL_FAILURE(next("xApp_get_last_games", Value::array({Value::table({{"idGame", 1}, {"collection", "a"}})})));
    EXPECT_EQ(home()->stripItems(), 1u);
    // The fetched menu is kept, so a later show can start from the store.
    EXPECT_TRUE(stored("menu_buttons").isTable());
}

TEST_F(HomeFixture, WithEverythingStoredTheMenuShowsAtOnceAndTheStripWithoutALastGamesCall) {
    storeEverything();
    openHome();
    EXPECT_TRUE(home()->menuShown());
    // The menu comes from the store at once, but the strip still keeps its one-second wait: empty
    // after 600 ms, filled after 1700 ms.
    EXPECT_EQ(home()->stripItems(), 0u);
    // Three background refreshes in call mode 0; no battle list call, one is stored.
    for (const char* n : {"xApp_get_teams", "xApp_get_player_games_teams", "xApp_get_active_menu"}) {
        ASSERT_EQ(count(n), 1u) << n;
        for (const Call& c : sent)
            if (c.name == n) {
                EXPECT_EQ(c.mode, 0) << n;
            }
    }
    // The stored battle list is empty and still counts as present, so an empty list is not fetched
    // again.
    EXPECT_EQ(count("xApp_get_battle_rank"), 0u);
    h.advance(1100);
    EXPECT_EQ(count("xApp_get_last_games"), 0u);
    EXPECT_EQ(home()->stripItems(), 1u);
}

TEST_F(HomeFixture, MenuTagsOpenTheirScreensOrLevels) {
    struct Case {
        const char* tag;
        const char* scene;  // "" : stays
        int level;          // the level shown afterwards
        bool levelHidden;   // level 1 shrinks away first
    } cases[] = {
        {"Apps", "sceneapps", 1, true},      {"Friends", "sc_teams", 1, false},
        {"Battle", "sc_battle_ranking", 1, false}, {"Info", "sceneinfo", 1, false},
        {"Types", "scenetypes", 1, false},   {"PlayTest", "sceneintrotest", 1, true},
        {"Relations", "scenerelations", 1, true}, {"Zovra", "", 2, true},
        {"apps", "", 1, false},              {"ubuntu", "", 1, false},
        {"Back", "", 1, false},
    };
    // The cases share one screen. After "Zovra" has left level 2 open, the next case finds its key
    // on level 1, so a new show must begin there again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        storeEverything();
        openHome();
        ASSERT_TRUE(home()->menuShown());
        scenesOpened.clear();
        lastParams = Value();
        touchKey(c.tag);
        if (*c.scene) {
            ASSERT_EQ(scenesOpened, std::vector<std::string>{c.scene});
            if (std::string(c.tag) == "Battle") {
                EXPECT_EQ(lastParams["idGame"].asInt(), 0);
                EXPECT_EQ(lastParams["battlesource"].asString(), "menu");
            }
            if (std::string(c.tag) == "PlayTest") {
                EXPECT_EQ(lastParams["testFriend"].asInt(), 0);
            }
            // Hiding a level takes its keys' handlers away at once (the shrink is cut short
            // when the screen leaves).
            EXPECT_EQ(kex::game_quiz_mod().grMenu["1"]->armed.empty(), c.levelHidden);
            // Going back clears the guard set by the tap and makes both branches reach leaveHome()
            // from the same screen.
            h.stage().scenes().gotoScene(kHome);
            h.advance(600);
        } else {
            EXPECT_TRUE(scenesOpened.empty());
            EXPECT_EQ(home()->currentLevel(), c.level);
            EXPECT_EQ(kex::game_quiz_mod().grMenu[std::to_string(c.level)]->isVisible, true);
            // A tap that stays on the screen must not leave the guard set, or the menu would
            // ignore the taps that follow.
            EXPECT_FALSE(home()->pressed());
        }
        leaveHome();
    }
}

TEST_F(HomeFixture, ATargetLevelWinsOverTheTagAndTheGuardHoldsUntilTheNextShow) {
    storeEverything();
    openHome();
    touchKey("Zovra");
    ASSERT_EQ(home()->currentLevel(), 2);
    touchKey("Apps");  // gotoLevel 3 with the tag "Apps"
    EXPECT_EQ(home()->currentLevel(), 3);
    EXPECT_TRUE(scenesOpened.empty());
    touchKey("Back");
    // "Back" leads from level 3 straight to level 1, not to level 2.
    EXPECT_EQ(home()->currentLevel(), 1);
    // A tap that leaves sets the guard: the next tap does nothing.
    h.stage().scenes().registerScene("blocker", [] { return std::make_shared<eng::Scene>(); });
    // Both keys are fetched before the first tap, because key() finds them only while their level
    // is shown.
    eng::DisplayPtr types = key("Types");
    eng::DisplayPtr info = key("Info");
    eng::TouchEvent e;
    e.phase = "ended";
    e.target = types;
    home()->menuTouch(e);
    e.target = info;
    // No time passes between the two touches, so the second arrives before the scene has changed.
    // Just the guard can keep "sceneinfo" from opening.
    home()->menuTouch(e);
    h.advance(600);
    EXPECT_EQ(scenesOpened, std::vector<std::string>{"scenetypes"});
    h.stage().scenes().gotoScene(kHome);
    h.advance(600);
    EXPECT_FALSE(home()->pressed());
}

TEST_F(HomeFixture, StripTapsRefuseLockedGamesAndEnterTheOthers) {
    // One game for each outcome: 1 and 2 are locked in different ways, 3 has a stored results
    // record, 4 has none, and 5 is of another type.
    Value apps = Value::table({{"1", game(1, "a", Value::table({{"isLock", 1}}))},
                               {"2", game(2, "b", Value::table({{"isLock", 2}}))},
                               {"3", game(3, "c")},
                               {"4", game(4, "d")},
                               {"5", game(5, "e", Value::table({{"idType", 2}}))}});
    storeEverything(apps);
    // The record's name is the collection followed by the idGame, "c" and 3. Having it is what
    // sets game 3 apart from game 4.
    put("c3", Value::table({{"level", 2}}));  // a stored results record
    openHome();
    h.advance(1100);
    ASSERT_EQ(home()->stripItems(), 5u);
    auto tapItem = [&](const char* id) {
        // The lists are cleared before a tap, so the checks after it see the effects of that tap
        // alone.
        toasts.clear();
        scenesOpened.clear();
        sent.clear();
        // Items stand 64 apart from the strip's left edge, centred 27 before each multiple.
        const kex::Screen& sx = kex::SX();
        // Item 1 is touched at 64 - 27 = 37 from the strip's left edge and item 2 at 101;
        // vertically the touch lands 30 below the strip's top.
        h.tapAt(sx.offsetX + 64 * std::stoi(id) - 27, 320 - sx.offsetY - kex::MenuView::kStripHeight + 30);
        h.advance(400);
    };
    tapItem("1");
    EXPECT_EQ(toasts, std::vector<std::string>{"Game is not active"});
    tapItem("2");
    EXPECT_EQ(toasts, std::vector<std::string>{"Game not installed"});
    tapItem("5");
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(kex::game_quiz_mod().GD["idGame"].asInt(), 5);  // made current all the same
    tapItem("4");
    // Game 4 has no stored results, so its data must be fetched first: the tap shows a message and
    // sends one call instead of opening the splash.
    EXPECT_EQ(toasts, std::vector<std::string>{"Loading!"});
    EXPECT_EQ(count("xApp_get_game_data"), 1u);
    // The data call for game 4 is dropped unanswered, so its reply cannot open a scene during the
    // next tap.
    calls.clear();
    tapItem("3");
    ASSERT_EQ(scenesOpened, std::vector<std::string>{"newsplash"});
    EXPECT_EQ(count("xApp_get_game_data"), 0u);
    EXPECT_EQ(lastParams["collection"].asString(), "c");
    EXPECT_EQ(lastParams["idGame"].asInt(), 3);
    EXPECT_EQ(lastParams["appscene"].asString(), "start");
    EXPECT_EQ(lastParams["resultGame"].asString(), "No-Game");
    EXPECT_EQ(lastParams["lastGameScore"].asInt(), 0);
    EXPECT_EQ(lastParams["finish"], Value(false));
    // The level comes from the stored "c3" record, so entering the game has also loaded its
    // results.
    EXPECT_EQ(kex::game_quiz_mod().results["level"].asInt(), 2);
}

TEST_F(HomeFixture, SwitchesWriteBothPlacesAndTheFirstShowSetsThePushSubscriptionOnce) {
    storeEverything();
    // Notifications start switched off, so the touch further down must turn them on, from 0 to 1.
    kex::dataTree()["config"].set("notification", 0);
    openHome();
    EXPECT_TRUE(kex::DT()["isConnected"].truthy());
    kex::MenuView* m = home();
    // Opening the screen may already have shown a message; the check below wants the switch's own.
    toasts.clear();
    m->touchSound();
    EXPECT_EQ(toasts, std::vector<std::string>{"Sound OFF"});
    // A switch writes the player's record and the local data tree, and both must agree afterwards.
    EXPECT_EQ(kex::PLAYER()["config"]["sound"].asInt(), 0);
    EXPECT_EQ(kex::dataTree()["config"]["sound"].asInt(), 0);
    EXPECT_TRUE(m->button("soundOff")->isVisible());
    EXPECT_FALSE(m->button("soundOn")->isVisible());
    m->touchNotification();
    EXPECT_EQ(kex::dataTree()["config"]["notification"].asInt(), 1);
    EXPECT_EQ(kex::PLAYER()["config"]["notification"].asInt(), 1);
    EXPECT_TRUE(m->button("notificationOn")->isVisible());
    // Buttons by the edition: no theme picker and no test battle for this one.
    EXPECT_EQ(m->button("platform"), nullptr);
    EXPECT_EQ(m->button("pig"), nullptr);
    EXPECT_NE(m->button("key"), nullptr);  // an enterprise edition
}

TEST_F(HomeFixture, TimersStartOnceAcrossShowsAndLateRepliesDrawNothing) {
    storeEverything();
    openHome();
    const size_t afterFirst = h.runtime().timerCount();
    const Value slot = kex::TMX()["startTimerInvites"];
    // The handle must be a number, otherwise comparing it after the second show would also pass
    // for two empty slots.
    ASSERT_TRUE(slot.isNumber());
    leaveHome();
    openHome();
    EXPECT_EQ(kex::TMX()["startTimerInvites"], slot);
    // The strip's one-second wait was cancelled with the first show; only this show's waits.
    EXPECT_LE(h.runtime().timerCount(), afterFirst);
    // The screen goes before the last-games wait ends: nothing of it runs.
    leaveHome();
    h.stage().scenes().removeScene(kHome);
    // 2000 ms goes well past the one-second wait, so a callback still tied to the removed screen
    // would run here.
    h.advance(2000);
    EXPECT_EQ(count("xApp_get_last_games"), 0u);
}

TEST_F(HomeFixture, AnInvitationAfterTheLoadsIsStillFiled) {
    // The handlers are in place before the screen opens, so the test shows that opening and
    // loading it does not take them away.
    kex::notices::registerHandlers();
    storeEverything();
    openHome();
    h.advance(1100);
    ASSERT_EQ(home()->stripItems(), 1u);
    EXPECT_FALSE(kex::EVENT()->isOnceMarked());
    // Two invitations are needed: a handler that removed itself after its first event would file
    // one and miss the second.
    for (int i = 1; i <= 2; ++i) {
        kex::EVENT()->emit("insertInvite", Value::table({{"id", "inv" + std::to_string(i)}, {"player_friend_id", 7},
                                                         {"player_name", "Bruno"}, {"status", "new"}}));
    }
    EXPECT_EQ(kex::NT()["gameInvites"].length(), 2);
    EXPECT_TRUE(kex::EVENT()->hasHandler("insertInvite"));
    // The event hub is global, so the handlers are taken off to keep them out of the tests that
    // follow.
    kex::notices::unregisterHandlers();
}

}  // namespace
