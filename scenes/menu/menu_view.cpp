#include "scenes/menu/menu_view.h"

#include <memory>

#include "engine/gfx/display.h"

namespace kex {

void MenuView::create(const eng::SceneEvent&) {
    auto bg = eng::newRect(view.get(), 240, 160, 480, 320);
    bg->fill = eng::Paint::rgb(0.12,0.30,0.20);
    bg->name = "menu_view_background";
    eng::TextOptions o;
    o.text = kName;
    o.x = 240;
    o.y = 160;
    o.fontSize = 18;
    o.align = "center";
    auto t = eng::newText(view.get(), o);
    t->anchorX = 0.5;
    t->anchorY = 0.5;
    t->name = "menu_view_title";
}

void registerMenuView(eng::SceneManager& sm) {
    sm.registerScene(MenuView::kName, [] { return std::make_shared<MenuView>(); });
}

}  // namespace kex
