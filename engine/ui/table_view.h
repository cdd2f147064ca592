#pragma once
// A touch list: rows of their own heights, drawn on demand as they scroll into view.
//
//   auto t = newTableView(parent, {.left = 10, .top = 60, .width = 300, .height = 240,
//                                  .onRowRender = [](RowEvent& e) { newText(e.row.view.get(), ...); },
//                                  .onRowTouch = [](RowEvent& e) { if (e.phase == "release") ...; },
//                                  .listener = [](const TableEvent& e) { if (e.limitReached) ...; }});
//   t->insertRow({.rowHeight = 48, .params = Value::table({{"name", "Ann"}})});
//   t->deleteAllRows(); t->reloadData(); t->numRows();
//   t->setRowColor(index, defaultColour, overColour)   the row's fill, now and from then on
//   t->scrollToIndex(index, timeMs, onComplete)         that row to the top (as near as it goes)
//   t->scrollToY(offset, timeMs); t->contentOffset()
//
// Rows are numbered from 1. A row's group (`row.view`) exists only while the row is on or
// near the screen; onRowRender draws into it (row-local units, 0,0 the row's top left, the
// background already in) each time the row comes into view and after reloadData().
// Category rows stay pinned at the top while the rows under them scroll by, and take no touches.
//
// Row touches (onRowTouch, with the row and its params): "press" when a finger comes down on a
// row, "release" when it lifts without having scrolled, "swipeLeft"/"swipeRight" for a
// sideways flick, "cancelled" when the touch turns into a scroll.
// Table events (listener): phase "began", "moved", "ended" for drags, and once per drag a
// "moved" with limitReached true and direction "down" (dragged past the top) or "up" (past
// the bottom).
// Bad input: asking for a row that does not exist (index 0 or above numRows) does nothing and
// returns false or a null row.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/value.h"
#include "engine/gfx/display.h"
#include "engine/ui/kinetic.h"

namespace eng {

class Runtime;

class TableView;

struct Row {
    size_t index = 0;  // from 1
    GroupPtr view;     // null while the row is not drawn
    ShapePtr background;
    Value params;
    bool isCategory = false;
    double height = 40;
    Color rowColorDefault{1, 1, 1, 1}, rowColorOver{0.12f, 0.56f, 1, 1};
    Color lineColor{0.86f, 0.86f, 0.86f, 1};
    double top = 0;  // from the top of the content (top padding not included)
};

struct RowEvent {
    std::string phase;  // "render", "press", "release", "swipeLeft", "swipeRight", "cancelled"
    TableView* table = nullptr;
    Row& row;
    double x = 0, y = 0;  // the finger, content units
};

struct TableEvent {
    std::string phase;  // "began", "moved", "ended"
    bool limitReached = false;
    std::string direction;  // "up" or "down" with limitReached
    TableView* table = nullptr;
};

struct RowOptions {
    bool isCategory = false;
    double rowHeight = 40;
    std::optional<Color> rowColorDefault = std::nullopt, rowColorOver = std::nullopt;  // absent: the table's row colours
    std::optional<Color> lineColor = std::nullopt;
    Value params = Value();
};

struct TableOptions {
    std::string id{};
    double left = 0, top = 0, width = 320, height = 240;
    Color backgroundColor{1, 1, 1, 1};
    bool hideBackground = false;
    bool noLines = false;
    bool hideScrollBar = true;
    double topPadding = 0, bottomPadding = 0;
    Color rowColorDefault{1, 1, 1, 1}, rowColorOver{0.12f, 0.56f, 1, 1};
    Color lineColor{0.86f, 0.86f, 0.86f, 1};
    bool isLocked = false;  // no scrolling by touch
    std::function<void(RowEvent&)> onRowRender{};
    std::function<void(RowEvent&)> onRowTouch{};
    std::function<void(const TableEvent&)> listener{};
};

class TableView : public std::enable_shared_from_this<TableView> {
public:
    ~TableView();
    GroupPtr view;
    const std::string& id() const { return opt_.id; }

    void insertRow(RowOptions r);
    void deleteAllRows();
    bool deleteRow(size_t index);
    size_t numRows() const { return rows_.size(); }
    // Null when there is no such row.
    Row* row(size_t index);
    bool reloadData();
    bool reloadRow(size_t index);
    bool setRowColor(size_t index, Color def, std::optional<Color> over = {});
    bool scrollToIndex(size_t index, double timeMs = 400, std::function<void()> onComplete = {});
    void scrollToY(double offset, double timeMs = 400, std::function<void()> onComplete = {});
    double contentOffset() const { return kin_.pos(); }
    double contentHeight() const;
    void setLocked(bool locked) { opt_.isLocked = locked; }
    // How many rows have a drawn group now (on or near the screen).
    size_t renderedRows() const { return rendered_.size(); }
    // The category row pinned at the top now (0: none).
    size_t pinnedRow() const { return pinned_->isVisible ? pinnedIndex_ : 0; }
    void removeSelf();

private:
    friend std::shared_ptr<TableView> newTableView(Group* parent, TableOptions opt);
    TableView() = default;
    void build();
    void onFrame(double now);
    void layout();
    void renderRow(Row& r);
    void dropRow(Row& r);
    void updatePinned();
    bool onTouch(const TouchEvent& e);
    // Content y (top padding included) under a content point; false when outside the frame.
    bool toContent(double x, double y, double& cy) const;
    size_t rowAt(double contentY) const;  // 0 when none
    void paint(Row& r, bool over);
    void emit(const TableEvent& e);

    TableOptions opt_;
    std::vector<std::unique_ptr<Row>> rows_;
    // For each row (from 0), the number of the nearest category row at or above it (0:
    // none), so the pinned row is found in one step however far the table has scrolled.
    std::vector<size_t> categoryOf_;
    void renumber();
    std::vector<size_t> rendered_;  // indexes of drawn rows
    SnapshotPtr clip_;
    GroupPtr content_;
    GroupPtr pinned_;
    size_t pinnedIndex_ = 0;
    ShapePtr scrollBar_;
    Kinetic kin_;
    ListenerId frame_ = 0;
    Runtime* rt_ = nullptr;  // the app it was made in, whose frames move it
    bool dirty_ = true;
    double lastPos_ = -1e18;
    uint64_t contentSig_ = 0;  // of the rows as the snapshot last showed them
    // Touch tracking.
    bool touching_ = false, scrolling_ = false, limitSent_ = false;
    size_t pressed_ = 0;
    double startX_ = 0, startY_ = 0;
};
using TableViewPtr = std::shared_ptr<TableView>;

std::shared_ptr<TableView> newTableView(Group* parent, TableOptions opt);

}  // namespace eng
