#pragma once
// The notices' fixture (one app's records on a headless stage and virtual clock, cloud
// calls scripted and recorded, toasts recorded, the battle note registered) with what
// the battle screens add: the scenes they lead to, replies given on a later frame, and real pictures written into the documents folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/io/files.h"
#include "tests/app_notices/notices_support.h"

namespace btest {

inline eng::Value parse(const std::string& json) { return eng::json::parseOrNil(json); }

class BattlesFixture : public ntest::NoticesFixture {
protected:
    void SetUp() override {
        NoticesFixture::SetUp();
        for (const char* name : {"newsplash", "scenes.menu.menu_view"})
            harness.stage().scenes().registerScene(name, [] { return std::make_shared<eng::Scene>(); });
        kex::services().call = [this](const std::string& name, eng::Value table, int mode,
                                      kex::Services::Reply reply) {
            calls.push_back({name, table.deepCopy(), mode, reply});
            // Replies come on a later frame, as the call layer's do, never inside the
            // emission that asked.
            if (auto it = answers.find(name); it != answers.end())
                eng::Runtime::current().performWithDelay(1, [reply, r = it->second](const eng::TimerEvent&) { reply(r); });
        };
    }

    std::string current() { return harness.stage().scenes().currentName(); }
    // A picture of the resource folder copied into the documents folder at rel.
    void picture(const std::string& rel, const std::string& resource = "image/circle.png") {
        const std::filesystem::path to = std::filesystem::path(docs) / rel;
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(std::filesystem::path(eng::fs::resourceDir()) / resource, to,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::vector<const ntest::Call*> all(const std::string& name) const {
        std::vector<const ntest::Call*> out;
        for (const ntest::Call& c : calls)
            if (c.name == name) out.push_back(&c);
        return out;
    }
};

}  // namespace btest
