/*
 * Turns command-line options into a running app: it sets up SDL, a runtime and a stage, then feeds
 * window and mouse events to them until the runtime quits. With a window, a second thread opens it
 * while the app starts, and hands the renderer over through opening_ and the atomic opened_. The
 * event thread takes it in attachWindow, and SDL events are pumped only after that. Headless runs
 * attach a renderer in the constructor and skip the hand-over. Teardown joins the opening thread
 * first, then frees the stage, the runtime and SDL in that order.
 */
#include "engine/gfx/app_host.h"

#include "engine/io/sound.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "engine/core/heap.h"
#include "engine/core/log.h"
#include "engine/gfx/renderer.h"
#include "engine/gfx/scene.h"
#include "engine/io/files.h"

namespace eng {

// Walks the arguments once and stops at the first bad one, so a result means that the whole line
// was understood. The error pointer may be null. When an option with a value is repeated, the last
// one wins.
std::optional<AppOptions> parseAppArgs(int argc, char** argv, std::string* error) {
    AppOptions o;
    auto fail = [&](const std::string& msg) -> std::optional<AppOptions> {
        if (error) *error = msg;
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            // Advances the outer loop's index, so the value is not read again as an option of its
            // own.
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--headless") {
            o.headless = true;
        } else if (a == "--run-for") {
            if (!value(v)) return fail("--run-for needs a number of milliseconds");
            char* end = nullptr;
            double ms = std::strtod(v.c_str(), &end);
            // *end is non-zero when text is left after the number, so "500ms" is refused and "500"
            // passes.
            if (!end || *end || ms < 0) return fail("--run-for: not a number of milliseconds: " + v);
            o.runForMs = ms;
        } else if (a == "--screenshot") {
            if (!value(v) || v.empty()) return fail("--screenshot needs a file name");
            o.screenshot = v;
        } else if (a == "--report-scene") {
            if (!value(v) || v.empty()) return fail("--report-scene needs a scene name");
            o.reportScene = v;
        } else if (a == "--redraw-always") {
            o.redrawAlways = true;
        } else if (a == "--window-slot") {
            int n = 0, m = 0;
            char extra = 0;
            // The trailing %c catches leftovers: "2/2" converts two fields, "2/2x" converts three
            // and is refused.
            if (!value(v) || std::sscanf(v.c_str(), "%d/%d%c", &n, &m, &extra) != 2 || m < 1 || m > 8 || n < 1 || n > m)
                return fail("--window-slot needs N/M, 1 <= N <= M <= 8 (as in 2/2)");
            o.windowSlot = n;
            o.windowSlots = m;
        } else if (a == "--data-dir") {
            if (!value(v) || v.empty()) return fail("--data-dir needs a folder");
            o.dataDir = v;
        } else {
            return fail("unknown option " + a);
        }
    }
    return o;
}

WindowPlace placeInSlot(const WindowPlace& usable, int slot, int slots, int w, int h) {
    slots = std::max(1, slots);
    slot = std::clamp(slot, 1, slots);
    const int margin = 8;
    const int column = usable.w / slots;
    // The factor is capped at 1, so a window is shrunk but not enlarged. In a 992x600 area at 0,0,
    // slot 2 of 2 for a 960x640 window has a column of 496, less margins 480, so the scale is 0.5.
    // The window becomes 480x320 at x = 496 + 8 = 504 and y = 140.
    double scale = std::min({1.0, static_cast<double>(column - 2 * margin) / w, static_cast<double>(usable.h - 2 * margin) / h});
    // Keeps the size positive when the column is narrower than its two margins.
    scale = std::max(scale, 0.1);
    WindowPlace p;
    p.w = static_cast<int>(w * scale);
    p.h = static_cast<int>(h * scale);
    p.x = usable.x + (slot - 1) * column + (column - p.w) / 2;
    p.y = usable.y + (usable.h - p.h) / 2;
    return p;
}

AppHost::AppHost(AppOptions opt) : opt_(std::move(opt)) {
    // Memory the first screens and the first game will want, ready by the time they do.
    heap::warmInBackground(heap::kWarmAtStart);
    // The driver is chosen through the environment, so this has to come before SDL's video part
    // starts. A value set by the user is kept.
    if (opt_.headless && !std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !opt_.headless) {
        log::error("no display: running headless");
        opt_.headless = true;
        if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    }
    // Video is left out on purpose: it starts below for a headless run, or with the window on the
    // opening thread. A failure here is logged and the start goes on.
    if (SDL_Init(SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) log::error(std::string("SDL: ") + SDL_GetError());
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    rt_ = std::make_unique<Runtime>(false);
    // The data folder is this app's own, not the process's.
    Runtime::Scope scope(*rt_);
    if (!opt_.dataDir.empty()) fs::setDocumentsDir(opt_.dataDir);
    stage_ = std::make_unique<Stage>(*rt_);
    stage_->redrawUnchanged = opt_.redrawAlways;
    stage_->drawBudgetMs = Stage::kHostDrawBudgetMs;
    if (!opt_.reportScene.empty()) {
        stage_->onPresented = [this] {
            // More frames may be presented before the quit takes effect; reported_ keeps the
            // report to one line.
            if (reported_ || stage_->scenes().currentName() != opt_.reportScene) return;
            reported_ = true;
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            // Seconds and nanoseconds become milliseconds: 12 s and 345678900 ns print as
            // 12345.679.
            std::printf("presented %s %.3f\n", opt_.reportScene.c_str(), ts.tv_sec * 1e3 + ts.tv_nsec / 1e6);
            // Output to a pipe is buffered in blocks, so the line is pushed out at once for the
            // process that waits for it.
            std::fflush(stdout);
            rt_->quit(0);
        };
    }
    if (opt_.headless) {
        SDL_InitSubSystem(SDL_INIT_VIDEO);  // may fail headless; events still work without it
        std::unique_ptr<Renderer> r = Renderer::createHeadless(opt_.windowWidth, opt_.windowHeight);
        if (!r) {
            log::error("no renderer");
            // ok_ stays false, so run() returns 1 without starting the app.
            return;
        }
        stage_->attachRenderer(std::move(r));
        // Makes attachWindow answer true straight away, so the poller pumps events from its first
        // call.
        attached_ = true;
    } else {
        // The window, its renderer and the graphics driver behind them are most of a start (a
        // software GL driver sets its compiler up at the first context): they open on a thread
        // of their own while the app starts on this one, laid out for the window's size, and
        // the stage draws once they are here. Until then that thread alone calls SDL's video
        // functions: events are pumped only after.
        stage_->setWindowSize(opt_.windowWidth, opt_.windowHeight);
        // attachWindow is called from here and from the poller; whichever comes first after the
        // window opens does the work, and later calls return at once.
        rt_->addBetweenFrames([this] { attachWindow(); });
        opener_ = std::thread([this] { openWindow(); });
    }
    rt_->addPoller([this] {
        if (attachWindow()) pump();
    });
    ok_ = true;
}

// On the opening thread.
void AppHost::openWindow() {
    std::unique_ptr<Renderer> r = Renderer::createWindow(opt_.title, opt_.windowWidth, opt_.windowHeight);
    if (r && opt_.windowSlots > 0) {
        SDL_Rect area{};
        if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(r->window()), &area) == 0 && area.w > 0 && area.h > 0) {
            WindowPlace p = placeInSlot({area.x, area.y, area.w, area.h}, opt_.windowSlot, opt_.windowSlots,
                                        opt_.windowWidth, opt_.windowHeight);
            SDL_SetWindowSize(r->window(), p.w, p.h);
            SDL_SetWindowPosition(r->window(), p.x, p.y);
            // The renderer was made at the first size, so it has to read the new one before it is
            // handed over.
            r->refreshSize();
        }
    }
    // A GL context is current on one thread at a time: the event thread's renderer calls make
    // it current there.
    if (r && SDL_GL_GetCurrentContext()) SDL_GL_MakeCurrent(r->window(), nullptr);
    opening_ = std::move(r);
    // The release store pairs with the acquire load in attachWindow: once the flag is seen, the
    // write to opening_ is visible too. Nothing may touch opening_ on this thread after this line.
    opened_.store(true, std::memory_order_release);
    rt_->wake();
}

bool AppHost::attachWindow() {
    if (attached_) return true;
    if (!opened_.load(std::memory_order_acquire)) return false;
    // The flag is set near the end of the thread's work, so the join has little left to wait for.
    opener_.join();
    // Set before the failure check, so a window that did not open is reported once and not on each
    // poll.
    attached_ = true;
    if (!opening_) {
        log::error("no renderer");
        rt_->quit(1);
        return true;
    }
    stage_->attachRenderer(std::move(opening_));
    // A window is a player's: its sounds play. The device opens once the first screen is up
    // (its libraries and the driver's probe would compete with the start); the sounds
    // loaded until then are decoded as it opens.
    rt_->performWithDelay(kOpenAudioAfterMs, [](const TimerEvent&) { audio::openInBackground(); });
    rt_->frameSoon();
    return true;
}

AppHost::~AppHost() {
    // The thread uses opt_, opening_ and rt_, so it must end before they go; destroying a joinable
    // std::thread would also terminate the program.
    if (opener_.joinable()) opener_.join();
    // Still holds a renderer when the app ends before the window was attached.
    opening_.reset();
    // The stage was built on the runtime, so it goes first.
    stage_.reset();
    rt_.reset();
    audio::shutdown();
    SDL_Quit();
}

Point AppHost::mouseToContent(int mx, int my) const {
    // Window points may differ from drawable pixels on high-density screens.
    double sx = 1, sy = 1;
    if (auto* r = stage_->renderer(); r && r->window()) {
        int ww = 0, wh = 0;
        SDL_GetWindowSize(r->window(), &ww, &wh);
        if (ww > 0 && wh > 0) {
            // With a window 960 points wide and 1920 pixels to draw on, the factor is 2 and a
            // mouse at 100 becomes pixel 200. Without a window the factors stay at 1.
            sx = static_cast<double>(r->width()) / ww;
            sy = static_cast<double>(r->height()) / wh;
        }
    }
    return stage_->windowToContent(mx * sx, my * sy);
}

void AppHost::pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                rt_->quit(0);
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST || e.window.event == SDL_WINDOWEVENT_MINIMIZED) {
                    if (mouseDown_) {
                        // The button's release will not reach us: end the touch here.
                        mouseDown_ = false;
                        int mx = 0, my = 0;
                        SDL_GetMouseState(&mx, &my);
                        Point p = mouseToContent(mx, my);
                        stage_->touch("cancelled", p.x, p.y, 0);
                    }
                    // Losing focus and being minimised can both arrive for one change; the flag
                    // turns them into one suspend and, later, one resume.
                    if (!suspended_) {
                        suspended_ = true;
                        rt_->dispatchSystemEvent("applicationSuspend");
                    }
                } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED || e.window.event == SDL_WINDOWEVENT_RESTORED) {
                    if (suspended_) {
                        suspended_ = false;
                        rt_->dispatchSystemEvent("applicationResume");
                    }
                }
                // Tested apart from the chain above because a restored window needs both the
                // resume and a new drawing.
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN ||
                    e.window.event == SDL_WINDOWEVENT_RESTORED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    stage_->invalidate();
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    if (auto* r = stage_->renderer()) {
                        // Comes first so that the width and height passed to the stage are the new
                        // ones.
                        r->refreshSize();
                        stage_->setWindowSize(r->width(), r->height());
                    }
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button == SDL_BUTTON_LEFT) {
                    mouseDown_ = true;
                    Point p = mouseToContent(e.button.x, e.button.y);
                    stage_->touch("began", p.x, p.y, 0);
                }
                break;
            case SDL_MOUSEMOTION:
                if (mouseDown_) {
                    Point p = mouseToContent(e.motion.x, e.motion.y);
                    stage_->touch("moved", p.x, p.y, 0);
                }
                break;
            case SDL_MOUSEBUTTONUP:
                // After a cancelled touch mouseDown_ is already false, so a late release does not
                // end the same touch twice.
                if (e.button.button == SDL_BUTTON_LEFT && mouseDown_) {
                    mouseDown_ = false;
                    Point p = mouseToContent(e.button.x, e.button.y);
                    stage_->touch("ended", p.x, p.y, 0);
                }
                break;
            default:
                break;
        }
    }
}

int AppHost::run() {
    if (!ok_) return 1;
    // A negative time means no limit; 0 asks to quit as soon as timers run.
    if (opt_.runForMs >= 0) rt_->performWithDelay(opt_.runForMs, [this](const TimerEvent&) { rt_->quit(0); });
    rt_->dispatchSystemEvent("applicationStart");
    int code = rt_->run();
    if (!exitSent_) {
        exitSent_ = true;
        rt_->dispatchSystemEvent("applicationExit");
    }
    if (!opt_.screenshot.empty()) {
        // Taken after the applicationExit listeners have run, while the stage still exists.
        if (!stage_->screenshot(opt_.screenshot, opt_.screenshotScale)) {
            log::error("cannot write the screenshot " + opt_.screenshot);
            // A non-zero code from the run is kept, since it tells of an earlier failure.
            if (code == 0) code = 1;
        }
    }
    return code;
}

}  // namespace eng
