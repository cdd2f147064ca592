#include "utils/screen.h"
#include "app/context.h"

namespace kex {

Screen& SX() { return ctx().get<Screen>(); }

eng::DisplayMetrics currentDisplayMetrics() {
    if (eng::Stage::hasCurrent()) return eng::Stage::current().metrics();
    return {};
}

void Screen::compute(const eng::DisplayMetrics& m) {
    topInset = m.safeTop;
    leftInset = m.safeLeft;
    bottomInset = m.safeBottom;
    rightInset = m.safeRight;
    originX = m.screenOriginX + leftInset;
    originY = m.screenOriginY + topInset;
    pixelX = m.pixelWidth;
    pixelY = m.pixelHeight;
    XX = m.contentWidth / 2;
    YY = m.contentHeight / 2;
    WIDTH = m.actualContentWidth - (leftInset + rightInset);
    HEIGHT = m.actualContentHeight - (topInset + bottomInset);
    offsetX = (m.contentWidth - m.actualContentWidth) / 2;
    offsetY = (m.contentHeight - m.actualContentHeight) / 2;
    getSafeAreaInsets = topInset;
    safeScreenOriginX = m.safeX;
    safeScreenOriginY = m.safeY;
    safeActualContentWidth = m.safeWidth;
    safeActualContentHeight = m.safeHeight;
}

void Screen::computeWithoutInsets(const eng::DisplayMetrics& m) {
    originX = m.screenOriginX;
    originY = m.screenOriginY;
    pixelX = m.pixelWidth;
    pixelY = m.pixelHeight;
    XX = m.contentWidth / 2;
    YY = m.contentHeight / 2;
    WIDTH = m.actualContentWidth;
    HEIGHT = m.actualContentHeight;
    offsetX = (m.contentWidth - m.actualContentWidth) / 2;
    offsetY = (m.contentHeight - m.actualContentHeight) / 2;
}

}  // namespace kex
