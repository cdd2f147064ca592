#include "scenes/menu/menu_view.h"

#include <memory>

#include "scenes/placeholder.h"

namespace kex {

void MenuView::create(const eng::SceneEvent&) {
    drawPlaceholder(view.get(), kName, "menu_view", eng::Paint::rgb(0.12, 0.30, 0.20));
}

void registerMenuView(eng::SceneManager& sm) {
    sm.registerScene(MenuView::kName, [] { return std::make_shared<MenuView>(); });
}

}  // namespace kex
