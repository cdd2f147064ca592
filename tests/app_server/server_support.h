#pragma once
// Shared by the call-layer tests: a backend on loopback that answers each cloud
// function from a script of outcomes and records every request it receives, a fake
// native alert, and a fixture that makes the app's globals afresh over a private
// documents folder.

#include <httplib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/globals.h"
#include "tests/support/app_fixture.h"
#include "app/config.h"
#include "app/globals.h"
#include "app/server.h"
#include "app/settings.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/io/crypto.h"
#include "engine/io/device.h"
#include "engine/io/files.h"

namespace srvtest {

// The client gives up after this long; a "silent" outcome sleeps past it.
constexpr long kClientTimeoutMs = 400;

struct Outcome {
    int status = 200;
    std::string body;
    bool silent = false;  // answer nothing before the client's time-out
    static Outcome ok(const std::string& resultJson = R"({"done":1})") {
        return {200, R"({"result":)" + resultJson + "}", false};
    }
    static Outcome fail() { return {400, R"({"error":"cloud function failed","errorCode":141})", false}; }
    static Outcome raw(int status, std::string body) { return {status, std::move(body), false}; }
    static Outcome noAnswer() { return {200, "", true}; }
};

struct Received {
    std::string name;
    eng::Value body;
    httplib::Headers headers;
    std::string header(const std::string& k) const {
        auto it = headers.find(k);
        return it == headers.end() ? std::string("<absent>") : it->second;
    }
};

// Answers POST /1/code/<name> with the next scripted outcome of that name (success
// once the script runs out).
class ScriptedBackend {
public:
    ScriptedBackend() {
        svr_.Post(R"(/1/code/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string name = req.matches[1];
            Outcome o = Outcome::ok();
            {
                std::lock_guard<std::mutex> lock(m_);
                received_.push_back({name, eng::json::parseOrNil(req.body), req.headers});
                auto& q = script_[name];
                if (!q.empty()) {
                    o = q.front();
                    q.pop_front();
                }
            }
            if (o.silent) std::this_thread::sleep_for(std::chrono::milliseconds(kClientTimeoutMs + 300));
            res.status = o.status;
            res.set_content(o.body, "application/json");
        });
        port_ = svr_.bind_to_any_port("127.0.0.1");
        th_ = std::thread([this] { svr_.listen_after_bind(); });
        while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ScriptedBackend() {
        svr_.stop();
        th_.join();
    }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void script(const std::string& name, std::vector<Outcome> outcomes) {
        std::lock_guard<std::mutex> lock(m_);
        script_[name] = std::deque<Outcome>(outcomes.begin(), outcomes.end());
    }
    std::vector<Received> received() {
        std::lock_guard<std::mutex> lock(m_);
        return received_;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m_);
        return received_.size();
    }

private:
    httplib::Server svr_;
    std::thread th_;
    int port_ = 0;
    std::mutex m_;
    std::map<std::string, std::deque<Outcome>> script_;
    std::vector<Received> received_;
};

using kextest::FakeAlerts;

// Fresh globals over a private documents folder, with the backend client pointed at
// `backendUrl` and the fake alerts in place.
class AppFixture : public ::testing::Test {
protected:
    eng::Runtime rt{true};
    std::string docs;
    std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();

    void SetUp() override {
        docs = kextest::freshFolder("kex_server_test");
        kextest::freshGlobals(docs);
        kex::globals::reset();
        kex::services().alerts = alerts;
    }
    void TearDown() override {
        kex::services().alerts = nullptr;
        kex::globals::reset();
        std::filesystem::remove_all(docs);
    }

    void connect(const std::string& url) {
        kex::globals::record().appId = url;
        kex::globals::setupClient(rt);
        auto cfg = kex::globals::client()->config();
        cfg.timeoutMs = kClientTimeoutMs;
        kex::globals::client()->setup(cfg);
    }

    // Runs frames until pred holds or realMs of wall time pass.
    bool pump(const std::function<bool()>& pred, double realMs = 5000) { return rt.advanceUntilWallTime(pred, realMs); }
};

}  // namespace srvtest
