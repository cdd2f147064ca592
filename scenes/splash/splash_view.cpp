#include "scenes/splash/splash_view.h"

#include "scenes/placeholder.h"

namespace kex {

void SplashView::create(const eng::SceneEvent&) {
    drawPlaceholder(view.get(), kName, "splash_view", eng::Paint::rgb(0.10, 0.22, 0.38));
}

}  // namespace kex
