#pragma once
// The older slide pager and icon row (module `qarn_widgets`). No screen calls its members;
// loading it recomputes the screen metrics without the safe-area insets, which is what the
// screens opened after the home screen see.
//
// API summary (namespace kex):
//   qarn_widgets.load()                  SX.computeWithoutInsets(stage metrics), then ORIGIN
//   qarn_widgets.load(metrics)           the same from given metrics
//   qarn_widgets.ORIGIN                  SX.originX - SX.offsetX
//   qarn_widgets.group                   where the layers go (nothing sets it; null keeps them detached)
//   qarn_widgets.createSlide(slide)      five layers in `screens`, background pictures, bullets
//   qarn_widgets.setBullets(page)        shows the filled bullet of that page only
//   qarn_widgets.sceneEvent(ev, slide)   the swipe; returns the slide record
//   qarn_widgets.setPoint(page)          ORIGIN - SX.WIDTH * (page - 1)
//   qarn_widgets.configButtons(spec)     {path, size, xSpan, ySpan, icons} -> group; fills iconOn/iconOff
// The slide record: status, dX, final, bulletPos, mainBack, background (a list).

#include <map>
#include <string>
#include <vector>

#include "engine/core/value.h"
#include "engine/gfx/display.h"
#include "engine/gfx/stage.h"

namespace kex {

struct QarnWidgets {
    double ORIGIN = 0;
    eng::GroupPtr group;
    std::vector<eng::GroupPtr> screens;     // layers 1..5 at indices 0..4
    std::vector<eng::ImagePtr> bullets;     // filled bullets, page 1 first
    std::vector<eng::ImagePtr> background;  // the background pictures of layer 2
    eng::ImagePtr mainBack;
    std::map<std::string, eng::ImagePtr> iconOn, iconOff;

    void load();
    void load(const eng::DisplayMetrics& m);
    void createSlide(const eng::Value& slide);
    void setBullets(int page);
    eng::Value sceneEvent(const eng::TouchEvent& event, const eng::Value& slide);
    double setPoint(int page) const;
    eng::GroupPtr configButtons(const eng::Value& spec);
};

QarnWidgets& qarn_widgets();

}  // namespace kex
