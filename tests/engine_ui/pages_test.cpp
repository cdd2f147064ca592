/*
 * Tests the web view, styled text, video view, photo picker and screen capture against real files
 * in scratch folders and the harness's own clock. Small helpers write the pages and pictures, and
 * a guard object points the documents folder at a scratch folder for the length of a test. Most
 * checks collect events through a listener and compare them with the control's state after each
 * step. Page files must be written after the guard is made, since their paths are joined to the
 * current documents folder.
 */
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <string>
#include <vector>

#include "engine/gfx/font_files.h"
#include "engine/gfx/testing/harness.h"
#include "engine/io/files.h"
#include "engine/ui/html.h"
#include "engine/ui/media.h"
#include "engine/ui/video_view.h"
#include "engine/ui/web_view.h"

using namespace eng;
using eng::testing::Harness;

namespace {
// Emptied before use, so files left by an earlier run cannot make a test pass or fail.
std::string scratchDir(const std::string& name) {
    std::string d = std::string(KEX_BINARY_DIR) + "/ui_test_" + name;
    fs::removeAll(d);
    fs::makeFolders(d);
    return d;
}

// Makes the parent folders first by cutting the path at its last slash, so "html/a.html" gets its
// html folder. It returns void because ASSERT_TRUE needs that; a failure leaves this helper only,
// not the test that called it.
void writePage(const std::string& rel, const std::string& html) {
    std::string path = fs::join(fs::documentsDir(), rel);
    auto slash = path.rfind('/');
    fs::makeFolders(path.substr(0, slash));
    ASSERT_TRUE(fs::writeFileAtomic(path, html));
}

void writePicture(const std::string& path, uint8_t r, uint8_t g, uint8_t b) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 20, 20, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, r, g, b, 255));
    IMG_SavePNG(s, path.c_str());
    SDL_FreeSurface(s);
}

// The member is initialised before the constructor body runs, so old holds the folder from before
// the switch. Restoring it in the destructor also covers a test that leaves early on a failed
// ASSERT.
struct Docs {
    std::string old = fs::documentsDir();
    explicit Docs(const std::string& name) { fs::setDocumentsDir(scratchDir(name)); }
    ~Docs() { fs::setDocumentsDir(old); }
};
}  // namespace

TEST(WebView, ReportsEachRequestBeforeFollowingItAndOnlyFollowsLocalLinks) {
    Harness h;
    Docs docs("web");
    writePage("html/a.html",
              "<html><head><title>A</title></head><body style=\"margin:0\">"
              "<p style=\"margin:0;font-size:20px\"><a href=\"b.html\">next page</a></p>"
              "<p style=\"margin:0;font-size:20px\"><a href=\"https://example.com/x\">remote</a></p></body></html>");
    writePage("html/b.html", "<html><head><title>B</title></head><body><h1>B</h1></body></html>");

    std::vector<UrlRequestEvent> events;
    std::vector<std::string> pageWhenReported;
    // Declared apart from its creation because the listener captures it by reference and reads its
    // url; it is assigned before the first request is made.
    WebViewPtr w;
    w = newWebView(h.stage().scenesLayer().get(), {.x = 240, .y = 160, .width = 300, .height = 200,
                                                    .listener = [&](const UrlRequestEvent& e) {
                                                        events.push_back(e);
                                                        pageWhenReported.push_back(w->url());
                                                    }});
    w->request("html/a.html");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].url, "html/a.html");
    EXPECT_EQ(pageWhenReported[0], "") << "reported before it is followed";
    EXPECT_EQ(w->url(), "html/a.html");
    EXPECT_EQ(w->pageTitle(), "A");

    // The link on the first line, followed as a tap would.
    h.advance(20);
    // The view is centred on (240, 160) and measures 300 by 200, so its top left is (90, 60). The
    // tap at (110, 70) is then the page point (20, 10), on the first link.
    h.tapAt(240 - 150 + 20, 160 - 100 + 10);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, "link");
    // The href was "b.html": a link is resolved against the folder of the page that holds it.
    EXPECT_EQ(events[1].url, "html/b.html");
    EXPECT_EQ(pageWhenReported[1], "html/a.html");
    EXPECT_EQ(w->url(), "html/b.html");

    w->request("html/a.html");
    // Cleared after the page is back, so the counts below cover the tap alone.
    events.clear();
    EXPECT_TRUE(w->tapPage(20, 34));  // the remote link on the second line
    // A remote link still gives its ordinary request event first, and the refusal follows as a
    // second one.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].url, "https://example.com/x");
    EXPECT_EQ(events[1].errorCode, WebView::kErrorRemote);
    EXPECT_EQ(w->url(), "html/a.html") << "a remote link is never followed";
}

TEST(WebView, MissingPagesRemoteAddressesAndBrokenPagesGiveErrorEvents) {
    Harness h;
    Docs docs("web_errors");
    writePage("ok.html", "<p>fine</p>");
    writePage("broken.html", "<html><body><p>unclosed <b><i>tags <table><tr><td>\xff\xfe</div></span>");
    std::vector<UrlRequestEvent> events;
    auto w = newWebView(h.stage().scenesLayer().get(), {.listener = [&](const UrlRequestEvent& e) { events.push_back(e); }});
    // A good page is loaded first, so that the failing requests have something to leave in place.
    w->request("ok.html");
    struct Case {
        std::string url;
        // The expected error code, with 0 for a page that loads. broken.html must stay last: it
        // replaces ok.html, which the cases before it expect to find still shown.
        int code;
    } cases[] = {{"nothere.html", WebView::kErrorNotFound},
                 {"http://example.com/", WebView::kErrorRemote},
                 {"../../etc/passwd", WebView::kErrorNotFound},
                 {"broken.html", 0}};
    for (auto& c : cases) {
        events.clear();
        w->request(c.url);
        ASSERT_FALSE(events.empty()) << c.url;
        EXPECT_EQ(events[0].url, c.url);
        // The first event reports the request and the last one carries the outcome, so the two
        // ends of the list are checked separately.
        EXPECT_EQ(events.back().errorCode, c.code) << c.url;
        if (c.code) {
            EXPECT_FALSE(events.back().errorMessage.empty());
            EXPECT_EQ(w->url(), "ok.html") << "the page shown stays";
        }
    }
    EXPECT_EQ(w->url(), "broken.html") << "a malformed page is shown as well as it can be";
    w->reload();
    EXPECT_EQ(events.back().type, "reload");
    w->removeSelf();
    h.advance(20);
}

TEST(StyledText, WrapsToTheWidthWithStyles) {
    Harness h;
    auto g = newStyledText(h.stage().scenesLayer().get(),
                           "<p>A <b>bold</b> and <i>italic</i> line that is long enough to wrap</p>"
                           "<p align=\"center\"><font color=\"#ff0000\">red</font><br/><a href=\"x\">link</a></p>",
                           {.x = 10, .y = 10, .width = 150, .fontSize = 14, .color = {1, 1, 1, 1}});
    Bounds b = g->contentBounds();
    // The right edge may pass the wrap width by one unit, which leaves room for rounding.
    EXPECT_LE(b.xMax, 10 + 150 + 1);
    EXPECT_GT(b.height(), 14 * 4) << "wrapped onto several lines";
    bool red = false, link = false;
    for (auto& c : g->children())
        if (c->kind() == DisplayObject::Kind::Text) {
            auto& t = static_cast<Text&>(*c);
            if (t.text() == "red") red = t.fill.color.r > 0.9f && t.fill.color.g < 0.1f;
            if (t.text() == "link") link = true;
        }
    EXPECT_TRUE(red);
    EXPECT_TRUE(link);
    // Empty markup without a parent still gives a group, only one with no children.
    auto empty = newStyledText(nullptr, "", {});
    EXPECT_EQ(empty->numChildren(), 0u);
}

// A page asking for a giant font is laid out and drawn at the largest size a font opens at.
TEST(StyledText, GiantFontSizesAreCut) {
    Harness h;
    auto g = newStyledText(h.stage().scenesLayer().get(), "<p style=\"font-size:16000px\">AB</p>",
                           {.x = 0, .y = 0, .width = 300, .fontSize = 14, .color = {1, 1, 1, 1}});
    // With no children the loop below would check nothing and pass.
    ASSERT_GT(g->numChildren(), 0u);
    for (auto& c : g->children())
        if (c->kind() == DisplayObject::Kind::Text) {
            EXPECT_LE(static_cast<Text&>(*c).fontSize(), fonts::kMaxPixelSize);
        }
    EXPECT_LT(g->contentBounds().height(), 4.0 * fonts::kMaxPixelSize);
}

TEST(VideoView, KeepsTheEventContractOnTheRuntimeClock) {
    Harness h;
    std::vector<std::string> phases;
    auto v = newVideoView(h.stage().scenesLayer().get(),
                          {.duration = 4, .listener = [&](const VideoEvent& e) { phases.push_back(e.phase); }});
    v->load("https://videos.example/intro.mp4");
    // Loading does not finish at once; ready comes only when the harness clock has passed
    // kReadyMs.
    EXPECT_FALSE(v->isReady());
    h.advance(VideoView::kReadyMs + 20);
    ASSERT_EQ(phases, std::vector<std::string>{"ready"});
    EXPECT_TRUE(h.findText("intro.mp4"));
    v->play();
    h.advance(1000);
    EXPECT_NEAR(v->currentTime(), 1.0, 0.05);
    v->pause();
    h.advance(1000);
    EXPECT_NEAR(v->currentTime(), 1.0, 0.05);
    // From 3 seconds, 900 ms of play reaches 3.9 of the 4 and no event is due yet. The next 200 ms
    // would reach 4.1, so "ended" arrives and the time stops at exactly 4.
    v->seek(3);
    v->setMuted(true);
    v->play();
    h.advance(900);
    EXPECT_EQ(phases.size(), 1u);
    h.advance(200);
    EXPECT_EQ(phases.back(), "ended");
    EXPECT_DOUBLE_EQ(v->currentTime(), 4);

    // A bad address is also reported after the delay, not from load itself, and play then has no
    // effect.
    v->load("not a url");
    h.advance(VideoView::kReadyMs + 20);
    EXPECT_EQ(phases.back(), "failed");
    v->play();
    EXPECT_FALSE(v->isPlaying());
}

TEST(PhotoPicker, PicksFromTheFolderOrCancels) {
    Harness h;
    std::string lib = scratchDir("photos");
    // This folder does not exist, so selectPhoto reports an uncompleted event before it returns
    // and no picker opens.
    setPhotoLibraryFolder(lib + "/none");
    EXPECT_FALSE(hasPhotoLibrary());
    std::vector<PhotoEvent> got;
    selectPhoto({.destination = "pick.jpg", .listener = [&](const PhotoEvent& e) { got.push_back(e); }});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].completed);
    EXPECT_FALSE(photoPickerShowing());

    writePicture(lib + "/a.png", 255, 0, 0);
    writePicture(lib + "/b.png", 0, 0, 255);
    setPhotoLibraryFolder(lib);
    EXPECT_TRUE(hasPhotoLibrary());
    got.clear();
    selectPhoto({.destination = "pick.jpg", .listener = [&](const PhotoEvent& e) { got.push_back(e); }});
    EXPECT_TRUE(photoPickerShowing());
    h.advance(20);
    ASSERT_TRUE(h.tapName("photo2"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].completed);
    // No folder was given with the destination, and the picture lands in the temporary one.
    EXPECT_TRUE(fs::isFile(fs::join(fs::temporaryDir(), "pick.jpg")));
    EXPECT_FALSE(photoPickerShowing());

    selectPhoto({.destination = "../escape.jpg", .listener = [&](const PhotoEvent& e) { got.push_back(e); }});
    // The choice itself is accepted and returns true; the refusal shows only in the event.
    EXPECT_TRUE(choosePhoto(1));
    EXPECT_FALSE(got.back().completed) << "a destination outside the folder is refused";
    selectPhoto({.listener = [&](const PhotoEvent& e) { got.push_back(e); }});
    EXPECT_TRUE(cancelPhotoPicker());
    EXPECT_FALSE(got.back().completed);
    // The picker has already gone, so there is nothing left to cancel.
    EXPECT_FALSE(cancelPhotoPicker());
}

TEST(Capture, WritesTheRectangleAsAJpeg) {
    Harness h;
    Docs docs("capture");
    auto r = newRect(h.stage().scenesLayer().get(), 100, 100, 50, 50);
    r->setFillColor(0, 1, 0);
    // The rectangle is placed by its centre and the capture by its top left: 50 units around (100,
    // 100) start at (75, 75), so the picture should be all green.
    ASSERT_TRUE(captureBounds(75, 75, 50, 50, "shot.jpg"));
    std::string path = fs::join(fs::documentsDir(), "shot.jpg");
    SDL_Surface* s = IMG_Load(path.c_str());
    ASSERT_TRUE(s);
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
    // Samples the middle pixel, away from the edges, and the checks use thresholds because JPEG
    // does not keep colours exactly.
    const uint8_t* p = static_cast<const uint8_t*>(rgba->pixels) + (rgba->h / 2) * rgba->pitch + (rgba->w / 2) * 4;
    EXPECT_GT(p[1], 200);
    EXPECT_LT(p[0], 60);
    SDL_FreeSurface(rgba);
    SDL_FreeSurface(s);
    // A name that climbs out of the documents folder is refused.
    EXPECT_FALSE(captureBounds(0, 0, 10, 10, "../out.jpg"));
}
