#include "scenes/menu/menu_view.h"

#include "scenes/placeholder.h"

namespace kex {

void MenuView::create(const eng::SceneEvent&) {
    drawPlaceholder(view.get(), kName, "menu_view", eng::Paint::rgb(0.12, 0.30, 0.20));
}

}  // namespace kex
