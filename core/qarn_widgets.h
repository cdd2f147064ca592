#pragma once
// The older slide pager and icon row (module `qarn_widgets`). No screen calls its members;
// loading it recomputes the screen metrics without the safe-area insets, which is what the
// screens opened after the home screen see.
//
// The slide record: status, dX, final, bulletPos, mainBack, background (a list).

#include <map>
#include <string>
#include <vector>

#include "engine/core/value.h"
#include "engine/gfx/display.h"
#include "engine/gfx/stage.h"

namespace kex {

struct QarnWidgets {
    // SX.originX - SX.offsetX, set by load().
    double ORIGIN = 0;
    // Where the layers go; nothing sets it, and null keeps them detached.
    eng::GroupPtr group;
    std::vector<eng::GroupPtr> screens;     // layers 1..5 at indices 0..4
    std::vector<eng::ImagePtr> bullets;     // filled bullets, page 1 first
    std::vector<eng::ImagePtr> background;  // the background pictures of layer 2
    eng::ImagePtr mainBack;
    std::map<std::string, eng::ImagePtr> iconOn, iconOff;

    // SX.computeWithoutInsets from the stage's or the given metrics, then ORIGIN.
    void load();
    void load(const eng::DisplayMetrics& m);
    // Five layers in `screens`, the background pictures and the bullets.
    void createSlide(const eng::Value& slide);
    // Shows the filled bullet of that page only.
    void setBullets(int page);
    // The swipe; returns the slide record.
    eng::Value sceneEvent(const eng::TouchEvent& event, const eng::Value& slide);
    // ORIGIN - SX.WIDTH * (page - 1).
    double setPoint(int page) const;
    // {path, size, xSpan, ySpan, icons} -> group; fills iconOn and iconOff.
    eng::GroupPtr configButtons(const eng::Value& spec);
};

QarnWidgets& qarn_widgets();

}  // namespace kex
