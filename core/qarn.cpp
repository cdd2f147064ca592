/*
 * Builds background groups out of the theme's app.json and fixed picture paths. The screen metrics
 * are filled in before any picture is made, because WIDTH, HEIGHT and the offsets size and place
 * what goes into a group. Each builder returns a new group and keeps no hold on it; the metrics
 * are the only state shared between calls.
 */
#include "core/qarn.h"
#include "app/context.h"

#include "app/globals.h"
#include "core/overload.h"
#include "engine/io/files.h"
#include "engine/gfx/tween.h"
#include "utils/screen.h"
#include "utils/theme.h"

namespace kex {

// Never destroyed: what it holds (pictures, sounds) must not outlive the engine's own
// statics at exit.
Qarn& qarn() { return ctx().get<Qarn>(); }

namespace {
// Theme values may be absent or of another type; def stands in for both.
double num(const eng::Value& v, double def) { return v.isNumeric() ? v.asNumber() : def; }
}  // namespace

void Qarn::init(const eng::DisplayMetrics& m) {
    // Replaces only the ScreenArea part of this object, so a repeated call simply takes the newer
    // metrics.
    static_cast<ScreenArea&>(*this) = ScreenArea::of(m);
    inited_ = true;
}

void Qarn::init() { init(currentDisplayMetrics()); }

void Qarn::ensureInit() {
    // Metrics are taken once; after a change of screen only an explicit init() refreshes them.
    if (!inited_) init();
}

eng::Value Qarn::load(const std::string& path, eng::fs::Folder folder) const {
    return eng::fs::readJson(eng::fs::folderPath(folder), path).value;
}

eng::Value Qarn::themeFile() const {
    eng::Value t = load("themes/" + appThemeName() + "/template/app.json");
    // Valid JSON that is not a table, such as a bare string, counts as no theme at all.
    return t.isTable() ? t : eng::Value();
}

eng::GroupPtr Qarn::background(const eng::Value& theme) {
    ensureInit();
    eng::GroupPtr g = eng::newGroup();
    eng::Value bg = theme["background"];
    // A nil theme ends here too. The group comes back empty rather than null, so sceneBack() can
    // still add its band.
    if (!bg["image"].isString()) return g;
    eng::ImagePtr img = overload::displayImageGr(g.get(), "themes/" + appThemeName() + "/" + bg["image"].asString(), WIDTH,
                                                 HEIGHT);
    img->name = "background";
    img->anchorX = num(bg["anchorX"], 0.5);
    img->anchorY = num(bg["anchorY"], 0.5);
    img->x = num(bg["x"], 240);
    img->y = num(bg["y"], 160);
    return g;
}

eng::GroupPtr Qarn::sceneBack() {
    const eng::Value theme = themeFile();
    eng::GroupPtr g = background(theme);
    eng::Value top = theme["top"];
    if (top.isTable() && top["height"].isNumeric()) {
        const double h = top["height"].asNumber();
        // The rectangle is placed by its centre, hence the halves: with offsetY 0 and a height of
        // 40 the centre is at y 20 and the band covers 0 to 40.
        eng::ShapePtr band = eng::newRect(g.get(), offsetX + WIDTH / 2, offsetY + h / 2, WIDTH, h);
        band->name = "top";
        eng::Value c = top["color"];
        // The theme gives channels as 0 to 255 and the paint takes 0 to 1, so 51 becomes 0.2. A
        // missing channel counts as 0, which makes a band without a colour black.
        band->fill = eng::Paint::rgb(num(c["r"], 0) / 255, num(c["g"], 0) / 255, num(c["b"], 0) / 255);
        band->stroke = eng::Paint::none();
        band->strokeWidth = 0;
        band->alpha = num(top["alpha"], 1);
    }
    return g;
}

eng::GroupPtr Qarn::popBack() { return background(themeFile()); }

eng::GroupPtr Qarn::sceneGame(const std::string& path) {
    ensureInit();
    eng::GroupPtr g = eng::newGroup();
    eng::ImagePtr img = overload::displayImageGr(g.get(), path, WIDTH, HEIGHT);
    img->x = 240;
    img->y = 160;
    return g;
}

void Qarn::prefetchMainBack() const {
    // The first screen's largest pictures: decoded one after another they would take
    // about 10 ms of its first frame.
    const std::string themeDir = "themes/" + appThemeName() + "/";
    // Keep these paths in step with the ones mainBack() shows; a picture left out here gets no
    // head start.
    std::vector<std::string> pictures{themeDir + "images/backgrounds/backgroundstart.jpg", "images/logotipo.png"};
    if (appName().asString() == "ZOVRA") pictures.push_back("images/zovragram.png");
    else pictures.insert(pictures.end(), {themeDir + "images/logo/logotipo.png", themeDir + "images/logo/applogo.png"});
    eng::Picture::prefetch(pictures, eng::fs::Folder::Documents);
}

eng::GroupPtr Qarn::mainBack() {
    ensureInit();
    const std::string themeDir = "themes/" + appThemeName() + "/";
    const bool zovra = appName().asString() == "ZOVRA";
    // Has to come before the first picture below is made, or that picture would be decoded without
    // the others under way.
    prefetchMainBack();
    eng::GroupPtr g = eng::newGroup();
    eng::ImagePtr start = overload::displayImageGr(g.get(), themeDir + "images/backgrounds/backgroundstart.jpg", WIDTH, HEIGHT);
    start->name = "backgroundstart";
    start->x = 240;
    start->y = 160;
    auto& tr = eng::Stage::current().transitions();
    // Hides the object and brings it to full alpha over two seconds. The tween's id stays on the
    // object under "trans", so whoever holds the object can reach the running tween.
    auto fade = [&tr](const eng::DisplayPtr& o) {
        o->alpha = 0;
        eng::TweenId id = tr.to(o, {{"alpha", 1}}, {.time = 2000, .ease = eng::easing::inOutQuad});
        o->userData.set("trans", static_cast<double>(id));
    };

    if (zovra) {
        eng::ImagePtr gram = overload::displayImageGr(g.get(), "images/zovragram.png", 310, 310);
        gram->x = 240;
        gram->y = 160;
        gram->alpha = 0.2;
        // 310 units scaled by 1.8 make 558, so the faint picture spreads well beyond its nominal
        // size.
        gram->xScale = gram->yScale = 1.8;
        eng::ImagePtr logo = overload::displayImageGr(g.get(), "images/logotipo.png", 316, 200);
        logo->name = "logotipo";
        logo->x = 240;
        logo->y = 80;
        logo->xScale = logo->yScale = 0.7;
        fade(logo);
        // This edition returns before the theme file is read, so the theme's splash entries have
        // no effect on it.
        return g;
    }

    start->alpha = 0.3;
    const eng::Value theme = themeFile();
    struct Logo {
        std::string path;
        const char* entry;
    };
    // Each picture is paired with the theme entry that places it. Later ones are inserted later
    // and so lie over earlier ones.
    for (const Logo& l : {Logo{themeDir + "images/logo/logotipo.png", "splashlogo"},
                          Logo{themeDir + "images/logo/applogo.png", "splashapplogo"},
                          Logo{"images/logotipo.png", "splashqarnlogo"}}) {
        eng::Value e = theme[l.entry];
        // A logo the theme does not place is left out, without a placeholder.
        if (!e.isTable()) continue;
        eng::ImagePtr logo = overload::displayImageGr(g.get(), l.path, num(e["width"], 0), num(e["height"], 0));
        logo->name = l.entry;
        logo->x = num(e["x"], 240);
        logo->y = num(e["y"], 160);
        logo->xScale = num(e["xScale"], 1);
        logo->yScale = num(e["yScale"], 1);
        fade(logo);
    }
    return g;
}

}  // namespace kex
