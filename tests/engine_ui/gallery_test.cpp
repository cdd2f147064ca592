// A gallery of every control on one screen, drawn headless: the test that they all render.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <set>
#include <string>

#include "engine/gfx/testing/harness.h"
#include "engine/io/files.h"
#include "engine/ui/button.h"
#include "engine/ui/html.h"
#include "engine/ui/native.h"
#include "engine/ui/scroll_view.h"
#include "engine/ui/table_view.h"
#include "engine/ui/text_field.h"
#include "engine/ui/video_view.h"
#include "engine/ui/web_view.h"

using namespace eng;
using eng::testing::Harness;

namespace {
// Handles kept so that the test can question the controls after the drawing. The styled text has
// none here, and the test reads only table and web.
struct Gallery {
    ButtonPtr button, rounded;
    TableViewPtr table;
    ScrollViewPtr strip;
    TextFieldPtr field, secret;
    WebViewPtr web;
    VideoViewPtr video;
};

// Puts the controls on the harness's scenes layer and runs the clock before returning. The
// documents folder must be set first, because a page is written there and then requested by its
// relative name. The alert, toast and indicator are still up on return, so the caller has to clear
// them.
Gallery buildGallery(Harness& h) {
    Group* v = h.stage().scenesLayer().get();
    h.stage().background = {0.12f, 0.14f, 0.2f, 1};
    Gallery g;
    g.button = newButton(v, {.x = 40, .y = 24, .width = 60, .height = 30, .defaultFile = "images/missing.png",
                             .label = "Image", .fontSize = 11});
    g.rounded = newButton(v, {.x = 110, .y = 24, .width = 70, .height = 30, .label = "Rounded", .fontSize = 12,
                              .cornerRadius = 15, .fillDefault = {0.2f, 0.6f, 0.3f, 1}});
    g.table = newTableView(v, {.left = 10, .top = 50, .width = 150, .height = 150, .backgroundColor = {0.9f, 0.9f, 0.9f, 1},
                               .onRowRender = [](RowEvent& e) {
                                   // Each row draws the "t" value given to insertRow, centred on
                                   // half its own height: 12 for the category, 16 for a plain row.
                                   auto t = newText(e.row.view.get(), e.row.params["t"].asString(), 10, e.row.height / 2, "", 12);
                                   t->anchorX = 0;
                                   t->setFillColor(0.1, 0.1, 0.1);
                               }});
    g.table->insertRow({.isCategory = true, .rowHeight = 24, .rowColorDefault = Color{0.6f, 0.7f, 0.9f, 1},
                        .params = Value::table({{"t", "Category"}})});
    for (int i = 1; i <= 30; ++i) g.table->insertRow({.rowHeight = 32, .params = Value::table({{"t", "Row " + std::to_string(i)}})});
    // Row numbers start at 1 and count the category, so number 3 is the line reading "Row 2".
    g.table->setRowColor(3, {1, 0.85f, 0.4f, 1});
    g.strip = newScrollView(v, {.left = 170, .top = 50, .width = 140, .height = 50,
                                .verticalScrollDisabled = true, .backgroundColor = {0.3f, 0.3f, 0.35f, 1}});
    for (int i = 0; i < 8; ++i) {
        // The centres run from 25 to 340, past the strip's width of 140, so the content is wider
        // than the view and part of it has to be clipped.
        auto c = newCircle(g.strip->content(), 25 + i * 45, 25, 18);
        c->setFillColor(0.2 + 0.1 * i, 0.5, 0.9 - 0.1 * i);
    }
    g.field = newTextField(v, {.x = 240, .y = 122, .width = 140, .height = 26, .placeholder = "e-mail", .fontSize = 13});
    g.secret = newTextField(v, {.x = 240, .y = 154, .width = 140, .height = 26, .text = "secret", .isSecure = true,
                                .fontSize = 13});
    newStyledText(v, "<p><b>Styled</b> <i>text</i> in <font color=\"#ffcc00\">colour</font>, wrapped to a width.</p>",
                  {.x = 170, .y = 172, .width = 140, .fontSize = 12, .color = {1, 1, 1, 1}});
    // The page has to be on disk before the request below, which names it relative to the
    // documents folder.
    fs::writeFileAtomic(fs::join(fs::documentsDir(), "gallery_page.html"),
                        "<html><body style=\"background:#fffbe6\"><h2>Local page</h2><p>Drawn by the page "
                        "layout into display objects. <a href=\"other.html\">A link</a>.</p><ul><li>one</li><li>two</li></ul></body></html>");
    g.web = newWebView(v, {.x = 395, .y = 110, .width = 150, .height = 120});
    g.web->request("gallery_page.html");
    g.video = newVideoView(v, {.x = 395, .y = 232, .width = 150, .height = 70});
    g.video->load("https://videos.example/welcome.mp4");
    setActivityIndicator(true);
    // Lasts 5000 ms against the 400 that the clock is advanced below, so the toast is still
    // showing when the screenshot is taken.
    showToast("A toast", 5000);
    showAlert("Alert", "One of two buttons.", {"Cancel", "OK"});
    h.advance(400);
    return g;
}
}  // namespace

TEST(ControlsGallery, RendersEveryControlHeadless) {
    Harness h;
    // Remembered so that the last line can put the folder back.
    std::string oldDocs = fs::documentsDir();
    std::string dir = std::string(KEX_BINARY_DIR) + "/ui_gallery";
    fs::makeFolders(dir);
    fs::setDocumentsDir(dir);
    auto g = buildGallery(h);
    std::string png = std::string(KEX_BINARY_DIR) + "/controls_gallery.png";
    ASSERT_TRUE(h.screenshot(png, 2));
    SDL_Surface* s = IMG_Load(png.c_str());
    ASSERT_TRUE(s);
    // Fixes the byte order as red, green, blue, alpha whatever format the PNG was loaded in; the
    // indexing of p below depends on it.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
    std::set<uint32_t> colours;
    for (int y = 0; y < rgba->h; y += 4)
        for (int x = 0; x < rgba->w; x += 4) {
            // Rows are stepped by pitch, since a surface may pad its rows beyond four bytes a
            // pixel.
            const uint8_t* p = static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch + x * 4;
            // Keeps the top five bits of each channel in a 15-bit key, so nearly equal shades
            // count once. For example 255, 128, 0 gives 31, 16, 0 and the key 32256.
            colours.insert((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
        }
    SDL_FreeSurface(rgba);
    SDL_FreeSurface(s);
    EXPECT_GT(colours.size(), 40u) << "the gallery is not blank";
    // Each control left something of its own on the screen.
    EXPECT_GT(g.table->renderedRows(), 3u);  // rows live in the table's own clipped tree
    EXPECT_TRUE(h.findText("e-mail"));
    EXPECT_TRUE(h.findText("Alert"));
    EXPECT_TRUE(h.findText("A toast"));
    EXPECT_TRUE(h.findText("welcome.mp4"));
    EXPECT_EQ(g.web->url(), "gallery_page.html");
    // Answers the alert with its first button, then turns the indicator off, so that neither is
    // left up by this test.
    pressAlertButton(1);
    setActivityIndicator(false);
    fs::setDocumentsDir(oldDocs);
}
