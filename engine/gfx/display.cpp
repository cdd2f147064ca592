/*
 * Implements the tree of display objects: their geometry, hit tests, listeners, pictures and
 * texts, and the functions that create them. Groups own their children through shared pointers and
 * children point back with a raw parent_, so the code that changes a group keeps both sides in
 * step. Transforms are computed on demand by climbing that chain. Pictures keep their pixels in
 * memory and make a texture per renderer when asked; texts are measured and rendered lazily, and
 * their setters drop what is out of date. Registries of live pictures and snapshots let textures
 * be dropped together and made again later.
 */
#include "engine/gfx/display.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "engine/core/log.h"

namespace eng {

// ---- geometry ---------------------------------------------------------------

void Bounds::add(double px, double py) {
    // The first point sets both ends; stretching from the default zeros would pull the origin into
    // the box.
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
    // An empty box has no real corners, so adding its coordinates would stretch this one to a
    // point that nobody gave.
    if (b.empty) return;
    add(b.xMin, b.yMin);
    add(b.xMax, b.yMax);
}

// The right operand acts first: translate(10, 0) * scale(2, 2) sends x = 3 to 3 * 2 + 10 = 16.
Affine Affine::operator*(const Affine& r) const {
    return {a * r.a + c * r.b, b * r.a + d * r.b, a * r.c + c * r.d, b * r.c + d * r.d, a * r.tx + c * r.ty + tx,
            b * r.tx + d * r.ty + ty};
}

Affine Affine::inverse() const {
    double det = a * d - b * c;
    // An object scaled to 0 has no inverse. Dividing would give infinities, so every point is sent
    // to (-1e9, -1e9), far outside any mask picture.
    if (std::fabs(det) < 1e-12) return {0, 0, 0, 0, -1e9, -1e9};  // collapsed: maps nothing back
    double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    // The translation is undone after the linear part: for scale 2 and tx = 10 the inverse has a =
    // 0.5 and tx = -5, which takes 16 back to 3.
    return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
}

Affine Affine::rotate(double degrees) {
    double r = degrees * M_PI / 180.0;
    double cs = std::cos(r), sn = std::sin(r);
    // 90 degrees sends (1, 0) to (0, 1), which is clockwise where y grows downwards.
    return {cs, sn, -sn, cs, 0, 0};
}

// ---- pictures ---------------------------------------------------------------

namespace {
// The registries are never destroyed: objects held by globals of the app may be freed
// during the program's exit, after function-level statics are gone.
std::set<Picture*>& livePictures() {
    static auto* s = new std::set<Picture*>;
    return *s;
}
// The cache holds a weak pointer, so a picture lives only as long as its users. The time stamp and
// size tell whether the file has changed since it was read.
struct CachedPicture {
    std::weak_ptr<Picture> pic;
    std::filesystem::file_time_type stamp;
    uintmax_t size = 0;
};
std::map<std::string, CachedPicture>& pictureCache() {
    static auto* m = new std::map<std::string, CachedPicture>;
    return *m;
}
}  // namespace

Picture::~Picture() {
    // Leaves the registry first, so dropAllTextures cannot reach a picture that is being
    // destroyed.
    livePictures().erase(this);
    dropTexture();
    if (surface_) SDL_FreeSurface(surface_);
}

// Takes ownership of the surface whatever happens: it is kept by the picture, or freed once
// converted, even when the conversion fails.
std::shared_ptr<Picture> Picture::fromSurface(SDL_Surface* s) {
    if (!s) return nullptr;
    SDL_Surface* rgba = s;
    // maskValue reads the bytes as red, green, blue, alpha, so each stored surface must have that
    // layout.
    if (s->format->format != SDL_PIXELFORMAT_RGBA32) {
        rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(s);
        if (!rgba) return nullptr;
    }
    std::shared_ptr<Picture> p(new Picture());
    p->surface_ = rgba;
    p->w_ = rgba->w;
    p->h_ = rgba->h;
    livePictures().insert(p.get());
    return p;
}

std::shared_ptr<Picture> Picture::loadPath(const std::string& path) {
    auto& cache = pictureCache();
    // A file written again under the same name (a downloaded photo) must be read again.
    std::error_code ec;
    auto stamp = std::filesystem::last_write_time(path, ec);
    // When the file's time or size cannot be read, ec is set: the cache is passed over and the
    // result is not stored in it, but loading is still tried.
    uintmax_t size = ec ? 0 : std::filesystem::file_size(path, ec);
    auto it = cache.find(path);
    if (it != cache.end() && !ec && it->second.stamp == stamp && it->second.size == size) {
        // The lock fails when the last user has let the picture go; the file is then read again
        // and the entry replaced.
        if (auto p = it->second.pic.lock()) return p;
    }
    SDL_Surface* s = IMG_Load(path.c_str());
    if (!s) {
        log::print("picture: cannot read " + path + ": " + IMG_GetError());
        return nullptr;
    }
    auto p = fromSurface(s);
    if (p && !ec) cache[path] = CachedPicture{p, stamp, size};
    return p;
}

std::shared_ptr<Picture> Picture::load(const std::string& file, fs::Folder folder) {
    // Names often come from outside (backend rows, hub messages), so they stay inside
    // their folder: absolute names and ".." are refused.
    auto joined = fs::safeJoin(fs::folderPath(folder), file);
    if (!joined) {
        log::print("picture: refused name " + file);
        return nullptr;
    }
    return loadPath(*joined);
}

// Brightness times opacity, from 0 to 1: opaque white gives 1, and white with alpha 128 about
// 0.502. A point outside the picture gives 0, so it counts as masked out.
double Picture::maskValue(int px, int py) const {
    if (!surface_ || px < 0 || py < 0 || px >= w_ || py >= h_) return 0;
    const uint8_t* row = static_cast<const uint8_t*>(surface_->pixels) + py * surface_->pitch;
    const uint8_t* p = row + px * 4;
    double lum = (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0;
    return lum * (p[3] / 255.0);
}

SDL_Texture* Picture::texture(SDL_Renderer* r) {
    // One texture is kept, for one renderer. Asking with another renderer drops it and makes a new
    // one from the surface.
    if (tex_ && texOwner_ == r) return tex_;
    dropTexture();
    if (!surface_ || !r) return nullptr;
    tex_ = SDL_CreateTextureFromSurface(r, surface_);
    // texOwner_ is set only on success; after a failure tex_ is null and the next call tries
    // again.
    if (tex_) {
        SDL_SetTextureBlendMode(tex_, SDL_BLENDMODE_BLEND);
        texOwner_ = r;
    }
    return tex_;
}

void Picture::dropTexture() {
    if (tex_) SDL_DestroyTexture(tex_);
    tex_ = nullptr;
    texOwner_ = nullptr;
}

// For use before a renderer is destroyed: SDL frees a renderer's textures with it, which would
// leave tex_ dangling. The surfaces stay, so texture() can build new ones.
void Picture::dropAllTextures() {
    for (auto* p : livePictures()) p->dropTexture();
}

Paint Paint::rgb(double r, double g, double b, double a) {
    Paint p;
    p.type = Type::Solid;
    p.color = {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a)};
    return p;
}

Paint Paint::image(const std::string& file, fs::Folder folder) { return image(Picture::load(file, folder)); }

Paint Paint::image(PicturePtr pic) {
    Paint p;
    // A picture that could not be loaded leaves the paint at its defaults, so callers that need
    // its size have to test the picture, as newImage does.
    if (!pic) return p;
    p.type = Type::Picture;
    p.picture = std::move(pic);
    return p;
}

std::shared_ptr<Mask> Mask::load(const std::string& file, fs::Folder folder) {
    auto pic = Picture::load(file, folder);
    // Without a mask object maskAllows lets each point through, so a missing mask file does not
    // block touches.
    if (!pic) return nullptr;
    auto m = std::make_shared<Mask>();
    m->picture = std::move(pic);
    return m;
}

// ---- display objects --------------------------------------------------------

void DisplayObject::setSize(double w, double h) {
    // Negative sizes become 0, which keeps localBox from turning inside out.
    w_ = std::max(0.0, w);
    h_ = std::max(0.0, h);
}

namespace {
// Maps "path.x1" to "path.y4" to the matching corner offset, or null for other names. The exact
// length of 7 means that prop[5] and prop[6] exist: "path.x3" gives axis 'x' and digit '3', so
// xs[2].
double* cornerField(CornerOffsets& p, std::string_view prop) {
    if (prop.size() != 7 || prop.substr(0, 5) != "path.") return nullptr;
    char axis = prop[5], n = prop[6];
    if ((axis != 'x' && axis != 'y') || n < '1' || n > '4') return nullptr;
    double* xs[] = {&p.x1, &p.x2, &p.x3, &p.x4};
    double* ys[] = {&p.y1, &p.y2, &p.y3, &p.y4};
    return axis == 'x' ? xs[n - '1'] : ys[n - '1'];
}
}  // namespace

bool DisplayObject::getProperty(std::string_view prop, double& out) const {
    // The cast only lets cornerField serve both reading and writing; nothing is changed here.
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
    // Asked through the methods and not as fields, because a text works out its size when asked.
    if (prop == "width") {
        out = width();
        return true;
    }
    if (prop == "height") {
        out = height();
        return true;
    }
    // Names that match no field are looked up in userData, and only a real number counts: the text
    // "5" is not returned.
    Value v = userData[std::string(prop)];
    if (v.isNumber()) {
        out = v.asNumber();
        return true;
    }
    return false;
}

bool DisplayObject::setProperty(std::string_view prop, double v) {
    if (double* f = cornerField(path, prop)) {
        *f = v;
        return true;
    }
    // Alpha is held to 0..1, and setting one side of the size passes the other through unchanged.
    // A name that matches nothing is stored in userData, where getProperty finds it, so userData
    // has to be a table.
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
    // The parent may hold the last reference, in which case this object is gone when remove
    // returns; nothing of it may be used after this.
    return parent_->remove(this);
}

void DisplayObject::toFront() {
    if (!parent_) return;
    Group* p = parent_;
    // Without this reference, remove could free the object before it is inserted again.
    auto keep = shared_from_this();
    // Taken out first, so that the plain insert puts it after all its siblings.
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

// Climbs to the topmost parent; an object in a detached group is not on stage even though it has a
// parent.
bool DisplayObject::onStage() const {
    const DisplayObject* o = this;
    while (o) {
        if (o->kind_ == Kind::Group && static_cast<const Group*>(o)->isStageRoot) return true;
        o = o->parent_;
    }
    return false;
}

Affine DisplayObject::localTransform() const {
    // A point is scaled, then rotated, then moved, so x and y are not affected by the object's own
    // scale or rotation.
    Affine m = Affine::translate(x, y) * Affine::rotate(rotation) * Affine::scale(xScale, yScale);
    if (kind_ == Kind::Group && static_cast<const Group*>(this)->anchorChildren) {
        Bounds b = static_cast<const Group*>(this)->contentBoundsLocal();
        // Shifts the children so that the anchor point of their common box lands on the group's
        // origin: with xMin = 20, a width of 100 and anchorX = 0.5 the shift is -70. An empty
        // group has no box to anchor.
        if (!b.empty) m = m * Affine::translate(-(b.xMin + anchorX * b.width()), -(b.yMin + anchorY * b.height()));
    }
    return m;
}

Affine DisplayObject::contentTransform() const {
    Affine m = localTransform();
    // Each parent is multiplied on the left, so the object's own transform acts first and the
    // outermost group's last.
    for (const DisplayObject* p = parent_; p; p = p->parent_) m = p->localTransform() * m;
    return m;
}

Bounds DisplayObject::localBox() const {
    Bounds b;
    double w = width(), h = height();
    // The anchor is the point of the box that sits at the origin: with a width of 100, anchorX =
    // 0.5 spans -50..50 and anchorX = 0 spans 0..100.
    b.add(-anchorX * w, -anchorY * h);
    b.add((1 - anchorX) * w, (1 - anchorY) * h);
    return b;
}

// The order is top left, bottom left, bottom right, top right, with y downwards, and the path
// offsets 1 to 4 follow it. containsLocal depends on this order to split the shape into two
// triangles.
std::array<Point, 4> DisplayObject::corners() const {
    Bounds b = localBox();
    return {Point{b.xMin + path.x1, b.yMin + path.y1}, Point{b.xMin + path.x2, b.yMax + path.y2},
            Point{b.xMax + path.x3, b.yMax + path.y3}, Point{b.xMax + path.x4, b.yMin + path.y4}};
}

Bounds DisplayObject::contentBounds() const {
    Affine m = contentTransform();
    Bounds out;
    if (kind_ == Kind::Group) {
        // Each child climbs the whole parent chain itself, so its bounds are already in content
        // units. A group without children gives empty bounds.
        for (auto& c : static_cast<const Group*>(this)->children()) out.add(c->contentBounds());
        return out;
    }
    // A line takes its box from its points and stroke, and the corner offsets in path do not apply
    // to it.
    if (kind_ == Kind::Line) {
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
// Each cross product tells on which side of an edge p lies. Mixed signs mean outside, so both
// winding orders work. A zero counts as inside, which leaves no gap along the diagonal that two
// triangles share.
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
    // Takes a mask pixel to the object's coordinates: the picture's centre goes to 0, then scale,
    // rotation and move. The inverse answers which pixel lies under a point: with a 64 pixel wide
    // mask at scale 2 and centre 0, lx = 10 is pixel 10 / 2 + 32 = 37.
    Affine mm = Affine::translate(c.x + maskX, c.y + maskY) * Affine::rotate(maskRotation) *
                Affine::scale(maskScaleX, maskScaleY) *
                Affine::translate(-mask_->picture->width() / 2.0, -mask_->picture->height() / 2.0);
    Point p = mm.inverse().apply(lx, ly);
    // A plain cast would turn -0.3 into pixel 0 and let a point beyond the edge in; floor gives
    // -1, which reads as 0.
    return mask_->picture->maskValue(static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y))) > 0.5;
}

bool DisplayObject::containsLocal(double lx, double ly) const {
    auto c = corners();
    Point p{lx, ly};
    // The quad is cut along the line from corner 0 to corner 2, so moved corners count in the hit
    // test as well.
    bool in = inTriangle(p, c[0], c[1], c[2]) || inTriangle(p, c[0], c[2], c[3]);
    return in && maskAllows(lx, ly);
}

ListenerId DisplayObject::addTouchListener(TouchListener fn) {
    static ListenerId next = 1;
    touch_.push_back({next, std::move(fn)});
    // The list keeps the bare number, while the caller's id also carries bit 62 for touch. Touch
    // and tap have separate counters, so the bare numbers overlap and the bit tells them apart:
    // the first touch and the first tap are both number 1.
    return next++ | (1ull << 62);
}

ListenerId DisplayObject::addTapListener(TapListener fn) {
    static ListenerId next = 1;
    tap_.push_back({next, std::move(fn)});
    return next++ | (1ull << 61);
}

bool DisplayObject::removeListener(ListenerId id) {
    // Bit 62 picks the touch list; an id without it is looked for among the taps. The tag must be
    // taken off before comparing with the stored number.
    if (id & (1ull << 62)) {
        ListenerId raw = id & ~(1ull << 62);
        auto it = std::find_if(touch_.begin(), touch_.end(), [&](auto& s) { return s.id == raw; });
        if (it == touch_.end()) return false;
        touch_.erase(it);
        return true;
    }
    ListenerId raw = id & ~(1ull << 61);
    auto it = std::find_if(tap_.begin(), tap_.end(), [&](auto& s) { return s.id == raw; });
    if (it == tap_.end()) return false;
    tap_.erase(it);
    return true;
}

bool DisplayObject::dispatchTouch(TouchEvent ev) {
    // The event is a copy, so the caller's target stays as it was. The shared pointer also keeps
    // this object alive while its listeners run, even if one removes it from its group.
    ev.target = shared_from_this();
    auto copy = touch_;  // a listener may add or remove listeners
    // The first listener that returns true takes the touch and ends the round. A listener removed
    // by an earlier one is still called this time, since it is in the copy.
    for (auto& s : copy)
        if (s.fn(ev)) return true;
    return false;
}

bool DisplayObject::dispatchTap(TapEvent ev) {
    ev.target = shared_from_this();
    // Copied for the same reason as in dispatchTouch.
    auto copy = tap_;
    for (auto& s : copy)
        if (s.fn(ev)) return true;
    return false;
}

// ---- groups -----------------------------------------------------------------

Group::~Group() {
    // Children may be held elsewhere and outlive the group, so their raw back pointer has to be
    // cleared.
    for (auto& c : children_) c->parent_ = nullptr;
}

void Group::insert(const DisplayPtr& obj) { insert(children_.size(), obj); }

void Group::insert(size_t index, const DisplayPtr& obj) {
    if (!obj || obj.get() == this) return;
    // Refuse to make a cycle: a group cannot go inside its own descendant.
    for (const DisplayObject* p = this; p; p = p->parent_)
        if (p == obj.get()) return;
    // obj may refer to the very slot in the old parent's list that the next line erases; the copy
    // keeps both the pointer and the object valid.
    DisplayPtr keep = obj;
    if (keep->parent_) keep->parent_->remove(keep.get());
    // Clamped after the removal, because a move within one group has just shortened the list:
    // putting A at 3 in A, B, C finds two left and gives B, C, A.
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + static_cast<long>(index), keep);
    keep->parent_ = this;
}

bool Group::remove(const DisplayObject* obj) {
    auto it = std::find_if(children_.begin(), children_.end(), [&](auto& c) { return c.get() == obj; });
    if (it == children_.end()) return false;
    (*it)->parent_ = nullptr;
    // Comes after parent_ is cleared, since the erase may free the object.
    children_.erase(it);
    return true;
}

void Group::removeAll() {
    // The list is emptied before any child is freed, so a destructor that looks back at this group
    // does not find a half-cleared list.
    auto old = std::move(children_);
    children_.clear();
    for (auto& c : old) c->parent_ = nullptr;
}

// Unlike removeAll, this goes down the whole tree and drops the listeners too. A listener that
// captured a shared pointer to its own object would otherwise keep that object alive.
void Group::dispose() {
    auto old = std::move(children_);
    children_.clear();
    for (auto& c : old) {
        c->parent_ = nullptr;
        c->clearListeners();
        if (c->kind() == Kind::Group) static_cast<Group&>(*c).dispose();
        // A snapshot's content hangs on its own group, which is not in children(), so the group
        // branch above does not reach it.
        if (c->kind() == Kind::Snapshot) static_cast<Snapshot&>(*c).group->dispose();
    }
    clearListeners();
}

int Group::indexOf(const DisplayObject* obj) const {
    for (size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == obj) return static_cast<int>(i);
    return -1;
}

// Joins the children's boxes in this group's own coordinates. The group's own transform must stay
// out of it, because localTransform calls this to place the anchor. The recursion goes only
// downwards, so it ends at the leaves.
Bounds Group::contentBoundsLocal() const {
    Bounds out;
    for (auto& c : children_) {
        Affine m = c->localTransform();
        if (c->kind() == Kind::Group) {
            Bounds cb = static_cast<const Group*>(c.get())->contentBoundsLocal();
            // Transforming the corners of an empty box would add points that no child covers.
            if (cb.empty) continue;
            // All four corners are needed: after a rotation the extremes may come from any of
            // them.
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

// A group has no box to test here: without a mask it contains every point.
bool Group::containsLocal(double lx, double ly) const { return maskAllows(lx, ly); }

// ---- shapes -----------------------------------------------------------------

bool Shape::getProperty(std::string_view prop, double& out) const {
    // Only a circle answers to "radius"; for other shapes the name falls through to the base class
    // and so to userData.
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
    // Handled here so that an animated radius goes through setRadius instead of landing in
    // userData.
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
        // The centre comes from the box, so the anchor is taken into account. The corner offsets
        // in path play no part for a circle.
        double cx = (b.xMin + b.xMax) / 2, cy = (b.yMin + b.yMax) / 2, r = radius();
        double dx = lx - cx, dy = ly - cy;
        return dx * dx + dy * dy <= r * r && maskAllows(lx, ly);
    }
    return DisplayObject::containsLocal(lx, ly);
}

// Points are stored relative to origin, so moving the line moves them together. After newLine from
// (10, 20), appending (15, 20) stores (5, 0).
void Line::append(double px, double py) { pts_.push_back({px - origin.x, py - origin.y}); }

Bounds Line::localBox() const {
    Bounds b;
    // Each point is widened by half the stroke on every side, so a flat line still has a box with
    // some height.
    double half = strokeWidth / 2;
    for (auto& p : pts_) {
        b.add(p.x - half, p.y - half);
        b.add(p.x + half, p.y + half);
    }
    return b;
}

bool Line::containsLocal(double lx, double ly) const {
    // Touches within 2 units count even for a thin line: a stroke of 1 would otherwise leave only
    // half a unit on each side.
    double half = std::max(strokeWidth / 2, 2.0);
    for (size_t i = 1; i < pts_.size(); ++i) {
        Point a = pts_[i - 1], b = pts_[i];
        double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        // t is the place of the nearest point along the segment, held to its ends. From (0, 0) to
        // (10, 0), the point (4, 1.5) gives t = 0.4 and a distance of 1.5, a hit at half = 2. A
        // segment of no length uses its start.
        double t = len2 > 0 ? std::clamp(((lx - a.x) * dx + (ly - a.y) * dy) / len2, 0.0, 1.0) : 0;
        double ex = a.x + t * dx - lx, ey = a.y + t * dy - ly;
        if (ex * ex + ey * ey <= half * half) return true;
    }
    return false;
}

// ---- texts ------------------------------------------------------------------

std::string fallbackFontPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }
std::string systemBoldFontPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"; }

namespace {
// Finds the file of a named font; "" when none is there.
std::string resolveFont(const std::string& font) {
    if (font.empty() || font == "native.systemFont") return fallbackFontPath();
    if (font == "native.systemFontBold") return systemBoldFontPath();
    std::vector<std::string> names{font};
    // "Foo" is tried as it is and then as "Foo.ttf"; a name that already has a point is tried only
    // as given.
    if (font.find('.') == std::string::npos) names.push_back(font + ".ttf");
    for (auto& n : names) {
        if (n[0] == '/') {
            // Font names come from templates too: absolute ones only from the system's fonts.
            if (n.rfind("/usr/share/fonts/", 0) == 0 && n.find("..") == std::string::npos && fs::isFile(n)) return n;
            continue;
        }
        // The order decides which file wins: the app's resources come before the documents folder,
        // so a file there cannot replace a bundled font of the same name.
        for (auto dir : {fs::resourceDir(), fs::join(fs::resourceDir(), "fonts"), fs::documentsDir(),
                         fs::join(fs::documentsDir(), "fonts")}) {
            auto p = fs::safeJoin(dir, n);
            if (p && fs::isFile(*p)) return *p;
        }
    }
    return "";
}

// The bundled face that stands in for a named font that is not there, of the same cut as
// its name says ("Ubuntu-B.ttf" bold, "Ubuntu-RI.ttf" italic, "Ubuntu-C.ttf" condensed,
// "Foo-BoldItalic.ttf" both), so a screen keeps its bold titles and slanted notes.
std::string styledFallbackPath(const std::string& font) {
    std::string n = font.substr(font.find_last_of('/') == std::string::npos ? 0 : font.find_last_of('/') + 1);
    if (auto dot = n.rfind('.'); dot != std::string::npos) n.erase(dot);
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string cut;  // the letters after the last '-' ("b", "ri", "bolditalic"), if any
    if (auto dash = n.rfind('-'); dash != std::string::npos) cut = n.substr(dash + 1);
    auto has = [&](const char* w) { return n.find(w) != std::string::npos; };
    // Short cuts are at most three letters, each from r, b, i, l and c, so "-RI" is read letter by
    // letter. "-Black" is not, or its b and c would make it bold and condensed.
    bool shortCut = !cut.empty() && cut.size() <= 3 && cut.find_first_not_of("rbilc") == std::string::npos;
    bool bold = has("bold") || (shortCut && cut.find('b') != std::string::npos);
    bool italic = has("italic") || has("oblique") || (shortCut && cut.find('i') != std::string::npos);
    bool condensed = has("condensed") || (shortCut && cut.find('c') != std::string::npos);
    if (!bold && !italic && !condensed) return fallbackFontPath();
    // Bold and condensed together give DejaVuSansCondensed-Bold.ttf.
    std::string file = std::string("/usr/share/fonts/truetype/dejavu/DejaVuSans") + (condensed ? "Condensed" : "") +
                       (bold && italic ? "-BoldOblique" : bold ? "-Bold" : italic ? "-Oblique" : "") + ".ttf";
    if (fs::isFile(file)) return file;
    // A system without the extra cuts still has the plain and the bold one.
    return bold ? systemBoldFontPath() : fallbackFontPath();
}

struct FontKey {
    std::string path;
    int size;
    bool operator<(const FontKey& o) const { return std::tie(path, size) < std::tie(o.path, o.size); }
};

// Open fonts by file and pixel size. Fonts are used only inside one call, never held, so
// the cache may be emptied whenever it grows past its bound.
struct FontCache {
    std::map<FontKey, TTF_Font*> fonts;
    ~FontCache() { clear(); }
    void clear() {
        for (auto& [k, f] : fonts) TTF_CloseFont(f);
        fonts.clear();
    }
};

// Returns a font owned by the cache, or null when none can be opened. The caller must neither
// close it nor hold it across another call, which may empty the cache. fallback is left alone when
// SDL_ttf does not start, so callers set it beforehand.
TTF_Font* openFont(const std::string& font, double size, bool& fallback) {
    static FontCache cacheHolder;
    auto& cache = cacheHolder.fonts;
    static std::map<std::string, std::string> resolved;
    if (!TTF_WasInit() && TTF_Init() != 0) {
        log::error(std::string("text: TTF_Init failed: ") + TTF_GetError());
        return nullptr;
    }
    auto rit = resolved.find(font);
    std::string path;
    if (rit != resolved.end()) path = rit->second;
    else {
        // Only found fonts are remembered: a package installed later may bring the file.
        path = resolveFont(font);
        if (!path.empty()) resolved[font] = path;
        else log::print("text: font " + font + " not found, using the fallback font");
    }
    fallback = path.empty();
    // Looked up again on each call while the named font is missing, so its file is used as soon as
    // it is there.
    if (fallback) path = styledFallbackPath(font);
    // Fonts open at whole pixels, at least 1: a size of 12.5 becomes 13, and 0.3 becomes 1.
    int px = std::max(1, static_cast<int>(std::lround(size)));
    FontKey key{path, px};
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    TTF_Font* f = TTF_OpenFont(path.c_str(), px);
    if (!f && !fallback) {
        log::print("text: cannot open " + path + ", using the fallback font");
        fallback = true;
        f = TTF_OpenFont(fallbackFontPath().c_str(), px);
    }
    if (!f) {
        log::error(std::string("text: no usable font: ") + TTF_GetError());
        return nullptr;
    }
    // Emptied before the new font is stored, so the one being returned is not closed.
    if (cache.size() >= 64) cacheHolder.clear();
    cache[key] = f;
    return f;
}
}  // namespace

std::string fontFileFor(const std::string& font) {
    std::string p = resolveFont(font);
    return p.empty() ? styledFallbackPath(font) : p;
}

Text::~Text() = default;

void Text::setText(std::string s) {
    // Setting the same text again, as a screen that refreshes often may do, keeps the measurement
    // and the rendered picture.
    if (s == text_) return;
    text_ = std::move(s);
    measured_ = false;
    cache_.reset();
}

void Text::setFont(std::string font, double size) {
    font_ = std::move(font);
    size_ = std::max(1.0, size);
    measured_ = false;
    cache_.reset();
}

void Text::setFontSize(double size) { setFont(font_, size); }

void Text::setWrapWidth(double w) {
    wrap_ = std::max(0.0, w);
    measured_ = false;
    cache_.reset();
}

void Text::setAlign(std::string align) {
    align_ = std::move(align);
    // Alignment moves lines within the same box, so the measurement stays valid and only the
    // picture is dropped.
    cache_.reset();
}

bool Text::usedFallbackFont() const {
    // The flag is known only after a font has been looked up, which measure() does.
    measure();
    return fallback_;
}

namespace {
// The caller owns the returned surface and must free it or hand it to a Picture. Size and wrap
// width are both multiplied by density, so a denser picture breaks its lines in nearly the same
// places.
SDL_Surface* renderText(const std::string& text, const std::string& font, double size, double wrap,
                        const std::string& align, double density, bool& fallback) {
    TTF_Font* f = openFont(font, size * density, fallback);
    if (!f) return nullptr;
    // SDL_ttf refuses a text of no width, so a blank stands in for it.
    std::string s = text.empty() ? " " : text;
    int a = align == "center" ? TTF_WRAPPED_ALIGN_CENTER : align == "right" ? TTF_WRAPPED_ALIGN_RIGHT : TTF_WRAPPED_ALIGN_LEFT;
    TTF_SetFontWrappedAlign(f, a);
    // White can be tinted to any colour by multiplying, so a rendered text need not be made again
    // when its colour changes.
    SDL_Color white{255, 255, 255, 255};
    // 0 tells SDL_ttf to break only at line ends, so a tiny positive width is raised to 1 to keep
    // it from meaning that.
    uint32_t wrapPx = wrap > 0 ? static_cast<uint32_t>(std::max(1.0, wrap * density)) : 0;
    SDL_Surface* surf = TTF_RenderUTF8_Blended_Wrapped(f, s.c_str(), white, wrapPx);
    if (!surf) log::print(std::string("text: render failed: ") + TTF_GetError());
    return surf;
}
}  // namespace

void Text::measure() const {
    if (measured_) return;
    // Set before the work, so a failed measurement is not tried again on each call but only after
    // a setter has changed something.
    measured_ = true;
    bool fb = false;
    TTF_Font* f = openFont(font_, size_, fb);
    fallback_ = fb;
    if (!f) {
        mw_ = mh_ = 0;
        return;
    }
    if (text_.empty()) {
        // An empty text still takes the height of one line, so a layout does not jump when text
        // arrives.
        mw_ = wrap_;
        mh_ = TTF_FontHeight(f);
        return;
    }
    // Measured at one pixel per unit; wrapped texts take the wrap width, as laid out.
    SDL_Surface* s = renderText(text_, font_, size_, wrap_, align_, 1.0, fb);
    if (!s) {
        // When rendering fails the text takes no width, and its font size serves as the height.
        mw_ = 0;
        mh_ = size_;
        return;
    }
    mw_ = wrap_ > 0 ? wrap_ : s->w;
    mh_ = s->h;
    SDL_FreeSurface(s);
}

double Text::width() const {
    measure();
    return mw_;
}

// The width without wrapping, which width() cannot tell for a wrapped text because it returns the
// wrap width. It renders anew on each call, so it is costly in a loop.
double Text::lineWidth() const {
    if (wrap_ <= 0) return width();
    if (text_.empty()) return 0;
    bool fb = false;
    SDL_Surface* s = renderText(text_, font_, size_, 0, align_, 1.0, fb);
    if (!s) return 0;
    double w = s->w;
    SDL_FreeSurface(s);
    return w;
}

double Text::shrinkToFit(double maxWidth, double minSize, double step) {
    // Written this way round to catch NaN as well as 0 and negative steps, with which the loop
    // below might not end.
    if (!(step > 0)) step = 1;
    // Steps down while the text is too wide and the next size is not under minSize; the 1e-9 lets
    // fractional steps reach it in spite of rounding. From 20 with a step of 4 and a minimum of 13
    // it can reach 16 and stops there, since 12 is too small. The text may still be too wide then.
    minSize = std::max(1.0, minSize);
    while (size_ - step >= minSize - 1e-9 && lineWidth() > maxWidth) setFontSize(size_ - step);
    return size_;
}

double Text::height() const {
    measure();
    return mh_;
}

bool Text::getProperty(std::string_view prop, double& out) const {
    if (prop == "size") {
        out = size_;
        return true;
    }
    return DisplayObject::getProperty(prop, out);
}

bool Text::setProperty(std::string_view prop, double v) {
    if (prop == "size") {
        setFontSize(v);
        return true;
    }
    // A text's size follows from its content, font and wrap width, so these two are refused
    // instead of being passed to setSize.
    if (prop == "width" || prop == "height") return false;
    return DisplayObject::setProperty(prop, v);
}

PicturePtr Text::picture(double density) const {
    if (text_.empty()) return nullptr;
    // One picture is kept, for one density; another density replaces it. The setters that change
    // the look reset cache_, so a match here is up to date.
    if (cache_ && cacheDensity_ == density) return cache_;
    bool fb = false;
    SDL_Surface* s = renderText(text_, font_, size_, wrap_, align_, density, fb);
    // fromSurface takes over the surface and turns null into null; after a failure cache_ is empty
    // and the next call renders again.
    cache_ = Picture::fromSurface(s);
    cacheDensity_ = density;
    return cache_;
}

namespace {
std::set<Snapshot*>& liveSnapshots() {
    static auto* s = new std::set<Snapshot*>;
    return *s;
}
}  // namespace

Snapshot::Snapshot() : DisplayObject(Kind::Snapshot) { liveSnapshots().insert(this); }

Snapshot::~Snapshot() {
    // Taken off the list first, so dropTargets does not touch a snapshot that is going away.
    liveSnapshots().erase(this);
    if (target) SDL_DestroyTexture(target);
}

void Snapshot::dropTargets(SDL_Renderer* owner) {
    for (auto* s : liveSnapshots()) {
        // Only textures made by this renderer are destroyed; snapshots drawn by another one keep
        // theirs.
        if (s->target && s->targetOwner == owner) {
            SDL_DestroyTexture(s->target);
            s->target = nullptr;
            s->targetOwner = nullptr;
            // The drawn content went with the texture, so the snapshot has to be rendered again.
            s->dirty = true;
        }
    }
}

// ---- factories --------------------------------------------------------------

namespace {
template <class T>
std::shared_ptr<T> attach(Group* parent, std::shared_ptr<T> obj) {
    // Without a parent the object stays free, and the returned pointer alone keeps it alive.
    if (parent) parent->insert(obj);
    return obj;
}
}  // namespace

GroupPtr newGroup(Group* parent) {
    auto g = std::make_shared<Group>();
    return attach(parent, g);
}

ShapePtr newRect(Group* parent, double x, double y, double w, double h) {
    auto s = std::make_shared<Shape>(DisplayObject::Kind::Rect);
    s->x = x;
    s->y = y;
    s->setSize(w, h);
    s->fill = Paint::rgb(1, 1, 1);
    return attach(parent, s);
}

ShapePtr newRoundedRect(Group* parent, double x, double y, double w, double h, double radius) {
    auto s = std::make_shared<Shape>(DisplayObject::Kind::RoundedRect);
    s->x = x;
    s->y = y;
    s->setSize(w, h);
    s->cornerRadius = radius;
    s->fill = Paint::rgb(1, 1, 1);
    return attach(parent, s);
}

ShapePtr newCircle(Group* parent, double x, double y, double radius) {
    auto s = std::make_shared<Shape>(DisplayObject::Kind::Circle);
    s->x = x;
    s->y = y;
    s->setRadius(radius);
    s->fill = Paint::rgb(1, 1, 1);
    return attach(parent, s);
}

LinePtr newLine(Group* parent, double x1, double y1, double x2, double y2) {
    auto l = std::make_shared<Line>();
    l->x = x1;
    l->y = y1;
    // The first point becomes both the position and the zero of the stored points, so append can
    // take coordinates in the same system as x1 and y1. A line from (10, 20) to (40, 60) stores
    // (0, 0) and (30, 40).
    l->origin = {x1, y1};
    l->pts_.push_back({0, 0});
    l->pts_.push_back({x2 - x1, y2 - y1});
    l->strokeWidth = 1;
    l->stroke = Paint::rgb(1, 1, 1);
    return attach(parent, l);
}

ImagePtr newImage(Group* parent, const std::string& file, fs::Folder folder) {
    auto img = std::make_shared<Image>();
    img->file = file;
    img->fill = Paint::image(file, folder);
    // The natural size needs the picture; when the file could not be loaded the object is still
    // made, with its size left as it was.
    if (img->fill.picture) img->setSize(img->fill.picture->width(), img->fill.picture->height());
    return attach(parent, img);
}

ImagePtr newImageRect(Group* parent, const std::string& file, fs::Folder folder, double w, double h) {
    auto img = std::make_shared<Image>();
    img->file = file;
    img->fill = Paint::image(file, folder);
    // The size comes from the caller and not from the file, so a missing picture does not disturb
    // the layout.
    img->setSize(w, h);
    return attach(parent, img);
}

TextPtr newText(Group* parent, const TextOptions& opt) {
    auto t = std::make_shared<Text>();
    t->x = opt.x;
    t->y = opt.y;
    // The order of these setters does not matter: they only mark the text as unmeasured, and the
    // font is opened when a size or a picture is first asked for.
    t->setFont(opt.font, opt.fontSize);
    t->setWrapWidth(opt.width);
    t->setAlign(opt.align);
    t->setText(opt.text);
    return attach(parent, t);
}

TextPtr newText(Group* parent, const std::string& text, double x, double y, const std::string& font, double fontSize) {
    TextOptions o;
    o.text = text;
    o.x = x;
    o.y = y;
    o.font = font;
    o.fontSize = fontSize;
    // Goes through the options form, so wrap width and alignment take their defaults from
    // TextOptions.
    return newText(parent, o);
}

SnapshotPtr newSnapshot(Group* parent, double w, double h) {
    auto s = std::make_shared<Snapshot>();
    s->setSize(w, h);
    s->fill = Paint::rgb(1, 1, 1);
    return attach(parent, s);
}

}  // namespace eng
