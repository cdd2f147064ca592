/*
 * Builds a demonstration screen of display objects, easing lanes and an overlay, with its pictures
 * drawn at run time into the temporary folder. Opening it registers two scenes and goes to the
 * main one, whose creation step builds the objects and starts the animations. Once that scene has
 * fully appeared, a timer brings in the overlay scene by name. The animations share the tag
 * "gallery", through which destroying the main scene stops them, including the lanes that restart
 * themselves.
 */
#include "tools/gallery/gallery.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "engine/core/runtime.h"
#include "engine/gfx/scene.h"
#include "engine/gfx/tween.h"
#include "engine/io/files.h"

namespace kex::gallery {

using namespace eng;

namespace {
// The gallery draws its own pictures, so it needs no asset files.
std::string makePicture(const std::string& name, bool disc) {
    // Returns the bare name, not this path, because callers load the picture by name from the
    // temporary folder. The name is also returned when drawing or saving fails.
    std::string path = fs::join(fs::temporaryDir(), name);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 32, 32, 32, SDL_PIXELFORMAT_RGBA32);
    if (!s) return name;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Rows are found by pitch, in bytes, since a surface may pad them. The format stores
            // red, green, blue and alpha in that byte order on any machine.
            uint8_t* p = static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4;
            if (disc) {
                // Measures from the pixel's centre. At y 15, x 0 gives 240.25 + 0.25 = 240.5, just
                // over the limit of 240.25 and so black; x 1 gives 210.5 and is white.
                double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
                uint8_t v = dx * dx + dy * dy <= 15.5 * 15.5 ? 255 : 0;
                p[0] = p[1] = p[2] = v;
            } else {
                // Squares of 8 pixels: at (8, 0) the sum is 1, so blue; at (8, 8) it is 2, so
                // light.
                bool on = ((x / 8) + (y / 8)) % 2 == 0;
                p[0] = on ? 240 : 40;
                p[1] = on ? 240 : 120;
                p[2] = on ? 240 : 200;
            }
            p[3] = 255;
        }
    // Written under a private name and renamed, so gallery runs side by side never read a
    // half-written picture.
    std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
    // If saving fails there is no rename, and a picture from an earlier run stays in place.
    if (IMG_SavePNG(s, tmp.c_str()) == 0) std::rename(tmp.c_str(), path.c_str());
    SDL_FreeSurface(s);
    return name;
}

void buildMain(Scene& scene) {
    Group* v = scene.view.get();
    std::string checker = makePicture("kex_gallery_checker.png", false);
    std::string disc = makePicture("kex_gallery_disc.png", true);

    // Added first so that everything after it is drawn on top.
    auto bg = newRect(v, 240, 160, 480, 320);
    bg->name = "background";
    bg->setFillColor(0.12, 0.14, 0.20);
    auto title = newText(v, "Engine gallery", 240, 16, "", 14);
    title->name = "title";

    auto rect = newRect(v, 50, 70, 60, 40);
    rect->name = "rect";
    rect->setFillColor(0.9, 0.1, 0.1);
    auto rr = newRoundedRect(v, 130, 70, 60, 40, 10);
    rr->name = "roundedRect";
    rr->setFillColor(0.1, 0.8, 0.2);
    auto circle = newCircle(v, 210, 70, 22);
    circle->name = "circle";
    circle->setFillColor(0.1, 0.3, 0.95);
    circle->strokeWidth = 3;
    circle->setStrokeColor(1, 0.9, 0.1);
    auto line = newLine(v, 250, 50, 290, 90);
    line->append(320, 50);
    line->strokeWidth = 3;
    line->name = "line";
    auto img = newImageRect(v, checker, fs::Folder::Temporary, 48, 48);
    img->x = 370;
    img->y = 70;
    img->name = "image";
    auto masked = newImageRect(v, checker, fs::Folder::Temporary, 48, 48);
    masked->x = 440;
    masked->y = 70;
    masked->setMask(Mask::load(disc, fs::Folder::Temporary));
    // The disc is 32 pixels wide, and 32 times 1.5 is 48, the size of the picture it masks.
    masked->maskScaleX = masked->maskScaleY = 1.5;
    masked->name = "maskedImage";

    auto distorted = newRect(v, 60, 160, 70, 50);
    distorted->fill = Paint::image(checker, fs::Folder::Temporary);
    distorted->path.x1 = 12;
    distorted->path.x4 = -12;
    distorted->name = "distorted";
    auto snap = newSnapshot(v, 80, 50);
    snap->x = 160;
    snap->y = 160;
    snap->name = "snapshot";
    // Positions inside the snapshot count from its centre, so a rectangle at (0, 0) of the
    // snapshot's own size fills it.
    auto inner = newRect(snap->group.get(), 0, 0, 80, 50);
    inner->setFillColor(0.85, 0.1, 0.85);
    newText(snap->group.get(), "snapshot", 0, 0, "", 12);
    // Called after both children are in, so that the snapshot is drawn again with them.
    snap->invalidate();
    auto fb = newText(v, "Fallback font", 280, 150, "NoSuchFont.ttf", 13);
    fb->setFillColor(0.9, 0.9, 0.5);
    fb->name = "fallbackText";
    TextOptions wo;
    wo.text = "Wrapped and centred text in a column";
    wo.x = 420;
    wo.y = 165;
    wo.width = 110;
    wo.fontSize = 11;
    wo.align = "center";
    auto wrapped = newText(v, wo);
    wrapped->name = "wrappedText";

    // One lane per ease: a dot runs left and right for ever.
    const char* eases[] = {"linear", "inOutQuad", "outExpo", "outElastic", "outBounce", "inOutBack"};
    auto& tr = Stage::current().transitions();
    for (int i = 0; i < 6; ++i) {
        double y = 212 + i * 17;
        auto label = newText(v, eases[i], 40, y, "", 9);
        label->setFillColor(0.7, 0.75, 0.8);
        auto dot = newCircle(v, 90, y, 5);
        dot->setFillColor(0.3 + 0.1 * i, 0.9 - 0.1 * i, 0.6);
        dot->name = std::string("ease.") + eases[i];
        Ease e = easing::byName(eases[i]);
        auto run = std::make_shared<std::function<void(double)>>();
        // The function captures itself weakly; a strong reference would be a cycle that is never
        // freed. The lock succeeds because whoever calls the function holds a strong reference
        // meanwhile.
        std::weak_ptr<std::function<void(double)>> weakRun = run;
        *run = [&tr, dot, e, weakRun](double target) {
            TweenParams p;
            p.time = 1200;
            p.ease = e;
            p.tag = "gallery";
            // The running tween holds the lane's closure; cancelling the tween frees it.
            p.onComplete = [self = weakRun.lock(), target](DisplayObject&) {
                // Picks the other end: after 300 the dot heads for 90, and after 90 for 300.
                if (self) (*self)(target > 150 ? 90 : 300);
            };
            tr.to(dot, {{"x", target}}, p);
        };
        (*run)(300);
    }

    // Something that turns, to show rotation.
    auto spinner = newRect(v, 345, 160, 26, 26);
    spinner->setFillColor(0.2, 0.9, 0.9);
    spinner->name = "spinner";
    TweenParams spin;
    spin.time = 2000;
    spin.tag = "gallery";
    // One full turn in two seconds, and with no completion handler it is not repeated.
    tr.to(spinner, {{"rotation", 360}}, spin);
}

void buildOverlay(Scene& scene) {
    Group* v = scene.view.get();
    auto panel = newRoundedRect(v, 400, 280, 140, 60, 12);
    panel->setFillColor(0.95, 0.6, 0.1);
    panel->name = "overlayPanel";
    auto t = newText(v, "Overlay", 400, 280, "", 16);
    t->setFillColor(0.1, 0.1, 0.1);
    t->name = "overlayText";
}
}  // namespace

void registerScenes(SceneManager& sm) {
    sm.registerScene("gallery", [] {
        auto s = std::make_shared<Scene>();
        s->onCreate = [](Scene& self, const SceneEvent&) { buildMain(self); };
        s->onShow = [](Scene&, const SceneEvent& e) {
            // Showing has more than one phase; without this check each would start a timer of its
            // own.
            if (e.phase != "did") return;
            Runtime::current().performWithDelay(500, [](const TimerEvent&) {
                SceneOptions o;
                o.effect = "slideDown";
                o.time = 400;
                Stage::current().scenes().showOverlay("gallery.overlay", o);
            });
        };
        // Cancelling also releases the closures of the lanes, which hold their dots and would
        // otherwise keep starting new tweens.
        s->onDestroy = [](Scene&, const SceneEvent&) { Stage::current().transitions().cancelTag("gallery"); };
        return s;
    });
    sm.registerScene("gallery.overlay", [] {
        auto s = std::make_shared<Scene>();
        s->onCreate = [](Scene& self, const SceneEvent&) { buildOverlay(self); };
        return s;
    });
}

void open(Stage& stage) {
    // Registration comes first because scenes are looked up by name. The scenes work through
    // Stage::current(), so the stage passed in should be the current one.
    registerScenes(stage.scenes());
    stage.scenes().gotoScene("gallery");
}

}  // namespace kex::gallery
