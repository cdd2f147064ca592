#pragma once
// Buttons: a picture button (a default and a pressed picture) or a rounded label button,
// either with an optional label whose colour follows the pressed state.
//
//   auto b = newButton(parent, {.id = "home", .x = 40, .y = 20, .width = 50, .height = 50,
//                               .defaultFile = "images/home.png", .overFile = "images/home_over.png",
//                               .onRelease = [](const ButtonEvent&) { ...; return true; }});
//   b->setEnabled(false); b->isEnabled(); b->show(); b->hide(); b->setLabel("Play");
//   b->view  the button's group (place it by view->x / view->y, the button's centre)
// The caller keeps the ButtonPtr for as long as the button should answer touches (the view
// holds the button only weakly, so a screen that drops both leaks nothing).
//
// Touches: "began" shows the pressed look and runs onPress; moving off the button shows the
// default look again; "ended" on the button runs onRelease; onEvent sees every phase.
// A disabled button takes the touches that land on it and does nothing with them.
// Fallback: a picture that cannot be read is drawn as a plain grey rounded rectangle of the
// button's size (40 by 40 when no size is given), so the button still shows and works.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/gfx/display.h"

namespace eng {

class Button;

struct ButtonEvent {
    std::string phase;  // "began", "moved", "ended", "cancelled"
    Button* target = nullptr;
    double x = 0, y = 0;
};
using ButtonHandler = std::function<bool(const ButtonEvent&)>;

struct ButtonOptions {
    std::string id;
    double x = 0, y = 0;
    double width = 0, height = 0;  // 0: the default picture's own size
    std::string defaultFile, overFile;
    fs::Folder baseDir = fs::Folder::Documents;
    // Label (optional), centred on the button.
    std::string label;
    std::string font;
    double fontSize = 14;
    Color labelColorDefault{0, 0, 0, 1};
    Color labelColorOver{0, 0, 0, 0.5f};
    // Rounded label button (used when no pictures are named).
    double cornerRadius = 0;
    Color fillDefault{1, 1, 1, 1};
    Color fillOver{0.8f, 0.8f, 0.8f, 1};
    std::optional<Color> strokeColor;
    double strokeWidth = 0;
    ButtonHandler onPress, onRelease, onEvent;
};

class Button : public std::enable_shared_from_this<Button> {
public:
    ~Button();
    GroupPtr view;
    const std::string& id() const { return opt_.id; }

    void setEnabled(bool on);
    bool isEnabled() const { return enabled_; }
    void show() { view->isVisible = true; }
    void hide() { view->isVisible = false; }
    bool isVisible() const { return view->isVisible; }
    void setLabel(const std::string& s);
    std::string label() const;
    bool pressed() const { return pressed_; }
    // True when a picture could not be read and the plain fallback is drawn instead.
    bool usedFallback() const { return fallback_; }
    void removeSelf();

private:
    friend std::shared_ptr<Button> newButton(Group* parent, ButtonOptions opt);
    Button() = default;
    void build();
    void setPressed(bool on);
    bool onTouch(const TouchEvent& e);
    bool inside(double x, double y) const;

    ButtonOptions opt_;
    DisplayPtr face_, over_;
    TextPtr label_;
    bool enabled_ = true, pressed_ = false, tracking_ = false, fallback_ = false;
};
using ButtonPtr = std::shared_ptr<Button>;

std::shared_ptr<Button> newButton(Group* parent, ButtonOptions opt);

}  // namespace eng
