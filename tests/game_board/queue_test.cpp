// The queue "backups" in the real per-player store across a restart of the app: a failed
// upload, and one that never got its reply before the app went, are both there afterwards.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/globals.h"
#include "app/services.h"
#include "core/static.h"
#include "engine/gfx/testing/harness.h"
#include "game/game_quiz_mod.h"
#include "tests/support/app_fixture.h"

namespace {

using eng::Value;

// One run of the app over the documents folder: a game of the player's is scored and sent;
// the backend's reply is given, or never comes when the app is closed first.
void playAndUpload(const std::string& docs, double started, const Value& reply) {
    eng::testing::Harness h(false);
    eng::Runtime::Scope scope(h.runtime());
    kextest::freshGlobals(docs, Value::table());
    kex::PLAYER().set("playerId", 7);
    kex::Services::Reply answer;
    kex::services().call = [&](const std::string&, Value, int, kex::Services::Reply r) { answer = std::move(r); };
    kex::GameQuizMod& m = kex::game_quiz_mod();
    m.GD = Value::table({{"collection", "capitals"}, {"idGame", 1}, {"game", "World Capitals"}});
    m.init("none");
    m.score = Value::array({9, 8, 7, 0, 0, 0});
    m.tsStart = started;
    m.uploadResults();
    ASSERT_TRUE(answer);
    if (!reply.isNil()) answer(reply);
}

Value queueAfterRestart(const std::string& docs) {
    eng::testing::Harness h(false);
    eng::Runtime::Scope scope(h.runtime());
    kextest::freshGlobals(docs, Value::table());
    kex::PLAYER().set("playerId", 7);
    return kex::static_::load("backups");
}

TEST(ResultsQueue, FailedAndUnansweredUploadsAreQueuedAcrossARestartAndConfirmedOnesAreNot) {
    const std::string docs = kextest::freshFolder("kex_queue");
    playAndUpload(docs, 1000, Value::table({{"error", "Timed out"}, {"errorCode", -1}}));
    playAndUpload(docs, 2000, Value());  // closed while the upload was on the way
    playAndUpload(docs, 3000, Value::table({{"result", "OK"}}));
    Value queue = queueAfterRestart(docs);
    ASSERT_EQ(queue.length(), 2);
    EXPECT_EQ(queue[1]["last"]["timestamp"], Value(1000));
    EXPECT_EQ(queue[2]["last"]["timestamp"], Value(2000));
    EXPECT_EQ(queue[1]["last"]["player"]["score"], Value(24));
    EXPECT_EQ(queue[1]["game"]["collection"], Value("capitals"));
    std::filesystem::remove_all(docs);
}

}  // namespace
