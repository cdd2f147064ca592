#pragma once
// The whole app in an off-screen harness against the local cloud, for benchmarks that walk
// it as a person does: start over a documents folder, pace frames, sign in on the login screen.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/services.h"
#include "engine/core/heap.h"
#include "engine/gfx/testing/harness.h"
#include "scenes/splash/splash_view.h"

namespace benchapp {

constexpr const char* kLogin = "scenes.splash.splash_view";
constexpr const char* kHome = "scenes.menu.menu_view";

using Clock = std::chrono::steady_clock;

inline double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Phone {
    std::unique_ptr<eng::testing::Harness> h;
    std::unique_ptr<kex::App> app;

    // `drawEveryFrame`: the stage draws and presents on every frame, as a window would
    // with a changing screen; otherwise the harness draws only when asked.
    void start(const std::filesystem::path& docs, const std::filesystem::path& settings, bool drawEveryFrame,
               const std::function<void(kex::Services&)>& plug = {}) {
        app.reset();
        h = std::make_unique<eng::testing::Harness>(true, 960, 640);
        h->stage().drawEachFrame = drawEveryFrame;
        h->stage().redrawUnchanged = drawEveryFrame;
        // As in the app on the real clock: the network's work is its clients' threads', not
        // the frames' (a TLS handshake is a millisecond of CPU).
        h->runtime().setTransfersOnThread(true);
        eng::heap::warmInBackground(eng::heap::kWarmAtStart);  // as the app host does
        kex::AppSetup s;
        s.documentsDir = docs.string();
        s.args = {"--settings", settings.string()};
        s.services.toast = [](const std::string&) {};
        if (plug) plug(s.services);
        app = std::make_unique<kex::App>(h->runtime(), h->stage(), std::move(s));
        app->start();
    }
    void stop() {
        app.reset();
        h.reset();
    }
    // Frames with a short wall pause between them (real peers answer in wall time), until
    // `done` holds or `seconds` of wall time pass.
    bool until(const std::function<bool()>& done, double seconds = 30) {
        auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            if (done()) return true;
            h->advance(eng::Runtime::kFrameMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    bool reach(const std::string& scene, double seconds = 30) {
        return until([&] { return app->sceneName() == scene; }, seconds);
    }
    // Types the fields of the login screen; the tap on its button is left to the caller.
    bool typeLogin(const std::string& email, const std::string& password) {
        auto* s = dynamic_cast<kex::SplashView*>(h->stage().scenes().getScene(kLogin));
        if (!s || !h->tap(s->emailField()->view)) return false;
        s->emailField()->typeText(email);
        if (!h->tap(s->passwordField()->view)) return false;
        s->passwordField()->typeText(password);
        return true;
    }
    bool tapLogin() {
        auto* s = dynamic_cast<kex::SplashView*>(h->stage().scenes().getScene(kLogin));
        return s && h->tap(s->loginButton()->view);
    }
};

}  // namespace benchapp
