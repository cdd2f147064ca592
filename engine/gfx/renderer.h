#pragma once
// Draws a display tree with SDL2. Every shape becomes triangles for SDL_RenderGeometry,
// batched while the texture stays the same, so a frame of many objects costs few calls.
//
//   Renderer::createWindow(title, w, h)   a real window (needs a video driver)
//   Renderer::createHeadless(w, h)        a software renderer on an off-screen surface
//   Renderer::fromSdl(renderer, w, h)     wraps a renderer someone else owns (benchmarks)
//
// Masks: the masked object is drawn into a render target, read back, multiplied by the
// mask's luminance where the mask lies (nothing outside it) and drawn as one picture.

#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/display.h"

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
    void drawSnapshot(const Snapshot& s, const Affine& m, double alpha);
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

    SDL_Window* window_ = nullptr;
    SDL_Renderer* r_ = nullptr;
    SDL_Surface* surface_ = nullptr;  // headless target
    bool ownsRenderer_ = true;
    int w_ = 0, h_ = 0;
    double density_ = 1;
    SDL_Texture* batchTex_ = nullptr;
    std::vector<Vtx> verts_;
    std::vector<int> idx_;
    int calls_ = 0;
    SDL_Texture* scratch_ = nullptr;
    int scratchW_ = 0, scratchH_ = 0;
    Affine view_;
};

}  // namespace eng
