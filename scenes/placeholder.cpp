/*
 * Covers the 480 by 320 area centred on 240, 160 with a plain rectangle and then adds the name, so
 * the text lies above the background.
 */
#include "scenes/placeholder.h"

namespace kex {

void drawPlaceholder(eng::Group* view, const std::string& sceneName, const std::string& prefix, eng::Paint background) {
    auto bg = eng::newRect(view, 240, 160, 480, 320);
    bg->fill = background;
    bg->name = prefix + "_background";
    eng::TextOptions o;
    o.text = sceneName;
    o.x = 240;
    o.y = 160;
    o.fontSize = 18;
    o.align = "center";
    auto t = eng::newText(view, o);
    t->anchorX = 0.5;
    t->anchorY = 0.5;
    t->name = prefix + "_title";
}

}  // namespace kex
