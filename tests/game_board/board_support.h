#pragma once
// The board tests' set-up: a headless stage on the virtual clock over the demo edition's
// documents folder (read only: the per-player store and the data tree are kept in memory),
// the game "capitals" set up and a session started, scripted draws and a record of the
// sounds played by name.

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/services.h"
#include "engine/core/json.h"
#include "engine/gfx/testing/harness.h"
#include "game/game_quiz_mod.h"
#include "tests/support/app_fixture.h"
#include "utils/screen.h"

namespace boardtest {

using eng::Value;

inline std::string contentDocs() { return std::string(KEX_BINARY_DIR) + "/edition/content"; }

inline std::string shotPath(const char* name) {
    const char* dir = std::getenv("KEX_SHOTS");
    return std::string(dir ? dir : std::filesystem::temp_directory_path().string()) + "/" + name;
}

class BoardTest : public ::testing::Test {
protected:
    eng::testing::Harness h;
    eng::Runtime::Scope scope{h.runtime()};
    kex::GameQuizMod* m = nullptr;
    std::map<std::string, std::string> store;
    std::vector<std::string> sounds;
    std::deque<int64_t> draws;  // scripted draws; the runtime's generator once they run out

    void SetUp() override {
        kextest::freshGlobals(contentDocs(), Value::table());
        kex::Services& sv = kex::services();
        sv.loadRecord = [this](const std::string& n) {
            auto it = store.find(n);
            return it == store.end() ? Value() : eng::json::parseOrNil(it->second);
        };
        sv.saveRecord = [this](const std::string& n, const Value& v) { store[n] = eng::json::stringify(v); };
        sv.random = [this](int64_t lo, int64_t hi) {
            if (draws.empty()) return lo;
            int64_t v = draws.front();
            draws.pop_front();
            return v < lo || v > hi ? lo : v;
        };
        kex::SX().load();
        kex::language() = "en";
        kex::PLAYER().set("config", Value::table({{"sound", 1}}));
        kex::PLATFORM().set("isBlueYellow", true);
        kex::game_quiz_mod() = kex::GameQuizMod{};
        m = &kex::game_quiz_mod();
        m->playSound = [this](const std::string& s) { sounds.push_back(s); };
        m->GD = Value::table({{"collection", "capitals"}, {"idGame", 1}, {"game", "en||World Capitals"},
                              {"icon", "capitals.png"}, {"languages", "en,br"}, {"default", "en"}});
        m->group = eng::newGroup(h.stage().scenesLayer().get());
        m->setupGame(Value::table());
        m->init("none");
        ASSERT_TRUE(m->packageReady()) << m->packageError;
    }

    // The game's background, as the play screen lays it under the board.
    void background() {
        auto bg = eng::newImageRect(m->group.get(), m->games_collection_IMAGES + "bggame.jpg",
                                    eng::fs::Folder::Documents, 480, 320);
        bg->x = 240;
        bg->y = 160;
        bg->toBack();
    }

    // The play screen's calls for one round, the answer orders given.
    void deal(int round, std::initializer_list<int> order, int64_t position = 1) {
        m->round = std::to_string(round);
        Value o = Value::array();
        for (int v : order) o.push(v);
        m->shufleCard.set(m->round, o);
        m->results["game"].set("pointer", round);
        m->results["game"]["list"].set(round, position);
        m->createQuestion();
        m->setQuad();
        m->createQuad();
        m->createCovers();
        m->slide();
    }
    void dealAndFlip(int round, std::initializer_list<int> order, int64_t position = 1) {
        deal(round, order, position);
        h.advance(500);
        m->flipCovers();
        h.advance(3000);
    }
    int count(const std::string& s) const { return static_cast<int>(std::count(sounds.begin(), sounds.end(), s)); }
};

}  // namespace boardtest
