#pragma once
// Theme backgrounds (module `qarn`, a global table the module returns).
//
// The theme file "themes/<appTheme>/template/app.json" of the documents folder places the
// backgrounds and the logos. When it is missing, or lacks an entry, the part that entry
// would place is left out (the group is still returned), and pictures that cannot be
// opened show the placeholder of core/overload.h.
//
// API summary (namespace kex):
//   qarn.init()            pixelX/Y, XX/YY, WIDTH/HEIGHT (whole screen, no insets), offsetX/Y
//                          from the current stage (done by the first call of any builder too)
//   qarn.mainBack()        login background: start picture and the edition's logos fading in
//   qarn.sceneBack()       theme background and the top band
//   qarn.popBack()         theme background only
//   qarn.sceneGame(path)   the documents picture at full screen size, centred at (240, 160)
//   qarn.load(path[, folder])   decoded JSON or nil (documents folder by default)
//   qarn.themeFile()       the decoded theme file or nil

#include <string>

#include "engine/core/value.h"
#include "engine/gfx/display.h"
#include "engine/gfx/stage.h"
#include "utils/screen.h"

namespace kex {

// The screen metrics are the whole visible screen's (no insets), older screens read them here.
struct Qarn : ScreenArea {
    void init();
    void init(const eng::DisplayMetrics& m);
    eng::GroupPtr mainBack();
    eng::GroupPtr sceneBack();
    eng::GroupPtr popBack();
    eng::GroupPtr sceneGame(const std::string& path);
    eng::Value load(const std::string& path, eng::fs::Folder folder = eng::fs::Folder::Documents) const;
    eng::Value themeFile() const;

private:
    void ensureInit();
    eng::GroupPtr background(const eng::Value& theme);
    bool inited_ = false;
};

Qarn& qarn();

}  // namespace kex
