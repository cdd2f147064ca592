#pragma once
// Draws a display tree with SDL2. Every shape becomes triangles for SDL_RenderGeometry,
// batched while the texture stays the same, so a frame of many objects costs few calls.
//
//   Renderer::createWindow(title, w, h)   a real window (needs a video driver; the caller sets
//                                        SDL_HINT_RENDER_BATCHING first)
//   Renderer::createHeadless(w, h)        a software renderer on an off-screen surface
//   Renderer::fromSdl(renderer, w, h)     wraps a renderer someone else owns (benchmarks)
//
// Masks: the masked object is drawn into a render target, read back, multiplied by the
// mask's luminance where the mask lies (nothing outside it) and drawn as one picture. That
// picture is kept while the object, everything under it and where it is drawn stay the
// same, so a masked object at rest costs one blit a frame.
//
// A hidden snapshot that must render renders ahead, one a frame; when it shows, it renders
// again only if its content changed since. Shown snapshots made to render again render one
// a frame, the others showing their last content meanwhile.
//
// A picture or snapshot drawn turned or distorted (a card's flip), and a masked picture or
// rectangle, are drawn by the CPU (soft_raster.h) into a box the renderer then copies:
// the software renderer's own triangles cost several times more a pixel.
//
// A snapshot or a text drawn faded or tinted at its own size on whole pixels (a card fading
// out, a question fading in) is blended by the CPU from its pixels (a snapshot's read back
// once), as the renderer's own blend gives them.
//
// A group marked keepPicture (a screen leaving in a slide) is drawn once into a picture
// the size of the frame, then copied to wherever it moves while nothing in it changes; the
// strips it no longer covers are drawn from the tree, each object only where it reaches them.
// A screen that may leave (Group::mayLeave, the current one) drawn first in a frame is noted:
// when it starts to leave in the next, its picture is the pixels that frame left on the
// target, the box of what was drawn over it (the stage's top layer) drawn again from its tree.
//
// Masked pictures drawn alike (a round's covers turning together) share one result, and a
// picture drawn stretched or turned by the CPU keeps its box while it is drawn the same way.
// What the CPU draws for the software renderer (a masked result, a turned card's box, a
// snapshot at rest) is copied where it is opaque and blended only elsewhere. What lies
// wholly outside the frame is not drawn (a screen sliding in makes its texts and reads its
// pictures as they come into view).
//
// A large opaque picture drawn scaled without a tint (a screen's background) is drawn from
// a copy the renderer scaled once (Picture::scaledTexture): the same pixels, one blit.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/gfx/display.h"
#include "engine/gfx/soft_raster.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;

namespace eng {

class Renderer {
public:
    static std::unique_ptr<Renderer> createWindow(const std::string& title, int w, int h);
    static std::unique_ptr<Renderer> createHeadless(int w, int h);
    static std::unique_ptr<Renderer> fromSdl(SDL_Renderer* r, int w, int h);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    SDL_Renderer* sdl() const { return r_; }
    SDL_Window* window() const { return window_; }
    bool headless() const { return window_ == nullptr; }
    int width() const { return w_; }
    int height() const { return h_; }
    // The window's drawable size may change (resizes); refreshes width()/height().
    void refreshSize();

    // Clears to colour and draws root with content-to-pixel transform `view`.
    void drawFrame(const DisplayObject& root, const Affine& view, Color clear, double density);
    void present();
    // Renders root into a fresh surface of w by h pixels (caller frees with SDL_FreeSurface).
    SDL_Surface* renderToSurface(const DisplayObject& root, const Affine& view, int w, int h, Color clear,
                                 double density);

    // Draw statistics of the last frame.
    int lastGeometryCalls() const { return calls_; }

private:
    Renderer() = default;
    struct Vtx {
        float x, y;
        uint8_t r, g, b, a;
        float u, v;
    };
    void draw(const DisplayObject& obj, const Affine& parent, double parentAlpha);
    void drawSelf(const DisplayObject& obj, const Affine& m, double alpha);
    void drawMasked(const DisplayObject& obj, const Affine& m, double alpha);
    bool drawKept(const Group& g, const Affine& m, double alpha);
    bool outsideClip(const DisplayObject& obj, const Affine& m) const;
    bool offFrame(const DisplayObject& obj, const Affine& m) const;
    bool drawPrescaled(Picture& pic, const DisplayObject& obj, const Affine& m, double alpha);
    void targetSize(int& w, int& h) const;
    bool softQuad(const std::array<Point, 4>& corners, const Affine& m, const soft::Pixels& src, Color col, double alpha,
                  bool stretched = false, const DisplayObject* keepFor = nullptr, uint64_t srcSerial = 0);
    bool drawMaskedSoft(const DisplayObject& obj, const Affine& m, const soft::MaskPlane& plane, double alpha, int bx,
                        int by, int bw, int bh, SDL_Texture*& out, soft::OpaqueSplit* split = nullptr);
    const soft::MaskPlane* maskPlane(const Picture& mask, const Affine& maskT, int x, int y, int w, int h);
    SDL_Texture* softTexture(int w, int h);
    // Textures let go, kept a while for the next of the same kind and size (a round's new
    // cards): a new texture's memory costs the frame that first writes it.
    struct SpareTexture {
        SDL_Texture* tex = nullptr;
        int access = 0, w = 0, h = 0;
        uint64_t frame = 0;
    };
    std::vector<SpareTexture> spareTextures_;
    // A spare of that kind and size, else a new one; blended either way. Its pixels are
    // whatever they were: the caller writes them all.
    SDL_Texture* takeTexture(int access, int w, int h);
    void letGo(SDL_Texture* t);
    bool drawFilledRect(const std::array<Point, 4>& corners, const Affine& m, Color col, double alpha);
    bool snapshotPixels(Snapshot& s, soft::Pixels& out);
    bool drawTintedText(Picture& pic, const std::array<Point, 4>& corners, const Affine& m, Color col, double alpha);
    bool drawSnapshotTinted(Snapshot& s, const Affine& m, Color col, double alpha);
    bool drawSnapshotSplit(Snapshot& s, const Affine& m, Color col, double alpha);
    bool atOwnSize(const std::array<Point, 4>& corners, const Affine& m, int w, int h, int& x, int& y) const;
    void dropStaleMasked(bool all);
    void drawSnapshot(const Snapshot& s, const Affine& m, double alpha);
    bool renderSnapshot(Snapshot& s);
    void prerender(const Snapshot& s);
    uint64_t contentSignature(const Snapshot& s, bool& forced) const;
    void quad(const std::array<Point, 4>& c, const Affine& m, Color col, double alpha, SDL_Texture* tex, float u0 = 0,
              float v0 = 0, float u1 = 1, float v1 = 1);
    void polygon(const std::vector<Point>& pts, const Affine& m, Color col, double alpha, SDL_Texture* tex,
                 const Bounds& uvBox);
    void ring(const std::vector<Point>& outer, const std::vector<Point>& inner, const Affine& m, Color col,
              double alpha, SDL_Texture* tex, const Bounds& uvBox);
    void thickLine(const std::vector<Point>& pts, double width, const Affine& m, Color col, double alpha);
    void use(SDL_Texture* tex);
    void push(float x, float y, Color c, double alpha, float u, float v);
    void flush();
    SDL_Texture* scratch(int w, int h);
    // Draws a texture of the software renderer at its own size at whole pixel (x, y), its
    // opaque rectangles copied and the rest blended (see soft::splitOpaque).
    void blitSplit(SDL_Texture* tex, const soft::OpaqueSplit& split, int x, int y);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* r_ = nullptr;
    SDL_Surface* surface_ = nullptr;  // headless target
    bool ownsRenderer_ = true;
    bool software_ = false;
    int w_ = 0, h_ = 0;
    double density_ = 1;
    SDL_Texture* batchTex_ = nullptr;
    SDL_Texture* white_ = nullptr;  // plain colours' texture on a GL renderer
    SDL_Texture* whitePixel();
    std::vector<Vtx> verts_;
    std::vector<int> idx_;
    int calls_ = 0;
    SDL_Texture* scratch_ = nullptr;
    int scratchW_ = 0, scratchH_ = 0;
    // What a masked group is drawn into and read back through, kept for the next.
    SDL_Texture* maskTarget_ = nullptr;
    int maskTargetW_ = 0, maskTargetH_ = 0, maskDepth_ = 0;
    std::vector<uint8_t> maskPixels_;
    Affine view_;
    // Masked objects as last drawn: what they were drawn from (a signature) and the result.
    struct Masked {
        uint64_t key = 0;
        SDL_Texture* tex = nullptr;
        int x = 0, y = 0, w = 0, h = 0;
        uint64_t frame = 0;
        bool streaming = false;  // drawn by the CPU: written again in place when it changes
        uint64_t shareKey = 0;   // what it was drawn from, whichever object it is
        soft::OpaqueSplit split;  // of the result's pixels
    };
    std::unordered_map<const DisplayObject*, Masked> masked_;
    // The object whose kept result another drawn the same way may copy.
    std::unordered_map<uint64_t, const DisplayObject*> sharedMasked_;
    uint64_t frame_ = 0;
    // Hidden snapshots rendered ahead: their content's signature then, and when.
    struct Ahead {
        uint64_t key = 0, frame = 0;
    };
    std::unordered_map<const Snapshot*, Ahead> prerendered_;
    // Hidden snapshots waiting to render ahead: the frame they were first seen waiting in.
    std::unordered_map<const Snapshot*, uint64_t> dirtySince_;
    int prerenderBudget_ = 0;
    // Shown snapshots that may render again in this frame; any number outside a frame
    // (a picture of the screen taken on its own).
    static constexpr int kEveryRerender = 1 << 30;
    int rerenderBudget_ = kEveryRerender;
    // Pictures drawn by the CPU into a box of their own, kept while drawn the same way.
    std::unordered_map<const DisplayObject*, Masked> softKept_;
    // The box of the last quad drawn by the CPU, kept for the next of the same size.
    SDL_Texture* softTex_ = nullptr;
    int softW_ = 0, softH_ = 0;
    // Snapshots' pixels read back for the CPU path, until they render again.
    struct SnapPixels {
        std::vector<uint8_t> px;
        int w = 0, h = 0;
        uint64_t frame = 0;
        PicturePtr picture;  // the same pixels, for a faded copy worked out by the CPU
        bool splitDone = false;
        soft::OpaqueSplit split;  // of the same pixels, once drawn as they are
    };
    std::unordered_map<const Snapshot*, SnapPixels> snapPixels_;
    // Masks' values worked out over their rectangles, kept for the next frames.
    struct Plane {
        uint64_t key = 0, used = 0;
        int x = 0, y = 0, w = 0, h = 0;
        std::vector<float> values;
        soft::MaskPlane view;
    };
    std::vector<Plane> planes_;
    // Pictures of a translucent colour at a rectangle's size, kept to be copied.
    struct Fill {
        uint32_t key = 0;
        int w = 0, h = 0;
        SDL_Texture* tex = nullptr;
    };
    std::vector<Fill> fills_;
    // The size each large picture was last asked to be drawn scaled at, and when.
    struct Asked {
        int w = 0, h = 0;
        uint64_t frame = 0;
    };
    std::unordered_map<const Picture*, Asked> prescaleAsks_;
    uint64_t planeClock_ = 0;
    // Groups drawn from a kept picture of themselves (Group::keepPicture): what the picture
    // was drawn from, and the whole pixel its origin stood on then.
    struct KeptGroup {
        uint64_t key = 0, seen = 0, frame = 0;
        SDL_Texture* tex = nullptr;
        int x = 0, y = 0, w = 0, h = 0;
    };
    std::unordered_map<const Group*, KeptGroup> keptGroups_;
    SDL_Texture* spare_ = nullptr;  // the last one let go, for the next
    int spareW_ = 0, spareH_ = 0;
    // The screen that may leave (Group::mayLeave) as a frame drew it first over the clear
    // colour: what it was drawn from, the whole pixel it stood on, the target's size and
    // clear colour, and the box of all drawn over it afterwards (the stage's top layer).
    struct FirstDrawn {
        std::weak_ptr<const DisplayObject> group;
        uint64_t key = 0;
        int x = 0, y = 0, tw = 0, th = 0;
        Color clear;
        bool over = false;
        int ox0 = 0, oy0 = 0, ox1 = 0, oy1 = 0;
    };
    FirstDrawn drawing_, lastFrame_;
    bool afterFirst_ = false;  // this frame's first screen is drawn: what follows widens its box
    bool inFrame_ = false;
    int frameW_ = 0, frameH_ = 0;  // the frame's own target
    // The last frame's pixels, taken as this one starts, for the screen that now starts to leave.
    SDL_Texture* taken_ = nullptr;
    const Group* takenFor_ = nullptr;
    void noteDrawnOver(const DisplayObject& obj, const Affine& m, bool everywhere);
    void takeLastFrame();
    bool adoptLastFrame(const Group& g, const Affine& m, double alpha, uint64_t key, KeptGroup& k, int tw, int th);
    // While the parts of a moved kept picture left uncovered are drawn: the part, in pixels.
    bool clipping_ = false;
    // The frame's clear colour, and whether anything has been drawn over it yet.
    Color clear_;
    bool drewFrame_ = false;
    int clipX0_ = 0, clipY0_ = 0, clipX1_ = 0, clipY1_ = 0;
    // The frame's first object when it is an opaque picture drawn over every pixel of the
    // frame (a screen's background): the clear under it is left out, a full screen's fill.
    // Anything else drawn first clears the frame before it draws.
    const DisplayObject* coverFirst_ = nullptr;
    const DisplayObject* firstCover(const DisplayObject& root, const Affine& view);
    void settleClear(const DisplayObject* drawing);
};

}  // namespace eng
