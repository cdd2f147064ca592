/*
 * Tests the pieces that run an app without a person at the screen: the harness that finds, taps
 * and drags objects, the JPEG capture, the parser of the command line and the host that runs an
 * app with or without a window. Scenes and shapes are built on the stage first, then driven or
 * run, and the outcome is read from counters, event lists or picture files loaded back from disk.
 * The windowed tests share a fixture that changes environment variables and puts them back.
 */
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/gfx/app_host.h"
#include "engine/gfx/scene.h"
#include "engine/gfx/testing/harness.h"

using namespace eng;
using eng::testing::Harness;

TEST(Harness, FindsTapsAndDragsLikeAFinger) {
    Harness h;
    int played = 0;
    double dragged = 0;
    // The scene's lambdas hold played, dragged and the harness by reference, so these locals have
    // to outlive every tap and drag below.
    h.stage().scenes().registerScene("menu", [&] {
        auto s = std::make_shared<Scene>();
        s->onCreate = [&](Scene& self, const SceneEvent&) {
            auto play = newRect(self.view.get(), 240, 200, 120, 40);
            play->name = "playButton";
            play->addTapListener([&](const TapEvent&) {
                ++played;
                return true;
            });
            auto label = newText(self.view.get(), "Play", 240, 200);
            label->name = "playLabel";
            auto hidden = newText(self.view.get(), "Secret", 100, 100);
            hidden->isVisible = false;
            auto slider = newRect(self.view.get(), 100, 280, 30, 30);
            slider->name = "slider";
            // The slider is 30 wide around x = 100, so the drag to 300 leaves it far behind;
            // taking the focus on "began" ties the later phases of the touch to it. The pointer is
            // captured by value because the local one ends with onCreate.
            slider->addTouchListener([&, slider](const TouchEvent& e) {
                if (e.phase == "began") h.stage().setFocus(slider);
                if (e.phase == "moved") slider->x = e.x;
                if (e.phase == "ended") dragged = e.x - e.xStart;
                return true;
            });
        };
        return s;
    });
    h.stage().scenes().gotoScene("menu");
    EXPECT_NE(h.findByName("playButton"), nullptr);
    // By default a hidden text is not found; passing false, as in the next check, finds it too.
    EXPECT_EQ(h.findText("Secret"), nullptr);
    EXPECT_NE(h.findText("Secret", false), nullptr);
    EXPECT_EQ(h.texts(), std::vector<std::string>{"Play"});
    // The label lies over the button and has no listener: the tap goes through to it.
    EXPECT_TRUE(h.tapText("Play"));
    EXPECT_TRUE(h.tapName("playButton"));
    EXPECT_FALSE(h.tapName("noSuchThing"));
    // One tap came through the label and one went to the button by name; the name that matches
    // nothing added none.
    EXPECT_EQ(played, 2);
    h.drag(100, 280, 300, 280, 4);
    // The distance is measured from where the touch began: 300 - 100 = 200.
    EXPECT_DOUBLE_EQ(dragged, 200);
    EXPECT_DOUBLE_EQ(h.findByName("slider")->x, 300);
    EXPECT_DOUBLE_EQ(h.runtime().now(), 64);  // the drag advanced the virtual clock
}

TEST(Harness, JpegCaptureOfAContentRectangle) {
    Harness h;
    auto r = newRect(h.stage().scenesLayer().get(), 240, 160, 100, 100);
    r->setFillColor(1, 0, 0);
    std::string path = std::string(KEX_BINARY_DIR) + "/gfx_test_capture.jpg";
    // The rectangle is in content units and the last argument is the scale: 80 by 40 at 2 gives
    // the 160 by 80 pixels checked below.
    ASSERT_TRUE(h.stage().captureJpeg(path, 200, 120, 80, 40, 2));
    SDL_Surface* s = IMG_Load(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->w, 160);
    EXPECT_EQ(s->h, 80);
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
    // The middle of the picture, row 40 and column 80 at four bytes a pixel. It shows content
    // point (240, 140), well inside the red square, which spans 190 to 290 across and 110 to 210
    // down.
    const uint8_t* p = static_cast<const uint8_t*>(rgba->pixels) + 40 * rgba->pitch + 80 * 4;
    // JPEG is lossy, so the red is checked by bounds and not by exact values.
    EXPECT_GT(p[0], 200);
    EXPECT_LT(p[1], 60);
    SDL_FreeSurface(rgba);
    SDL_FreeSurface(s);
    // A rectangle with no width is refused.
    EXPECT_FALSE(h.stage().captureJpeg(path, 0, 0, 0, 10));
}

TEST(AppArgs, ParsesTheHeadlessOptionsAndRefusesBadOnes) {
    struct Row {
        std::vector<const char*> args;
        bool ok;
    };
    // No options at all is a valid command line. The refused rows cover a value left out, one that
    // is not a number, a negative time and an unknown option.
    const Row rows[] = {
        {{"--headless", "--run-for", "2000", "--screenshot", "out.png", "--data-dir", "/tmp/d"}, true},
        {{}, true},
        {{"--run-for"}, false},
        {{"--run-for", "soon"}, false},
        {{"--run-for", "-5"}, false},
        {{"--screenshot"}, false},
        {{"--bogus"}, false},
    };
    for (const auto& r : rows) {
        // As in main, the first entry is the program's name, so the options start at index 1.
        std::vector<char*> argv{const_cast<char*>("kexapp")};
        for (auto* a : r.args) argv.push_back(const_cast<char*>(a));
        std::string err;
        auto opt = parseAppArgs(static_cast<int>(argv.size()), argv.data(), &err);
        EXPECT_EQ(opt.has_value(), r.ok) << (r.args.empty() ? "" : r.args[0]);
        // Every refusal has to come with a message for the user.
        if (!r.ok) {
            EXPECT_FALSE(err.empty());
        }
    }
    const char* full[] = {"kexapp", "--headless", "--run-for", "2000", "--screenshot", "out.png", "--data-dir", "/tmp/d"};
    // Here the error string is left out, as the parser lets a caller do.
    auto opt = parseAppArgs(8, const_cast<char**>(full));
    ASSERT_TRUE(opt);
    EXPECT_TRUE(opt->headless);
    EXPECT_DOUBLE_EQ(opt->runForMs, 2000);
    EXPECT_EQ(opt->screenshot, "out.png");
    EXPECT_EQ(opt->dataDir, "/tmp/d");
}

// SDL's off-screen driver has windows too: the host's window path, with no display server.
class WindowedHost : public ::testing::Test {
protected:
    void SetUp() override {
        // Each variable is kept before it is changed; the other way round, TearDown would put back
        // the test's own value.
        keep("SDL_VIDEODRIVER");
        keep("DISPLAY");
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        if (!std::getenv("DISPLAY")) setenv("DISPLAY", ":kex-test", 1);
#if defined(__SANITIZE_ADDRESS__)
        // The GL driver is unloaded again at SDL_Quit, and the leak checker cannot name what
        // it kept: sanitized runs draw with SDL's own renderer and load no GL at all.
        keep("SDL_RENDER_DRIVER");
        keep("SDL_FRAMEBUFFER_ACCELERATION");
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
#endif
    }
    void TearDown() override {
        for (auto& [name, value] : kept_) {
            // A variable that was not set before is removed again, which is not the same as
            // setting it to an empty string.
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    void keep(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        // The text is copied at once, because a later setenv may invalidate the pointer getenv
        // returned. An empty optional marks a variable that was not set.
        kept_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

TEST_F(WindowedHost, TheTreeMadeWhileTheWindowOpensIsItsFirstFrame) {
    AppOptions o;
    // Long enough for the window to open on a loaded machine (it took over 400 ms there);
    // an unchanged tree is drawn once however long the run.
    o.runForMs = 1500;
    o.screenshot = std::string(KEX_BINARY_DIR) + "/gfx_test_window_host.png";
    // A picture left by an earlier run would otherwise pass for this run's screenshot.
    std::remove(o.screenshot.c_str());
    AppHost host(o);
    ASSERT_TRUE(host.ok());
    // Made at once, laid out for the window's size before the window is there.
    EXPECT_EQ(host.stage().metrics().pixelWidth, 960);
    auto r = newRect(host.stage().scenesLayer().get(), 240, 160, 50, 50);
    r->setFillColor(1, 0, 0);
    // Translucent plain colour over it: a GL window draws plain colours through its pictures'
    // path, which must blend as the colour path does.
    auto over = newRect(host.stage().scenesLayer().get(), 240, 180, 50, 10);
    over->setFillColor(0, 0, 1, 0.5);
    EXPECT_EQ(host.run(), 0);
    EXPECT_GE(host.stage().framesPresented(), 1u);
    EXPECT_LE(host.stage().framesPresented(), 3u) << "an unchanged tree is drawn once";
    SDL_Surface* s = IMG_Load(o.screenshot.c_str());
    ASSERT_NE(s, nullptr);
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
    ASSERT_NE(rgba, nullptr);
    auto at = [&](int x, int y) {
        const uint8_t* p = static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch + x * 4;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const int cx = rgba->w / 2, cy = rgba->h / 2;
    EXPECT_EQ(at(cx, cy), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(at(5, 5), (std::array<int, 3>{0, 0, 0}));
    // With two pixels to a content unit, 40 pixels below the centre is content y = 180, the middle
    // of the blue bar that spans 175 to 185. Half blue over full red gives 127.5 in both channels,
    // hence 128 give or take 1.
    const auto mixed = at(cx, cy + 40);
    EXPECT_NEAR(mixed[0], 128, 1);
    EXPECT_EQ(mixed[1], 0);
    EXPECT_NEAR(mixed[2], 128, 1);
    SDL_FreeSurface(rgba);
    SDL_FreeSurface(s);
}

TEST_F(WindowedHost, AWindowThatCannotOpenEndsTheRunWithOne) {
    // This replaces the driver chosen in SetUp. TearDown still restores the value from before the
    // test, since that one was kept first.
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    AppOptions o;
    o.runForMs = 5000;
    AppHost host(o);
    // The host counts as good at this point, even with a driver that does not exist; the failure
    // shows only in what run() returns.
    ASSERT_TRUE(host.ok());
    std::vector<std::string> events;
    host.runtime().addSystemListener([&](const std::string& e) { events.push_back(e); });
    EXPECT_EQ(host.run(), 1);
    // Even a run whose window cannot open sends both events, so listeners that pair start with
    // exit stay balanced.
    EXPECT_EQ(events, (std::vector<std::string>{"applicationStart", "applicationExit"}));
    EXPECT_EQ(host.stage().framesPresented(), 0u);
}

TEST(AppHost, HeadlessRunSendsStartAndExitAndWritesTheScreenshot) {
    AppOptions o;
    o.headless = true;
    o.runForMs = 100;
    o.screenshot = std::string(KEX_BINARY_DIR) + "/gfx_test_host.png";
    std::remove(o.screenshot.c_str());
    AppHost host(o);
    ASSERT_TRUE(host.ok());
    std::vector<std::string> events;
    // The listener has to be in place before run(), which sends applicationStart and returns only
    // after applicationExit.
    host.runtime().addSystemListener([&](const std::string& e) { events.push_back(e); });
    auto r = newRect(host.stage().scenesLayer().get(), 240, 160, 50, 50);
    r->setFillColor(0, 0, 1);
    EXPECT_EQ(host.run(), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"applicationStart", "applicationExit"}));
    SDL_Surface* s = IMG_Load(o.screenshot.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->w, 960);
    SDL_FreeSurface(s);
}
