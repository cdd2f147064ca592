/*
 * Builds a touch button from display objects in one group and keeps its look in step with the
 * finger. newButton() creates the group, build() adds the faces and the label, and a touch
 * listener passes events to onTouch(), which updates the state through setPressed() and then runs
 * the handlers. tracking_ says that a touch began here, pressed_ that the pressed look is showing;
 * they differ while a tracked finger is off the button.
 */
#include "engine/ui/button.h"

#include "engine/gfx/stage.h"

namespace eng {

Button::~Button() = default;

std::shared_ptr<Button> newButton(Group* parent, ButtonOptions opt) {
    // The private constructor rules out make_shared. Shared ownership is required, because
    // onTouch() calls shared_from_this().
    std::shared_ptr<Button> b(new Button());
    b->opt_ = std::move(opt);
    b->view = newGroup(parent);
    b->view->name = b->opt_.id;
    b->view->x = b->opt_.x;
    b->view->y = b->opt_.y;
    b->build();
    // The button owns view and view holds this listener, so a strong pointer here would keep both
    // alive for good.
    std::weak_ptr<Button> weak = b;
    b->view->addTouchListener([weak](const TouchEvent& e) {
        auto self = weak.lock();
        return self ? self->onTouch(e) : false;
    });
    return b;
}

void Button::build() {
    Group* g = view.get();
    double w = opt_.width, h = opt_.height;
    // Each missing side becomes 40 on its own: width 100 with no height gives 100 by 40.
    auto fallbackFace = [&](Color c) {
        auto r = newRoundedRect(g, 0, 0, w > 0 ? w : 40, h > 0 ? h : 40, std::max(4.0, opt_.cornerRadius));
        r->fill = Paint::rgb(c.r, c.g, c.b, c.a);
        return r;
    };
    if (!opt_.defaultFile.empty()) {
        auto pic = Picture::load(opt_.defaultFile, opt_.baseDir);
        if (pic) {
            // A missing side comes from the picture without keeping proportions: width 50 and no
            // height on a 200 by 100 picture gives 50 by 100.
            if (w <= 0) w = pic->width();
            if (h <= 0) h = pic->height();
            auto img = newImageRect(g, opt_.defaultFile, opt_.baseDir, w, h);
            face_ = img;
            if (!opt_.overFile.empty() && Picture::load(opt_.overFile, opt_.baseDir)) {
                over_ = newImageRect(g, opt_.overFile, opt_.baseDir, w, h);
                over_->isVisible = false;
            }
        } else {
            fallback_ = true;
            face_ = fallbackFace({0.6f, 0.6f, 0.6f, 1});
            over_ = fallbackFace({0.45f, 0.45f, 0.45f, 1});
            over_->isVisible = false;
        }
        // An unreadable pressed picture also sets fallback_, though the default picture is still
        // drawn. With no over_, setPressed() darkens that picture instead.
        if (!opt_.overFile.empty() && !over_) {
            fallback_ = true;
        }
    } else {
        if (w <= 0) w = 40;
        if (h <= 0) h = 40;
        auto face = newRoundedRect(g, 0, 0, w, h, opt_.cornerRadius);
        face->fill = Paint::rgb(opt_.fillDefault.r, opt_.fillDefault.g, opt_.fillDefault.b, opt_.fillDefault.a);
        if (opt_.strokeColor && opt_.strokeWidth > 0) {
            face->stroke = Paint::rgb(opt_.strokeColor->r, opt_.strokeColor->g, opt_.strokeColor->b, opt_.strokeColor->a);
            face->strokeWidth = opt_.strokeWidth;
        }
        face_ = face;
    }
    if (!opt_.label.empty()) {
        label_ = newText(g, {.text = opt_.label, .font = opt_.font, .fontSize = opt_.fontSize, .align = "center"});
        auto c = opt_.labelColorDefault;
        label_->setFillColor(c.r, c.g, c.b, c.a);
    }
}

void Button::setLabel(const std::string& s) {
    if (!label_) {
        label_ = newText(view.get(), {.text = s, .font = opt_.font, .fontSize = opt_.fontSize, .align = "center"});
        // Gives the new text the colour of the current state, as a label may be added in
        // mid-press.
        setPressed(pressed_);
        return;
    }
    label_->setText(s);
}

std::string Button::label() const { return label_ ? label_->text() : std::string(); }

void Button::setEnabled(bool on) {
    enabled_ = on;
    if (!on) {
        // A touch under way is forgotten, so it runs no onRelease even if the button is enabled
        // again before the finger lifts.
        tracking_ = false;
        setPressed(false);
    }
}

void Button::removeSelf() {
    view->removeSelf();
}

void Button::setPressed(bool on) {
    pressed_ = on;
    // Tested first because the grey fallback has an over_ while defaultFile is still named; the
    // picture branch would replace its grey with white.
    if (over_) {
        over_->isVisible = on;
        face_->isVisible = !on;
    } else if (!opt_.defaultFile.empty()) {
        // One picture only: darken it a little while pressed.
        face_->fill.color = on ? Color{0.75f, 0.75f, 0.75f, 1} : Color{1, 1, 1, 1};
    } else if (face_) {
        auto c = on ? opt_.fillOver : opt_.fillDefault;
        face_->fill = Paint::rgb(c.r, c.g, c.b, c.a);
    }
    if (label_) {
        auto c = on ? opt_.labelColorOver : opt_.labelColorDefault;
        label_->setFillColor(c.r, c.g, c.b, c.a);
    }
}

bool Button::inside(double x, double y) const {
    Bounds b = view->contentBounds();
    return b.contains(x, y);
}

bool Button::onTouch(const TouchEvent& e) {
    if (!enabled_) return true;
    auto keep = shared_from_this();  // a handler may drop the last other reference
    ButtonEvent ev{e.phase, this, e.x, e.y};
    if (e.phase == "began") {
        tracking_ = true;
        if (Stage::hasCurrent()) Stage::current().setFocus(view, e.id);
        setPressed(true);
        if (opt_.onPress) opt_.onPress(ev);
        if (opt_.onEvent) opt_.onEvent(ev);
        return true;
    }
    // A touch that began elsewhere and slid onto the button is left alone.
    if (!tracking_) return false;
    if (e.phase == "moved") {
        setPressed(inside(e.x, e.y));
        if (opt_.onEvent) opt_.onEvent(ev);
        return true;
    }
    // Phases other than "began" and "moved" end the touch here, but only "ended" inside the button
    // runs onRelease. State is reset first, so the handlers find the button released.
    bool wasInside = inside(e.x, e.y);
    tracking_ = false;
    setPressed(false);
    if (Stage::hasCurrent()) Stage::current().setFocus(nullptr, e.id);
    if (e.phase == "ended" && wasInside && opt_.onRelease) opt_.onRelease(ev);
    if (opt_.onEvent) opt_.onEvent(ev);
    return true;
}

}  // namespace eng
