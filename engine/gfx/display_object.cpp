/*
 * Implements what display objects have in common: numeric properties reached by name, reordering
 * within the parent, geometry, hit tests, and touch and tap listeners. Geometry builds up from
 * localBox(), which corners() bends with the path offsets, while contentTransform() chains
 * localTransform() up the parents to carry points into the root's space. contentBounds() uses
 * both, whereas containsLocal() stays in the object's own coordinates and finishes with the mask.
 * Reordering and dispatch call shared_from_this(), so the object must already be owned by a
 * shared_ptr.
 */
#include "engine/gfx/display.h"

#include <algorithm>
#include <cmath>

namespace eng {

// Negative sizes become 0, and so does NaN, because std::max returns its first argument when the
// comparison is false.
void DisplayObject::setSize(double w, double h) {
    w_ = std::max(0.0, w);
    h_ = std::max(0.0, h);
}

namespace {
// Returns a pointer into p, or null for any other name so that callers go on to their next lookup.
// For "path.x3" the axis is 'x' and '3' - '1' gives index 2, hence &p.x3.
double* cornerField(CornerOffsets& p, std::string_view prop) {
    if (prop.size() != 7 || prop.substr(0, 5) != "path.") return nullptr;
    char axis = prop[5], n = prop[6];
    if ((axis != 'x' && axis != 'y') || n < '1' || n > '4') return nullptr;
    double* xs[] = {&p.x1, &p.x2, &p.x3, &p.x4};
    double* ys[] = {&p.y1, &p.y2, &p.y3, &p.y4};
    return axis == 'x' ? xs[n - '1'] : ys[n - '1'];
}
}  // namespace

// Looks through corner offsets, plain fields, size and finally userData, so a built-in name hides
// a userData entry of the same name. On false, out is left untouched.
bool DisplayObject::getProperty(std::string_view prop, double& out) const {
    // cornerField() needs a mutable reference; the pointer it returns is only read here.
    auto* self = const_cast<DisplayObject*>(this);
    if (double* f = cornerField(self->path, prop)) {
        out = *f;
        return true;
    }
    struct Field {
        const char* name;
        double DisplayObject::*ptr;
    };
    static const Field fields[] = {{"x", &DisplayObject::x},
                                   {"y", &DisplayObject::y},
                                   {"anchorX", &DisplayObject::anchorX},
                                   {"anchorY", &DisplayObject::anchorY},
                                   {"xScale", &DisplayObject::xScale},
                                   {"yScale", &DisplayObject::yScale},
                                   {"rotation", &DisplayObject::rotation},
                                   {"alpha", &DisplayObject::alpha},
                                   {"strokeWidth", &DisplayObject::strokeWidth},
                                   {"maskX", &DisplayObject::maskX},
                                   {"maskY", &DisplayObject::maskY},
                                   {"maskScaleX", &DisplayObject::maskScaleX},
                                   {"maskScaleY", &DisplayObject::maskScaleY},
                                   {"maskRotation", &DisplayObject::maskRotation}};
    for (auto& f : fields)
        if (prop == f.name) {
            out = this->*f.ptr;
            return true;
        }
    if (prop == "width") {
        out = width();
        return true;
    }
    if (prop == "height") {
        out = height();
        return true;
    }
    // A userData value that isn't a number counts as not found.
    Value v = userData[std::string(prop)];
    if (v.isNumber()) {
        out = v.asNumber();
        return true;
    }
    return false;
}

// An unknown name is stored in userData, where getProperty() will find it, so this returns true
// even for a misspelt property. Alpha is clamped: writing 1.5 reads back as 1.
bool DisplayObject::setProperty(std::string_view prop, double v) {
    if (double* f = cornerField(path, prop)) {
        *f = v;
        return true;
    }
    if (prop == "x") x = v;
    else if (prop == "y") y = v;
    else if (prop == "anchorX") anchorX = v;
    else if (prop == "anchorY") anchorY = v;
    else if (prop == "xScale") xScale = v;
    else if (prop == "yScale") yScale = v;
    else if (prop == "rotation") rotation = v;
    else if (prop == "alpha") alpha = std::clamp(v, 0.0, 1.0);
    else if (prop == "strokeWidth") strokeWidth = v;
    else if (prop == "maskX") maskX = v;
    else if (prop == "maskY") maskY = v;
    else if (prop == "maskScaleX") maskScaleX = v;
    else if (prop == "maskScaleY") maskScaleY = v;
    else if (prop == "maskRotation") maskRotation = v;
    else if (prop == "width") setSize(v, height());
    else if (prop == "height") setSize(width(), v);
    else userData.set(std::string(prop), v);
    return true;
}

bool DisplayObject::removeSelf() {
    if (!parent_) return false;
    return parent_->remove(this);
}

void DisplayObject::toFront() {
    if (!parent_) return;
    Group* p = parent_;
    // The parent may hold the last reference, so this one keeps the object alive between remove()
    // and insert().
    auto keep = shared_from_this();
    p->remove(this);
    p->insert(keep);
}

void DisplayObject::toBack() {
    if (!parent_) return;
    Group* p = parent_;
    auto keep = shared_from_this();
    p->remove(this);
    p->insert(0, keep);
}

bool DisplayObject::onStage() const {
    const DisplayObject* o = this;
    while (o) {
        // The kind check must come before the cast, since isStageRoot exists only on groups. The
        // walk starts at the object itself, so the stage root is on stage too.
        if (o->kind_ == Kind::Group && static_cast<const Group*>(o)->isStageRoot) return true;
        o = o->parent_;
    }
    return false;
}

// The rightmost factor acts first: scale, then rotate, then move. With x = 10, xScale = 2 and no
// rotation, local x 3 lands at 16.
Affine DisplayObject::localTransform() const {
    Affine m = Affine::translate(x, y) * Affine::rotate(rotation) * Affine::scale(xScale, yScale);
    if (kind_ == Kind::Group && static_cast<const Group*>(this)->anchorChildren) {
        Bounds b = static_cast<const Group*>(this)->contentBoundsLocal();
        // Shifts the children so that the anchor point of their box falls on the group's origin.
        // With xMin 20, width 100 and anchorX 0.5 the shift is -70. An empty group has no box to
        // anchor and is left alone.
        if (!b.empty) m = m * Affine::translate(-(b.xMin + anchorX * b.width()), -(b.yMin + anchorY * b.height()));
    }
    return m;
}

Affine DisplayObject::contentTransform() const {
    Affine m = localTransform();
    for (const DisplayObject* p = parent_; p; p = p->parent_) m = p->localTransform() * m;
    return m;
}

// The anchor is the local origin: a width of 100 with anchorX 0.5 spans -50 to 50.
Bounds DisplayObject::localBox() const {
    Bounds b;
    double w = width(), h = height();
    b.add(-anchorX * w, -anchorY * h);
    b.add((1 - anchorX) * w, (1 - anchorY) * h);
    return b;
}

// The corners go round the outline, starting at (xMin, yMin) and then (xMin, yMax).
// containsLocal() depends on this order to split the shape along the diagonal from corner 0 to
// corner 2.
std::array<Point, 4> DisplayObject::corners() const {
    Bounds b = localBox();
    return {Point{b.xMin + path.x1, b.yMin + path.y1}, Point{b.xMin + path.x2, b.yMax + path.y2},
            Point{b.xMax + path.x3, b.yMax + path.y3}, Point{b.xMax + path.x4, b.yMin + path.y4}};
}

Bounds DisplayObject::contentBounds() const {
    Affine m = contentTransform();
    Bounds out;
    if (kind_ == Kind::Group) {
        // Each child works out its own full transform, so m must not be applied again. Hidden
        // children count as well, and a group without children gives an empty box.
        for (auto& c : static_cast<const Group*>(this)->children()) out.add(c->contentBounds());
        return out;
    }
    if (kind_ == Kind::Line) {
        // Lines use the plain box, so path offsets don't affect their bounds.
        Bounds lb = localBox();
        for (Point p : {Point{lb.xMin, lb.yMin}, Point{lb.xMax, lb.yMin}, Point{lb.xMin, lb.yMax}, Point{lb.xMax, lb.yMax}}) {
            Point q = m.apply(p.x, p.y);
            out.add(q.x, q.y);
        }
        return out;
    }
    for (Point p : corners()) {
        Point q = m.apply(p.x, p.y);
        out.add(q.x, q.y);
    }
    return out;
}

namespace {
// The point is inside unless the cross products have mixed signs, so either winding works and
// edges count as inside. For (0,0), (0,10), (10,10) and point (2,5) they are -20, -50 and -30:
// inside.
bool inTriangle(Point p, Point a, Point b, Point c) {
    auto cross = [](Point o, Point u, Point v) { return (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x); };
    double d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
    bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
}
}  // namespace

bool DisplayObject::maskAllows(double lx, double ly) const {
    if (!mask_ || !mask_->picture || !isHitTestMasked) return true;
    // The mask sits centred on the object's box centre (a group's origin), moved and
    // scaled by the mask fields.
    Point c{0, 0};
    if (kind_ != Kind::Group) {
        Bounds b = localBox();
        c = {(b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2};
    }
    // Maps mask pixels to local coordinates, with the last factor putting the picture's centre on
    // the origin. The inverse then turns the tested point into a pixel: the centre of an unshifted
    // 64 by 64 mask gives (32, 32).
    Affine mm = Affine::translate(c.x + maskX, c.y + maskY) * Affine::rotate(maskRotation) *
                Affine::scale(maskScaleX, maskScaleY) *
                Affine::translate(-mask_->picture->width() / 2.0, -mask_->picture->height() / 2.0);
    Point p = mm.inverse().apply(lx, ly);
    // floor sends -0.5 to pixel -1, where a bare cast would give 0 and read the mask's edge.
    return mask_->picture->maskValue(static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y))) > 0.5;
}

bool DisplayObject::containsLocal(double lx, double ly) const {
    auto c = corners();
    Point p{lx, ly};
    bool in = inTriangle(p, c[0], c[1], c[2]) || inTriangle(p, c[0], c[2], c[3]);
    return in && maskAllows(lx, ly);
}

// The list keeps the raw number, while the caller gets it with bit 62 set, which tells
// removeListener() which list to search. The counter is shared by all objects, so an id from one
// object matches no touch listener on another.
ListenerId DisplayObject::addTouchListener(TouchListener fn) {
    static ListenerId next = 1;
    touch_.push_back({next, std::move(fn)});
    return next++ | (1ull << 62);
}

// Tap ids count separately and carry bit 61, so the first tap and first touch listener get
// different ids despite both being number 1.
ListenerId DisplayObject::addTapListener(TapListener fn) {
    static ListenerId next = 1;
    tap_.push_back({next, std::move(fn)});
    return next++ | (1ull << 61);
}

bool DisplayObject::removeListener(ListenerId id) {
    if (id & (1ull << 62)) {
        ListenerId raw = id & ~(1ull << 62);
        auto it = std::find_if(touch_.begin(), touch_.end(), [&](auto& s) { return s.id == raw; });
        if (it == touch_.end()) return false;
        touch_.erase(it);
        return true;
    }
    // Any id without bit 62 is looked up among the tap listeners.
    ListenerId raw = id & ~(1ull << 61);
    auto it = std::find_if(tap_.begin(), tap_.end(), [&](auto& s) { return s.id == raw; });
    if (it == tap_.end()) return false;
    tap_.erase(it);
    return true;
}

// Listeners run in the order they were added until one returns true, which keeps the event from
// the rest. One removed during the dispatch can still be called, as the loop runs over the copy.
bool DisplayObject::dispatchTouch(TouchEvent ev) {
    ev.target = shared_from_this();
    auto copy = touch_;  // a listener may add or remove listeners
    for (auto& s : copy)
        if (s.fn(ev)) return true;
    return false;
}

bool DisplayObject::dispatchTap(TapEvent ev) {
    // The target also holds a reference, so the object outlives the loop even if a listener drops
    // it from the tree.
    ev.target = shared_from_this();
    auto copy = tap_;
    for (auto& s : copy)
        if (s.fn(ev)) return true;
    return false;
}

}  // namespace eng
