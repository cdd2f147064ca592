#pragma once
// Shared set-up of the quiz-engine tests: the fixture game package, fakes of
// the store, the globals and the answer board, and a scripted random source.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/services.h"
#include "core/lobby_dt.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "game/game_quiz_mod.h"

namespace kextest {

inline std::string fixtureDocs() { return std::string(KEX_SOURCE_DIR) + "/tests/game/fixtures/docs"; }

// The per-player store keeps records as JSON text, as the real one does, so a
// record that does not survive serialization shows here.
struct FakeStore {
    std::map<std::string, std::string> files;
    std::vector<std::string> saves;

    void plugInto(kex::Services& s) {
        s.loadRecord = [this](const std::string& name) {
            auto it = files.find(name);
            return it == files.end() ? eng::Value() : eng::json::parseOrNil(it->second);
        };
        s.saveRecord = [this](const std::string& name, const eng::Value& v) {
            files[name] = eng::json::stringify(v);
            saves.push_back(name);
        };
    }
};

// Plays back the draws a test scripts; running dry is a test failure, so a
// test also proves how many draws the code makes, and in which order.
struct ScriptedRandom {
    std::deque<int> values;
    void add(std::initializer_list<int> v) { values.insert(values.end(), v); }
    void identity(int n, int times = 1) {
        for (int t = 0; t < times; ++t)
            for (int i = 1; i <= n; ++i) values.push_back(i);
    }
    std::function<int64_t(int64_t, int64_t)> hook() {
        return [this](int64_t lo, int64_t hi) -> int64_t {
            if (values.empty()) {
                ADD_FAILURE() << "the random source ran dry (draw in " << lo << ".." << hi << ")";
                return lo;
            }
            int v = values.front();
            values.pop_front();
            EXPECT_GE(v, lo);
            EXPECT_LE(v, hi);
            return v;
        };
    }
};

class GameTest : public ::testing::Test {
protected:
    kex::GameQuizMod& m = kex::game_quiz_mod();
    FakeStore store;
    ScriptedRandom rng;
    eng::Value player = eng::Value::table({
        {"playerId", 42}, {"objectId", "obj42"}, {"name", "Ana"}, {"zovraType", 3}, {"image", "profile.jpg"},
        {"profileimage", "p42.jpg"}, {"imageUrl", "/photos/p42.jpg"}, {"avatar", 3},
    });
    eng::Value platform = eng::Value::table({{"default", "en"}, {"appName", "kex"}, {"isBlueYellow", true}});
    eng::Value tree = eng::Value::table();
    std::vector<std::string> markers;
    int treeChanges = 0;
    std::vector<std::string> diagnostics;

    void SetUp() override {
        m = kex::GameQuizMod{};
        kex::lobby_dt() = kex::LobbyDt{};
        kex::Services& sv = kex::services();
        sv = {};
        sv.documentsDir = [] { return fixtureDocs(); };
        sv.dataTree = [this] { return tree; };
        sv.dataTreeChanged = [this] { ++treeChanges; };
        store.plugInto(sv);
        sv.random = rng.hook();
        kex::PLAYER() = player;
        kex::PLATFORM() = platform;
        kex::language() = "en";
        kex::DEVICE() = eng::Value::table({{"deviceId", "dev-1"}});
        m.showMarker = [this](const std::string& r, int k) { markers.push_back(r + std::to_string(k)); };
        m.GD = eng::Value::table({{"collection", "quiz"}, {"idGame", 7}, {"game", "en||Quiz||pt||Jogo"},
                                  {"icon", "quiz.png"}, {"languages", eng::Value::array({"en", "es"})},
                                  {"default", "en"}});
        eng::log::setEnabled(true);
        eng::log::setSink([this](std::string_view line) { diagnostics.emplace_back(line); });
    }

    void TearDown() override {
        eng::log::setSink(nullptr);
        eng::log::setEnabled(false);
    }

    bool logged(const std::string& part) const {
        for (const auto& d : diagnostics)
            if (d.find(part) != std::string::npos) return true;
        return false;
    }

    // The game home screen's path into a game: set up, then start a session.
    void openGame(const std::string& room = "none") {
        m.setupGame(eng::Value::table());
        m.init(room);
    }

    eng::Value history(int level) const { return m.results["game"]["historyLevel"][std::to_string(level)]; }
    std::string tgs() const { return m.results["last"]["tgs"].asString(); }

    // Puts the question at a position on the board for a round, as the answer
    // board does when it shows it.
    void showQuestion(int round, int64_t position) {
        m.round = std::to_string(round);
        m.offset = static_cast<double>(position);
        m.results["last"]["round"][round].set("question", m.QUESTIONS[position]["question"]);
    }
};

inline std::vector<int64_t> ints(const eng::Value& list) {
    std::vector<int64_t> out;
    for (int64_t i = 1; i <= list.length(); ++i) out.push_back(list[i].asInt());
    return out;
}

}  // namespace kextest
