/*
 * Walks the tree depth first, carrying the combined transform down and testing the point in each
 * object's own units. Hits are appended on the way back up, which puts children ahead of their
 * group.
 */
#include "engine/gfx/hit_test.h"

namespace eng {

namespace {
bool collect(const DisplayPtr& o, const Affine& parentM, double x, double y, std::vector<DisplayPtr>& out,
             const DisplayObject* skip) {
    if (o.get() == skip) return false;
    bool visible = o->isVisible && o->alpha > 0;
    if (!visible && !o->isHitTestable) return false;
    Affine m = parentM * o->localTransform();
    // A collapsed transform sends every point to (-1e9, -1e9), far outside any ordinary shape.
    Point l = m.inverse().apply(x, y);
    if (o->kind() == DisplayObject::Kind::Group) {
        if (o->mask() && !o->maskAllows(l.x, l.y)) return false;
        bool any = false;
        const auto& ch = static_cast<const Group&>(*o).children();
        // The last child counts as topmost; the loop goes on after a hit, so overlapping siblings
        // are all reported.
        for (size_t i = ch.size(); i-- > 0;) {
            if (collect(ch[i], m, x, y, out, skip)) any = true;
        }
        if (any) out.push_back(o);
        return any;
    }
    if (o->containsLocal(l.x, l.y)) {
        out.push_back(o);
        return true;
    }
    return false;
}
}  // namespace

std::vector<DisplayPtr> hitTestTree(const DisplayPtr& root, double x, double y, const DisplayObject* skip) {
    std::vector<DisplayPtr> out;
    if (root) collect(root, Affine{}, x, y, out, skip);
    return out;
}

}  // namespace eng
