/*
 * Grows axis-aligned boxes and composes, inverts and builds 2D affine transforms, the arithmetic
 * group bounds and hit tests rely on.
 */
#include "engine/gfx/display.h"

#include <algorithm>
#include <cmath>

namespace eng {

void Bounds::add(double px, double py) {
    if (empty) {
        xMin = xMax = px;
        yMin = yMax = py;
        empty = false;
        return;
    }
    xMin = std::min(xMin, px);
    xMax = std::max(xMax, px);
    yMin = std::min(yMin, py);
    yMax = std::max(yMax, py);
}

void Bounds::add(const Bounds& b) {
    if (b.empty) return;
    add(b.xMin, b.yMin);
    add(b.xMax, b.yMax);
}

// The right operand acts first: a shift by 10 times a scale by 2 sends x = 3 to 16, the other
// order to 26.
Affine Affine::operator*(const Affine& r) const {
    return {a * r.a + c * r.b, b * r.a + d * r.b, a * r.c + c * r.d, b * r.c + d * r.d, a * r.tx + c * r.ty + tx,
            b * r.tx + d * r.ty + ty};
}

Affine Affine::inverse() const {
    double det = a * d - b * c;
    if (std::fabs(det) < 1e-12) return {0, 0, 0, 0, -1e9, -1e9};  // collapsed: maps nothing back
    double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    // The shift is undone through the inverted matrix: scale 2 with tx 10 gives 0.5 and -5, so 16
    // returns to 3.
    return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
}

Affine Affine::rotate(double degrees) {
    double r = degrees * M_PI / 180.0;
    double cs = std::cos(r), sn = std::sin(r);
    return {cs, sn, -sn, cs, 0, 0};
}

}  // namespace eng
