#pragma once
// Theme backgrounds (module `qarn`, a global table the module returns).
//
// The theme file "themes/<appTheme>/template/app.json" of the documents folder places the
// backgrounds and the logos. When it is missing, or lacks an entry, the part that entry
// would place is left out (the group is still returned), and pictures that cannot be
// opened show the placeholder of core/overload.h.

#include <string>

#include "engine/core/value.h"
#include "engine/gfx/display.h"
#include "engine/gfx/stage.h"
#include "utils/screen.h"

namespace kex {

// Holds the whole visible screen's metrics (no insets), which older screens read here.
struct Qarn : ScreenArea {
    // From the current stage; the first call of any builder does it too.
    void init();
    void init(const eng::DisplayMetrics& m);
    // The login background: the start picture and the edition's logos fading in.
    eng::GroupPtr mainBack();
    // Starts decoding mainBack()'s pictures, side by side, ahead of it (it does so too).
    void prefetchMainBack() const;
    // The theme background and the top band.
    eng::GroupPtr sceneBack();
    // The theme background only.
    eng::GroupPtr popBack();
    // The documents picture at full screen size, centred at (240, 160).
    eng::GroupPtr sceneGame(const std::string& path);
    // Decoded JSON, or nil when the file cannot be opened.
    eng::Value load(const std::string& path, eng::fs::Folder folder = eng::fs::Folder::Documents) const;
    // The decoded theme file, or nil.
    eng::Value themeFile() const;

private:
    void ensureInit();
    eng::GroupPtr background(const eng::Value& theme);
    bool inited_ = false;
};

Qarn& qarn();

}  // namespace kex
