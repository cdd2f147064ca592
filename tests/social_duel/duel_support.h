#pragma once
// Several apps' hub modules side by side on their own virtual clocks, joined by a hub in
// the test: whatever an app publishes (on its main or room connection) is delivered, as
// the real hub does, to every app whose connection of that channel is open, the sender's
// own included, after a JSON round trip like the wire's. A test may drop or hold back
// messages by a filter, advance the clocks and pump the hub.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/services.h"
#include "core/emake_player.h"
#include "core/msn.h"
#include "engine/core/json.h"
#include "engine/gfx/testing/harness.h"
#include "game/game_quiz_mod.h"
#include "social/duel.h"
#include "social/multiplayer.h"
#include "tests/support/app_fixture.h"

namespace dueltest {

struct Sent {
    size_t from = 0;
    bool main = false;  // on the main connection
    std::string channel;
    eng::Value message;
};

class Phone {
public:
    Phone(int64_t playerId, std::string name) : id(playerId) {
        auto s = harness.scope();
        docs = kextest::freshFolder("kex_duel");
        kextest::freshGlobals(docs);
        kex::PLAYER().set("playerId", playerId);
        kex::PLAYER().set("name", name);
        kex::PLAYER().set("objectId", kex::emake::objectIdFor(playerId));
        kex::DT().set("channel", "kex");
        kex::DT().set("onlineUsers", eng::Value::array());
        kex::services().random = [this](int64_t lo, int64_t hi) {
            if (!draws.empty()) {
                const int64_t v = draws.front();
                draws.pop_front();
                return v;
            }
            return lo + (hi - lo) / 2;
        };
        objectId = kex::emake::objectIdFor(playerId);
    }
    ~Phone() {
        {
            auto s = harness.scope();
            kex::duel::state().stopTimers();
        }
        std::error_code ec;
        std::filesystem::remove_all(docs, ec);
    }
    template <class F>
    decltype(auto) run(F&& f) {
        auto s = harness.scope();
        return f();
    }
    kex::GameQuizMod& quiz() { return run([]() -> kex::GameQuizMod& { return kex::game_quiz_mod(); }); }

    eng::testing::Harness harness{false};
    int64_t id;
    std::string objectId, docs;
    std::deque<int64_t> draws;  // what the app's random source gives, in order
};

class Hub {
public:
    // Drops a message (true) instead of delivering it to `to`.
    std::function<bool(const Sent&, size_t to)> drop;

    Phone& add(int64_t id, const std::string& name) {
        phones.push_back(std::make_unique<Phone>(id, name));
        const size_t i = phones.size() - 1;
        phones[i]->run([this, i] {
            kex::multiplayer().load();
            kex::multiplayer().wire = [this, i](const std::string& ch, const eng::Value& m) {
                queue.push_back({i, false, ch, eng::json::parseOrNil(eng::json::stringify(m))});
                sent.push_back(queue.back());
            };
            kex::MSN().wire = [this, i](const std::string& ch, const eng::Value& m) {
                queue.push_back({i, true, ch, eng::json::parseOrNil(eng::json::stringify(m))});
                sent.push_back(queue.back());
            };
        });
        return *phones[i];
    }
    Phone& operator[](size_t i) { return *phones.at(i); }

    // Delivers everything queued, and what that brings, in order.
    void pump() {
        for (int guard = 0; !queue.empty() && guard < 10000; ++guard) {
            Sent s = queue.front();
            queue.pop_front();
            for (size_t to = 0; to < phones.size(); ++to) {
                Phone& p = *phones[to];
                const bool onRoom = p.run([&] { return kex::multiplayer().channel == s.channel; });
                const bool onMain = p.run([&] { return kex::MSN().channel == s.channel; });
                if (!onRoom && !onMain) continue;
                if (drop && drop(s, to)) continue;
                eng::Value copy = eng::json::parseOrNil(eng::json::stringify(s.message));
                p.run([&] {
                    if (onRoom) kex::multiplayer().route(copy);
                    if (onMain && kex::MSN().onMessage) kex::MSN().onMessage(copy);
                });
            }
        }
    }
    // Every phone's clock on by ms, a frame at a time, the hub pumped after each frame.
    void advance(double ms) {
        for (double t = 0; t < ms; t += eng::Runtime::kFrameMs) {
            for (auto& p : phones) p->harness.advance(eng::Runtime::kFrameMs);
            pump();
        }
    }
    // What `from` sent with an action, in order.
    std::vector<eng::Value> sentBy(size_t from, const std::string& action) const {
        std::vector<eng::Value> out;
        for (const Sent& s : sent)
            if (s.from == from && s.message["action"].asString() == action) out.push_back(s.message);
        return out;
    }

    std::vector<std::unique_ptr<Phone>> phones;
    std::deque<Sent> queue;
    std::vector<Sent> sent;
};

}  // namespace dueltest
