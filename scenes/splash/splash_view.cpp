#include "scenes/splash/splash_view.h"

#include <memory>

#include "engine/gfx/display.h"

namespace kex {

void SplashView::create(const eng::SceneEvent&) {
    auto bg = eng::newRect(view.get(), 240, 160, 480, 320);
    bg->fill = eng::Paint::rgb(0.10,0.22,0.38);
    bg->name = "splash_view_background";
    eng::TextOptions o;
    o.text = kName;
    o.x = 240;
    o.y = 160;
    o.fontSize = 18;
    o.align = "center";
    auto t = eng::newText(view.get(), o);
    t->anchorX = 0.5;
    t->anchorY = 0.5;
    t->name = "splash_view_title";
}

void registerSplashView(eng::SceneManager& sm) {
    sm.registerScene(SplashView::kName, [] { return std::make_shared<SplashView>(); });
}

}  // namespace kex
