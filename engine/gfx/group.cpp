/*
 * Keeps a group's ordered child list and each child's back pointer to its parent in step. The list
 * shares ownership of the children, while parent_ is a raw pointer, so whatever takes a child out
 * must also null it. Inserting an object that already has a parent moves it.
 */
#include "engine/gfx/display.h"

#include <algorithm>

#include "engine/gfx/display_attach.h"

namespace eng {

Group::~Group() {
    // A child held elsewhere outlives the group and would otherwise keep a dangling parent.
    for (auto& c : children_) c->parent_ = nullptr;
}

void Group::insert(const DisplayPtr& obj) { insert(children_.size(), obj); }

void Group::insert(size_t index, const DisplayPtr& obj) {
    if (!obj || obj.get() == this) return;
    // Refuse to make a cycle: a group cannot go inside its own descendant.
    for (const DisplayObject* p = this; p; p = p->parent_)
        if (p == obj.get()) return;
    // The caller's reference may be the old parent's own list entry, which remove erases; this
    // copy keeps the object alive.
    DisplayPtr keep = obj;
    if (keep->parent_) keep->parent_->remove(keep.get());
    // Clamped after the removal, which may have shortened this very list: with three children,
    // moving the first to index 3 lands at 2, the end.
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + static_cast<long>(index), keep);
    keep->parent_ = this;
}

bool Group::remove(const DisplayObject* obj) {
    auto it = std::find_if(children_.begin(), children_.end(), [&](auto& c) { return c.get() == obj; });
    if (it == children_.end()) return false;
    (*it)->parent_ = nullptr;
    children_.erase(it);
    return true;
}

void Group::removeAll() {
    auto old = std::move(children_);
    children_.clear();
    for (auto& c : old) c->parent_ = nullptr;
}

void Group::dispose() {
    auto old = std::move(children_);
    children_.clear();
    for (auto& c : old) {
        c->parent_ = nullptr;
        c->clearListeners();
        if (c->kind() == Kind::Group) static_cast<Group&>(*c).dispose();
        // A snapshot's content hangs in its own group, not among children, so it is disposed
        // separately.
        if (c->kind() == Kind::Snapshot) static_cast<Snapshot&>(*c).group->dispose();
    }
    clearListeners();
}

int Group::indexOf(const DisplayObject* obj) const {
    for (size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == obj) return static_cast<int>(i);
    return -1;
}

Bounds Group::contentBoundsLocal() const {
    Bounds out;
    for (auto& c : children_) {
        Affine m = c->localTransform();
        if (c->kind() == Kind::Group) {
            Bounds cb = static_cast<const Group*>(c.get())->contentBoundsLocal();
            // An empty group adds nothing, not even its origin.
            if (cb.empty) continue;
            // All four corners are needed: turned by 45 degrees, (0,0) and (1,1) of a unit square
            // share one x, and two alone would give zero width.
            for (Point p : {Point{cb.xMin, cb.yMin}, Point{cb.xMax, cb.yMin}, Point{cb.xMin, cb.yMax}, Point{cb.xMax, cb.yMax}}) {
                Point q = m.apply(p.x, p.y);
                out.add(q.x, q.y);
            }
        } else {
            for (Point p : c->corners()) {
                Point q = m.apply(p.x, p.y);
                out.add(q.x, q.y);
            }
        }
    }
    return out;
}

bool Group::containsLocal(double lx, double ly) const { return maskAllows(lx, ly); }

GroupPtr newGroup(Group* parent) {
    auto g = std::make_shared<Group>();
    return detail::attach(parent, g);
}

}  // namespace eng
