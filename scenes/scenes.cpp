/*
 * Lists two scenes and three overlays; the helper picked for each class, sceneEntry or
 * overlayEntry, decides in which form it is registered.
 */
#include "scenes/scenes.h"

#include "scenes/menu/menu_view.h"
#include "scenes/pop_internet.h"
#include "scenes/signup/signup_placeholders.h"
#include "scenes/splash/splash_view.h"

namespace kex {

std::vector<SceneEntry> scenesScenes() {
    return {sceneEntry<SplashView>(), sceneEntry<MenuView>(), overlayEntry<PopInternet>(),
            overlayEntry<TermsPlaceholder>(), overlayEntry<KeyPlaceholder>()};
}

}  // namespace kex
