#pragma once
// Drawing helpers the quiz module's files and the game screens share: tweens that also
// work without a stage, one-shot timers that also work without a runtime, centred texts,
// placed pictures and colour names.

#include <functional>
#include <string>

#include "core/overload.h"
#include "engine/core/runtime.h"
#include "engine/gfx/display.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/tween.h"
#include "utils/rgb.h"

namespace kex::quizkit {

inline eng::Transitions* transitions() {
    return eng::Stage::hasCurrent() ? &eng::Stage::current().transitions() : nullptr;
}

// A tween, or without a stage (a module test with no screen) the end state at once.
inline void tweenTo(const eng::DisplayPtr& obj, eng::Transitions::Props props, eng::TweenParams p) {
    if (!obj) return;
    if (eng::Transitions* tr = transitions()) {
        tr->to(obj, std::move(props), std::move(p));
        return;
    }
    for (const auto& [k, v] : props) obj->setProperty(k, v);
    if (p.onComplete) p.onComplete(*obj);
}

inline eng::TextPtr centredText(eng::Group* parent, const std::string& text, double x, double y, double size) {
    eng::TextOptions o;
    o.text = text;
    o.x = x;
    o.y = y;
    o.fontSize = size;
    o.align = "center";
    auto t = eng::newText(parent, o);
    t->anchorX = 0.5;
    t->anchorY = 0.5;
    return t;
}

// A square picture of the documents folder (the placeholder when it cannot be read),
// centred at x, y and named.
inline eng::ImagePtr placedPicture(eng::Group* parent, const std::string& path, double size, double x, double y,
                                   const std::string& name) {
    eng::ImagePtr i = overload::displayImageGr(parent, path, size, size);
    i->x = x;
    i->y = y;
    i->name = name;
    return i;
}

// The colour of a template's colour name; white for a name the table lacks.
inline eng::Color colour(const eng::Value& name, double alpha = 1) {
    eng::Color c = rgb().lookup(name.asString()).value_or(eng::Color{1, 1, 1, 1});
    c.a = static_cast<float>(c.a * alpha);
    return c;
}

inline eng::Paint paint(const eng::Value& name, double alpha = 1) {
    eng::Color c = colour(name, alpha);
    return eng::Paint::rgb(c.r, c.g, c.b, c.a);
}

// A one-shot timer on the runtime in force; 0 (and nothing runs) without one.
inline eng::TimerId after(double ms, std::function<void()> fn) {
    if (!eng::Runtime::hasCurrent()) return 0;
    return eng::Runtime::current().performWithDelay(ms, [fn = std::move(fn)](const eng::TimerEvent&) { fn(); });
}

inline void cancelTimer(eng::TimerId& id) {
    if (id && eng::Runtime::hasCurrent()) eng::Runtime::current().cancelTimer(id);
    id = 0;
}

}  // namespace kex::quizkit
