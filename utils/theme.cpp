/*
 * Picks the theme name afresh on each call; a non-string or empty setting falls through to the
 * next source.
 */
#include "utils/theme.h"

#include "app/globals.h"

namespace kex {

std::string appThemeName() {
    if (appTheme().isString() && !appTheme().asString().empty()) return appTheme().asString();
    eng::Value p = PLATFORM()["appTheme"];
    if (p.isString() && !p.asString().empty()) return p.asString();
    return "default";
}

}  // namespace kex
