#pragma once
// The retained display tree: groups, pictures, shapes, texts and snapshots.
//
// API summary (namespace eng)
//   Making objects (parent may be null: the object then stays detached until inserted)
//     newGroup(parent)                                   -> GroupPtr
//     newRect(parent, x, y, w, h)                        -> ShapePtr (Kind::Rect)
//     newRoundedRect(parent, x, y, w, h, radius)         -> ShapePtr (Kind::RoundedRect)
//     newCircle(parent, x, y, radius)                    -> ShapePtr (Kind::Circle)
//     newLine(parent, x1, y1, x2, y2) + line->append(x, y)-> LinePtr
//     newImage(parent, file, folder)                     -> ImagePtr at the picture's natural size
//     newImageRect(parent, file, folder, w, h)           -> ImagePtr at w by h
//         a picture that cannot be read gives an image whose loadFailed() is true; it draws nothing
//     newText(parent, TextOptions{text, x, y, width, font, fontSize, align}) -> TextPtr
//     newText(parent, text, x, y, font = "", fontSize = 14)  -> TextPtr (one line, left)
//         font: "" or "native.systemFont" / "native.systemFontBold" for the system font, else a
//         TTF file name looked up as given, then in the resource and documents folders
//         (and their "fonts/" sub-folders); a font that cannot be opened falls back to the
//         bundled free font of the same cut, bold, italic or condensed as its name says
//         (usedFallbackFont() tells; fontFileFor(font) names the file)
//     newSnapshot(parent, w, h)                          -> SnapshotPtr; draw into snap->group,
//         call invalidate() to render again
//   Properties (plain fields): name, x, y, anchorX, anchorY (0.5 = by the centre; groups use
//     them only with group->anchorChildren, which places the children's extent), xScale,
//     yScale (negative mirrors), rotation (degrees, clockwise), alpha, isVisible, isHitTestable,
//     fill / stroke (Paint::rgb(r,g,b,a), Paint::image(file, folder), Paint::none()),
//     strokeWidth, path (the four-corner distortion offsets x1..y4; corner 1 top left,
//     2 bottom left, 3 bottom right, 4 top right; on images, picture-filled rects, snapshots),
//     setMask(Mask::load(file, folder)) with maskX, maskY, maskScaleX, maskScaleY,
//     maskRotation, isHitTestMasked; userData (an eng::Value table for the app's own fields).
//     width()/height() and setSize(w, h); getProperty/setProperty by name (what tweens use:
//     "x", "y", "xScale", "yScale", "rotation", "alpha", "width", "height", "anchorX",
//     "anchorY", "strokeWidth", "maskX", "maskY", "maskScaleX", "maskScaleY", "maskRotation",
//     "path.x1" .. "path.y4", "size" for texts, "radius" for circles; any other name is a
//     number in userData).
//   Tree: group->insert(obj) / insert(index, obj) (moves it from its old parent),
//     obj->removeSelf(), obj->toFront(), obj->toBack(), group->numChildren(), group->child(i),
//     obj->parent(), obj->contentBounds(), obj->localToContent(x, y), obj->contentToLocal(x, y).
//     A group owns its children (shared_ptr); the parent link is weak, so an object removed
//     from the tree but still held somewhere is harmless: it is not drawn or touched.
//     group->dispose() takes a subtree apart (listeners dropped too); the scene manager does
//     this to a destroyed scene's view and the stage to everything when it goes.
//   Touch: obj->addTouchListener(fn(const TouchEvent&) -> bool taken),
//     obj->addTapListener(fn(const TapEvent&) -> bool), obj->removeListener(id). Dispatch,
//     focus and the screen-wide listeners live on the Stage (stage.h).
//   Texts: text->setText(s), text->text(), setFont(font, size), setFontSize, setWrapWidth,
//     setAlign("left"|"center"|"right"), fill colour is the text colour;
//     shrinkToFit(maxWidth, minSize, step) lowers the size until the text fits the width.
//
// Coordinates are content units of the 480 by 320 logical area; the Stage maps them to the
// window. Everything runs on the event thread.
//
// The rest of the graphics core, each with its own summary at the top:
//   stage.h           Stage: root, scenesLayer(), stageLayer() (above all scenes), metrics and
//                     safe area, touch dispatch, focus, screen-wide listeners, screenshots,
//                     captureJpeg
//   tween.h           Transitions (stage.transitions()) and the easing functions
//   scene.h           SceneManager (stage.scenes()) and Scene, with the exact phase order
//   app_host.h        AppHost and parseAppArgs for the app's main()
//   testing/harness.h eng::testing::Harness: virtual clock, find by name or text, tap, drag,
//                     texts, pixels, screenshots; eng::testing::Phones: several harnesses
//                     (apps) advanced together on one virtual clock
//   renderer.h        Renderer (SDL2), made by the app host or the harness
//   hit_test.h        hitTestTree: what lies under a point, for the stage and the scroll view
//   font_files.h      the system's font folders, the stand-in faces and the open fonts
//
// The tree's classes live one file each (display_object, group, shapes, image, text,
// snapshot, picture, geometry, font_files); the pictures decoded from files are shared by
// the whole process, as every app reads the same file the same way.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/value.h"
#include "engine/io/files.h"

struct SDL_Surface;
struct SDL_Texture;
struct SDL_Renderer;

namespace eng {

class DisplayObject;
class Group;
class Shape;
class Line;
class Image;
class Text;
class Snapshot;
using DisplayPtr = std::shared_ptr<DisplayObject>;
using GroupPtr = std::shared_ptr<Group>;
using ShapePtr = std::shared_ptr<Shape>;
using LinePtr = std::shared_ptr<Line>;
using ImagePtr = std::shared_ptr<Image>;
using TextPtr = std::shared_ptr<Text>;
using SnapshotPtr = std::shared_ptr<Snapshot>;
using ListenerId = uint64_t;

struct Point {
    double x = 0, y = 0;
};
struct Bounds {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    bool empty = true;
    double width() const { return empty ? 0 : xMax - xMin; }
    double height() const { return empty ? 0 : yMax - yMin; }
    void add(double x, double y);
    void add(const Bounds& b);
    bool contains(double x, double y) const { return !empty && x >= xMin && x <= xMax && y >= yMin && y <= yMax; }
};

// A 2D affine transform: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    Point apply(double x, double y) const { return {a * x + c * y + tx, b * x + d * y + ty}; }
    Affine operator*(const Affine& r) const;  // this after r
    Affine inverse() const;
    static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static Affine rotate(double degrees);
};

struct Color {
    float r = 1, g = 1, b = 1, a = 1;
};

// A decoded picture kept on the CPU side (hit tests through masks read it) with its
// texture made on demand for the renderer that draws it.
class Picture {
public:
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    // Reads a PNG or JPEG from a folder; null (and a diagnostic) when it cannot be read.
    // Pictures are shared by path while someone holds them.
    static std::shared_ptr<Picture> load(const std::string& file, fs::Folder folder);
    static std::shared_ptr<Picture> loadPath(const std::string& path);
    // Starts decoding these pictures, each on a thread of its own, so the loads of them that
    // follow (a screen being built) wait at most for the slowest rather than decode one
    // after another. A decode is used by the next load of its path while the file stays as
    // it was; one that fails is left to that load, which reads and reports as before.
    static void prefetch(const std::vector<std::string>& files, fs::Folder folder);
    // Takes ownership of an RGBA surface.
    static std::shared_ptr<Picture> fromSurface(SDL_Surface* s);
    int width() const { return w_; }
    int height() const { return h_; }
    SDL_Surface* surface() const { return surface_; }
    // Luminance times alpha at a pixel, 0..1; 0 outside.
    double maskValue(int px, int py) const;
    // Every pixel's maskValue, row by row, worked out once (the renderer masks with them).
    const std::vector<double>& maskValues() const;
    // Whether every pixel is fully opaque (worked out once).
    bool opaque() const;
    // Unique among the pictures of a process, so a picture made where a freed one lived
    // is never taken for it.
    uint64_t serial() const { return serial_; }
    // Renderer side.
    SDL_Texture* texture(SDL_Renderer* r);
    // The texture scaled to w by h pixels by the renderer itself, the last few sizes kept,
    // so a large picture drawn scaled frame after frame is scaled once.
    SDL_Texture* scaledTexture(SDL_Renderer* r, int w, int h);
    // Draws the picture at its own size, top left at pixel (x, y) of the software renderer's
    // target, each colour multiplied by cr, cg, cb and alpha by ca (0..255): the pixels that
    // renderer gives for such a tinted or faded copy, worked out here at a fraction of its
    // cost (its own blend of a tinted copy is its slowest path). False when it cannot.
    bool drawTinted(SDL_Renderer* r, int x, int y, uint8_t cr, uint8_t cg, uint8_t cb, uint8_t ca);
    void dropTexture();
    static void dropAllTextures();

private:
    Picture();
    SDL_Surface* surface_ = nullptr;
    SDL_Texture* tex_ = nullptr;
    SDL_Renderer* texOwner_ = nullptr;
    struct Scaled {
        SDL_Texture* tex;
        int w, h;
    };
    std::vector<Scaled> scaled_;  // most recently used first
    // Where drawTinted works out its pixels.
    SDL_Texture* box_ = nullptr;
    SDL_Renderer* boxOwner_ = nullptr;
    int boxW_ = 0, boxH_ = 0;
    int w_ = 0, h_ = 0;
    uint64_t serial_ = 0;
    mutable std::vector<double> maskValues_;
    mutable int opaque_ = -1;  // unknown
};
using PicturePtr = std::shared_ptr<Picture>;

// How a shape's inside or outline is painted: nothing, a colour, or a picture (tinted by
// the colour; white leaves the picture as it is).
struct Paint {
    enum class Type { None, Solid, Picture };
    Type type = Type::None;
    Color color;
    PicturePtr picture;
    static Paint none() { return {}; }
    static Paint rgb(double r, double g, double b, double a = 1);
    // A picture that cannot be read gives no paint (and a diagnostic).
    static Paint image(const std::string& file, fs::Folder folder = fs::Folder::Documents);
    static Paint image(PicturePtr pic);
};

// A bitmap mask: white shows, black hides, and everything outside the picture is hidden.
struct Mask {
    PicturePtr picture;
    static std::shared_ptr<Mask> load(const std::string& file, fs::Folder folder = fs::Folder::Documents);
};
using MaskPtr = std::shared_ptr<Mask>;

// The eight offsets of the four-corner distortion, each from the corner's normal place.
struct CornerOffsets {
    double x1 = 0, y1 = 0;  // top left
    double x2 = 0, y2 = 0;  // bottom left
    double x3 = 0, y3 = 0;  // bottom right
    double x4 = 0, y4 = 0;  // top right
    bool flat() const { return !x1 && !y1 && !x2 && !y2 && !x3 && !y3 && !x4 && !y4; }
};

struct TouchEvent {
    std::string phase;  // "began", "moved", "ended", "cancelled"
    double x = 0, y = 0, xStart = 0, yStart = 0;
    DisplayPtr target;  // the object whose listener runs (null for screen-wide listeners)
    int id = 0;         // which finger (the mouse is 0)
    double time = 0;
};
struct TapEvent {
    int numTaps = 1;
    double x = 0, y = 0;
    DisplayPtr target;
};
using TouchListener = std::function<bool(const TouchEvent&)>;
using TapListener = std::function<bool(const TapEvent&)>;

class DisplayObject : public std::enable_shared_from_this<DisplayObject> {
public:
    enum class Kind { Group, Rect, RoundedRect, Circle, Line, Image, Text, Snapshot };
    explicit DisplayObject(Kind k) : kind_(k) {}
    virtual ~DisplayObject() = default;
    DisplayObject(const DisplayObject&) = delete;
    DisplayObject& operator=(const DisplayObject&) = delete;

    Kind kind() const { return kind_; }
    std::string name;
    double x = 0, y = 0;
    double anchorX = 0.5, anchorY = 0.5;
    double xScale = 1, yScale = 1;
    double rotation = 0;
    double alpha = 1;
    bool isVisible = true;
    bool isHitTestable = false;
    Paint fill;
    Paint stroke;
    double strokeWidth = 0;
    CornerOffsets path;
    double maskX = 0, maskY = 0, maskScaleX = 1, maskScaleY = 1, maskRotation = 0;
    bool isHitTestMasked = true;
    Value userData = Value::table();

    void setMask(MaskPtr m) { mask_ = std::move(m); }
    const MaskPtr& mask() const { return mask_; }
    // A picture fill or stroke keeps its picture and takes the colour as its tint (so an
    // image can be tinted); otherwise the paint becomes that colour. Assign Paint::rgb to
    // replace a picture with a plain colour.
    void setFillColor(double r, double g, double b, double a = 1) { tint(fill, r, g, b, a); }
    void setStrokeColor(double r, double g, double b, double a = 1) { tint(stroke, r, g, b, a); }

    // Size in local units before scale (a group's is its children's extent).
    virtual double width() const { return w_; }
    virtual double height() const { return h_; }
    virtual void setSize(double w, double h);

    virtual bool getProperty(std::string_view prop, double& out) const;
    virtual bool setProperty(std::string_view prop, double v);
    double property(std::string_view prop) const {
        double v = 0;
        getProperty(prop, v);
        return v;
    }

    Group* parent() const { return parent_; }
    // Detaches from the parent; false when it had none.
    bool removeSelf();
    void toFront();
    void toBack();
    // True when the chain of parents reaches a stage root.
    bool onStage() const;

    // This object's transform in its parent's space.
    Affine localTransform() const;
    // Local to content units (through every parent).
    Affine contentTransform() const;
    Point localToContent(double lx, double ly) const { return contentTransform().apply(lx, ly); }
    Point contentToLocal(double cx, double cy) const { return contentTransform().inverse().apply(cx, cy); }
    Bounds contentBounds() const;
    // The untransformed rectangle of the object in local units (anchors applied).
    virtual Bounds localBox() const;

    ListenerId addTouchListener(TouchListener fn);
    ListenerId addTapListener(TapListener fn);
    bool removeListener(ListenerId id);
    bool hasTouchListeners() const { return !touch_.empty(); }
    // Drops every touch and tap listener (what a listener captured goes with it).
    void clearListeners() {
        touch_.clear();
        tap_.clear();
    }
    bool hasTapListeners() const { return !tap_.empty(); }
    // Runs the listeners in order; true when one took the event.
    bool dispatchTouch(TouchEvent ev);
    bool dispatchTap(TapEvent ev);

    // The four corners in local units with the distortion applied (1 TL, 2 BL, 3 BR, 4 TR).
    std::array<Point, 4> corners() const;
    // True when the local point lies inside the object's shape (distortion and mask included).
    virtual bool containsLocal(double lx, double ly) const;
    // Mask test alone; true when there is no mask.
    bool maskAllows(double lx, double ly) const;

protected:
    friend class Group;
    static void tint(Paint& p, double r, double g, double b, double a) {
        if (p.type == Paint::Type::Picture) p.color = Paint::rgb(r, g, b, a).color;
        else p = Paint::rgb(r, g, b, a);
    }
    Kind kind_;
    double w_ = 0, h_ = 0;
    Group* parent_ = nullptr;
    MaskPtr mask_;
    struct TouchSlot {
        ListenerId id;
        TouchListener fn;
    };
    struct TapSlot {
        ListenerId id;
        TapListener fn;
    };
    std::vector<TouchSlot> touch_;
    std::vector<TapSlot> tap_;
};

class Group : public DisplayObject {
public:
    Group() : DisplayObject(Kind::Group) {}
    ~Group() override;
    void insert(const DisplayPtr& obj);
    void insert(size_t index, const DisplayPtr& obj);
    bool remove(const DisplayObject* obj);
    void removeAll();
    // Takes the whole subtree apart: listeners dropped and children removed at every level.
    // Listeners that hold their own object would otherwise keep it alive for ever.
    void dispose();
    size_t numChildren() const { return children_.size(); }
    DisplayPtr child(size_t i) const { return i < children_.size() ? children_[i] : nullptr; }
    const std::vector<DisplayPtr>& children() const { return children_; }
    int indexOf(const DisplayObject* obj) const;

    double width() const override { return contentBoundsLocal().width(); }
    double height() const override { return contentBoundsLocal().height(); }
    void setSize(double, double) override {}
    Bounds localBox() const override { return contentBoundsLocal(); }
    // Children's extent in this group's own units.
    Bounds contentBoundsLocal() const;
    bool containsLocal(double lx, double ly) const override;

    // Set on the stage's root so onStage() can tell.
    bool isStageRoot = false;
    // A group normally ignores its anchors: its children sit at their own places around
    // its origin. With anchorChildren the children's extent is placed by the anchors
    // instead, so x, y with the default anchors centre the group on its content.
    bool anchorChildren = false;
    // Drawn from a picture of itself kept while nothing in it changes and it only moves,
    // by less than a screen (the scene manager sets it on a screen that leaves).
    bool keepPicture = false;
    // A screen that may leave next (the scene manager sets it on the current one): while it
    // is the first thing a frame draws, the renderer notes how it drew it, so that when it
    // starts to leave its picture is taken from the pixels the last frame left, not drawn.
    bool mayLeave = false;

private:
    std::vector<DisplayPtr> children_;
};

// Rectangles, rounded rectangles and circles.
class Shape : public DisplayObject {
public:
    explicit Shape(Kind k) : DisplayObject(k) {}
    double cornerRadius = 0;  // rounded rectangles
    double radius() const { return w_ / 2; }
    void setRadius(double r) { w_ = h_ = 2 * r; }
    bool getProperty(std::string_view prop, double& out) const override;
    bool setProperty(std::string_view prop, double v) override;
    bool containsLocal(double lx, double ly) const override;
    // The renderer's picture of its filled inside as last drawn, and what that was drawn
    // from (a frame drawing it the same way copies the picture).
    mutable PicturePtr drawnFill;
    mutable uint64_t drawnFillKey = 0;
};

// A polyline through points given relative to its first point, which sits at x, y.
class Line : public DisplayObject {
public:
    Line() : DisplayObject(Kind::Line) { anchorX = anchorY = 0; }
    void append(double px, double py);  // content units, like the first two points
    const std::vector<Point>& points() const { return pts_; }
    Bounds localBox() const override;
    double width() const override { return localBox().width(); }
    double height() const override { return localBox().height(); }
    bool containsLocal(double lx, double ly) const override;
    Point origin;  // the first point as given

private:
    friend LinePtr newLine(Group*, double, double, double, double);
    std::vector<Point> pts_;  // relative to the first point
};

class Image : public DisplayObject {
public:
    Image() : DisplayObject(Kind::Image) {}
    bool loadFailed() const { return !fill.picture; }
    std::string file;
};

struct TextOptions {
    std::string text{};
    double x = 0, y = 0;
    double width = 0;  // wrap width; 0 = one line per paragraph
    std::string font{};  // "" = the system font
    double fontSize = 14;
    std::string align = "left";
};

class Text : public DisplayObject {
public:
    Text() : DisplayObject(Kind::Text) { fill = Paint::rgb(1, 1, 1); }
    ~Text() override;
    const std::string& text() const { return text_; }
    void setText(std::string s);
    const std::string& font() const { return font_; }
    double fontSize() const { return size_; }
    void setFont(std::string font, double size);
    void setFontSize(double size);
    void setWrapWidth(double w);
    double wrapWidth() const { return wrap_; }
    void setAlign(std::string align);
    const std::string& align() const { return align_; }
    bool usedFallbackFont() const;
    // Shrink-to-fit: lowers the font size by `step` while the widest line, laid out on one
    // line (wrap ignored), is wider than maxWidth, never going below minSize. Returns the
    // size it settled on (the size it had when it already fits).
    double shrinkToFit(double maxWidth, double minSize, double step = 1);
    // The widest line's width laid out on one line (width() itself for unwrapped texts).
    double lineWidth() const;

    double width() const override;
    double height() const override;
    void setSize(double, double) override {}
    bool getProperty(std::string_view prop, double& out) const override;
    bool setProperty(std::string_view prop, double v) override;

    // Renderer side: the rendered picture at a pixel density (re-rendered only when the
    // text, font, size, wrap, alignment or density changes).
    PicturePtr picture(double density) const;

private:
    void measure() const;
    std::string text_;
    std::string font_;
    double size_ = 14;
    double wrap_ = 0;
    std::string align_ = "left";
    mutable bool measured_ = false;
    mutable double mw_ = 0, mh_ = 0;
    mutable bool fallback_ = false;
    mutable PicturePtr cache_;
    mutable double cacheDensity_ = 0;
};

class Snapshot : public DisplayObject {
public:
    Snapshot();
    // What the snapshot shows, in units centred on the snapshot.
    GroupPtr group = std::make_shared<Group>();
    void invalidate() { dirty = true; }
    // Renderer side.
    bool dirty = true;
    SDL_Texture* target = nullptr;
    SDL_Renderer* targetOwner = nullptr;
    int targetW = 0, targetH = 0;
    ~Snapshot() override;
    // A renderer going away takes its render targets with it.
    static void dropTargets(SDL_Renderer* owner);
};

GroupPtr newGroup(Group* parent = nullptr);
ShapePtr newRect(Group* parent, double x, double y, double w, double h);
ShapePtr newRoundedRect(Group* parent, double x, double y, double w, double h, double radius);
ShapePtr newCircle(Group* parent, double x, double y, double radius);
LinePtr newLine(Group* parent, double x1, double y1, double x2, double y2);
ImagePtr newImage(Group* parent, const std::string& file, fs::Folder folder = fs::Folder::Documents);
ImagePtr newImageRect(Group* parent, const std::string& file, fs::Folder folder, double w, double h);
TextPtr newText(Group* parent, const TextOptions& opt);
TextPtr newText(Group* parent, const std::string& text, double x, double y, const std::string& font = "",
                double fontSize = 14);
// The font library loads each glyph the first time a size of a face draws it, some 20 us
// a letter (well over half a millisecond for a first line), so a screen that will set a
// text later in a face not yet seen can pay for that ahead, a few letters a quiet frame:
// warmGlyphs lays out `letters` in `font` at `fontSize` and `density` pixels a unit (1 is
// how a text is measured, the stage's scale how it is drawn); commonLetters gives the
// letters texts are written in (ASCII and the accented Latin ones) in pieces of `perPiece`.
void warmGlyphs(const std::string& font, double fontSize, double density, const std::string& letters);
std::vector<std::string> commonLetters(size_t perPiece);
SnapshotPtr newSnapshot(Group* parent, double w, double h);

// The file a text with this font draws with: the named file when it is there, else the
// bundled face of the cut its name says (bold "-B"/"Bold", italic "-I"/"-RI"/"Italic",
// condensed "-C"/"Condensed"), else the plain bundled face.
std::string fontFileFor(const std::string& font);
// The font used when a named font cannot be opened, and as the system font.
std::string fallbackFontPath();
std::string systemBoldFontPath();

}  // namespace eng
