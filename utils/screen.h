#pragma once
// Screen metrics of the 480 by 320 content area (module `utils.screen`, held in SX).
//
// Two sets of metrics: the one made at start (compute) keeps the safe-area insets out of
// the usable area; the one qarn_widgets makes when it loads (computeWithoutInsets) gives
// the whole visible screen. Only originX, originY, WIDTH and HEIGHT differ between them;
// the inset fields keep the device's insets in both.
//
// API summary (namespace kex):
//   SX.load()                        the first set from the current stage (480x320 without one)
//   SX.compute(metrics)              the first set from given display metrics
//   SX.computeWithoutInsets(metrics) the second set
//   SX.topInset .. rightInset, originX/Y, pixelX/Y, XX/YY (240, 160), WIDTH, HEIGHT,
//   offsetX/Y ((content - actual content) / 2, 0 or negative), getSafeAreaInsets (the top
//   inset), safeScreenOriginX/Y, safeActualContentWidth/Height
//   SX.color                         the colour module (utils/rgb.h): SX.color.rgb["red"]
//   currentDisplayMetrics()          the stage's metrics, or the plain 480x320 area

#include "utils/rgb.h"
#include "engine/gfx/stage.h"

namespace kex {

eng::DisplayMetrics currentDisplayMetrics();

// The whole visible screen in content units, insets not taken out: what qarn keeps, and
// what SX holds once qarn_widgets has loaded.
struct ScreenArea {
    double originX = 0, originY = 0;
    int pixelX = 480, pixelY = 320;
    double XX = 240, YY = 160;
    double WIDTH = 480, HEIGHT = 320;
    double offsetX = 0, offsetY = 0;

    static ScreenArea of(const eng::DisplayMetrics& m);
};

struct Screen : ScreenArea {
    double topInset = 0, leftInset = 0, bottomInset = 0, rightInset = 0;
    ColourModule& color = rgb();
    double getSafeAreaInsets = 0;
    double safeScreenOriginX = 0, safeScreenOriginY = 0;
    double safeActualContentWidth = 480, safeActualContentHeight = 320;

    void load() { compute(currentDisplayMetrics()); }
    void compute(const eng::DisplayMetrics& m);
    void computeWithoutInsets(const eng::DisplayMetrics& m);
};

Screen& SX();

}  // namespace kex
