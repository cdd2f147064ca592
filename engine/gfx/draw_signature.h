#pragma once
// What drawing an object would show, folded into 64 bits: the stage compares frames with
// it, the renderer keys what it keeps between frames (masked pictures) with it.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "engine/gfx/display.h"

namespace eng::detail {

// What a frame would show, folded into 64 bits. It reads every field the renderer reads,
// so a change made anywhere (a tween, a listener, a plain field set by app code) shows up
// without each setter having to report it. Hidden subtrees count only as hidden.
class DrawSignature {
public:
    uint64_t value() const { return h_; }
    bool forced() const { return forced_; }
    void mix(uint64_t v) {
        h_ ^= v + 0x9e3779b97f4a7c15ULL + (h_ << 6) + (h_ >> 2);
    }
    void mix(double v) {
        uint64_t bits = 0;
        static_assert(sizeof bits == sizeof v);
        std::memcpy(&bits, &v, sizeof bits);
        mix(bits);
    }
    void mix(const void* p) { mix(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))); }
    void mix(std::string_view t) { mix(static_cast<uint64_t>(std::hash<std::string_view>{}(t))); }
    void mix(const Color& c) {
        mix(static_cast<double>(c.r));
        mix(static_cast<double>(c.g));
        mix(static_cast<double>(c.b));
        mix(static_cast<double>(c.a));
    }
    void mix(const Paint& p) {
        mix(static_cast<uint64_t>(p.type));
        if (p.type == Paint::Type::None) return;
        mix(p.color);
        mix(p.picture.get());
        if (p.picture) mix(p.picture->serial());
    }

    // `placed` false leaves out where the object itself stands (its children's places count),
    // for a result drawn wherever the object goes. `identity` false leaves out which object
    // it is (and which mask it holds, its picture counting), for a result another object
    // drawn the same way may share.
    void object(const DisplayObject& o, bool placed = true, bool identity = true) {
        if (identity) mix(&o);
        mix(static_cast<uint64_t>(o.isVisible));
        mix(o.alpha);
        if (!o.isVisible || o.alpha <= 0) return;
        if (placed) {
            mix(o.x);
            mix(o.y);
        }
        for (double v : {o.anchorX, o.anchorY, o.xScale, o.yScale, o.rotation, o.strokeWidth, o.path.x1,
                         o.path.y1, o.path.x2, o.path.y2, o.path.x3, o.path.y3, o.path.x4, o.path.y4})
            mix(v);
        mix(o.fill);
        mix(o.stroke);
        if (identity) mix(o.mask().get());
        else mix(o.mask() && o.mask()->picture ? o.mask()->picture->serial() : 0);
        if (o.mask()) {
            for (double v : {o.maskX, o.maskY, o.maskScaleX, o.maskScaleY, o.maskRotation}) mix(v);
        }
        mix(static_cast<uint64_t>(o.kind()));
        switch (o.kind()) {
            case DisplayObject::Kind::Group: {
                const auto& g = static_cast<const Group&>(o);
                mix(static_cast<uint64_t>(g.anchorChildren));
                mix(static_cast<uint64_t>(g.numChildren()));
                for (const DisplayPtr& c : g.children()) object(*c);
                return;
            }
            case DisplayObject::Kind::Text: {
                const auto& t = static_cast<const Text&>(o);
                mix(std::string_view(t.text()));
                mix(std::string_view(t.font()));
                mix(t.fontSize());
                mix(t.wrapWidth());
                mix(std::string_view(t.align()));
                return;
            }
            case DisplayObject::Kind::Line: {
                const auto& l = static_cast<const Line&>(o);
                mix(static_cast<uint64_t>(l.points().size()));
                for (const Point& p : l.points()) {
                    mix(p.x);
                    mix(p.y);
                }
                return;
            }
            case DisplayObject::Kind::Snapshot: {
                const auto& sn = static_cast<const Snapshot&>(o);
                mix(o.width());
                mix(o.height());
                // A snapshot shows what it rendered last; only invalidate() makes it render again.
                if (sn.dirty) forced_ = true;
                return;
            }
            case DisplayObject::Kind::RoundedRect:
                mix(static_cast<const Shape&>(o).cornerRadius);
                [[fallthrough]];
            default:
                mix(o.width());
                mix(o.height());
                return;
        }
    }

private:
    uint64_t h_ = 0xcbf29ce484222325ULL;
    bool forced_ = false;
};

}  // namespace eng::detail
