#pragma once
// What the app's main() stands on: command-line options, the real-clock runtime, the window
// (or none), SDL events turned into system events and touches, and the closing screenshot.
//
//   int main(int argc, char** argv) {
//       std::string err;
//       auto opt = eng::parseAppArgs(argc, argv, &err);   // nullopt + err on a bad option
//       eng::AppHost host(*opt);
//       if (!host.ok()) return 1;
//       ... register scenes with host.stage().scenes(), go to the first ...
//       return host.run();
//   }
//
// Options: --headless (no window: a software renderer on an off-screen surface),
// --run-for MS (quit after MS ms), --screenshot FILE.png (written when quitting, at
// screenshotScale pixels per content unit), --data-dir DIR (the documents folder; exposed as
// options().dataDir and handed to eng::fs::setDocumentsDir for the host's runtime),
// --redraw-always (draw every frame, changed or not: the figure an idle screen saves),
// --report-scene NAME (at the first frame presented while the scene NAME is current, print
// "presented NAME <CLOCK_MONOTONIC ms>" on standard output and quit: start-up measured
// from outside the process), --window-slot N/M (the window takes the N-th of M equal places
// side by side across the screen's usable area, shrunk to fit it: two apps of a duel next to
// each other).
// Frames that change nothing on screen present nothing; an exposed, shown, restored or
// resized window draws again.
// The window's title is options().title: set it before making the host. The window opens on
// a thread of its own while the code after the host's making runs; the stage is laid out for
// the window's size meanwhile and draws its first frame once the window is there. A window
// that cannot open ends run() with 1.
// Touches and SDL events are handled in the runtime's frames, so under its scope; code the
// app runs outside them (its main() between making the host and run()) may open
// Runtime::Scope(host.runtime()) where more than one runtime lives.
// System events: "applicationStart" when run() begins; "applicationSuspend" when the window
// loses focus or is minimised, "applicationResume" when it is back; "applicationExit" once,
// when the app quits for any reason (window closed, --run-for, Runtime::quit()).
// The left mouse button is touch 0, mapped from window pixels to content units.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/core/runtime.h"
#include "engine/gfx/stage.h"

namespace eng {

struct AppOptions {
    bool headless = false;
    double runForMs = -1;  // < 0: until the window closes
    std::string screenshot{};
    double screenshotScale = 2;
    std::string dataDir{};
    bool redrawAlways = false;  // draw every frame even when nothing changed (measurements)
    std::string reportScene{};  // print the monotonic time of the scene's first presented frame and quit
    int windowWidth = 960, windowHeight = 640;
    int windowSlot = 0, windowSlots = 0;  // --window-slot N/M; 0: centred
    std::string title = "app";  // the window's; the app names itself
};

std::optional<AppOptions> parseAppArgs(int argc, char** argv, std::string* error = nullptr);

// Where window `slot` of `slots` goes in a usable screen area: its column of the area,
// centred in it, the window's size kept or shrunk (aspect kept) to leave a margin.
struct WindowPlace {
    int x = 0, y = 0, w = 0, h = 0;
};
WindowPlace placeInSlot(const WindowPlace& usable, int slot, int slots, int w, int h);

class AppHost {
public:
    explicit AppHost(AppOptions opt);
    ~AppHost();
    AppHost(const AppHost&) = delete;
    AppHost& operator=(const AppHost&) = delete;

    bool ok() const { return ok_; }
    const AppOptions& options() const { return opt_; }
    Runtime& runtime() { return *rt_; }
    Stage& stage() { return *stage_; }
    // Runs until quit; returns the exit code (non-zero when the screenshot could not be written).
    int run();
    // A window's audio device opens this long after the window is up, off the event thread.
    static constexpr double kOpenAudioAfterMs = 1500;

private:
    void pump();
    void openWindow();
    // True once the window is here (or could not open: the run then quits with 1).
    bool attachWindow();
    Point mouseToContent(int mx, int my) const;

    AppOptions opt_;
    std::unique_ptr<Runtime> rt_;
    std::unique_ptr<Stage> stage_;
    bool ok_ = false;
    bool suspended_ = false;
    bool mouseDown_ = false;
    bool exitSent_ = false;
    bool reported_ = false;
    bool attached_ = false;
    std::thread opener_;
    std::unique_ptr<Renderer> opening_;  // the opening thread's, until opened_
    std::atomic<bool> opened_{false};
};

}  // namespace eng
