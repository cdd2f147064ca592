/*
 * Draws a one-line text field and feeds it keyboard input from an SDL event watch. Each app has
 * one weak focus slot; the watch sends text and keys to the field in the current app's slot, and
 * setKeyboardFocus moves the slot and tells both fields. User changes go through typeText or
 * pressKey into edit, which stores the new text, redraws and calls the listener, while setText
 * changes the text without an event. Text is held as clean UTF-8 with the caret as a byte offset,
 * so caret moves and cuts go through the utf8 helpers to stay on code-point boundaries.
 */
#include "engine/ui/text_field.h"

#include <SDL.h>

#include <algorithm>

#include "engine/core/runtime_setting.h"
#include "engine/gfx/renderer.h"
#include "engine/gfx/stage.h"
#include "engine/ui/fonts.h"

namespace eng {

namespace {
// Each app has its own keyboard focus; keys go to the app whose frame pumps the events.
struct Focus {
    // Weak, so holding the focus does not keep a field alive; once it is destroyed, lock() gives
    // null and input goes nowhere.
    std::weak_ptr<TextField> field;
};
std::weak_ptr<TextField>& focused() { return currentLocal<Focus>().field; }
// If the field's app is already gone, this falls back to the current app's slot and so never
// touches a dead Runtime.
std::weak_ptr<TextField>& focusedIn(Runtime* rt) {
    return Runtime::alive(rt) ? rt->local<Focus>().field : focused();
}

// The lock holds the field for the whole call, so a listener that drops the last outside reference
// cannot destroy it midway.
int onSdlEvent(void*, SDL_Event* e) {
    auto f = focused().lock();
    if (!f) return 0;
    if (e->type == SDL_TEXTINPUT) {
        f->typeText(e->text.text);
    } else if (e->type == SDL_KEYDOWN) {
        switch (e->key.keysym.sym) {
            case SDLK_BACKSPACE: f->pressKey("Backspace"); break;
            case SDLK_DELETE: f->pressKey("Delete"); break;
            case SDLK_LEFT: f->pressKey("Left"); break;
            case SDLK_RIGHT: f->pressKey("Right"); break;
            case SDLK_HOME: f->pressKey("Home"); break;
            case SDLK_END: f->pressKey("End"); break;
            case SDLK_RETURN:
            case SDLK_KP_ENTER: f->pressKey("Return"); break;
            default: break;
        }
    }
    // SDL ignores what an event watch returns; the event still reaches the queue.
    return 0;
}

// The watch serves every app in the process, so it is added once, however many fields are made.
// The flag is set before the SDL calls and is not cleared again.
void installWatch() {
    static bool done = false;
    if (done) return;
    done = true;
    if (!SDL_WasInit(SDL_INIT_EVENTS)) SDL_InitSubSystem(SDL_INIT_EVENTS);
    SDL_AddEventWatch(onSdlEvent, nullptr);
}

// Text input is the window's. Until it is up it may be opening on a thread of its own, and
// that thread alone calls SDL's video functions.
bool windowUp(Runtime* rt) {
    // A null or dead app means the current one, which is how the dismissing call with nullptr gets
    // its answer. The Scope below then makes that app current, so the Stage asked about is its
    // own.
    if (!Runtime::alive(rt)) rt = Runtime::hasCurrent() ? &Runtime::current() : nullptr;
    if (!rt) return false;
    Runtime::Scope scope(*rt);
    if (!Stage::hasCurrent()) return false;
    Renderer* r = Stage::current().renderer();
    return r && !r->headless();
}

// Cleaning comes first because dropping invalid bytes can bring a long text back under the limit.
// The cut backs up to a code-point start, so a character straddling byte 1024 goes entirely.
std::string cap(const std::string& s) {
    std::string c = utf8Clean(s);
    if (c.size() > TextField::kMaxBytes) c.resize(utf8Floor(c, TextField::kMaxBytes));
    return c;
}

// Turns a byte offset into a count of code points: in "éa", byte 2 gives 1, since "é" takes two
// bytes.
size_t codePointIndex(const std::string& s, size_t byte) {
    return utf8Count(s.substr(0, std::min(byte, s.size())));
}
}  // namespace

std::shared_ptr<TextField> newTextField(Group* parent, TextFieldOptions opt) {
    std::shared_ptr<TextField> f(new TextField());
    // Set before build(), whose redraw() asks hasFocus() and so needs the app. build() also calls
    // weak_from_this(), which works only once a shared_ptr owns the field.
    f->rt_ = &Runtime::current();
    f->opt_ = std::move(opt);
    f->text_ = cap(f->opt_.text);
    f->caret_ = f->text_.size();
    f->view = newGroup(parent);
    f->view->name = f->opt_.id;
    f->view->x = f->opt_.x;
    f->view->y = f->opt_.y;
    f->build();
    installWatch();
    return f;
}

TextField::~TextField() = default;

void TextField::build() {
    double w = opt_.width, h = opt_.height;
    bg_ = newRect(view.get(), 0, 0, w, h);
    bg_->fill = opt_.hasBackground ? Paint::rgb(1, 1, 1) : Paint::rgb(1, 1, 1, 0.01);
    bg_->isHitTestable = true;
    shown_ = newText(view.get(), {.text = "", .font = "", .fontSize = opt_.fontSize});
    // Anchored at its left edge, 4 units inside the box: a width of 150 puts it at x = -71.
    // redraw() takes 8 off the width to leave the same margin on the right.
    shown_->anchorX = 0;
    shown_->x = -w / 2 + 4;
    caretBar_ = newRect(view.get(), 0, 0, 1, opt_.fontSize * 1.1);
    caretBar_->fill = Paint::rgb(0.1, 0.3, 0.9);
    caretBar_->isVisible = false;
    // The field owns bg_, which holds this listener, so a strong capture would form a cycle and
    // the field would never be freed.
    std::weak_ptr<TextField> weak = weak_from_this();
    bg_->addTapListener([weak](const TapEvent&) {
        if (auto self = weak.lock()) {
            if (self->view->isVisible) setKeyboardFocus(self);
            return true;
        }
        return false;
    });
    redraw();
}

bool TextField::hasFocus() const { return focusedIn(rt_).lock().get() == this; }

void TextField::redraw() {
    double inner = std::max(1.0, opt_.width - 8);
    int size = static_cast<int>(opt_.fontSize);
    FontFace face;
    std::string display;
    // A byte offset into display, not text_. A bullet is three bytes, so a secure field counts
    // code points and multiplies: with "éa" and the caret at byte 2, one code point lies before it
    // and caretIn is 3.
    size_t caretIn = caret_;
    if (opt_.isSecure) {
        size_t n = utf8Count(text_);
        for (size_t i = 0; i < n; ++i) display += "\xE2\x80\xA2";
        caretIn = codePointIndex(text_, caret_) * 3;
    } else {
        display = text_;
    }
    // Show the part of the text around the caret that fits the field.
    size_t from = 0;
    while (from < caretIn && textWidth(display.substr(from, caretIn - from), face, size) > inner) from = utf8Next(display, from);
    // The start is settled first, so the text before the caret fits; the end is then trimmed back,
    // but not past the caret, which therefore stays in view.
    size_t to = display.size();
    while (to > caretIn && textWidth(display.substr(from, to - from), face, size) > inner) to = utf8Prev(display, to);
    std::string visible = display.substr(from, to - from);
    if (text_.empty()) {
        shown_->setText(opt_.placeholder);
        shown_->setFillColor(0.6, 0.6, 0.6);
    } else {
        shown_->setText(visible);
        shown_->setFillColor(opt_.textColor.r, opt_.textColor.g, opt_.textColor.b, opt_.textColor.a);
    }
    shown_->setFontSize(opt_.fontSize);
    caretBar_->isVisible = hasFocus();
    // Measured from the first visible character, not from the start of the text. The extra 0.5 is
    // half the bar's width, which puts its left edge where the text before it ends.
    caretBar_->x = shown_->x + textWidth(display.substr(from, caretIn - from), face, size) + 0.5;
}

void TextField::setText(const std::string& s) {
    std::string old = text_;
    text_ = cap(s);
    if (inEditing_) {
        rewritten_ = true;
        // Keep the caret's distance from the end, which is where typing goes on.
        size_t fromEnd = old.size() >= caret_ ? old.size() - caret_ : 0;
        // With "abXcd" and the caret after X, fromEnd is 2; a handler that rewrites it to "abcd"
        // gets the caret at 4 - 2 = 2, still before "c". A text shorter than fromEnd puts it at 0.
        caret_ = text_.size() >= fromEnd ? text_.size() - fromEnd : 0;
        caret_ = utf8Floor(text_, caret_);
    } else {
        caret_ = text_.size();
    }
    redraw();
}

void TextField::setCaret(size_t bytes) {
    caret_ = utf8Floor(text_, std::min(bytes, text_.size()));
    redraw();
}

void TextField::setPlaceholder(const std::string& s) {
    opt_.placeholder = s;
    redraw();
}

void TextField::setSecure(bool on) {
    opt_.isSecure = on;
    redraw();
}

void TextField::setFontSize(double size) {
    opt_.fontSize = std::max(1.0, size);
    caretBar_->setSize(1, opt_.fontSize * 1.1);
    redraw();
}

void TextField::hide() {
    view->isVisible = false;
}

void TextField::removeSelf() {
    if (hasFocus()) setKeyboardFocus(nullptr);
    view->removeSelf();
}

void TextField::fire(const std::string& phase, const std::string& oldText, const std::string& added, size_t start) {
    if (!opt_.listener) return;
    // The event carries its own copies of the strings, so a handler that calls setText() still
    // reads the text as it was when the event was made.
    UserInputEvent e{phase, this, text_, oldText, added, start};
    opt_.listener(e);
}

void TextField::edit(const std::string& newText, size_t newCaret, const std::string& added, size_t startByte) {
    // The listener may drop the last other reference, and members are still used after it returns.
    auto keep = shared_from_this();
    std::string old = text_;
    text_ = newText;
    caret_ = newCaret;
    redraw();
    inEditing_ = true;
    rewritten_ = false;
    // The start is counted in the old text, since startByte is an offset into that one.
    fire("editing", old, added, codePointIndex(old, startByte));
    inEditing_ = false;
    // The handler may have replaced the text or moved the caret, so the caret is clamped again
    // before drawing.
    caret_ = utf8Floor(text_, std::min(caret_, text_.size()));
    redraw();
}

void TextField::typeText(const std::string& utf8) {
    std::string add = utf8Clean(utf8);
    if (add.empty()) return;
    // Only what fits is inserted, and the existing text is never cut. With 1020 bytes held, 4 are
    // free, so of two 3-byte characters the first goes in and the second is dropped. A full field
    // fires no event.
    size_t room = kMaxBytes > text_.size() ? kMaxBytes - text_.size() : 0;
    if (add.size() > room) add.resize(utf8Floor(add, room));
    if (add.empty()) return;
    std::string t = text_;
    t.insert(caret_, add);
    edit(t, caret_ + add.size(), add, caret_);
}

// Backspace at the start and Delete at the end return early, so no "editing" fires without a
// change. Both remove a whole code point: in "aé" with the caret at 3, Backspace erases bytes 1
// and 2. The caret keys only move and fire nothing.
void TextField::pressKey(const std::string& key) {
    if (key == "Backspace") {
        if (caret_ == 0) return;
        size_t p = utf8Prev(text_, caret_);
        std::string t = text_;
        t.erase(p, caret_ - p);
        edit(t, p, "", p);
    } else if (key == "Delete") {
        if (caret_ >= text_.size()) return;
        size_t n = utf8Next(text_, caret_);
        std::string t = text_;
        t.erase(caret_, n - caret_);
        edit(t, caret_, "", caret_);
    } else if (key == "Left") {
        setCaret(utf8Prev(text_, caret_));
    } else if (key == "Right") {
        setCaret(utf8Next(text_, caret_));
    } else if (key == "Home") {
        setCaret(0);
    } else if (key == "End") {
        setCaret(text_.size());
    } else if (key == "Return") {
        auto keep = shared_from_this();
        fire("submitted");
    }
}

void setKeyboardFocus(const std::shared_ptr<TextField>& f) {
    // A field takes the focus of its own app; null clears the current app's.
    auto& slot = f ? focusedIn(f->rt_) : focused();
    auto old = slot.lock();
    if (old == f) return;
    // The slot changes before anything is redrawn or fired: redraw() shows the caret bar by asking
    // hasFocus(), and handlers already see the new holder. The strong reference in old keeps that
    // field alive through its "ended" handler.
    slot = f;
    if (old) {
        old->redraw();
        old->fire("ended");
    }
    if (f) {
        if (windowUp(f->rt_)) SDL_StartTextInput();
        f->redraw();
        f->fire("began");
    } else if (windowUp(nullptr)) {
        SDL_StopTextInput();
    }
}

std::shared_ptr<TextField> keyboardFocus() { return focused().lock(); }

}  // namespace eng
