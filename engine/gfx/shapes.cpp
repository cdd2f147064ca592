/*
 * Gives shapes and lines their named properties, bounds and hit tests, and builds them. The
 * factory functions set up a white object and hand it to detail::attach with its parent. Hit tests
 * work in the object's own coordinates, which for a Line are relative to the origin that newLine
 * sets.
 */
#include "engine/gfx/display.h"

#include <algorithm>

#include "engine/gfx/display_attach.h"

namespace eng {

bool Shape::getProperty(std::string_view prop, double& out) const {
    // Only circles answer to this name here; for another kind it goes on to DisplayObject.
    if (prop == "radius" && kind_ == Kind::Circle) {
        out = radius();
        return true;
    }
    if (prop == "cornerRadius") {
        out = cornerRadius;
        return true;
    }
    return DisplayObject::getProperty(prop, out);
}

bool Shape::setProperty(std::string_view prop, double v) {
    if (prop == "radius" && kind_ == Kind::Circle) {
        setRadius(v);
        return true;
    }
    if (prop == "cornerRadius") {
        cornerRadius = v;
        return true;
    }
    return DisplayObject::setProperty(prop, v);
}

bool Shape::containsLocal(double lx, double ly) const {
    if (kind_ == Kind::Circle) {
        Bounds b = localBox();
        double cx = (b.xMin + b.xMax) / 2, cy = (b.yMin + b.yMax) / 2, r = radius();
        double dx = lx - cx, dy = ly - cy;
        // Squares are compared, so no root is needed, and the rim counts as inside: radius 10 and
        // an offset of (6, 8) give 100 <= 100.
        return dx * dx + dy * dy <= r * r && maskAllows(lx, ly);
    }
    return DisplayObject::containsLocal(lx, ly);
}

// After newLine at (100, 50), append(130, 90) stores {30, 40}. Using origin, not x and y, keeps
// points added after a move in line with the earlier ones.
void Line::append(double px, double py) { pts_.push_back({px - origin.x, py - origin.y}); }

Bounds Line::localBox() const {
    Bounds b;
    double half = strokeWidth / 2;
    for (auto& p : pts_) {
        b.add(p.x - half, p.y - half);
        b.add(p.x + half, p.y + half);
    }
    return b;
}

bool Line::containsLocal(double lx, double ly) const {
    // At least 2 units each side, so a line of stroke 1 can still be hit.
    double half = std::max(strokeWidth / 2, 2.0);
    for (size_t i = 1; i < pts_.size(); ++i) {
        Point a = pts_[i - 1], b = pts_[i];
        double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        // Nearest place on the segment, held between its ends: for (0, 0) to (10, 0) and a point
        // at (13, 0), 1.3 becomes 1 and the distance is 3. A zero-length segment uses its first
        // point.
        double t = len2 > 0 ? std::clamp(((lx - a.x) * dx + (ly - a.y) * dy) / len2, 0.0, 1.0) : 0;
        double ex = a.x + t * dx - lx, ey = a.y + t * dy - ly;
        if (ex * ex + ey * ey <= half * half) return true;
    }
    return false;
}

ShapePtr newRect(Group* parent, double x, double y, double w, double h) {
    auto s = std::make_shared<Shape>(DisplayObject::Kind::Rect);
    s->x = x;
    s->y = y;
    s->setSize(w, h);
    s->fill = Paint::rgb(1, 1, 1);
    return detail::attach(parent, s);
}

ShapePtr newRoundedRect(Group* parent, double x, double y, double w, double h, double radius) {
    auto s = std::make_shared<Shape>(DisplayObject::Kind::RoundedRect);
    s->x = x;
    s->y = y;
    s->setSize(w, h);
    s->cornerRadius = radius;
    s->fill = Paint::rgb(1, 1, 1);
    return detail::attach(parent, s);
}

ShapePtr newCircle(Group* parent, double x, double y, double radius) {
    auto s = std::make_shared<Shape>(DisplayObject::Kind::Circle);
    s->x = x;
    s->y = y;
    s->setRadius(radius);
    s->fill = Paint::rgb(1, 1, 1);
    return detail::attach(parent, s);
}

LinePtr newLine(Group* parent, double x1, double y1, double x2, double y2) {
    auto l = std::make_shared<Line>();
    l->x = x1;
    l->y = y1;
    l->origin = {x1, y1};
    l->pts_.push_back({0, 0});
    l->pts_.push_back({x2 - x1, y2 - y1});
    l->strokeWidth = 1;
    l->stroke = Paint::rgb(1, 1, 1);
    return detail::attach(parent, l);
}

}  // namespace eng
