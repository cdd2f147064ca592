#include "libs/Torvil.h"

#include <cmath>
#include <numbers>

namespace kex {

const TorvilModule Torvil;

void centreOnContent(eng::Group& g) {
    eng::Bounds b = g.contentBoundsLocal();
    if (b.empty) return;
    const double cx = (b.xMin + b.xMax) / 2, cy = (b.yMin + b.yMax) / 2;
    for (const auto& c : g.children()) {
        c->x -= cx;
        c->y -= cy;
    }
}

namespace {
eng::Paint brush(const eng::Color& tint) {
    eng::Paint p = eng::Paint::image(TorvilModule::kBrush, eng::fs::Folder::Resource);
    // Without the brush picture the stroke is still drawn, in the plain colour.
    if (p.type == eng::Paint::Type::None) return eng::Paint::rgb(tint.r, tint.g, tint.b, tint.a);
    p.color = tint;
    return p;
}
}  // namespace

eng::GroupPtr TorvilModule::create(double radius, double count, double strokeWidth, eng::Color ringStroke,
                                   eng::Color dotStroke, double dotRadius, eng::Color ringFill,
                                   eng::Color dotFill) const {
    eng::GroupPtr g = eng::newGroup();
    eng::ShapePtr ring = eng::newCircle(g.get(), 0, 0, radius);
    ring->name = "ring";
    ring->fill = eng::Paint::rgb(ringFill.r, ringFill.g, ringFill.b, ringFill.a);
    ring->strokeWidth = strokeWidth;
    ring->stroke = brush(ringStroke);

    const eng::Paint dotBrush = brush(dotStroke);
    // Past one full turn a dot would land exactly on one already drawn, so the count is
    // bounded there: a wild progress value from a record cannot make millions of circles.
    const int dots = std::isfinite(count) && count >= 1 ? static_cast<int>(std::floor(std::min(count, 360.0))) : 0;
    for (int i = 1; i <= dots; ++i) {
        const double a = (i - 90) * std::numbers::pi / 180.0;
        eng::ShapePtr dot = eng::newCircle(g.get(), radius * std::cos(a), radius * std::sin(a), dotRadius);
        dot->fill = eng::Paint::rgb(dotFill.r, dotFill.g, dotFill.b, dotFill.a);
        dot->strokeWidth = strokeWidth / 2;
        dot->stroke = dotBrush;
    }
    centreOnContent(*g);
    return g;
}

}  // namespace kex
