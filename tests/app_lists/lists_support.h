/*
 * Lets a test play the backend and the device's storage by hand. SetUp replaces the service hooks
 * with lambdas that write into the fixture's own members. A test calls a kex::FX function, finds
 * its request in calls, and passes a reply to answer, which runs the callback at once. It then
 * reads the effects from store, tree, toasts and events. Because replies wait for the test, they
 * can be given late or in reverse order.
 */
#pragma once
// The lists tests' set-up: a headless stage on the virtual clock, fresh records over a
// documents folder of their own, a per-player store kept as JSON texts, and every cloud
// call held until the test answers it.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/services.h"
#include "core/FX.h"
#include "engine/core/json.h"
#include "engine/gfx/testing/harness.h"
#include "engine/io/files.h"
#include "game/game_quiz_mod.h"
#include "libs/Bruvant.h"
#include "tests/support/app_fixture.h"

namespace liststest {

using eng::Value;

// reply is kept so the test chooses when the callback runs, and answered makes a second answer to
// the same call fail the test.
struct Call {
    std::string name;
    Value table;
    int mode = 0;
    kex::Services::Reply reply;
    bool answered = false;
};

inline Value ok(Value result) { return Value::table({{"result", result}}); }
inline Value failure() { return Value::table({{"error", "Timed out"}, {"errorCode", -1}}); }

class ListsTest : public ::testing::Test {
protected:
    // Must stay declared before scope, which is built from its runtime and has to be destroyed
    // first.
    eng::testing::Harness h{false};
    eng::Runtime::Scope scope{h.runtime()};
    std::string docs = kextest::freshFolder("kex_lists");
    Value tree = Value::table();
    std::map<std::string, std::string> store;  // record name -> JSON text
    std::vector<std::string> removed;
    std::vector<Call> calls;
    std::vector<std::string> toasts;
    std::vector<std::string> events;  // every bus event the test listens for, in order
    kex::Bruvant::Ptr ear = kex::Bruvant::new_();

    void SetUp() override {
        kextest::freshGlobals(docs, tree);
        // This state lives outside the fixture, so without the reset one test's game or event name
        // would reach the next.
        kex::game_quiz_mod() = kex::GameQuizMod{};
        kex::FX::emitEvent() = "";
        kex::Services& sv = kex::services();
        // Each load parses the text anew, so a loaded table is never shared with the one that was
        // saved. An unknown name gives nil.
        sv.loadRecord = [this](const std::string& n) {
            auto it = store.find(n);
            return it == store.end() ? Value() : eng::json::parseOrNil(it->second);
        };
        sv.saveRecord = [this](const std::string& n, const Value& v) { store[n] = eng::json::stringify(v); };
        sv.removeRecord = [this](const std::string& n) {
            removed.push_back(n);
            store.erase(n);
        };
        sv.call = [this](const std::string& name, Value table, int mode, kex::Services::Reply reply) {
            calls.push_back({name, table, mode, std::move(reply)});
        };
        sv.toast = [this](const std::string& t) { toasts.push_back(t); };
        kex::PLAYER().set("playerId", 5);
        kex::PLAYER().set("objectId", "obj5");
        kex::DEVICE().set("deviceId", "device-abc");
        kex::TEMPO() = Value::table();
    }
    void TearDown() override {
        kex::Bruvant::release(ear);
        std::filesystem::remove_all(docs);
    }

    // The handlers keep the pointers, not copies, so pass string literals.
    void listen(std::initializer_list<const char*> names) {
        for (const char* n : names) ear->on(n, [this, n](const Value&) { events.push_back(n); });
    }
    // Answers the call at index i (from 0).
    void answer(size_t i, const Value& reply) {
        ASSERT_LT(i, calls.size());
        ASSERT_FALSE(calls[i].answered);
        calls[i].answered = true;
        calls[i].reply(reply);
    }
    // With no calls the index wraps to the largest size_t, which the range check in answer
    // rejects.
    void answerLast(const Value& reply) { answer(calls.size() - 1, reply); }
    Value stored(const std::string& name) const {
        auto it = store.find(name);
        return it == store.end() ? Value() : eng::json::parseOrNil(it->second);
    }
    void install(const std::string& collection, std::initializer_list<const char*> langs = {}) {
        write("games/" + collection + "/data/game.json", "{\"level\":{}}");
        for (const char* l : langs) write("games/" + collection + "/data/" + l + "/questions.json", "[]");
    }
    void write(const std::string& rel, const std::string& text) {
        auto p = std::filesystem::path(docs) / rel;
        std::filesystem::create_directories(p.parent_path());
        ASSERT_TRUE(eng::fs::writeFileAtomic(p.string(), text));
    }
};

inline Value json(const std::string& text) {
    Value v = eng::json::parseOrNil(text);
    EXPECT_FALSE(v.isNil()) << "fixture does not parse: " << text;
    return v;
}

}  // namespace liststest
