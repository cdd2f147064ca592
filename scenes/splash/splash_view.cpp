#include "scenes/splash/splash_view.h"

#include <memory>

#include "scenes/placeholder.h"

namespace kex {

void SplashView::create(const eng::SceneEvent&) {
    drawPlaceholder(view.get(), kName, "splash_view", eng::Paint::rgb(0.10, 0.22, 0.38));
}

void registerSplashView(eng::SceneManager& sm) {
    sm.registerScene(SplashView::kName, [] { return std::make_shared<SplashView>(); });
}

}  // namespace kex
