#pragma once
// Screen metrics of the 480 by 320 content area (module `utils.screen`, held in SX).
//
// Two sets of metrics: the one made at start (compute) keeps the safe-area insets out of
// the usable area; the one qarn_widgets makes when it loads (computeWithoutInsets) gives
// the whole visible screen. Only originX, originY, WIDTH and HEIGHT differ between them;
// the inset fields keep the device's insets in both.
//
// offsetX/Y are (content - actual content) / 2: 0, or negative on a wider or taller screen.

#include "utils/rgb.h"
#include "engine/gfx/stage.h"

namespace kex {

// The stage's metrics, or the plain 480x320 area without a stage.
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

    // The first set, from the current stage or from given metrics.
    void load() { compute(currentDisplayMetrics()); }
    void compute(const eng::DisplayMetrics& m);
    // The second set.
    void computeWithoutInsets(const eng::DisplayMetrics& m);
};

Screen& SX();

}  // namespace kex
