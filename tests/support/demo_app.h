#pragma once
// A whole app on a headless stage against the local cloud with the demo edition: start it
// over a documents folder, run frames until something holds, take a screenshot into the
// build folder, and sign in on the login screen as a person does (typing, tapping).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "engine/gfx/testing/harness.h"
#include "scenes/splash/splash_view.h"
#include "tests/support/edition_cloud.h"

namespace kextest {

class DemoAppTest : public ::testing::Test {
protected:
    // The name of the test's temporary folder.
    virtual const char* cloudTag() const = 0;

    void SetUp() override {
        if (!cloud.start(cloudTag())) GTEST_SKIP() << cloud.skipReason();
        root = cloud.root;
        settings = cloud.settings;
    }
    void TearDown() override {
        app.reset();
        h.reset();
    }

    // A fresh app (and stage) over `docs`, started.
    void start(const std::filesystem::path& docs) {
        app.reset();
        h = std::make_unique<eng::testing::Harness>();
        kex::AppSetup s;
        s.documentsDir = docs.string();
        s.args = {"--settings", settings.string()};
        s.services.toast = [this](const std::string& t) { toasts.push_back(t); };
        app = std::make_unique<kex::App>(h->runtime(), h->stage(), std::move(s));
        app->start();
    }
    bool until(const std::function<bool()>& done, double seconds = 30) {
        return paceUntil([&] { h->advance(eng::Runtime::kFrameMs); }, done, seconds);
    }
    bool reach(const std::string& scene, double seconds = 30) {
        if (until([&] { return app->sceneName() == scene; }, seconds)) return true;
        ADD_FAILURE() << "stopped at '" << app->sceneName() << "' on the way to '" << scene << "'";
        return false;
    }
    void shot(const std::string& name) {
        const std::filesystem::path p = std::filesystem::path(KEX_BINARY_DIR) / "screenshots" / name;
        std::filesystem::create_directories(p.parent_path());
        EXPECT_TRUE(h->screenshot(p.string()));
    }
    kex::SplashView* loginScreen() {
        return dynamic_cast<kex::SplashView*>(h->stage().scenes().getScene(kex::SplashView::kName));
    }
    void signIn(const std::string& email, const std::string& password) {
        kex::SplashView* s = loginScreen();
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->emailField(), nullptr);
        ASSERT_TRUE(h->tap(s->emailField()->view));
        s->emailField()->typeText(email);
        ASSERT_TRUE(h->tap(s->passwordField()->view));
        s->passwordField()->typeText(password);
        ASSERT_TRUE(h->tap(s->loginButton()->view));
    }

    EditionCloud cloud;
    std::filesystem::path root, settings;
    std::unique_ptr<eng::testing::Harness> h;
    std::unique_ptr<kex::App> app;
    std::vector<std::string> toasts;
};

}  // namespace kextest
