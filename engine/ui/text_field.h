#pragma once
// The native text field stand-in: a one-line field drawn with display objects, fed by SDL's
// text input (UTF-8) and key events while it has the keyboard focus.
//
//   auto f = newTextField(parent, {.x = 240, .y = 100, .width = 150, .height = 36,
//                                  .placeholder = "e-mail", .fontSize = 16,
//                                  .listener = [](const UserInputEvent& e) {...}});
//   f->text(); f->setText(s); f->setSecure(true); f->show(); f->hide(); f->removeSelf();
//   setKeyboardFocus(f) gives it the keyboard; setKeyboardFocus(nullptr) dismisses it.
//   A tap on the field gives it the focus as well.
//
// Events (listener, "userInput"): "began" when it gains the focus; "editing" after each change
// by the user, with oldText (before), text (after), newCharacters and startPosition (the
// code-point index where the change began); "submitted" on Return; "ended" when it loses the
// focus. A handler may call setText() while "editing" runs (to lower-case or clean the text);
// the caret then keeps its distance from the end of the text, snapped to a code point.
// Input: SDL_TEXTINPUT and SDL_KEYDOWN (Backspace, Delete, Left, Right, Home, End, Return)
// reach the focused field through an SDL event watch, so no host code is needed; tests and
// other hosts may call typeText()/pressKey() instead.
// Bad input: invalid UTF-8 is dropped; a text longer than kMaxBytes is cut at a code point.

#include <functional>
#include <memory>
#include <string>

#include "engine/gfx/display.h"

namespace eng {

class Runtime;

class TextField;

struct UserInputEvent {
    std::string phase;  // "began", "editing", "submitted", "ended"
    TextField* target = nullptr;
    std::string text, oldText, newCharacters;
    size_t startPosition = 0;
};

struct TextFieldOptions {
    std::string id;
    double x = 0, y = 0, width = 150, height = 30;  // centred on x, y
    std::string placeholder;
    std::string text;
    bool isSecure = false;
    double fontSize = 14;
    Color textColor{0, 0, 0, 1};
    bool hasBackground = true;
    std::function<void(const UserInputEvent&)> listener;
};

class TextField : public std::enable_shared_from_this<TextField> {
public:
    static constexpr size_t kMaxBytes = 1024;
    ~TextField();
    GroupPtr view;
    const std::string& id() const { return opt_.id; }
    const std::string& text() const { return text_; }
    void setText(const std::string& s);
    void setPlaceholder(const std::string& s);
    void setSecure(bool on);
    bool isSecure() const { return opt_.isSecure; }
    void setFontSize(double size);
    void show() { view->isVisible = true; }
    void hide();
    bool isVisible() const { return view->isVisible; }
    bool hasFocus() const;
    // The caret as a byte offset into text() (always on a code-point boundary).
    size_t caret() const { return caret_; }
    void setCaret(size_t bytes);
    void removeSelf();

    // Input, as the keyboard would give it (the SDL watch calls these).
    void typeText(const std::string& utf8);
    // "Backspace", "Delete", "Left", "Right", "Home", "End", "Return".
    void pressKey(const std::string& key);

private:
    friend std::shared_ptr<TextField> newTextField(Group* parent, TextFieldOptions opt);
    friend void setKeyboardFocus(const std::shared_ptr<TextField>& f);
    TextField() = default;
    void build();
    void redraw();
    void edit(const std::string& newText, size_t newCaret, const std::string& added, size_t startByte);
    void fire(const std::string& phase, const std::string& oldText = {}, const std::string& added = {}, size_t start = 0);

    TextFieldOptions opt_;
    std::string text_;
    size_t caret_ = 0;
    ShapePtr bg_;
    TextPtr shown_;
    ShapePtr caretBar_;
    bool inEditing_ = false, rewritten_ = false;
    Runtime* rt_ = nullptr;  // the app it was made in, whose keyboard focus it can hold
};
using TextFieldPtr = std::shared_ptr<TextField>;

std::shared_ptr<TextField> newTextField(Group* parent, TextFieldOptions opt);
// Moves the keyboard to a field ("ended" to the old one, "began" to the new); null dismisses.
void setKeyboardFocus(const std::shared_ptr<TextField>& f);
std::shared_ptr<TextField> keyboardFocus();

}  // namespace eng
