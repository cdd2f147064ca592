#pragma once
// One app's records on a headless stage and virtual clock, with every cloud call scripted
// and recorded, toasts and alerts recorded, the invitation bar replaced by a recorder,
// and the scenes the notices look at or open registered by name.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/globals.h"
#include "core/FX_notices.h"
#include "core/static.h"
#include "engine/gfx/scene.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/testing/harness.h"
#include "social/pop_note_battle.h"
#include "tests/support/app_fixture.h"

namespace ntest {

struct Call {
    std::string name;
    eng::Value table;
    int mode = 0;
    kex::Services::Reply reply;
};

class NoticesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        scope.emplace(harness.runtime());
        docs = kextest::freshFolder("kex_notices");
        kextest::freshGlobals(docs);
        kex::Services& sv = kex::services();
        sv.call = [this](const std::string& name, eng::Value table, int mode, kex::Services::Reply reply) {
            calls.push_back({name, table, mode, reply});
            auto it = answers.find(name);
            if (it != answers.end()) reply(it->second);
        };
        sv.toast = [this](const std::string& t) { toasts.push_back(t); };
        alerts = std::make_shared<kextest::FakeAlerts>();
        sv.alerts = alerts;
        auto& sm = harness.stage().scenes();
        for (const char* name : {"home", kex::notices::kPlayScene, kex::notices::kLoginScene})
            sm.registerScene(name, [] { return std::make_shared<eng::Scene>(); });
        sm.registerScene(kex::PopNoteBattle::kName, [] { return std::make_shared<kex::PopNoteBattle>(); });
        goTo("home");
        kex::notices::registerHandlers();
        kex::notices::setInvitationBar([this](const eng::Value& inv) { barMessages.push_back(inv); },
                                       [] { kex::DT().set("barStatus", true); });
        kex::PLAYER().set("playerId", 42);
    }
    void TearDown() override {
        kex::FX::killTMX();
        kex::notices::unregisterHandlers();
        kex::static_::flush();  // the store's worker writes no file into the folder removed below
        scope.reset();
        std::filesystem::remove_all(docs);
    }

    void goTo(const std::string& name) {
        harness.stage().scenes().gotoScene(name, {.time = 0});
        harness.advance(20);
    }
    std::string overlay() { return harness.stage().scenes().overlayName(); }
    int count(const std::string& name) const {
        int n = 0;
        for (const Call& c : calls) n += c.name == name ? 1 : 0;
        return n;
    }
    const Call* last(const std::string& name) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }

    eng::testing::Harness harness;
    std::optional<eng::Runtime::Scope> scope;
    std::string docs;
    std::vector<Call> calls;
    std::map<std::string, eng::Value> answers;  // replies given at once, by function name
    std::vector<std::string> toasts;
    std::shared_ptr<kextest::FakeAlerts> alerts;
    std::vector<eng::Value> barMessages;
};

}  // namespace ntest
