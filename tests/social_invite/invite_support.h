#pragma once
// One app's records on a headless stage and virtual clock over a copy of the demo
// edition's documents folder, every cloud call scripted and recorded, toasts and sounds
// recorded, the per-player store in memory, and plain stand-ins registered for the scenes
// the invitation screens open.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/services.h"
#include "core/FX_notices.h"
#include "core/sounds.h"
#include "engine/core/json.h"
#include "engine/gfx/scene.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/tween.h"
#include "engine/gfx/testing/harness.h"
#include "game/game_quiz_mod.h"
#include "tests/support/app_fixture.h"
#include "utils/screen.h"

namespace invitetest {

using eng::Value;

// A silent WAV: what the sound loader needs to give the invite and right sounds handles
// of their own, so the test can tell them apart.
inline void writeSilentWav(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t samples = 64;
    f.write("RIFF", 4);
    // The RIFF size counts what follows its own eight bytes: 36 bytes of header plus 64 samples of
    // 2 bytes, so 164.
    u32(36 + samples * 2);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(22050);
    // Bytes per second: 22050 samples of one 16-bit channel make 44100.
    u32(44100);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(samples * 2);
    for (uint32_t i = 0; i < samples; ++i) u16(0);
}

// The demo content, copied once per test program (and removed at its end), with the two
// sounds added.
inline const std::string& sharedDocs() {
    struct Copy {
        std::string dir = kextest::freshFolder("kex_invite_docs");
        Copy() {
            std::filesystem::copy(std::string(KEX_BINARY_DIR) + "/edition/content", dir,
                                  std::filesystem::copy_options::recursive);
            writeSilentWav(std::filesystem::path(dir) / "games/audio/invite.mp3");
            writeSilentWav(std::filesystem::path(dir) / "games/audio/right.mp3");
        }
        ~Copy() {
            // The error code overload reports a failed removal instead of throwing, and an
            // exception leaving a destructor would end the program.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    };
    // Built on the first call and destroyed at program exit. Each later call returns the same
    // folder, so a test that changes a file here changes it for the tests after it.
    static const Copy copy;
    return copy.dir;
}

struct Call {
    std::string name;
    Value table;
    int mode = 0;
    // Kept so that a test can also answer by hand a call that has no scripted answer.
    kex::Services::Reply reply;
};

struct Change {
    std::string scene;
    eng::SceneOptions options;
};

class InviteFixture : public ::testing::Test {
protected:
    void SetUp() override {
        scope.emplace(harness.runtime());
        kextest::freshGlobals(sharedDocs(), Value::table());
        kex::Services& sv = kex::services();
        sv.call = [this](const std::string& name, Value table, int mode, kex::Services::Reply reply) {
            // Recorded before the lookup, so a call without a scripted answer is still counted and
            // simply stays pending.
            calls.push_back({name, table, mode, reply});
            auto it = answers.find(name);
            if (it == answers.end()) return;
            // Replies come on a later turn of the event loop, as the call layer's do.
            const Value answer = it->second.deepCopy();
            eng::Runtime::current().performWithDelay(1, [reply, answer](const eng::TimerEvent&) { reply(answer); });
        };
        sv.toast = [this](const std::string& t) { toasts.push_back(t); };
        sv.loadRecord = [this](const std::string& n) {
            auto it = store.find(n);
            return it == store.end() ? Value() : eng::json::parseOrNil(it->second);
        };
        // Records are held as JSON text, so a later change to the caller's table can't reach the
        // store, and tests can seed it with literals.
        sv.saveRecord = [this](const std::string& n, const Value& v) { store[n] = eng::json::stringify(v); };
        kex::SX().load();
        kex::language() = "en";
        kex::PLAYER().set("config", Value::table({{"sound", 1}}));
        kex::PLAYER().set("playerId", 42);
        kex::PLAYER().set("name", "Bruno Lima");
        kex::PLATFORM().set("imagesPath", "https://images.kex.test/images/");
        kex::PLATFORM().set(
            "s3", Value::table({{"avatars", Value::table({{"upload", "https://s3.kex.test/kex-avatars/"}})}}));
        // The quiz module is global; a fresh one keeps badge, level and highscore of an earlier
        // test out of this one.
        kex::game_quiz_mod() = kex::GameQuizMod{};
        kex::game_quiz_mod().info = Value::table({{"nogame", "No such game here"},
                                                  {"noplay", "Playing elsewhere"},
                                                  {"interneterror", "No internet"}});
        kex::AX().init();
        kex::AX().player = [this](const kex::Sounds::Sound& s) {
            // The null check matters: if neither sound had loaded, a null handle would equal a
            // null inviteSound and count as an invite.
            if (s && s == kex::AX().inviteSound) sounds.push_back("invite");
            else if (s && s == kex::AX().rightSound) sounds.push_back("right");
            else sounds.push_back("other");
            return 0;
        };
        auto& sm = harness.stage().scenes();
        for (const char* name : {"home", "newgame", "newsplash", "sc_teams", "scenes.menu.menu_view", "pop_key",
                                 "pop_teams"})
            sm.registerScene(name, [this, name] {
                auto s = std::make_shared<eng::Scene>();
                s->onShow = [this, name](eng::Scene&, const eng::SceneEvent& e) {
                    // Only the "will" phase is recorded, so one entry into a scene doesn't show up
                    // once per phase.
                    if (e.phase == "will") changes.push_back({name, {.params = e.params}});
                };
                return s;
            });
        sm.gotoScene("home", {.time = 0});
        harness.advance(20);
        // Drops the entry into "home", so a test sees just its own scene changes.
        changes.clear();
    }
    void TearDown() override {
        kex::FX::killTMX();
        scope.reset();
    }

    int count(const std::string& name) const {
        int n = 0;
        for (const Call& c : calls) n += c.name == name ? 1 : 0;
        return n;
    }
    // Newest match first. The pointer goes into calls, and the next recorded call may reallocate
    // that vector, so use it at once or copy the value.
    const Call* last(const std::string& name) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }
    int soundCount(const std::string& s) const {
        return static_cast<int>(std::count(sounds.begin(), sounds.end(), s));
    }
    std::string scene() { return harness.stage().scenes().currentName(); }

    // Declared before scope and therefore destroyed after it, because the scope refers to this
    // harness's runtime.
    eng::testing::Harness harness;
    std::optional<eng::Runtime::Scope> scope;
    std::vector<Call> calls;
    std::map<std::string, Value> answers;  // replies given at once, by function name
    std::map<std::string, std::string> store;
    std::vector<std::string> toasts;
    std::vector<std::string> sounds;
    std::vector<Change> changes;
};

}  // namespace invitetest
