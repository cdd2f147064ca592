/*
 * Derives the layout metrics from the stage's display metrics. ScreenArea::of does the shared
 * arithmetic, and Screen overwrites its base part with the result, then compute trims the insets
 * off. Nothing here tracks later display changes; the metrics must be computed again.
 */
#include "utils/screen.h"
#include "app/context.h"

namespace kex {

Screen& SX() { return ctx().get<Screen>(); }

eng::DisplayMetrics currentDisplayMetrics() {
    if (eng::Stage::hasCurrent()) return eng::Stage::current().metrics();
    return {};
}

ScreenArea ScreenArea::of(const eng::DisplayMetrics& m) {
    ScreenArea a;
    a.originX = m.screenOriginX;
    a.originY = m.screenOriginY;
    a.pixelX = m.pixelWidth;
    a.pixelY = m.pixelHeight;
    a.XX = m.contentWidth / 2;
    a.YY = m.contentHeight / 2;
    a.WIDTH = m.actualContentWidth;
    a.HEIGHT = m.actualContentHeight;
    a.offsetX = (m.contentWidth - m.actualContentWidth) / 2;
    a.offsetY = (m.contentHeight - m.actualContentHeight) / 2;
    return a;
}

void Screen::compute(const eng::DisplayMetrics& m) {
    topInset = m.safeTop;
    leftInset = m.safeLeft;
    bottomInset = m.safeBottom;
    rightInset = m.safeRight;
    // Must run before the adjustments below, since it replaces the whole base part. That also
    // stops repeated calls from subtracting the insets twice.
    computeWithoutInsets(m);
    originX += leftInset;
    originY += topInset;
    WIDTH -= leftInset + rightInset;
    HEIGHT -= topInset + bottomInset;
    getSafeAreaInsets = topInset;
    safeScreenOriginX = m.safeX;
    safeScreenOriginY = m.safeY;
    safeActualContentWidth = m.safeWidth;
    safeActualContentHeight = m.safeHeight;
}

void Screen::computeWithoutInsets(const eng::DisplayMetrics& m) { static_cast<ScreenArea&>(*this) = ScreenArea::of(m); }

}  // namespace kex
