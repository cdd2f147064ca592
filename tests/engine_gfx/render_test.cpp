/*
 * Builds display objects on a Harness stage and checks what is drawn by reading pixels back at
 * content coordinates. Pictures are written as PNG files into a documents folder under the build
 * directory and then loaded by bare name, so the writing helper has to run before the object is
 * made: it also points the engine at that folder. Reading a pixel draws the stage as it is at that
 * moment, so a test can change a property and read again without running frames. Other tests check
 * measured sizes, font fallback, and objects that outlive their renderer or stage.
 */
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/gfx/renderer.h"
#include "engine/gfx/testing/harness.h"
#include "engine/gfx/tween.h"

using namespace eng;
using eng::testing::Harness;
using eng::testing::Rgba;

namespace {
// Compares each colour channel on its own, limits included, and ignores alpha: with the default
// tolerance an expected 255 accepts 247 and up. Callers widen it where blending makes the exact
// value less certain.
bool near(Rgba p, int r, int g, int b, int tol = 8) {
    return std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol;
}
// For output that is not loaded through the engine's folders, such as the screenshot, which
// SDL_image reads back by full path.
std::string tmpPath(const std::string& name) { return std::string(KEX_BINARY_DIR) + "/gfx_test_" + name; }
// Pictures go into a documents folder of the tests' own; objects load them by bare name.
std::string docPath(const std::string& name) {
    // Set on every call, not once, because prefetch_test.cpp points the same setting at a
    // different folder.
    fs::setDocumentsDir(std::string(KEX_BINARY_DIR) + "/gfx_test_docs");
    return fs::join(fs::documentsDir(), name);
}

// Writes an opaque picture of one colour and returns the bare name, not the path, so the result
// can be passed straight to a load from Folder::Documents.
std::string writeSolidPng(const std::string& name, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, r, g, b, 255));
    IMG_SavePNG(s, docPath(name).c_str());
    SDL_FreeSurface(s);
    return name;
}
}  // namespace

TEST(Render, ShapesLandOnTheirPixelsAtAnyScale) {
    Harness h;
    auto layer = h.stage().scenesLayer().get();
    // Shapes are placed by their centre: this one covers 80 to 120 on both axes.
    auto r = newRect(layer, 100, 100, 40, 40);
    r->setFillColor(1, 0, 0);
    auto c = newCircle(layer, 300, 200, 30);
    c->setFillColor(0, 0, 1);
    c->strokeWidth = 4;
    c->setStrokeColor(0, 1, 0);
    auto l = newLine(layer, 10, 300, 200, 300);
    l->strokeWidth = 4;
    l->setStrokeColor(1, 1, 0);
    auto rr = newRoundedRect(layer, 400, 60, 60, 40, 12);
    rr->setFillColor(1, 1, 1);
    // The points stay in content units at both scales, so the same expectations must hold when
    // twice as many pixels are drawn.
    for (double scale : {1.0, 2.0}) {
        EXPECT_TRUE(near(h.pixel(100, 100, scale), 255, 0, 0)) << scale;
        // Close to the top left corner at (80, 80), which shows the square is filled out to its
        // corners and not only at its centre.
        EXPECT_TRUE(near(h.pixel(85, 85, scale), 255, 0, 0)) << scale;
        // Five units beyond the right edge at 120.
        EXPECT_TRUE(near(h.pixel(125, 100, scale), 0, 0, 0)) << scale;
        EXPECT_TRUE(near(h.pixel(300, 200, scale), 0, 0, 255)) << scale;
        // The top of the disc is at 200 - 30 = 170, under the 4 wide stroke. The tolerance of 40
        // allows for blending near the edge.
        EXPECT_TRUE(near(h.pixel(300, 170.5, scale), 0, 255, 0, 40)) << scale;  // on the ring
        // The point is inside the circle's bounding box but about 35.4 from its centre (25 across,
        // 25 down), beyond the radius of 30 plus the stroke.
        EXPECT_TRUE(near(h.pixel(325, 225, scale), 0, 0, 0)) << scale;          // outside the disc
        EXPECT_TRUE(near(h.pixel(100, 300, scale), 255, 255, 0)) << scale;
        EXPECT_TRUE(near(h.pixel(400, 60, scale), 255, 255, 255)) << scale;
        // The box starts at (370, 40) and its corner arc is centred on (382, 52) with radius 12.
        // This point is about 15.6 from that centre, so it is cut away.
        EXPECT_TRUE(near(h.pixel(371, 41, scale), 0, 0, 0)) << scale;  // the rounded corner is cut
    }
}

TEST(Render, ScreenshotWritesAPngOfTheContentAtTheScale) {
    Harness h;
    auto r = newRect(h.stage().scenesLayer().get(), 240, 160, 100, 100);
    r->setFillColor(0, 1, 0);
    std::string path = tmpPath("shot.png");
    ASSERT_TRUE(h.screenshot(path, 2));
    SDL_Surface* s = IMG_Load(path.c_str());
    ASSERT_NE(s, nullptr);
    // The content is 480 by 320, so a scale of 2 gives 960 by 640.
    EXPECT_EQ(s->w, 960);
    EXPECT_EQ(s->h, 640);
    // Converted to a fixed byte order so that at() can read four bytes as r, g, b, a whatever
    // format the file was loaded in.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
    auto at = [&](int x, int y) {
        const uint8_t* p = static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch + x * 4;
        return Rgba{p[0], p[1], p[2], p[3]};
    };
    // File pixels, not content units: the square's centre (240, 160) doubled.
    EXPECT_TRUE(near(at(480, 320), 0, 255, 0));
    EXPECT_TRUE(near(at(10, 10), 0, 0, 0));
    SDL_FreeSurface(rgba);
    SDL_FreeSurface(s);
}

TEST(Render, FourCornerDistortionMovesEachCorner) {
    Harness h;
    std::string pic = writeSolidPng("white.png", 8, 8, 255, 255, 255);
    auto img = newImageRect(h.stage().scenesLayer().get(), pic, fs::Folder::Documents, 100, 100);
    ASSERT_FALSE(img->loadFailed());
    img->x = 240;
    img->y = 160;  // box 190..290, 110..210
    // Each row: which offset, the point that the moved corner now covers, the point it left.
    struct Row {
        const char* prop;
        double dx, dy;
        // An x of 0 means the row has no such point and that check is skipped.
        Point covered, uncovered;
    } rows[] = {
        {"1", -30, -30, {170, 100}, {0, 0}},    // top left pulled out
        {"2", -30, 30, {170, 220}, {0, 0}},     // bottom left
        {"3", 30, 30, {310, 220}, {0, 0}},      // bottom right
        {"4", 30, -30, {310, 100}, {0, 0}},     // top right
        {"1", 40, 40, {0, 0}, {195, 115}},      // top left pushed in uncovers the corner
        {"3", -40, -40, {0, 0}, {285, 205}},    // bottom right pushed in
    };
    for (auto& r : rows) {
        // Offsets are cleared so that each row moves one corner of an undistorted box and earlier
        // rows do not add up.
        img->path = {};
        // Set by name, as in "path.x1", so the string route to the corner offsets is tested along
        // with the drawing.
        img->setProperty(std::string("path.x") + r.prop, r.dx);
        img->setProperty(std::string("path.y") + r.prop, r.dy);
        if (r.covered.x) {
            // For the first row the corner goes from (190, 110) to (160, 80), and (170, 100),
            // outside the original box, now lies inside the shape.
            EXPECT_TRUE(near(h.pixel(r.covered.x, r.covered.y), 255, 255, 255)) << r.prop;
        }
        if (r.uncovered.x) {
            // For the row that pushes corner 1 in by 40, the corner ends at (230, 150), leaving
            // (195, 115) bare.
            EXPECT_TRUE(near(h.pixel(r.uncovered.x, r.uncovered.y), 0, 0, 0)) << r.prop;
        }
        // No row moves an edge past the centre, so it must stay covered; a shape torn or dropped
        // by the distortion would show here.
        EXPECT_TRUE(near(h.pixel(240, 160), 255, 255, 255)) << r.prop;
    }
}

TEST(Render, PictureFillTintAndFailedLoad) {
    Harness h;
    std::string pic = writeSolidPng("grey.png", 4, 4, 200, 200, 200);
    auto layer = h.stage().scenesLayer().get();
    auto r = newRect(layer, 100, 100, 50, 50);
    r->fill = Paint::image(pic, fs::Folder::Documents);
    // The tint multiplies the picture channel by channel: 200 * 1, 200 * 0, 200 * 0 gives (200, 0,
    // 0).
    r->fill.color = {1, 0, 0, 1};  // tinted red
    EXPECT_TRUE(near(h.pixel(100, 100), 200, 0, 0));
    // A failed load still returns an object, which reports the failure and has no width, so the
    // caller does not have to handle null.
    auto bad = newImage(layer, "no/such/picture.png", fs::Folder::Resource);
    EXPECT_TRUE(bad->loadFailed());
    EXPECT_DOUBLE_EQ(bad->width(), 0);
    // A name that climbs out of the documents folder must be reported in the same way as a missing
    // picture.
    auto evil = newImage(layer, "../../etc/passwd", fs::Folder::Documents);
    EXPECT_TRUE(evil->loadFailed());
}

TEST(Render, MaskedImageShowsOnlyUnderTheMask) {
    Harness h;
    std::string pic = writeSolidPng("red.png", 8, 8, 255, 0, 0);
    // Mask: left half white, right half black.
    SDL_Surface* m = SDL_CreateRGBSurfaceWithFormat(0, 20, 20, 32, SDL_PIXELFORMAT_RGBA32);
    // The whole mask is painted black first and the left half white afterwards; in the other order
    // the black would cover the white.
    SDL_FillRect(m, nullptr, SDL_MapRGBA(m->format, 0, 0, 0, 255));
    SDL_Rect left{0, 0, 10, 20};
    SDL_FillRect(m, &left, SDL_MapRGBA(m->format, 255, 255, 255, 255));
    std::string maskPath = "halfmask.png";
    IMG_SavePNG(m, docPath(maskPath).c_str());
    SDL_FreeSurface(m);
    auto img = newImageRect(h.stage().scenesLayer().get(), pic, fs::Folder::Documents, 80, 80);
    img->x = 240;
    img->y = 160;
    img->setMask(Mask::load(maskPath));
    // The 20 pixel mask becomes 60 wide, spanning 210 to 270 across and 130 to 190 down, inside an
    // image that spans 200 to 280 and 120 to 200. White therefore ends at x = 240.
    img->maskScaleX = img->maskScaleY = 3;  // 60 by 60 around the centre
    EXPECT_TRUE(near(h.pixel(220, 160), 255, 0, 0));
    EXPECT_TRUE(near(h.pixel(260, 160), 0, 0, 0));   // black part of the mask
    EXPECT_TRUE(near(h.pixel(205, 125), 0, 0, 0));   // image, but outside the mask
    EXPECT_TRUE(near(h.pixel(220, 160, 2), 255, 0, 0));
}

TEST(Render, TextRendersWithTheSystemFontAndFallsBack) {
    Harness h;
    auto layer = h.stage().scenesLayer().get();
    auto t = newText(layer, "Hello", 240, 100, "", 24);
    EXPECT_FALSE(t->usedFallbackFont());
    EXPECT_GT(t->width(), 40);
    EXPECT_GT(t->height(), 20);
    auto f = newText(layer, "Hello", 240, 200, "NoSuchFont.ttf", 24);
    EXPECT_TRUE(f->usedFallbackFont());
    // Equal widths show that a font that cannot be found is replaced by the same face that an
    // empty name gives.
    EXPECT_DOUBLE_EQ(f->width(), t->width());
    double oneLine = t->height();
    t->setText("Hello there, this is a longer line of text");
    t->setWrapWidth(120);
    // At a wrap width of 120 the sentence must break into more than two lines' height.
    EXPECT_GT(t->height(), 2 * oneLine);
    // A wrapped text reports its wrap width, not the width of its longest line.
    EXPECT_DOUBLE_EQ(t->width(), 120);
    t->setText("I");
    // Zero turns wrapping off, so the width is measured from the text again.
    t->setWrapWidth(0);
    EXPECT_LT(t->width(), 20);
    // Something white is drawn inside the second text's box, nothing outside.
    Bounds b = f->contentBounds();
    int lit = 0;
    for (double x = b.xMin; x < b.xMax; x += 1)
        if (h.pixel(x, b.yMin + b.height() / 2).r > 128) ++lit;
    EXPECT_GT(lit, 5);
    f->setFillColor(1, 0, 0);
    // White also has a high red channel, so green has to be low as well for a pixel to count as
    // red.
    int red = 0;
    for (double x = b.xMin; x < b.xMax; x += 1) {
        auto p = h.pixel(x, b.yMin + b.height() / 2);
        if (p.r > 128 && p.g < 60) ++red;
    }
    EXPECT_GT(red, 5);
}

TEST(Render, SnapshotShowsItsGroupUntilInvalidated) {
    Harness h;
    auto snap = newSnapshot(h.stage().scenesLayer().get(), 100, 60);
    snap->x = 240;
    snap->y = 160;
    // Positions inside the snapshot's group are measured from its centre, so a 100 by 60 rectangle
    // at (0, 0) fills it exactly.
    auto inner = newRect(snap->group.get(), 0, 0, 100, 60);
    inner->setFillColor(1, 0, 0);
    snap->invalidate();
    EXPECT_TRUE(near(h.pixel(240, 160), 255, 0, 0));
    // Changing a child does not mark the snapshot for redrawing; the read below must still find
    // red until invalidate() is called.
    inner->setFillColor(0, 1, 0);
    EXPECT_TRUE(near(h.pixel(240, 160), 255, 0, 0));  // still the old picture
    snap->invalidate();
    EXPECT_TRUE(near(h.pixel(240, 160), 0, 255, 0));
    // The corner offset bends the finished picture without another invalidate(): the corner moves
    // from (190, 130) to (220, 150), uncovering (192, 132).
    snap->path.x1 = 30;
    snap->path.y1 = 20;
    EXPECT_TRUE(near(h.pixel(192, 132), 0, 0, 0));  // the top-left corner moved away
}

TEST(Render, AlphaAndHiddenObjects) {
    Harness h;
    auto layer = h.stage().scenesLayer().get();
    auto r = newRect(layer, 100, 100, 40, 40);
    r->setFillColor(1, 1, 1);
    r->alpha = 0.5;
    // White at half alpha over the black background is 255 * 0.5, about 128.
    EXPECT_TRUE(near(h.pixel(100, 100), 128, 128, 128, 10));
    r->isVisible = false;
    EXPECT_TRUE(near(h.pixel(100, 100), 0, 0, 0));
}

TEST(Render, TintedPictureStrokeAndAPictureWrittenAgainIsReadAgain) {
    Harness h;
    std::string grey = writeSolidPng("stroke.png", 4, 4, 200, 200, 200);
    auto c = newCircle(h.stage().scenesLayer().get(), 240, 160, 40);
    c->fill = Paint::none();
    c->strokeWidth = 8;
    c->stroke = Paint::image(grey, fs::Folder::Documents);
    c->stroke.color = {0, 1, 0, 1};
    // The ring is centred on y = 160 - 40 = 120 and is 8 wide; the grey 200 times a green tint
    // gives (0, 200, 0).
    EXPECT_TRUE(near(h.pixel(240, 120.5), 0, 200, 0));  // on the ring, tinted green
    EXPECT_TRUE(near(h.pixel(240, 160), 0, 0, 0));      // no fill

    std::string name = writeSolidPng("photo.png", 4, 4, 255, 0, 0);
    auto first = newImageRect(h.stage().scenesLayer().get(), name, fs::Folder::Documents, 20, 20);
    SDL_Delay(10);  // a later modification time
    // The second picture differs in size as well as colour, so a width of 6 or 4 tells which
    // version an object holds.
    writeSolidPng("photo.png", 6, 6, 0, 0, 255);
    auto second = newImageRect(h.stage().scenesLayer().get(), name, fs::Folder::Documents, 20, 20);
    second->x = 100;
    second->y = 100;
    EXPECT_EQ(second->fill.picture->width(), 6);
    EXPECT_TRUE(near(h.pixel(100, 100), 0, 0, 255));
    EXPECT_EQ(first->fill.picture->width(), 4);  // the one already shown keeps its picture
}

TEST(Render, EmptyTextHasNoWidthAndDrawsNothing) {
    Harness h;
    auto t = newText(h.stage().scenesLayer().get(), "", 240, 160, "", 20);
    EXPECT_DOUBLE_EQ(t->width(), 0);
    // An empty text keeps the height of a line, so a layout that stacks by height does not
    // collapse.
    EXPECT_GT(t->height(), 10);
    EXPECT_TRUE(near(h.pixel(240, 160), 0, 0, 0));
    t->setText("Now");
    EXPECT_GT(t->width(), 20);
}

TEST(Render, SnapshotOutlivingItsRendererIsHarmless) {
    // Declared outside the block so that it outlives the harness, its stage and both renderers.
    SnapshotPtr kept;
    {
        Harness h;
        kept = newSnapshot(h.stage().scenesLayer().get(), 40, 40);
        kept->x = 240;
        kept->y = 160;
        newRect(kept->group.get(), 0, 0, 40, 40);
        kept->invalidate();
        // Reading a pixel forces a draw, which gives the snapshot its render target.
        h.pixel(240, 160);
        EXPECT_NE(kept->target, nullptr);
        h.stage().attachRenderer(Renderer::createHeadless(960, 640));  // the old renderer goes
        // The target belonged to the renderer that has just gone. Were the pointer not cleared,
        // the next draw or the snapshot's own destruction would use a dead texture.
        EXPECT_EQ(kept->target, nullptr);
        EXPECT_TRUE(near(h.pixel(240, 160), 255, 255, 255));  // drawn again on the new one
    }
    // Held past the stage itself: still safe to touch and to drop.
    kept->invalidate();
    kept->x = 1;
    kept.reset();
}

// Globals of the app may hold display objects until the program exits, after the engine's
// own statics; the process must still end cleanly (ctest fails a crash at exit).
namespace {
// Destroyed during static destruction, long after the harness that drew it.
TextPtr gHeldUntilExit;
}
TEST(Render, ObjectsHeldByGlobalsUntilExitAreSafe) {
    Harness h;
    gHeldUntilExit = newText(h.stage().scenesLayer().get(), "kept", 240, 160, "", 18);
    // Drawn once, so the text has been through the renderer before it is left behind. The real
    // check comes after the last assertion, when the process exits.
    h.pixel(240, 160);
    EXPECT_GT(gHeldUntilExit->width(), 0);
}

TEST(Render, SetFillColorTintsAPictureAndColoursAShape) {
    Harness h;
    std::string white = writeSolidPng("tintme.png", 4, 4, 255, 255, 255);
    auto img = newImageRect(h.stage().scenesLayer().get(), white, fs::Folder::Documents, 40, 40);
    img->x = 100;
    img->y = 100;
    // The same call that colours a plain shape tints a picture: white times blue reads as blue,
    // and the picture stays loaded.
    img->setFillColor(0, 0, 1);
    EXPECT_FALSE(img->loadFailed());
    EXPECT_TRUE(near(h.pixel(100, 100), 0, 0, 255));
    img->fill = Paint::rgb(1, 0, 0);  // replaced by a plain colour
    // loadFailed() follows the present fill, so an image object whose picture was replaced by a
    // plain colour reports true although no load went wrong.
    EXPECT_TRUE(img->loadFailed());
    EXPECT_TRUE(near(h.pixel(100, 100), 255, 0, 0));
}

TEST(Render, AMissingNamedFontFallsBackToTheSameCut) {
    const std::string dir = "/usr/share/fonts/truetype/dejavu/";
    struct Case {
        const char* font;
        std::string want;
    };
    // The slanted and condensed cuts are not installed everywhere, so their cases are added only
    // when both files are found.
    const bool extras = fs::isFile(dir + "DejaVuSans-Oblique.ttf") && fs::isFile(dir + "DejaVuSansCondensed.ttf");
    // The style is taken from the name alone: none of these need exist, and a bold marker such as
    // "-B" or "-Bold" leads to the bold file.
    std::vector<Case> cases{
        {"Ubuntu-R.ttf", fallbackFontPath()},
        {"Ubuntu-B.ttf", systemBoldFontPath()},
        {"AvenirNext-Regular", fallbackFontPath()},
        {"Foo-Bold.ttf", systemBoldFontPath()},
        {"", fallbackFontPath()},
        {"native.systemFontBold", systemBoldFontPath()},
    };
    if (extras) {
        cases.push_back({"Ubuntu-RI.ttf", dir + "DejaVuSans-Oblique.ttf"});
        cases.push_back({"Ubuntu-C.ttf", dir + "DejaVuSansCondensed.ttf"});
        cases.push_back({"Foo-BoldItalic.ttf", dir + "DejaVuSans-BoldOblique.ttf"});
    }
    for (const auto& c : cases) EXPECT_EQ(fontFileFor(c.font), c.want) << c.font;

    Harness h;
    auto plain = newText(h.stage().scenesLayer().get(), "Wide words", 240, 100, "Ubuntu-R.ttf", 20);
    auto bold = newText(h.stage().scenesLayer().get(), "Wide words", 240, 140, "Ubuntu-B.ttf", 20);
    EXPECT_TRUE(bold->usedFallbackFont());
    // Checks the face in use and not just the path: bold letters of the same words at the same
    // size are wider.
    EXPECT_GT(bold->width(), plain->width());  // the bold cut is drawn, not the plain one
}

TEST(Render, ShrinkToFitLowersTheSizeUntilTheTextFits) {
    Harness h;
    auto layer = h.stage().scenesLayer().get();
    auto t = newText(layer, "A rather long team name", 240, 100, "", 12);
    // The width at size 12 serves as the yardstick, so the limits below hold whatever font the
    // machine provides.
    double natural = t->width();
    // Already fits: the size stays.
    EXPECT_DOUBLE_EQ(t->shrinkToFit(natural + 1, 8, 1), 12);
    // Shrinks by whole steps until it fits.
    double size = t->shrinkToFit(natural * 0.8, 8, 1);
    EXPECT_LT(size, 12);
    EXPECT_GE(size, 8);
    EXPECT_LE(t->width(), natural * 0.8);
    // shrinkToFit() changes the text and returns the size it settled on; the two must agree.
    EXPECT_DOUBLE_EQ(t->fontSize(), size);
    // Never below the minimum, even when it still does not fit.
    EXPECT_DOUBLE_EQ(t->shrinkToFit(5, 8, 1), 8);
    // Half-point steps; a wrapped text measures its line laid out on one line.
    auto w = newText(layer, TextOptions{.text = "Another rather long name", .width = 60, .fontSize = 14});
    // The width of a wrapped text is fixed at 60, so fitting has to go by lineWidth(), the length
    // without breaks.
    double one = w->lineWidth();
    EXPECT_GT(one, 60);
    double s2 = w->shrinkToFit(one * 0.9, 1, 0.5);
    // Sizes reached from 14 in half steps differ from it by a multiple of 0.5, for example 14 -
    // 12.5 = 1.5. Such values are exact in binary, so comparing with 0.0 is sound.
    EXPECT_DOUBLE_EQ(std::fmod(14 - s2, 0.5), 0.0);
    EXPECT_LE(w->lineWidth(), one * 0.9);
    // Shrinking changes the font size only; the wrap width stays.
    EXPECT_DOUBLE_EQ(w->width(), 60);
}
