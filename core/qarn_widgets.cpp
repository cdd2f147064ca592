/*
 * Runs a pager made of five stacked layers, three of which slide to a common x when the page
 * changes. load() comes first, since ORIGIN and the width in SX decide every position;
 * createSlide() then builds the layers, and sceneEvent() turns a finished drag into a page change.
 * The current page and drag distance live in the caller's slide record, not here. configButtons()
 * stands apart and only fills the icon maps.
 */
#include "core/qarn_widgets.h"
#include "app/context.h"

#include "core/overload.h"
#include "engine/gfx/tween.h"
#include "utils/screen.h"

namespace kex {

// Never destroyed: what it holds (pictures, sounds) must not outlive the engine's own
// statics at exit.
QarnWidgets& qarn_widgets() { return ctx().get<QarnWidgets>(); }

namespace {
constexpr const char* kStartPicture = "images/backgrounds/backgroundstart.jpg";
}

void QarnWidgets::load(const eng::DisplayMetrics& m) {
    SX().computeWithoutInsets(m);
    // Reads what the line above has just computed, so the order matters.
    ORIGIN = SX().originX - SX().offsetX;
}

void QarnWidgets::load() { load(currentDisplayMetrics()); }

// Page 1 rests at ORIGIN and each further page lies one width to the left: with ORIGIN 0 and WIDTH
// 480, page 3 gives -960.
double QarnWidgets::setPoint(int page) const { return ORIGIN - SX().WIDTH * (page - 1); }

void QarnWidgets::createSlide(const eng::Value& slide) {
    // The lists are appended to below and read by index elsewhere, so a rebuild has to start from
    // empty ones.
    screens.clear();
    bullets.clear();
    background.clear();
    mainBack.reset();
    for (int i = 0; i < 5; ++i) {
        eng::GroupPtr layer = eng::newGroup(group.get());
        screens.push_back(layer);
    }
    if (slide["mainBack"].truthy()) {
        // Layer 1 is not among those sceneEvent() moves, so this picture stays still while the
        // pages slide.
        mainBack = overload::displayImageGr(screens[0].get(), kStartPicture, SX().WIDTH, SX().HEIGHT);
        mainBack->x = SX().XX;
        mainBack->y = 160;
    }
    const eng::Value bg = slide["background"];
    // Only the list's length is used. With WIDTH 480 the pictures are centred at 240, 720, 1200
    // and so on, side by side.
    for (int64_t i = 1; i <= bg.length(); ++i) {
        eng::ImagePtr p = overload::displayImageGr(screens[1].get(), kStartPicture, SX().WIDTH, SX().HEIGHT);
        p->x = 240 + SX().WIDTH * static_cast<double>(i - 1);
        p->y = 160;
        background.push_back(p);
    }
    const int pages = static_cast<int>(slide["final"].asNumber(1));
    eng::GroupPtr row = eng::newGroup(screens[4].get());
    row->x = SX().XX;
    row->y = slide["bulletPos"].asNumber(0);
    // The cap of 1000 bounds the pictures made for a huge `final`. Each page gets two circles at
    // the same x, 28 apart from the next page's, and only the upper one is kept for switching.
    for (int i = 1; i <= pages && i <= 1000; ++i) {
        eng::ImagePtr off = overload::displayImageGr(row.get(), "images/buttons/circle.png", 20, 20);
        off->x = 28.0 * (i - 1);
        eng::ImagePtr on = overload::displayImageGr(row.get(), "images/buttons/circle_dark.png", 22, 22);
        on->x = 28.0 * (i - 1);
        on->isVisible = i == 1;
        bullets.push_back(on);
    }
}

void QarnWidgets::setBullets(int page) {
    // Indices start at 0 and pages at 1; a page out of range hides every filled bullet.
    for (size_t i = 0; i < bullets.size(); ++i) bullets[i]->isVisible = static_cast<int>(i) + 1 == page;
}

eng::Value QarnWidgets::sceneEvent(const eng::TouchEvent& event, const eng::Value& slide) {
    if (event.phase == "moved") {
        // Kept in the record because the "ended" branch takes the distance from there, not from
        // its own event.
        slide.set("dX", event.x - event.xStart);
        return slide;
    }
    if (event.phase != "ended" || screens.size() < 5) return slide;
    const double dX = slide["dX"].asNumber(0);
    int status = static_cast<int>(slide["status"].asNumber(1));
    const int final_ = static_cast<int>(slide["final"].asNumber(1));
    eng::Ease second = nullptr;
    // More than 20 to the right goes back a page, more than 20 to the left goes on: status 2 with
    // dX 35 becomes 1. Shorter drags, and drags past the first or last page, change neither status
    // nor layers.
    if (dX > 20 && status > 1) {
        --status;
        second = eng::easing::inOutElastic;
    } else if (dX < -20 && status < final_) {
        ++status;
        second = eng::easing::inOutExpo;
    } else {
        return slide;
    }
    slide.set("status", status);
    setBullets(status);
    auto& tr = eng::Stage::current().transitions();
    const double to = setPoint(status);
    // The three layers share one target but arrive after 500, 1000 and 1500 ms, so they drift
    // apart on the way; only the middle one's easing depends on the direction.
    tr.to(screens[1], {{"x", to}}, {.time = 500, .ease = eng::easing::outExpo});
    tr.to(screens[2], {{"x", to}}, {.time = 1000, .ease = second});
    tr.to(screens[3], {{"x", to}}, {.time = 1500, .ease = eng::easing::inOutElastic});
    return slide;
}

eng::GroupPtr QarnWidgets::configButtons(const eng::Value& spec) {
    eng::GroupPtr g = eng::newGroup();
    const std::string path = spec["path"].asString();
    const double size = spec["size"].asNumber(0);
    const double xSpan = spec["xSpan"].asNumber(0), ySpan = spec["ySpan"].asNumber(0);
    double x = 0, y = 0;
    if (const eng::Table* icons = spec["icons"].tableOrNull()) {
        for (const auto& [key, entry] : *icons) {
            eng::ImagePtr on = overload::displayImageGr(g.get(), path + entry["image"].asString(), size, size);
            on->x = x;
            on->y = y;
            eng::ImagePtr off = overload::displayImageGr(g.get(), path + "bad_button.png", size, size);
            off->x = x;
            off->y = y;
            off->alpha = 0.5;
            // Both pictures share one place, and the half-transparent one starts hidden.
            off->isVisible = false;
            // The maps outlive the call: a key used before now points to the new pictures.
            iconOn[key.str()] = on;
            iconOff[key.str()] = off;
            x += xSpan;
            y += ySpan;
        }
    }
    return g;
}

}  // namespace kex
