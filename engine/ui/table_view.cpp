/*
 * Keeps a vertical list of rows as plain data and gives display objects just to those near the
 * frame. Rows are numbered from 1 and stored in order of their top edges, which lets rowAt() and
 * layout() find them by binary search; rendered_ notes which of them have views. Touches and
 * scroll requests act on kin_, and the frame listener steps it and calls layout(), which drops
 * rows out of range, renders those coming in and updates the pinned category. Handlers run in the
 * middle of this and may change the table, so indexes are checked again after them.
 */
#include "engine/ui/table_view.h"

#include <algorithm>
#include <cmath>

#include "engine/core/runtime.h"
#include "engine/gfx/draw_signature.h"
#include "engine/gfx/stage.h"

namespace eng {

namespace {
constexpr double kScrollSlop = 10;  // vertical travel before a touch becomes a scroll
constexpr double kSwipe = 20;       // sideways travel that makes a swipe
constexpr double kMargin = 40;      // rows this near the frame are kept drawn
Paint paintOf(Color c) { return Paint::rgb(c.r, c.g, c.b, c.a); }
}  // namespace

std::shared_ptr<TableView> newTableView(Group* parent, TableOptions opt) {
    std::shared_ptr<TableView> t(new TableView());
    t->rt_ = &Runtime::current();
    t->opt_ = std::move(opt);
    t->view = newGroup(parent);
    t->view->name = t->opt_.id;
    t->build();
    return t;
}

// The frame listener captures a bare this and has to go with the object, unless the runtime that
// held it has already ended.
TableView::~TableView() {
    if (frame_ && Runtime::alive(rt_)) rt_->removeFrameListener(frame_);
}

void TableView::build() {
    double w = std::max(1.0, opt_.width), h = std::max(1.0, opt_.height);
    view->anchorX = view->anchorY = 0;
    view->x = opt_.left;
    view->y = opt_.top;
    // The snapshot clips the rows to the frame and is what the finger touches.
    clip_ = newSnapshot(view.get(), w, h);
    clip_->anchorX = clip_->anchorY = 0;
    clip_->isHitTestable = true;
    clip_->name = opt_.id.empty() ? "tableView" : opt_.id;
    if (!opt_.hideBackground) {
        // By its top left corner, as the rows are: the content group's origin is the frame's.
        auto bg = newRect(clip_->group.get(), 0, 0, w, h);
        bg->anchorX = bg->anchorY = 0;
        bg->fill = paintOf(opt_.backgroundColor);
        bg->name = "background";
    }
    content_ = newGroup(clip_->group.get());
    // Made after content_ so that it draws over the rows, yet inside the snapshot so that it is
    // clipped to the frame like them.
    pinned_ = newGroup(clip_->group.get());
    pinned_->isVisible = false;
    if (!opt_.hideScrollBar) {
        scrollBar_ = newRoundedRect(view.get(), w - 4, 0, 4, 20, 2);
        scrollBar_->anchorY = 0;
        scrollBar_->fill = Paint::rgb(0, 0, 0, 0.4);
        scrollBar_->isVisible = false;
    }
    std::weak_ptr<TableView> weak = weak_from_this();
    clip_->addTouchListener([weak](const TouchEvent& e) {
        auto self = weak.lock();
        return self ? self->onTouch(e) : false;
    });
    frame_ = rt_->addFrameListener([this](double now) { onFrame(now); });
    kin_.setLimit(0);
}

double TableView::contentHeight() const {
    if (rows_.empty()) return 0;
    return rows_.back()->top + rows_.back()->height;
}

void TableView::insertRow(RowOptions r) {
    auto row = std::make_unique<Row>();
    row->index = rows_.size() + 1;
    row->isCategory = r.isCategory;
    // At least 1, so that the tops strictly increase; the binary searches by top depend on that
    // order.
    row->height = std::max(1.0, r.rowHeight);
    row->rowColorDefault = r.rowColorDefault.value_or(opt_.rowColorDefault);
    row->rowColorOver = r.rowColorOver.value_or(opt_.rowColorOver);
    row->lineColor = r.lineColor.value_or(opt_.lineColor);
    row->params = r.params.isNil() ? Value::table() : r.params;
    // Read before the row is appended, while contentHeight() is still the bottom of the previous
    // row: after heights of 40 and 60 the new top is 100.
    row->top = contentHeight();
    // Holds, for each row, the index of the category it falls under, or 0 before the first
    // category. A category, two rows and another category give 1, 1, 1, 4.
    categoryOf_.push_back(row->isCategory ? row->index : (categoryOf_.empty() ? 0 : categoryOf_.back()));
    rows_.push_back(std::move(row));
    kin_.setLimit(opt_.topPadding + contentHeight() + opt_.bottomPadding - opt_.height);
    dirty_ = true;
}

void TableView::deleteAllRows() {
    // The views are dropped while rows_ still holds the rows that own them.
    for (size_t i : rendered_)
        if (i >= 1 && i <= rows_.size()) dropRow(*rows_[i - 1]);
    rendered_.clear();
    rows_.clear();
    categoryOf_.clear();
    pressed_ = 0;
    pinnedIndex_ = 0;
    pinned_->removeAll();
    pinned_->isVisible = false;
    kin_.setLimit(0);
    kin_.jumpTo(0);
    dirty_ = true;
    clip_->invalidate();
}

// Rows after the deleted one change their number and top, so all views are dropped and layout()
// renders the visible ones afresh. A pressed row is forgotten without a "cancelled" event, and the
// next scroll limit comes from the renumbered rows.
bool TableView::deleteRow(size_t index) {
    if (index < 1 || index > rows_.size()) return false;
    for (size_t i : rendered_)
        if (i >= 1 && i <= rows_.size()) dropRow(*rows_[i - 1]);
    rendered_.clear();
    rows_.erase(rows_.begin() + static_cast<long>(index - 1));
    renumber();
    pressed_ = 0;
    pinnedIndex_ = 0;
    kin_.setLimit(opt_.topPadding + contentHeight() + opt_.bottomPadding - opt_.height);
    dirty_ = true;
    layout();
    return true;
}

void TableView::renumber() {
    double top = 0;
    categoryOf_.assign(rows_.size(), 0);
    for (size_t i = 0; i < rows_.size(); ++i) {
        rows_[i]->index = i + 1;
        rows_[i]->top = top;
        top += rows_[i]->height;
        categoryOf_[i] = rows_[i]->isCategory ? i + 1 : (i ? categoryOf_[i - 1] : 0);
    }
}

// Each row is allocated on its own, so the pointer stays good while other rows are added or
// removed, until this row itself is deleted.
Row* TableView::row(size_t index) {
    if (index < 1 || index > rows_.size()) return nullptr;
    return rows_[index - 1].get();
}

// The rows and the scroll position stay; only the views go, so onRowRender runs again for the rows
// in range.
bool TableView::reloadData() {
    for (size_t i : rendered_)
        if (i >= 1 && i <= rows_.size()) dropRow(*rows_[i - 1]);
    rendered_.clear();
    pinnedIndex_ = 0;
    dirty_ = true;
    layout();
    return true;
}

bool TableView::reloadRow(size_t index) {
    Row* r = row(index);
    if (!r) return false;
    // A row without a view needs no work: it is rendered when it next comes into range. True
    // therefore means that the row exists, not that it was redrawn.
    if (r->view) {
        dropRow(*r);
        std::erase(rendered_, index);
        dirty_ = true;
        layout();
    }
    return true;
}

bool TableView::setRowColor(size_t index, Color def, std::optional<Color> over) {
    Row* r = row(index);
    if (!r) return false;
    r->rowColorDefault = def;
    if (over) r->rowColorOver = *over;
    if (r->background) paint(*r, pressed_ == index);
    clip_->invalidate();
    return true;
}

bool TableView::scrollToIndex(size_t index, double timeMs, std::function<void()> onComplete) {
    Row* r = row(index);
    if (!r) return false;
    // The row's top edge lands on the frame's top edge, since layout() draws the row at topPadding
    // + top - pos.
    scrollToY(opt_.topPadding + r->top, timeMs, std::move(onComplete));
    return true;
}

void TableView::scrollToY(double offset, double timeMs, std::function<void()> onComplete) {
    kin_.scrollTo(offset, timeMs, rt_->now(), std::move(onComplete));
    dirty_ = true;
}

void TableView::removeSelf() {
    if (frame_) rt_->removeFrameListener(frame_);
    frame_ = 0;
    view->removeSelf();
}

void TableView::onFrame(double now) {
    if (kin_.step(now)) dirty_ = true;
    // The comparison catches a position changed outside step(), as by a drag or a jump.
    if (dirty_ || kin_.pos() != lastPos_) layout();
    // The clipping snapshot renders only when told, and a row's own objects change after its
    // render too (a picture that arrives from the network, a mark set by a handler).
    detail::DrawSignature sig;
    // Taken after layout(), so it already covers the rows moved or rendered in this frame. An
    // unchanged value costs the walk but no redraw.
    sig.object(*clip_->group);
    if (sig.value() != contentSig_) {
        contentSig_ = sig.value();
        clip_->invalidate();
    }
}

void TableView::paint(Row& r, bool over) {
    if (r.background) r.background->fill = paintOf(over ? r.rowColorOver : r.rowColorDefault);
}

void TableView::renderRow(Row& r) {
    double w = opt_.width;
    r.view = newGroup(content_.get());
    r.view->y = opt_.topPadding + r.top;
    r.background = newRect(r.view.get(), 0, 0, w, r.height);
    r.background->anchorX = r.background->anchorY = 0;
    // A row rendered again while the finger is on it keeps its pressed colour.
    paint(r, pressed_ == r.index);
    if (!opt_.noLines) {
        auto line = newRect(r.view.get(), 0, r.height - 1, w, 1);
        line->anchorX = line->anchorY = 0;
        line->fill = paintOf(r.lineColor);
    }
    if (opt_.onRowRender) {
        // Copied before the handler runs, because r may be a deleted row afterwards. The check
        // that follows compares its address without reading it.
        size_t idx = r.index;
        RowEvent e{"render", this, r};
        opt_.onRowRender(e);
        // The handler may have emptied the table.
        if (idx > rows_.size() || rows_[idx - 1].get() != &r) return;
    }
    rendered_.push_back(r.index);
}

void TableView::dropRow(Row& r) {
    if (r.view) r.view->removeSelf();
    r.view.reset();
    r.background.reset();
}

// Takes y in row units, without the top padding, and returns 0 when no row is there. upper_bound
// finds the first top greater than y, so the row before it is the candidate: with tops 0, 40 and
// 100, y = 40 gives row 2.
size_t TableView::rowAt(double y) const {
    if (rows_.empty() || y < 0) return 0;
    auto it = std::upper_bound(rows_.begin(), rows_.end(), y, [](double v, const std::unique_ptr<Row>& r) { return v < r->top; });
    if (it == rows_.begin()) return 0;
    const Row& r = **(it - 1);
    return y < r.top + r.height ? r.index : 0;
}

void TableView::layout() {
    // Cleared before any handler runs, so a row inserted from onRowRender sets it again and gets
    // its own layout in the next frame.
    dirty_ = false;
    double pos = kin_.pos();
    lastPos_ = pos;
    content_->x = 0;
    content_->y = -pos;
    // Snapshot units are centred on the snapshot.
    clip_->group->x = -opt_.width / 2;
    clip_->group->y = -opt_.height / 2;
    // The visible range in row units, widened by the margin: at pos 100, with a frame of 240 and
    // no padding, it runs from 60 to 380.
    double from = pos - kMargin - opt_.topPadding, to = pos + opt_.height + kMargin - opt_.topPadding;
    // Drop what has gone out of range.
    std::erase_if(rendered_, [&](size_t i) {
        if (i < 1 || i > rows_.size()) return true;
        Row& r = *rows_[i - 1];
        if (r.top + r.height < from || r.top > to) {
            dropRow(r);
            return true;
        }
        return false;
    });
    if (!rows_.empty()) {
        auto it = std::upper_bound(rows_.begin(), rows_.end(), std::max(0.0, from),
                                   [](double v, const std::unique_ptr<Row>& r) { return v < r->top; });
        // Steps back to the row that covers the start of the range, as its top lies at or before
        // it; from there the loop goes on until a top passes the end.
        size_t i = it == rows_.begin() ? 0 : static_cast<size_t>(it - rows_.begin()) - 1;
        for (; i < rows_.size() && rows_[i]->top <= to; ++i) {
            if (!rows_[i]->view) {
                size_t n = rows_.size();
                renderRow(*rows_[i]);
                if (rows_.size() != n) break;  // the handler changed the table
            }
        }
    }
    updatePinned();
    if (scrollBar_) {
        double total = opt_.topPadding + contentHeight() + opt_.bottomPadding;
        bool show = total > opt_.height && kin_.moving();
        scrollBar_->isVisible = show;
        if (show) {
            // A frame of 240 over 1000 of content gives a bar of 57.6. At half the limit it stands
            // at 0.5 * (240 - 57.6) = 91.2.
            double barH = std::max(20.0, opt_.height * opt_.height / total);
            scrollBar_->setSize(4, barH);
            double frac = kin_.limit() > 0 ? std::clamp(pos / kin_.limit(), 0.0, 1.0) : 0;
            scrollBar_->y = frac * (opt_.height - barH);
        }
    }
    clip_->invalidate();
}

// Shows the category of the row at the frame's top edge, but only once that category's own row has
// begun to scroll out. Its content is rebuilt when the category changes or pinnedIndex_ was
// zeroed; otherwise just its position moves.
void TableView::updatePinned() {
    double pos = kin_.pos() - opt_.topPadding;
    size_t at = rowAt(std::max(0.0, pos));
    size_t cat = at >= 1 && at <= categoryOf_.size() ? categoryOf_[at - 1] : 0;
    if (cat == 0 || pos <= rows_[cat - 1]->top) {
        pinned_->isVisible = false;
        return;
    }
    Row& c = *rows_[cat - 1];
    if (pinnedIndex_ != cat) {
        pinned_->removeAll();
        pinnedIndex_ = cat;
        // The handler draws into a separate Row, so the real one can be dropped without harming
        // the pinned picture. onRowRender can thus run twice for one category index. The local Row
        // ends here, while its group lives on as a child of pinned_.
        Row copy;
        copy.index = c.index;
        copy.params = c.params;
        copy.isCategory = true;
        copy.height = c.height;
        copy.rowColorDefault = c.rowColorDefault;
        copy.rowColorOver = c.rowColorOver;
        copy.lineColor = c.lineColor;
        copy.top = c.top;
        copy.view = newGroup(pinned_.get());
        copy.background = newRect(copy.view.get(), 0, 0, opt_.width, c.height);
        copy.background->anchorX = copy.background->anchorY = 0;
        copy.background->fill = paintOf(c.rowColorDefault);
        if (opt_.onRowRender) {
            RowEvent e{"render", this, copy};
            opt_.onRowRender(e);
        }
    }
    // The next category pushes the pinned one up as it arrives. None lies between the
    // pinned one and the top row, so the search starts under the top row.
    double y = 0;
    // Looks no further than the strip the pinned row covers. With pos 100, a pinned height of 30
    // and the next category at 120, y is 120 - 100 - 30 = -10, so the two just touch.
    for (size_t i = std::max(cat, at) + 1; i <= rows_.size() && rows_[i - 1]->top < pos + c.height; ++i)
        if (rows_[i - 1]->isCategory) {
            y = rows_[i - 1]->top - pos - c.height;
            break;
        }
    pinned_->y = y;
    pinned_->isVisible = true;
}

// Returns false outside the frame and leaves cy alone. The result still includes the top padding,
// which the caller subtracts before rowAt(): 50 down the frame at pos 200 is 250.
bool TableView::toContent(double x, double y, double& cy) const {
    Point l = clip_->contentToLocal(x, y);
    if (l.x < 0 || l.y < 0 || l.x > opt_.width || l.y > opt_.height) return false;
    cy = l.y + kin_.pos();
    return true;
}

void TableView::emit(const TableEvent& e) {
    if (opt_.listener) opt_.listener(e);
}

bool TableView::onTouch(const TouchEvent& e) {
    auto keep = shared_from_this();
    double now = e.time;
    // Looks the row up at the time of the event, so one that an earlier handler deleted is passed
    // over.
    auto rowEvent = [&](size_t idx, const char* phase) {
        Row* r = row(idx);
        if (!r || !opt_.onRowTouch) return;
        RowEvent ev{phase, this, *r, e.x, e.y};
        opt_.onRowTouch(ev);
    };
    if (e.phase == "began") {
        bool wasMoving = kin_.moving();
        touching_ = true;
        scrolling_ = false;
        limitSent_ = false;
        startX_ = e.x;
        startY_ = e.y;
        if (Stage::hasCurrent()) Stage::current().setFocus(clip_, e.id);
        kin_.beginDrag();
        pressed_ = 0;
        double cy = 0;
        // A touch that stops a moving list only stops it.
        if (!wasMoving && toContent(e.x, e.y, cy)) {
            size_t idx = rowAt(cy - opt_.topPadding);
            if (idx && !rows_[idx - 1]->isCategory) {
                // Set before the "press" handler runs, so that a handler which deletes rows can
                // clear it and no release follows.
                pressed_ = idx;
                paint(*rows_[idx - 1], true);
                clip_->invalidate();
                rowEvent(idx, "press");
            }
        }
        emit({"began", false, "", this});
        return true;
    }
    if (!touching_) return false;
    double dx = e.x - startX_, dy = e.y - startY_;
    if (e.phase == "moved") {
        // Sideways travel does not start a scroll; it leaves the row pressed so that the end of
        // the touch can become a swipe. In a locked table the row stays pressed however far the
        // finger moves.
        if (!scrolling_ && !opt_.isLocked && std::fabs(dy) > kScrollSlop) {
            scrolling_ = true;
            if (pressed_) {
                size_t idx = pressed_;
                // Forgotten before the handler is called, so the end of this touch sends the row
                // nothing after "cancelled".
                pressed_ = 0;
                if (Row* r = row(idx)) paint(*r, false);
                rowEvent(idx, "cancelled");
            }
        }
        if (scrolling_) {
            kin_.dragTo(dy, now);
            dirty_ = true;
            emit({"moved", false, "", this});
            int b = kin_.beyond();
            // limitSent_ lets this through once per touch; a negative value is the top end and
            // reports "down".
            if (b != 0 && !limitSent_) {
                limitSent_ = true;
                emit({"moved", true, b < 0 ? "down" : "up", this});
            }
        }
        return true;
    }
    // ended or cancelled
    touching_ = false;
    if (Stage::hasCurrent()) Stage::current().setFocus(nullptr, e.id);
    kin_.endDrag(now);
    dirty_ = true;
    // Still set only if the touch did not turn into a scroll and the row was not deleted
    // meanwhile.
    if (pressed_) {
        size_t idx = pressed_;
        pressed_ = 0;
        if (Row* r = row(idx)) paint(*r, false);
        clip_->invalidate();
        // A swipe needs more than 20 sideways and more sideways than vertical travel: dx = -30
        // with dy = 8 is "swipeLeft", dx = 15 is a plain "release". A cancelled touch is neither,
        // whatever its travel.
        const char* phase = "release";
        if (e.phase == "cancelled") phase = "cancelled";
        else if (std::fabs(dx) > kSwipe && std::fabs(dx) > std::fabs(dy)) phase = dx < 0 ? "swipeLeft" : "swipeRight";
        rowEvent(idx, phase);
    }
    // The listener gets "ended" for a cancelled touch too; the difference shows only in the row's
    // own event.
    emit({"ended", false, "", this});
    return true;
}

}  // namespace eng
