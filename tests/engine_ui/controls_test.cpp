#include <SDL.h>
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/gfx/testing/harness.h"
#include "engine/ui/button.h"
#include "engine/ui/native.h"
#include "engine/ui/scroll_view.h"
#include "engine/ui/table_view.h"
#include "engine/ui/text_field.h"
#include "engine/ui/title_bar.h"
#include "engine/gfx/tween.h"

using namespace eng;
using eng::testing::Harness;

namespace {
Group* layer(Harness& h) { return h.stage().scenesLayer().get(); }
}  // namespace

// ---- buttons --------------------------------------------------------------------

TEST(Button, ReleaseRunsOnlyWhenEnabledAndEndingOnTheButton) {
    Harness h;
    int presses = 0, releases = 0;
    auto b = newButton(layer(h), {.id = "play", .x = 100, .y = 100, .width = 80, .height = 40, .label = "Play",
                                  .cornerRadius = 10,
                                  .onPress = [&](const ButtonEvent&) { return ++presses, true; },
                                  .onRelease = [&](const ButtonEvent&) { return ++releases, true; }});
    h.tapAt(100, 100);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);

    b->setEnabled(false);
    h.tapAt(100, 100);
    EXPECT_EQ(presses, 1) << "a disabled button does nothing";
    EXPECT_EQ(releases, 1);

    b->setEnabled(true);
    // Pressed, then dragged off: no release.
    h.drag(100, 100, 300, 250);
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(releases, 1);
    EXPECT_FALSE(b->pressed());

    b->hide();
    h.tapAt(100, 100);
    EXPECT_EQ(presses, 2) << "a hidden button takes no touches";
}

TEST(Button, MissingPicturesFallBackToAPlainFaceThatStillWorks) {
    Harness h;
    int releases = 0;
    auto b = newButton(layer(h), {.x = 200, .y = 200, .width = 50, .height = 30, .defaultFile = "images/none.png",
                                  .overFile = "images/none_over.png",
                                  .onRelease = [&](const ButtonEvent&) { return ++releases, true; }});
    EXPECT_TRUE(b->usedFallback());
    EXPECT_NEAR(b->view->contentBounds().width(), 50, 0.5);
    h.tapAt(200, 200);
    EXPECT_EQ(releases, 1);
}

// ---- table view -----------------------------------------------------------------

namespace {
struct TableFixture {
    Harness h;
    std::vector<size_t> rendered;
    std::vector<std::pair<std::string, size_t>> touches;
    std::vector<TableEvent> events;
    TableViewPtr table;
    explicit TableFixture(size_t rows, double topPadding = 0) {
        TableOptions o;
        o.left = 40;
        o.top = 40;
        o.width = 200;
        o.height = 200;
        o.topPadding = topPadding;
        o.onRowRender = [this](RowEvent& e) {
            rendered.push_back(e.row.index);
            newText(e.row.view.get(), {.text = e.row.params["name"].asString(), .x = 100, .y = 20, .width = 0,
                                       .font = "", .fontSize = 12});
        };
        o.onRowTouch = [this](RowEvent& e) { touches.emplace_back(e.phase, e.row.index); };
        o.listener = [this](const TableEvent& e) { events.push_back(e); };
        table = newTableView(layer(h), o);
        for (size_t i = 1; i <= rows; ++i)
            table->insertRow({.rowHeight = 40, .params = Value::table({{"name", "row " + std::to_string(i)}})});
        h.advance(20);
    }
};
}  // namespace

TEST(TableView, RendersOnlyTheRowsInViewAndAgainOnRequest) {
    TableFixture f(1000);
    // 200 units of frame at 40 a row, plus the rows kept just outside.
    EXPECT_GE(f.rendered.size(), 5u);
    EXPECT_LE(f.rendered.size(), 7u);
    EXPECT_EQ(f.table->renderedRows(), f.rendered.size());
    for (size_t i : f.rendered) EXPECT_LE(i, 7u);

    f.rendered.clear();
    f.h.advance(200);
    EXPECT_TRUE(f.rendered.empty()) << "rows already drawn are not drawn again";

    f.table->reloadData();
    EXPECT_GE(f.rendered.size(), 5u);
    EXPECT_LE(f.rendered.size(), 7u);

    f.rendered.clear();
    f.table->scrollToY(400 * 40, 0);
    f.h.advance(20);
    EXPECT_LE(f.table->renderedRows(), 8u) << "rows that left the view were dropped";
    for (size_t i : f.rendered) EXPECT_GE(i, 398u);
}

TEST(TableView, ScrollToIndexLandsAfterTheGivenTime) {
    TableFixture f(100);
    bool done = false;
    ASSERT_TRUE(f.table->scrollToIndex(30, 500, [&] { done = true; }));
    f.h.advance(250);
    EXPECT_FALSE(done);
    EXPECT_GT(f.table->contentOffset(), 0);
    EXPECT_LT(f.table->contentOffset(), 29 * 40);
    f.h.advance(300);
    EXPECT_TRUE(done);
    EXPECT_DOUBLE_EQ(f.table->contentOffset(), 29 * 40);
    // Near the end it goes as far as the rows allow.
    f.table->scrollToIndex(100, 0);
    EXPECT_DOUBLE_EQ(f.table->contentOffset(), 100 * 40 - 200);
}

TEST(TableView, DragPastTheTopReportsDownOnceAndBouncesBack) {
    TableFixture f(20);
    f.h.drag(140, 100, 140, 220, 6);
    int limits = 0;
    for (auto& e : f.events)
        if (e.limitReached) {
            ++limits;
            EXPECT_EQ(e.direction, "down");
        }
    EXPECT_EQ(limits, 1);
    f.h.advance(1000);
    EXPECT_NEAR(f.table->contentOffset(), 0, 0.01);

    f.events.clear();
    f.table->scrollToY(1e9, 0);
    f.h.drag(140, 220, 140, 100, 6);
    ASSERT_FALSE(f.events.empty());
    bool up = false;
    for (auto& e : f.events) up |= e.limitReached && e.direction == "up";
    EXPECT_TRUE(up);
}

TEST(TableView, RowTouchPhasesCarryTheRow) {
    TableFixture f(20, 10);
    f.h.tapAt(140, 40 + 10 + 40 + 20);  // row 2, below the top padding
    ASSERT_EQ(f.touches.size(), 2u);
    EXPECT_EQ(f.touches[0], (std::pair<std::string, size_t>{"press", 2}));
    EXPECT_EQ(f.touches[1], (std::pair<std::string, size_t>{"release", 2}));

    f.touches.clear();
    f.h.drag(200, 70, 100, 72, 4);  // sideways on row 1
    ASSERT_EQ(f.touches.size(), 2u);
    EXPECT_EQ(f.touches[1].first, "swipeLeft");

    f.touches.clear();
    f.h.drag(140, 200, 140, 100, 4);  // a scroll cancels the press
    ASSERT_FALSE(f.touches.empty());
    EXPECT_EQ(f.touches.back().first, "cancelled");
}

TEST(TableView, RowsThatDoNotExistAreRefusedAndEditsKeepItWhole) {
    TableFixture f(5);
    EXPECT_EQ(f.table->row(0), nullptr);
    EXPECT_EQ(f.table->row(6), nullptr);
    EXPECT_FALSE(f.table->scrollToIndex(9, 100));
    EXPECT_FALSE(f.table->setRowColor(7, {1, 0, 0, 1}));
    EXPECT_FALSE(f.table->reloadRow(0));

    EXPECT_TRUE(f.table->setRowColor(1, {1, 0, 0, 1}));
    f.h.advance(20);
    auto px = f.h.pixel(60, 45);
    EXPECT_GT(px.r, 200);
    EXPECT_LT(px.g, 60);

    f.table->deleteAllRows();
    EXPECT_EQ(f.table->numRows(), 0u);
    f.h.advance(20);
    EXPECT_EQ(f.table->renderedRows(), 0u);
    f.h.tapAt(140, 60);  // nothing to touch, nothing breaks
    f.table->insertRow({.params = Value::table({{"name", "again"}})});
    f.h.advance(20);
    EXPECT_EQ(f.table->renderedRows(), 1u);
    EXPECT_EQ(f.table->row(1)->params["name"].asString(), "again");
}

TEST(TableView, WhatARowShowsChangingAfterItsRenderIsDrawn) {
    TableFixture f(5);
    ASSERT_TRUE(f.table->row(1) && f.table->row(1)->view);
    // As a picture that arrives later fills a shape the row's handler made.
    auto late = newRect(f.table->row(1)->view.get(), 20, 20, 20, 20);
    f.h.advance(20);
    late->fill = Paint::rgb(0, 0, 1);
    f.h.advance(20);
    auto px = f.h.pixel(40 + 20, 40 + 20);
    EXPECT_LT(px.r, 60);
    EXPECT_GT(px.b, 200) << "the row's new colour did not show";
    late->isVisible = false;
    f.h.advance(20);
    EXPECT_GT(f.h.pixel(40 + 20, 40 + 20).r, 200) << "nor did its going";
}

TEST(TableView, AHandlerThatReloadsFromARowTouchIsSafe) {
    Harness h;
    TableViewPtr t;
    int renders = 0;
    TableOptions o;
    o.width = 200;
    o.height = 120;
    o.left = 0;
    o.top = 0;
    o.onRowRender = [&](RowEvent&) { ++renders; };
    o.onRowTouch = [&](RowEvent& e) {
        if (e.phase == "release") {
            t->deleteAllRows();
            for (int i = 0; i < 3; ++i) t->insertRow({});
            t->reloadData();
        }
    };
    t = newTableView(layer(h), o);
    for (int i = 0; i < 10; ++i) t->insertRow({});
    h.advance(20);
    h.tapAt(100, 20);
    h.advance(20);
    EXPECT_EQ(t->numRows(), 3u);
    EXPECT_EQ(t->renderedRows(), 3u);
}

// ---- scroll view ----------------------------------------------------------------

TEST(ScrollView, ScrollsHorizontallyToAPositionAndPassesTapsToItsContent) {
    Harness h;
    std::vector<ScrollEvent> events;
    auto s = newScrollView(layer(h), {.left = 0, .top = 100, .width = 200, .height = 60, .leftPadding = 10,
                                      .verticalScrollDisabled = true,
                                      .listener = [&](const ScrollEvent& e) { events.push_back(e); }});
    int taps = 0;
    for (int i = 0; i < 10; ++i) {
        auto r = newRect(s->content(), 30 + i * 60, 30, 50, 50);
        r->setFillColor(0.2, 0.4, 0.1 * i);
        if (i == 1) r->addTapListener([&](const TapEvent&) { return ++taps, true; });
    }
    h.advance(20);
    h.tapAt(10 + 90, 130);  // the second square
    EXPECT_EQ(taps, 1);

    bool done = false;
    s->scrollToPosition(300, 0, 400, [&] { done = true; });
    h.advance(450);
    EXPECT_TRUE(done);
    EXPECT_DOUBLE_EQ(s->getContentPosition().x, 300);
    EXPECT_DOUBLE_EQ(s->getContentPosition().y, 0);

    s->scrollTo("left", 0);
    h.drag(100, 130, 180, 130, 5);
    bool right = false;
    for (auto& e : events) right |= e.limitReached && e.direction == "right";
    EXPECT_TRUE(right);
    EXPECT_EQ(taps, 1) << "a drag is no tap";
}

// ---- text field -----------------------------------------------------------------

TEST(TextField, EditingPhasesAndARewriteWhileTypingKeepTheCaretSane) {
    Harness h;
    std::vector<UserInputEvent> seen;
    TextFieldPtr f;
    f = newTextField(layer(h), {.x = 240, .y = 100, .width = 150, .height = 30, .placeholder = "e-mail",
                                .listener = [&](const UserInputEvent& e) {
                                    seen.push_back(e);
                                    // Lower-case and drop spaces as the e-mail field does.
                                    if (e.phase == "editing") {
                                        std::string clean;
                                        for (char c : e.text)
                                            if (c != ' ') clean += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                                        if (clean != e.text) f->setText(clean);
                                    }
                                }});
    h.tapAt(240, 100);
    ASSERT_TRUE(f->hasFocus());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].phase, "began");

    f->typeText("AB");
    f->typeText(" ");
    f->typeText("Ç");
    EXPECT_EQ(f->text(), "abÇ");  // tolower leaves the non-ASCII letter
    EXPECT_EQ(f->caret(), f->text().size());
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[1].oldText, "");
    EXPECT_EQ(seen[1].text, "AB");
    EXPECT_EQ(seen[2].oldText, "ab");

    // Typing in the middle: the caret stays just after the new letters, not at the end.
    f->pressKey("Left");
    f->pressKey("Left");
    f->typeText("X");
    EXPECT_EQ(f->text(), "axbÇ");
    EXPECT_EQ(f->caret(), 2u);
    f->pressKey("End");
    f->pressKey("Backspace");
    EXPECT_EQ(f->text(), "axb");

    f->pressKey("Return");
    EXPECT_EQ(seen.back().phase, "submitted");
    setKeyboardFocus(nullptr);
    EXPECT_EQ(seen.back().phase, "ended");
    EXPECT_FALSE(f->hasFocus());
}

TEST(TextField, TakesSdlTextInputAndCutsOverLongOrBrokenText) {
    Harness h;
    auto f = newTextField(layer(h), {.x = 240, .y = 100, .isSecure = true});
    setKeyboardFocus(f);
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", "pä\xffss");
    SDL_PushEvent(&e);
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    EXPECT_EQ(f->text(), "päss") << "the event watch delivers UTF-8 and drops the broken byte";

    f->setText(std::string(5000, 'a') + "é");
    EXPECT_LE(f->text().size(), TextField::kMaxBytes);
    f->typeText("more");
    EXPECT_LE(f->text().size(), TextField::kMaxBytes);
    setKeyboardFocus(nullptr);
}

// ---- alerts, toast, indicator -----------------------------------------------------

TEST(Alert, StackedAlertsEachRunTheirCallbackOnce) {
    Harness h;
    std::vector<std::pair<int, int>> calls;  // which alert, which button
    showAlert("First", "one", {"OK"}, [&](const AlertEvent& e) { calls.push_back({1, e.index}); });
    showAlert("Second", "two", {"Cancel", "Retry"}, [&](const AlertEvent& e) { calls.push_back({2, e.index}); });
    EXPECT_EQ(alertCount(), 2u);
    EXPECT_EQ(topAlertTitle(), "Second");

    // A real tap on the second button of the top alert.
    auto btn = h.findByName("alertButton2");
    ASSERT_TRUE(btn);
    Bounds at = btn->contentBounds();
    h.tap(btn);
    EXPECT_FALSE(h.findByName("alertButton2")) << "the alert is gone before a second press";
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::pair<int, int>{2, 2}));
    EXPECT_EQ(topAlertTitle(), "First");
    h.tapAt((at.xMin + at.xMax) / 2, (at.yMin + at.yMax) / 2);  // lands on what is below now
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::pair<int, int>{2, 2}), 1);

    if (alertCount() == 1) {
        EXPECT_TRUE(pressAlertButton(1));
    }
    EXPECT_FALSE(pressAlertButton(1));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (std::pair<int, int>{1, 1}));
    EXPECT_EQ(alertCount(), 0u);

    AlertId id = showAlert("Third", "", {}, [&](const AlertEvent& e) { calls.push_back({3, e.index}); });
    EXPECT_TRUE(cancelAlert(id));
    EXPECT_FALSE(cancelAlert(id));
    EXPECT_EQ(calls.back(), (std::pair<int, int>{3, 0}));
}

TEST(Alert, BlocksTouchesBelowIt) {
    Harness h;
    int releases = 0;
    auto b = newButton(layer(h), {.x = 60, .y = 60, .width = 60, .height = 40,
                                  .onRelease = [&](const ButtonEvent&) { return ++releases, true; }});
    showAlert("Modal", "", {"OK"});
    h.tapAt(60, 60);
    EXPECT_EQ(releases, 0);
    pressAlertButton(1);
    h.tapAt(60, 60);
    EXPECT_EQ(releases, 1);
}

TEST(Toast, FadesOutByItself) {
    Harness h;
    showToast("Saved", 1000);
    EXPECT_TRUE(toastShowing());
    EXPECT_TRUE(h.findText("Saved"));
    h.advance(1100);
    EXPECT_FALSE(toastShowing());
}

TEST(Toast, GoesEvenWhenAScreenCancelsEveryTween) {
    Harness h;
    showToast("Loading...", 1000);
    h.advance(100);
    h.stage().transitions().cancelAll();
    h.advance(1100);
    EXPECT_FALSE(toastShowing());
    EXPECT_FALSE(h.findText("Loading..."));
}

TEST(ActivityIndicator, CoversEverythingUntilHidden) {
    Harness h;
    int releases = 0;
    auto b = newButton(layer(h), {.x = 60, .y = 60, .width = 60, .height = 40,
                                  .onRelease = [&](const ButtonEvent&) { return ++releases, true; }});
    setActivityIndicator(true);
    EXPECT_TRUE(activityIndicatorShowing());
    h.advance(200);
    h.tapAt(60, 60);
    EXPECT_EQ(releases, 0);
    setActivityIndicator(false);
    EXPECT_FALSE(activityIndicatorShowing());
    h.tapAt(60, 60);
    EXPECT_EQ(releases, 1);
}

// ---- title bar ------------------------------------------------------------------

TEST(TitleBar, InfoPanelOpensAndClosesWithWillAndDidPhases) {
    Harness h(true, 1136, 640);  // a wider screen: the bar spans its letterbox bars too
    std::vector<std::string> log;
    auto bar = newTitleBar(nullptr, {.title = "New Video", .theme = "mediumgrey", .showBuildNumber = false,
                                     .infoText = "About this sample",
                                     .onInfoEvent = [&](const TitleBarEvent& e) { log.push_back(e.action + " " + e.phase); }});
    EXPECT_FALSE(bar->view->onStage());
    h.stage().stageLayer()->insert(bar->view);
    const auto& m = h.stage().metrics();
    Bounds band = h.findByName("titleBarBand")->contentBounds();
    EXPECT_NEAR(band.xMin, m.screenOriginX, 1e-6);
    EXPECT_NEAR(band.width(), m.actualContentWidth, 1e-6);
    EXPECT_NEAR(band.yMin, m.screenOriginY, 1e-6);
    EXPECT_EQ(bar->theme(), "mediumgrey");
    EXPECT_FALSE(bar->buildNumberShown());
    EXPECT_TRUE(h.findText("New Video"));
    EXPECT_FALSE(h.findText("About this sample")) << "the panel starts closed";

    EXPECT_TRUE(h.tapName("titleBarInfo"));
    EXPECT_EQ(log, (std::vector<std::string>{"show will"}));
    EXPECT_TRUE(bar->infoOpen());
    h.tapName("titleBarInfo");  // ignored while it slides
    h.stage().transitions().cancelAll();  // a screen cancelling every tween cannot strand it
    h.advance(TitleBar::kSlideMs);
    EXPECT_EQ(log, (std::vector<std::string>{"show will", "show did"}));
    EXPECT_TRUE(h.findText("About this sample"));

    h.tapAt(240, 200);  // a tap on the open panel closes it
    EXPECT_EQ(log.back(), "hide will");
    EXPECT_TRUE(bar->infoOpen());
    h.advance(TitleBar::kSlideMs + 20);
    EXPECT_EQ(log, (std::vector<std::string>{"show will", "show did", "hide will", "hide did"}));
    EXPECT_FALSE(bar->infoOpen());
    EXPECT_FALSE(h.findText("About this sample"));

    // Themes: an unknown name is the dark one; the build number shows when asked for.
    auto other = newTitleBar(layer(h), {.title = "T", .theme = "purple"});
    EXPECT_EQ(other->theme(), "darkgrey");
    EXPECT_TRUE(other->buildNumberShown());
    bar->removeSelf();
    EXPECT_FALSE(bar->view->onStage());
}
