#include "engine/gfx/renderer.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/core/log.h"
#include "engine/gfx/draw_signature.h"
#include "engine/gfx/soft_raster.h"

namespace eng {

static_assert(sizeof(SDL_Vertex) == 20, "vertex layout");

namespace {
void prepare(SDL_Renderer* r) {
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
}

bool isSoftware(SDL_Renderer* r) {
    SDL_RendererInfo info{};
    return SDL_GetRendererInfo(r, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
}

std::vector<Point> roundedRectPoints(const Bounds& b, double radius, int seg) {
    std::vector<Point> pts;
    double r = std::clamp(radius, 0.0, std::min(b.width(), b.height()) / 2);
    if (r <= 0) return {{b.xMin, b.yMin}, {b.xMin, b.yMax}, {b.xMax, b.yMax}, {b.xMax, b.yMin}};
    struct C {
        double cx, cy, a0;
    } cs[] = {{b.xMax - r, b.yMin + r, -90}, {b.xMax - r, b.yMax - r, 0}, {b.xMin + r, b.yMax - r, 90}, {b.xMin + r, b.yMin + r, 180}};
    for (auto& c : cs)
        for (int i = 0; i <= seg; ++i) {
            double a = (c.a0 + 90.0 * i / seg) * M_PI / 180;
            pts.push_back({c.cx + r * std::cos(a), c.cy + r * std::sin(a)});
        }
    return pts;
}

std::vector<Point> ellipsePoints(const Bounds& b, int n) {
    std::vector<Point> pts;
    double cx = (b.xMin + b.xMax) / 2, cy = (b.yMin + b.yMax) / 2, rx = b.width() / 2, ry = b.height() / 2;
    for (int i = 0; i < n; ++i) {
        double a = 2 * M_PI * i / n;
        pts.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
    return pts;
}

Bounds inflate(const Bounds& b, double d) {
    Bounds o;
    o.add(b.xMin - d, b.yMin - d);
    o.add(b.xMax + d, b.yMax + d);
    if (o.xMin > o.xMax) o.xMin = o.xMax = (b.xMin + b.xMax) / 2;
    if (o.yMin > o.yMax) o.yMin = o.yMax = (b.yMin + b.yMax) / 2;
    return o;
}

double pixelScale(const Affine& m) { return std::sqrt(std::fabs(m.a * m.d - m.b * m.c)); }

uint8_t channel(double f) { return static_cast<uint8_t>(std::clamp(f, 0.0, 1.0) * 255.0 + 0.5); }

// Pictures smaller than this drawn scaled cost little; a scaled copy of each is not worth
// its memory.
constexpr int kPrescaleMinPixels = 128 * 128;

// Below this many pixels a tinted picture costs the renderer less than reading its box back.
constexpr int kTintMinPixels = 64 * 64;

// Below this many pixels a filled rectangle's triangles cost little.
constexpr int64_t kFillMinPixels = 64 * 64;

// Below this many pixels the software renderer's triangles cost less than a box's upload.
constexpr int kSoftMinPixels = 48 * 48;

// The target a masked group is drawn into is kept for the next up to this size.
constexpr int64_t kMaskTargetMaxPixels = 1024 * 1024;

// A picture's box drawn by the CPU is kept for the next frames only up to this size.
constexpr int64_t kSoftKeptMaxPixels = 1024 * 1024;

// A snapshot's pixels read back and not drawn turned since are let go after this many frames.
constexpr uint64_t kSnapPixelsKeptFrames = 120;

const uint8_t kWhitePixel[4] = {255, 255, 255, 255};

soft::Tint tintOf(const Color& c, double alpha) { return {channel(c.r), channel(c.g), channel(c.b), channel(c.a * alpha)}; }

soft::Pixels pixelsOf(const Picture& pic) {
    SDL_Surface* s = pic.surface();
    if (!s || s->format->format != SDL_PIXELFORMAT_RGBA32) return {};
    return {static_cast<const uint8_t*>(s->pixels), s->w, s->h, s->pitch};
}

void clearBox(uint8_t* px, int w, int h, int pitch) {
    for (int y = 0; y < h; ++y) std::memset(px + static_cast<size_t>(y) * pitch, 0, static_cast<size_t>(w) * 4);
}
}  // namespace

std::unique_ptr<Renderer> Renderer::createWindow(const std::string& title, int w, int h) {
    // The batching hint is the caller's to set: this may run off the event thread, and SDL's
    // hints have no lock.
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        log::error(std::string("window: no video: ") + SDL_GetError());
        return nullptr;
    }
    SDL_Window* win = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                       SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!win) {
        log::error(std::string("window: ") + SDL_GetError());
        return nullptr;
    }
    SDL_Renderer* r = SDL_CreateRenderer(win, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    if (!r) r = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
    if (!r) {
        log::error(std::string("window: no renderer: ") + SDL_GetError());
        SDL_DestroyWindow(win);
        return nullptr;
    }
    std::unique_ptr<Renderer> out(new Renderer());
    out->window_ = win;
    out->r_ = r;
    out->software_ = isSoftware(r);
    prepare(r);
    out->refreshSize();
    return out;
}

std::unique_ptr<Renderer> Renderer::createHeadless(int w, int h) {
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    if (!s) return nullptr;
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(s);
    if (!r) {
        SDL_FreeSurface(s);
        return nullptr;
    }
    std::unique_ptr<Renderer> out(new Renderer());
    out->surface_ = s;
    out->r_ = r;
    out->software_ = true;
    out->w_ = w;
    out->h_ = h;
    prepare(r);
    return out;
}

std::unique_ptr<Renderer> Renderer::fromSdl(SDL_Renderer* r, int w, int h) {
    std::unique_ptr<Renderer> out(new Renderer());
    out->r_ = r;
    out->software_ = isSoftware(r);
    out->ownsRenderer_ = false;
    out->w_ = w;
    out->h_ = h;
    prepare(r);
    return out;
}

Renderer::~Renderer() {
    dropStaleMasked(true);
    // Textures belong to this renderer: pictures make new ones for the next.
    Picture::dropAllTextures();
    Snapshot::dropTargets(r_);
    if (scratch_) SDL_DestroyTexture(scratch_);
    if (maskTarget_) SDL_DestroyTexture(maskTarget_);
    if (softTex_) SDL_DestroyTexture(softTex_);
    if (white_) SDL_DestroyTexture(white_);
    if (taken_) SDL_DestroyTexture(taken_);
    for (const Fill& f : fills_) SDL_DestroyTexture(f.tex);
    if (ownsRenderer_ && r_) SDL_DestroyRenderer(r_);
    if (surface_) SDL_FreeSurface(surface_);
    if (window_) SDL_DestroyWindow(window_);
}

void Renderer::refreshSize() {
    if (r_ && window_) SDL_GetRendererOutputSize(r_, &w_, &h_);
}

void Renderer::use(SDL_Texture* tex) {
    if (tex != batchTex_) {
        flush();
        batchTex_ = tex;
    }
}

void Renderer::push(float px, float py, Color c, double alpha, float u, float v) {
    verts_.push_back({px, py, channel(c.r), channel(c.g), channel(c.b), channel(c.a * alpha), u, v});
}

void Renderer::flush() {
    if (idx_.empty()) return;
    SDL_Texture* tex = batchTex_;
    // A GL driver builds a drawing path per kind of draw at its first use, a few milliseconds
    // each in a software one (the first frame pays them all): plain colours go through the
    // pictures' path, on a white pixel, which draws the same colours.
    if (!tex && !software_) tex = whitePixel();
    SDL_RenderGeometry(r_, tex, reinterpret_cast<const SDL_Vertex*>(verts_.data()), static_cast<int>(verts_.size()),
                       idx_.data(), static_cast<int>(idx_.size()));
    ++calls_;
    verts_.clear();
    idx_.clear();
}

SDL_Texture* Renderer::whitePixel() {
    if (!white_) {
        const uint32_t px = 0xffffffffu;
        white_ = SDL_CreateTexture(r_, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 1, 1);
        if (!white_) return nullptr;
        SDL_UpdateTexture(white_, nullptr, &px, 4);
        SDL_SetTextureBlendMode(white_, SDL_BLENDMODE_BLEND);
    }
    return white_;
}

void Renderer::quad(const std::array<Point, 4>& c, const Affine& m, Color col, double alpha, SDL_Texture* tex, float u0,
                    float v0, float u1, float v1) {
    use(tex);
    int base = static_cast<int>(verts_.size());
    const float us[] = {u0, u0, u1, u1}, vs[] = {v0, v1, v1, v0};
    for (int i = 0; i < 4; ++i) {
        Point p = m.apply(c[i].x, c[i].y);
        push(static_cast<float>(p.x), static_cast<float>(p.y), col, alpha, us[i], vs[i]);
    }
    for (int i : {0, 1, 2, 0, 2, 3}) idx_.push_back(base + i);
}

void Renderer::polygon(const std::vector<Point>& pts, const Affine& m, Color col, double alpha, SDL_Texture* tex,
                       const Bounds& uv) {
    if (pts.size() < 3) return;
    use(tex);
    int base = static_cast<int>(verts_.size());
    double cx = 0, cy = 0;
    for (auto& p : pts) {
        cx += p.x;
        cy += p.y;
    }
    cx /= pts.size();
    cy /= pts.size();
    auto uvOf = [&](double px, double py, float& u, float& v) {
        u = uv.width() > 0 ? static_cast<float>((px - uv.xMin) / uv.width()) : 0;
        v = uv.height() > 0 ? static_cast<float>((py - uv.yMin) / uv.height()) : 0;
    };
    float u, v;
    Point pc = m.apply(cx, cy);
    uvOf(cx, cy, u, v);
    push(static_cast<float>(pc.x), static_cast<float>(pc.y), col, alpha, u, v);
    for (auto& p : pts) {
        Point q = m.apply(p.x, p.y);
        uvOf(p.x, p.y, u, v);
        push(static_cast<float>(q.x), static_cast<float>(q.y), col, alpha, u, v);
    }
    int n = static_cast<int>(pts.size());
    for (int i = 0; i < n; ++i) {
        idx_.push_back(base);
        idx_.push_back(base + 1 + i);
        idx_.push_back(base + 1 + (i + 1) % n);
    }
}

void Renderer::ring(const std::vector<Point>& outer, const std::vector<Point>& inner, const Affine& m, Color col,
                    double alpha, SDL_Texture* tex, const Bounds& uv) {
    if (outer.size() != inner.size() || outer.size() < 3) return;
    use(tex);
    int base = static_cast<int>(verts_.size());
    int n = static_cast<int>(outer.size());
    auto add = [&](Point p) {
        Point q = m.apply(p.x, p.y);
        float u = uv.width() > 0 ? static_cast<float>((p.x - uv.xMin) / uv.width()) : 0;
        float v = uv.height() > 0 ? static_cast<float>((p.y - uv.yMin) / uv.height()) : 0;
        push(static_cast<float>(q.x), static_cast<float>(q.y), col, alpha, u, v);
    };
    for (int i = 0; i < n; ++i) {
        add(outer[i]);
        add(inner[i]);
    }
    for (int i = 0; i < n; ++i) {
        int o0 = base + 2 * i, i0 = o0 + 1, o1 = base + 2 * ((i + 1) % n), i1 = o1 + 1;
        for (int k : {o0, i0, o1, o1, i0, i1}) idx_.push_back(k);
    }
}

void Renderer::thickLine(const std::vector<Point>& pts, double width, const Affine& m, Color col, double alpha) {
    double half = std::max(width, 0.5) / 2;
    for (size_t i = 1; i < pts.size(); ++i) {
        Point a = pts[i - 1], b = pts[i];
        double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        if (len <= 0) continue;
        double nx = -dy / len * half, ny = dx / len * half;
        quad({Point{a.x + nx, a.y + ny}, Point{a.x - nx, a.y - ny}, Point{b.x - nx, b.y - ny}, Point{b.x + nx, b.y + ny}}, m,
             col, alpha, nullptr);
    }
}

void Renderer::drawFrame(const DisplayObject& root, const Affine& view, Color clear, double density) {
    calls_ = 0;
    density_ = density;
    view_ = view;
    SDL_SetRenderTarget(r_, nullptr);
    targetSize(frameW_, frameH_);
    lastFrame_ = std::move(drawing_);
    drawing_ = {};
    afterFirst_ = false;
    takeLastFrame();
    clear_ = clear;
    coverFirst_ = firstCover(root, view);
    if (!coverFirst_) settleClear(nullptr);
    batchTex_ = nullptr;
    drewFrame_ = false;
    ++frame_;
    prerenderBudget_ = 1;
    rerenderBudget_ = 1;
    inFrame_ = true;
    draw(root, view, 1.0);
    inFrame_ = false;
    if (coverFirst_) settleClear(nullptr);  // it drew nothing after all
    prerenderBudget_ = 0;
    rerenderBudget_ = kEveryRerender;
    flush();
    if (taken_) {  // not used: kept for the next screen that leaves, or let go
        if (!spare_) {
            spare_ = taken_;
            SDL_QueryTexture(spare_, nullptr, nullptr, &spareW_, &spareH_);
        } else {
            SDL_DestroyTexture(taken_);
        }
        taken_ = nullptr;
        takenFor_ = nullptr;
    }
    dropStaleMasked(false);
}

const DisplayObject* Renderer::firstCover(const DisplayObject& root, const Affine& view) {
    // The path draw() takes to the first thing it draws, as far as it surely takes it: plain
    // groups down to a picture drawn opaque, untinted and unfaded, upright on whole pixels
    // and over the whole frame. Hidden objects on the way draw nothing on the frame.
    if (!software_ || SDL_GetRenderTarget(r_) != nullptr || frameW_ <= 0 || frameH_ <= 0) return nullptr;
    const DisplayObject* o = &root;
    Affine m = view;
    double a = 1.0;
    for (int depth = 0; depth < 64; ++depth) {
        if (!o->isVisible || o->alpha <= 0 || (o->mask() && o->mask()->picture)) return nullptr;
        m = m * o->localTransform();
        a *= o->alpha;
        if (o->kind() == DisplayObject::Kind::Group) {
            const auto& g = static_cast<const Group&>(*o);
            if (g.keepPicture) return nullptr;
            const DisplayObject* next = nullptr;
            for (const auto& c : g.children())
                if (c->isVisible && c->alpha > 0) {
                    next = c.get();
                    break;
                }
            if (!next) return nullptr;
            o = next;
            continue;
        }
        using K = DisplayObject::Kind;
        if ((o->kind() != K::Image && o->kind() != K::Rect) || o->fill.type != Paint::Type::Picture ||
            !o->fill.picture || !o->fill.picture->opaque() ||
            (o->strokeWidth > 0 && o->stroke.type != Paint::Type::None) || !o->path.flat())
            return nullptr;
        const soft::Tint t = tintOf(o->fill.color, a);
        if (t.r != 255 || t.g != 255 || t.b != 255 || t.a != 255) return nullptr;
        if (m.b != 0 || m.c != 0 || !(m.a > 0) || !(m.d > 0)) return nullptr;
        const auto c = o->corners();
        const Point p0 = m.apply(c[0].x, c[0].y), p1 = m.apply(c[2].x, c[2].y);
        for (double v : {p0.x, p0.y, p1.x, p1.y})
            if (!(std::fabs(v - std::round(v)) <= 1e-6) || !(std::fabs(v) <= 1e7)) return nullptr;
        if (std::round(p0.x) > 0 || std::round(p0.y) > 0 || std::round(p1.x) < frameW_ || std::round(p1.y) < frameH_)
            return nullptr;
        // Its texture made now: a picture that cannot be drawn must not leave the last frame.
        if (!o->fill.picture->texture(r_)) return nullptr;
        return o;
    }
    return nullptr;
}

void Renderer::settleClear(const DisplayObject* drawing) {
    // Drawn into another target (a hidden snapshot rendered ahead): not the frame's first.
    if (SDL_GetRenderTarget(r_) != nullptr) return;
    if (coverFirst_ && drawing == coverFirst_) {
        coverFirst_ = nullptr;  // it covers the frame: nothing to clear
        return;
    }
    coverFirst_ = nullptr;
    SDL_SetRenderDrawColor(r_, static_cast<uint8_t>(clear_.r * 255), static_cast<uint8_t>(clear_.g * 255),
                           static_cast<uint8_t>(clear_.b * 255), static_cast<uint8_t>(clear_.a * 255));
    SDL_RenderClear(r_);
}

void Renderer::dropStaleMasked(bool all) {
    // A snapshot rendered ahead and never shown (or gone) is forgotten after a while.
    constexpr uint64_t kPrerenderKeptFrames = 600;
    std::erase_if(prerendered_, [&](const auto& e) { return all || e.second.frame + kPrerenderKeptFrames < frame_; });
    std::erase_if(dirtySince_, [&](const auto& e) { return all || e.second + kPrerenderKeptFrames < frame_; });
    std::erase_if(snapPixels_, [&](const auto& e) { return all || e.second.frame + kSnapPixelsKeptFrames < frame_; });
    std::erase_if(prescaleAsks_, [&](const auto& e) { return all || e.second.frame + 2 < frame_; });
    // Kept one frame unused, so an object hidden for a frame does not mask again; a group no
    // longer marked, or not drawn in the last frame, lets its picture go.
    const auto unused = [&](const auto& e) {
        if (!all && e.second.frame + 1 >= frame_) return false;
        if (e.second.tex) SDL_DestroyTexture(e.second.tex);
        return true;
    };
    const auto spared = [&](const auto& e) {
        if (!all && e.second.frame + 1 >= frame_) return false;
        if (all) SDL_DestroyTexture(e.second.tex);
        else letGo(e.second.tex);
        return true;
    };
    // A frame-sized picture is kept for the next screen that leaves: made afresh, the
    // memory it takes costs the frame that first draws into it a few milliseconds.
    for (auto& [g, k] : keptGroups_)
        if (!all && k.frame + 1 < frame_ && k.tex && !spare_) {
            spare_ = k.tex;
            spareW_ = k.w;
            spareH_ = k.h;
            k.tex = nullptr;
        }
    std::erase_if(keptGroups_, unused);
    std::erase_if(masked_, spared);
    std::erase_if(softKept_, spared);
    // Spares nobody took for a while go.
    std::erase_if(spareTextures_, [&](const SpareTexture& sp) {
        if (!all && sp.frame + kPrerenderKeptFrames >= frame_) return false;
        SDL_DestroyTexture(sp.tex);
        return true;
    });
    std::erase_if(sharedMasked_, [&](const auto& e) {
        const auto it = masked_.find(e.second);
        return all || it == masked_.end() || !it->second.tex || it->second.shareKey != e.first;
    });
    if (all && spare_) {
        SDL_DestroyTexture(spare_);
        spare_ = nullptr;
    }
}

void Renderer::targetSize(int& w, int& h) const {
    w = h = 0;
    if (SDL_Texture* t = SDL_GetRenderTarget(r_)) SDL_QueryTexture(t, nullptr, nullptr, &w, &h);
    else SDL_GetRendererOutputSize(r_, &w, &h);
}

bool Renderer::drawPrescaled(Picture& pic, const DisplayObject& obj, const Affine& m, double a) {
    // Axis-aligned, upright, undistorted, untinted and unfaded, on whole pixels: then the
    // software renderer scales the picture to the same rectangle either way. A graphics
    // card scales as it draws at no cost worth a copy.
    if (!software_ || m.b != 0 || m.c != 0 || m.a <= 0 || m.d <= 0 || !obj.path.flat()) return false;
    const Color& c = obj.fill.color;
    const uint8_t tint[4] = {channel(c.r), channel(c.g), channel(c.b), channel(c.a * a)};
    const bool plain = tint[0] == 255 && tint[1] == 255 && tint[2] == 255 && tint[3] == 255;
    const auto corners = obj.corners();
    const Point p0 = m.apply(corners[0].x, corners[0].y), p1 = m.apply(corners[2].x, corners[2].y);
    double x0 = std::round(p0.x), y0 = std::round(p0.y), x1 = std::round(p1.x), y1 = std::round(p1.y);
    bool whole = true;
    for (auto [v, r] : {std::pair{p0.x, x0}, {p0.y, y0}, {p1.x, x1}, {p1.y, y1}})
        if (!(std::fabs(v - r) <= 1e-6)) whole = false;
    if (!whole) {
        // Off whole pixels (a screen sliding in): the rectangle the software renderer itself
        // would copy to, its corner and its size cut to whole pixels.
        if (!plain || !std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y) ||
            std::fabs(p0.x) > 1e7 || std::fabs(p0.y) > 1e7 || std::fabs(p1.x) > 1e7 || std::fabs(p1.y) > 1e7)
            return false;
        x0 = std::trunc(p0.x);
        y0 = std::trunc(p0.y);
        x1 = x0 + std::trunc(p1.x - p0.x);
        y1 = y0 + std::trunc(p1.y - p0.y);
    }
    const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
    if (!plain) {
        // Tinted or faded at its own size (a screen's faint background): the software
        // renderer's blend of a tinted copy is its slowest path, ten times the picture's own
        // working out of the same pixels.
        if (w != pic.width() || h != pic.height() || w * h < kTintMinPixels) return false;
        flush();
        return pic.drawTinted(r_, static_cast<int>(x0), static_cast<int>(y0), tint[0], tint[1], tint[2], tint[3]);
    }
    if (w <= 0 || h <= 0 || (w == pic.width() && h == pic.height()) || w * h < kPrescaleMinPixels) return false;
    // Translucent pixels blend a little differently in a scaled blit than in a 1:1 one,
    // unless the picture reaches past the target, where the renderer itself scales first.
    int tw = 0, th = 0;
    targetSize(tw, th);
    const bool overflows = x0 < 0 || y0 < 0 || x1 > tw || y1 > th;
    if (!overflows && !pic.opaque()) return false;
    // A size asked for two frames running: a picture whose size moves every frame (a
    // background zooming in) would make a scaled copy each frame, dearer than drawing it.
    Asked& asked = prescaleAsks_[&pic];
    const bool steady = asked.w == w && asked.h == h && asked.frame + 1 >= frame_;
    asked = {w, h, frame_};
    if (!steady) return false;
    flush();
    SDL_Texture* t = pic.scaledTexture(r_, w, h);
    if (!t) return false;
    // Opaque and unfaded it covers what lies under it: copied, not blended (the same pixels,
    // a full screen's background at the cost of a copy).
    if (pic.opaque()) SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    quad({Point{x0, y0}, Point{x0, y1}, Point{x1, y1}, Point{x1, y0}}, Affine{}, Color{}, 1.0, t);
    return true;
}

void Renderer::present() {
    if (window_) SDL_RenderPresent(r_);
}

SDL_Surface* Renderer::renderToSurface(const DisplayObject& root, const Affine& view, int w, int h, Color clear,
                                       double density) {
    SDL_Texture* t = SDL_CreateTexture(r_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!t) {
        log::error(std::string("render: no target: ") + SDL_GetError());
        return nullptr;
    }
    flush();
    SDL_Texture* prev = SDL_GetRenderTarget(r_);
    SDL_SetRenderTarget(r_, t);
    SDL_SetRenderDrawColor(r_, static_cast<uint8_t>(clear.r * 255), static_cast<uint8_t>(clear.g * 255),
                           static_cast<uint8_t>(clear.b * 255), static_cast<uint8_t>(clear.a * 255));
    SDL_RenderClear(r_);
    density_ = density;
    batchTex_ = nullptr;
    draw(root, view, 1.0);
    flush();
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    if (s && SDL_RenderReadPixels(r_, nullptr, SDL_PIXELFORMAT_RGBA32, s->pixels, s->pitch) != 0) {
        SDL_FreeSurface(s);
        s = nullptr;
    }
    SDL_SetRenderTarget(r_, prev);
    SDL_DestroyTexture(t);
    return s;
}

void Renderer::draw(const DisplayObject& obj, const Affine& parent, double parentAlpha) {
    if (!obj.isVisible || obj.alpha <= 0) {
        // A hidden snapshot waiting to render does it now, one a frame, rather than all in
        // the frame that shows them (a round's four cards appear together).
        if (obj.kind() == DisplayObject::Kind::Snapshot) prerender(static_cast<const Snapshot&>(obj));
        return;
    }
    Affine m = parent * obj.localTransform();
    double a = parentAlpha * obj.alpha;
    if (obj.mask() && obj.mask()->picture) {
        if (coverFirst_) settleClear(&obj);
        noteDrawnOver(obj, m, false);
        drewFrame_ = true;
        drawMasked(obj, m, a);
        return;
    }
    if (obj.kind() == DisplayObject::Kind::Group) {
        const auto& g = static_cast<const Group&>(obj);
        if (g.keepPicture && coverFirst_) settleClear(&obj);
        if (g.keepPicture && drawKept(g, m, a)) {
            noteDrawnOver(obj, m, true);
            drewFrame_ = true;
            return;
        }
        // The screen that may leave, drawn first over the clear colour at a whole pixel: what
        // it was drawn from is noted, so the next frame can take its picture from the pixels.
        detail::DrawSignature sig;
        const bool first = inFrame_ && g.mayLeave && !g.keepPicture && !drewFrame_ && !clipping_ && !afterFirst_ &&
                           software_ && SDL_GetRenderTarget(r_) == nullptr && std::fabs(m.tx) <= 1e7 &&
                           std::fabs(m.ty) <= 1e7 && m.tx == std::round(m.tx) && m.ty == std::round(m.ty);
        if (first) {
            sig.object(g, false);
            for (double v : {m.a, m.b, m.c, m.d, a, density_}) sig.mix(v);
        }
        for (auto& c : g.children()) draw(*c, m, a);
        if (first && drewFrame_ && !sig.forced()) {
            drawing_ = {g.weak_from_this(), sig.value(), static_cast<int>(m.tx), static_cast<int>(m.ty), 0, 0, clear_};
            targetSize(drawing_.tw, drawing_.th);
            afterFirst_ = true;
        }
        return;
    }
    if (clipping_ && outsideClip(obj, m)) return;
    if (offFrame(obj, m)) return;
    if (coverFirst_) settleClear(&obj);
    noteDrawnOver(obj, m, false);
    drewFrame_ = true;
    drawSelf(obj, m, a);
}

namespace {
// The pixels an object can reach: its box and corners, its stroke (strokes and line widths
// reach past the box by half their width), and a few pixels more for anti-aliased edges and
// glyphs that overhang. False when that is not a number.
bool reachOf(const DisplayObject& obj, const Affine& m, Bounds& b) {
    const Bounds box = obj.localBox();
    const double reach = (obj.strokeWidth > 0 ? obj.strokeWidth : 0) * pixelScale(m) + 4;
    b = {};
    for (Point p : {Point{box.xMin, box.yMin}, Point{box.xMax, box.yMin}, Point{box.xMin, box.yMax}, Point{box.xMax, box.yMax}}) {
        const Point q = m.apply(p.x, p.y);
        b.add(q.x, q.y);
    }
    for (const Point& p : obj.corners()) {
        const Point q = m.apply(p.x, p.y);
        b.add(q.x, q.y);
    }
    if (!std::isfinite(b.xMin) || !std::isfinite(b.yMin) || !std::isfinite(b.xMax) || !std::isfinite(b.yMax)) return false;
    b = inflate(b, reach);
    return true;
}
}  // namespace

bool Renderer::outsideClip(const DisplayObject& obj, const Affine& m) const {
    Bounds b;
    if (!reachOf(obj, m, b)) return false;
    return b.xMax <= clipX0_ || b.xMin >= clipX1_ || b.yMax <= clipY0_ || b.yMin >= clipY1_;
}

bool Renderer::offFrame(const DisplayObject& obj, const Affine& m) const {
    // Wholly outside the frame, nothing of it can show: a screen sliding in is drawn as it
    // comes into view, its texts made and its pictures read only then. Snapshots draw on
    // (a dirty one renders when it is drawn).
    if (!inFrame_ || obj.kind() == DisplayObject::Kind::Snapshot || SDL_GetRenderTarget(r_) != nullptr) return false;
    Bounds b;
    if (!reachOf(obj, m, b)) return false;
    return b.xMax <= 0 || b.yMax <= 0 || b.xMin >= frameW_ || b.yMin >= frameH_;
}

void Renderer::noteDrawnOver(const DisplayObject& obj, const Affine& m, bool everywhere) {
    if (!afterFirst_ || !inFrame_) return;
    FirstDrawn& f = drawing_;
    int x0 = 0, y0 = 0, x1 = f.tw, y1 = f.th;
    if (Bounds b; !everywhere && reachOf(obj, m, b)) {
        x0 = static_cast<int>(std::clamp(std::floor(b.xMin), 0.0, double(f.tw)));
        y0 = static_cast<int>(std::clamp(std::floor(b.yMin), 0.0, double(f.th)));
        x1 = static_cast<int>(std::clamp(std::ceil(b.xMax), 0.0, double(f.tw)));
        y1 = static_cast<int>(std::clamp(std::ceil(b.yMax), 0.0, double(f.th)));
    }
    if (x1 <= x0 || y1 <= y0) return;
    if (!f.over) {
        f.over = true;
        f.ox0 = x0, f.oy0 = y0, f.ox1 = x1, f.oy1 = y1;
        return;
    }
    f.ox0 = std::min(f.ox0, x0);
    f.oy0 = std::min(f.oy0, y0);
    f.ox1 = std::max(f.ox1, x1);
    f.oy1 = std::max(f.oy1, y1);
}

void Renderer::takeLastFrame() {
    // Only when the screen the last frame drew first has just started to leave: its picture
    // is the pixels still on the target, but for what was drawn over it.
    const auto g = lastFrame_.group.lock();
    if (!g || !software_ || g->kind() != DisplayObject::Kind::Group) return;
    const auto& group = static_cast<const Group&>(*g);
    if (!group.keepPicture) return;
    if (const auto it = keptGroups_.find(&group); it != keptGroups_.end() && it->second.tex) return;
    int tw = 0, th = 0;
    targetSize(tw, th);
    if (tw != lastFrame_.tw || th != lastFrame_.th || tw <= 0 || th <= 0) return;
    SDL_Texture* t = nullptr;
    if (spare_ && spareW_ == tw && spareH_ == th) std::swap(t, spare_);
    if (!t) t = SDL_CreateTexture(r_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, tw, th);
    if (!t) return;
    bool ok = false;
    if (surface_ && surface_->format->format == SDL_PIXELFORMAT_RGBA32) {
        ok = SDL_UpdateTexture(t, nullptr, surface_->pixels, surface_->pitch) == 0;
    } else {
        std::vector<uint8_t> px(static_cast<size_t>(tw) * th * 4);
        ok = SDL_RenderReadPixels(r_, nullptr, SDL_PIXELFORMAT_RGBA32, px.data(), tw * 4) == 0 &&
             SDL_UpdateTexture(t, nullptr, px.data(), tw * 4) == 0;
    }
    if (!ok) {
        SDL_DestroyTexture(t);
        return;
    }
    taken_ = t;
    takenFor_ = &group;
}

bool Renderer::adoptLastFrame(const Group& g, const Affine& m, double a, uint64_t key, KeptGroup& k, int tw, int th) {
    const FirstDrawn& f = lastFrame_;
    if (takenFor_ != &g || !taken_ || f.key != key || f.tw != tw || f.th != th || f.clear.r != clear_.r ||
        f.clear.g != clear_.g || f.clear.b != clear_.b || f.clear.a != clear_.a)
        return false;
    if (k.tex) SDL_DestroyTexture(k.tex);
    k.tex = taken_;
    taken_ = nullptr;
    takenFor_ = nullptr;
    k.w = tw;
    k.h = th;
    k.x = f.x;
    k.y = f.y;
    k.key = k.seen = key;
    flush();
    if (f.over) {
        // What was drawn over the screen (the stage's top layer): that box cleared to the
        // clear colour and the screen's tree drawn into it, where it stood.
        const SDL_Rect r{f.ox0, f.oy0, f.ox1 - f.ox0, f.oy1 - f.oy0};
        SDL_SetRenderTarget(r_, k.tex);
        SDL_RenderSetClipRect(r_, &r);
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(r_, static_cast<uint8_t>(clear_.r * 255), static_cast<uint8_t>(clear_.g * 255),
                               static_cast<uint8_t>(clear_.b * 255), static_cast<uint8_t>(clear_.a * 255));
        SDL_RenderFillRect(r_, &r);
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
        clipping_ = true;
        clipX0_ = r.x;
        clipY0_ = r.y;
        clipX1_ = r.x + r.w;
        clipY1_ = r.y + r.h;
        Affine at = m;
        at.tx = f.x;
        at.ty = f.y;
        SDL_Texture* keepTex = batchTex_;
        batchTex_ = nullptr;
        for (auto& c : g.children()) draw(*c, at, a);
        flush();
        batchTex_ = keepTex;
        clipping_ = false;
        SDL_RenderSetClipRect(r_, nullptr);
        SDL_SetRenderTarget(r_, nullptr);
    }
    SDL_SetTextureBlendMode(k.tex, SDL_BLENDMODE_NONE);
    return true;
}

bool Renderer::drawKept(const Group& g, const Affine& m, double a) {
    // The frame itself only (not a snapshot or a masked group's box), moved at whole pixels.
    // Only a group that is the first thing the frame draws: the frame's clear colour alone
    // lies under it, and stays where it moves from.
    if (!software_ || clipping_ || drewFrame_ || SDL_GetRenderTarget(r_) != nullptr) return false;
    if (!std::isfinite(m.tx) || !std::isfinite(m.ty) || std::fabs(m.tx) > 1e7 || std::fabs(m.ty) > 1e7) return false;
    detail::DrawSignature sig;
    sig.object(g, false);
    for (double v : {m.a, m.b, m.c, m.d, a, density_}) sig.mix(v);
    if (sig.forced()) return false;
    int tw = 0, th = 0;
    targetSize(tw, th);
    const int ox = static_cast<int>(std::round(m.tx)), oy = static_cast<int>(std::round(m.ty));
    KeptGroup& k = keptGroups_[&g];
    const bool first = k.frame == 0;
    k.frame = frame_;
    Affine at = m;
    at.tx = ox;
    at.ty = oy;
    if ((!k.tex || k.key != sig.value() || k.w != tw || k.h != th) && !adoptLastFrame(g, m, a, sig.value(), k, tw, th)) {
        // Drawn into the picture once it has held still for a frame: what changes every frame
        // is drawn from the tree at no extra cost, and the frame a change of screen starts in
        // (the next screen made, its pictures first drawn) draws the leaving one plainly.
        const bool steady = !first && k.seen == sig.value();
        k.seen = sig.value();
        if (!steady || tw <= 0 || th <= 0) return false;
        if (k.tex && (k.w != tw || k.h != th)) {
            SDL_DestroyTexture(k.tex);
            k.tex = nullptr;
        }
        if (!k.tex && spare_ && spareW_ == tw && spareH_ == th) std::swap(k.tex, spare_);
        if (spare_ && (spareW_ != tw || spareH_ != th)) {  // the frame changed size
            SDL_DestroyTexture(spare_);
            spare_ = nullptr;
        }
        if (!k.tex) k.tex = SDL_CreateTexture(r_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, tw, th);
        if (!k.tex) return false;
        k.w = tw;
        k.h = th;
        flush();
        SDL_SetRenderTarget(r_, k.tex);
        // Over the frame's clear colour, as the group lies on the frame: nothing is drawn
        // under it, so the picture holds the very pixels the frame would, and is copied.
        SDL_SetRenderDrawColor(r_, static_cast<uint8_t>(clear_.r * 255), static_cast<uint8_t>(clear_.g * 255),
                               static_cast<uint8_t>(clear_.b * 255), static_cast<uint8_t>(clear_.a * 255));
        SDL_RenderClear(r_);
        SDL_Texture* keepTex = batchTex_;
        batchTex_ = nullptr;
        for (auto& c : g.children()) draw(*c, at, a);
        flush();
        batchTex_ = keepTex;
        SDL_SetRenderTarget(r_, nullptr);
        SDL_SetTextureBlendMode(k.tex, SDL_BLENDMODE_NONE);
        k.key = sig.value();
        k.seen = sig.value();
        k.x = ox;
        k.y = oy;
    }
    const int dx = ox - k.x, dy = oy - k.y;
    // Moved a screen or more, nothing of the picture shows: the tree draws what does.
    if (std::abs(dx) >= tw || std::abs(dy) >= th) return false;
    const double x0 = dx, y0 = dy, x1 = dx + tw, y1 = dy + th;
    quad({Point{x0, y0}, Point{x0, y1}, Point{x1, y1}, Point{x1, y0}}, Affine{}, Color{}, 1.0, k.tex);
    flush();
    // What the moved picture leaves uncovered: a band across (moved up or down) and one
    // down the side (moved left or right), drawn from the tree, cut to the band.
    std::vector<SDL_Rect> open;
    if (dy < 0) open.push_back({0, th + dy, tw, -dy});
    if (dy > 0) open.push_back({0, 0, tw, dy});
    const int top = std::max(0, dy), bottom = std::min(th, th + dy);
    if (dx < 0 && bottom > top) open.push_back({tw + dx, top, -dx, bottom - top});
    if (dx > 0 && bottom > top) open.push_back({0, top, dx, bottom - top});
    for (const SDL_Rect& r : open) {
        SDL_RenderSetClipRect(r_, &r);
        clipping_ = true;
        clipX0_ = r.x;
        clipY0_ = r.y;
        clipX1_ = r.x + r.w;
        clipY1_ = r.y + r.h;
        for (auto& c : g.children()) draw(*c, at, a);
        flush();
        clipping_ = false;
        SDL_RenderSetClipRect(r_, nullptr);
    }
    return true;
}

void Renderer::drawSelf(const DisplayObject& obj, const Affine& m, double a) {
    using K = DisplayObject::Kind;
    auto texOf = [&](const Paint& p) -> SDL_Texture* { return p.type == Paint::Type::Picture ? p.picture->texture(r_) : nullptr; };
    Bounds box = obj.localBox();
    double px = pixelScale(m);
    switch (obj.kind()) {
        case K::Group:
            return;
        case K::Rect:
        case K::Image: {
            if (obj.fill.type == Paint::Type::Solid) {
                if (!drawFilledRect(obj.corners(), m, obj.fill.color, a)) quad(obj.corners(), m, obj.fill.color, a, nullptr);
            } else if (obj.fill.type == Paint::Type::Picture && obj.fill.picture) {
                // The picture's own texture is made only for the paths that draw from it (a
                // scaled copy is made from it): a faded background blended by the CPU and a
                // picture the CPU stretches never upload it.
                if (!drawPrescaled(*obj.fill.picture, obj, m, a)) {
                    // Stretched upright, only a translucent, tinted or faded picture is worth
                    // the CPU's work: an opaque one the renderer copies as fast.
                    const soft::Tint tint = tintOf(obj.fill.color, a);
                    const bool plain = tint.r == 255 && tint.g == 255 && tint.b == 255 && tint.a == 255;
                    const bool stretched = !plain || !obj.fill.picture->opaque();
                    SDL_Texture* t = nullptr;
                    if (!softQuad(obj.corners(), m, pixelsOf(*obj.fill.picture), obj.fill.color, a, stretched, &obj,
                                  obj.fill.picture->serial()) &&
                        (t = texOf(obj.fill))) {
                        // Opaque and plain it is copied, not blended: the same pixels, and the
                        // renderer's stretched copy without a blend is its fast one.
                        const SDL_BlendMode want = stretched ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE;
                        SDL_BlendMode now = SDL_BLENDMODE_BLEND;
                        SDL_GetTextureBlendMode(t, &now);
                        if (now != want) {
                            flush();
                            SDL_SetTextureBlendMode(t, want);
                        }
                        quad(obj.corners(), m, obj.fill.color, a, t);
                    }
                }
            }
            if (obj.strokeWidth > 0 && obj.stroke.type != Paint::Type::None) {
                Bounds o = inflate(box, obj.strokeWidth / 2), in = inflate(box, -obj.strokeWidth / 2);
                auto op = roundedRectPoints(o, 0, 1), ip = roundedRectPoints(in, 0, 1);
                ring(op, ip, m, obj.stroke.color, a, texOf(obj.stroke), o);
            }
            return;
        }
        case K::RoundedRect:
        case K::Circle: {
            const auto& s = static_cast<const Shape&>(obj);
            bool circle = obj.kind() == K::Circle;
            int n = std::clamp(static_cast<int>(box.width() * px / 2), 24, 96);
            int seg = std::clamp(static_cast<int>(s.cornerRadius * px / 2), 4, 16);
            auto pts = [&](const Bounds& b) {
                return circle ? ellipsePoints(b, n) : roundedRectPoints(b, s.cornerRadius - (box.width() - b.width()) / 2, seg);
            };
            // An opaque colour's inside, drawn as the software renderer fills its triangles
            // once into a picture kept on the shape, then copied: its fan of triangles is
            // that renderer's slowest per pixel, and a screen's rows and buttons stay put.
            auto keptFill = [&](const std::vector<Point>& inside) {
                const Color& c = obj.fill.color;
                if (!software_ || inside.size() < 3 || channel(c.a * a) != 255) return false;
                // The fan's corners as polygon() hands them over: the centre, then the outline.
                const auto sum = [&](double Point::*c) {
                    return std::accumulate(inside.begin(), inside.end(), 0.0, [c](double t, const Point& p) { return t + p.*c; });
                };
                const double cx = sum(&Point::x) / inside.size(), cy = sum(&Point::y) / inside.size();
                std::vector<SDL_FPoint> at;
                at.reserve(inside.size() + 1);
                for (size_t i = 0; i <= inside.size(); ++i) {
                    const Point q = i == 0 ? m.apply(cx, cy) : m.apply(inside[i - 1].x, inside[i - 1].y);
                    at.push_back({static_cast<float>(q.x), static_cast<float>(q.y)});
                }
                Bounds bb;
                for (const SDL_FPoint& q : at) bb.add(q.x, q.y);
                if (!(std::isfinite(bb.xMin) && std::isfinite(bb.yMin) && std::isfinite(bb.xMax) && std::isfinite(bb.yMax)) ||
                    bb.width() > 4096 || bb.height() > 4096)
                    return false;
                // A pixel of margin round the box, at whole pixels: moved by whole pixels the
                // corners cover the same pixels.
                const int ox = static_cast<int>(std::floor(bb.xMin)) - 1, oy = static_cast<int>(std::floor(bb.yMin)) - 1;
                const int bw = static_cast<int>(std::ceil(bb.xMax)) - ox + 2, bh = static_cast<int>(std::ceil(bb.yMax)) - oy + 2;
                if (bw * bh < kSoftMinPixels) return false;
                const SDL_Color col{channel(c.r), channel(c.g), channel(c.b), 255};
                for (SDL_FPoint& q : at) {
                    q.x -= static_cast<float>(ox);
                    q.y -= static_cast<float>(oy);
                }
                detail::DrawSignature sig;
                for (uint8_t v : {col.r, col.g, col.b}) sig.mix(static_cast<uint64_t>(v));
                for (int v : {bw, bh, static_cast<int>(at.size())}) sig.mix(static_cast<uint64_t>(v));
                for (const SDL_FPoint& q : at) {
                    sig.mix(static_cast<double>(q.x));
                    sig.mix(static_cast<double>(q.y));
                }
                auto& kept = const_cast<Shape&>(s);
                if (kept.drawnFillKey != sig.value()) {
                    // New, moved or changed: drawn as it is, and kept once drawn the same
                    // way again (a shape sliding in is never filled twice a frame).
                    kept.drawnFill.reset();
                    kept.drawnFillKey = sig.value();
                    return false;
                }
                if (!kept.drawnFill) {
                    // Filled by a software renderer of its own straight into the picture's
                    // pixels (transparent as made), with the blend the frame's renderer uses.
                    SDL_Surface* px = SDL_CreateRGBSurfaceWithFormat(0, bw, bh, 32, SDL_PIXELFORMAT_RGBA32);
                    SDL_Renderer* filler = px ? SDL_CreateSoftwareRenderer(px) : nullptr;
                    if (!filler) {
                        if (px) SDL_FreeSurface(px);
                        return false;
                    }
                    prepare(filler);
                    std::vector<SDL_Vertex> v;
                    for (const SDL_FPoint& q : at) v.push_back({q, col, {0, 0}});
                    std::vector<int> idx;
                    const int n = static_cast<int>(inside.size());
                    for (int i = 0; i < n; ++i)
                        for (int k : {0, 1 + i, 1 + (i + 1) % n}) idx.push_back(k);
                    SDL_RenderGeometry(filler, nullptr, v.data(), static_cast<int>(v.size()), idx.data(), static_cast<int>(idx.size()));
                    SDL_RenderFlush(filler);
                    SDL_DestroyRenderer(filler);
                    kept.drawnFill = Picture::fromSurface(px);
                    if (!kept.drawnFill) return false;
                }
                SDL_Texture* tex = kept.drawnFill->texture(r_);
                if (!tex) return false;
                const double x0 = ox, y0 = oy, x1 = ox + bw, y1 = oy + bh;
                quad({Point{x0, y0}, Point{x0, y1}, Point{x1, y1}, Point{x1, y0}}, Affine{}, Color{}, 1.0, tex);
                return true;
            };
            if (obj.fill.type != Paint::Type::None) {
                SDL_Texture* t = texOf(obj.fill);
                if (obj.fill.type == Paint::Type::Solid || t) {
                    const auto inside = pts(box);
                    if (t || !keptFill(inside)) polygon(inside, m, obj.fill.color, a, t, box);
                }
            }
            if (obj.strokeWidth > 0 && obj.stroke.type != Paint::Type::None) {
                Bounds o = inflate(box, obj.strokeWidth / 2), in = inflate(box, -obj.strokeWidth / 2);
                ring(pts(o), pts(in), m, obj.stroke.color, a, texOf(obj.stroke), o);
            }
            return;
        }
        case K::Line: {
            const auto& l = static_cast<const Line&>(obj);
            if (obj.stroke.type != Paint::Type::None) thickLine(l.points(), obj.strokeWidth, m, obj.stroke.color, a);
            return;
        }
        case K::Text: {
            const auto& t = static_cast<const Text&>(obj);
            // Rasterised at the stage's density, not the object's scale, so a scale
            // tween never re-renders the glyphs.
            double density = std::max(0.25, density_);
            auto pic = t.picture(density);
            if (!pic) return;
            double w = pic->width() / density, h = pic->height() / density;
            double x0 = box.xMin;
            if (t.wrapWidth() > 0) {
                if (t.align() == "center") x0 = box.xMin + (box.width() - w) / 2;
                else if (t.align() == "right") x0 = box.xMax - w;
            }
            std::array<Point, 4> c{Point{x0, box.yMin}, Point{x0, box.yMin + h}, Point{x0 + w, box.yMin + h}, Point{x0 + w, box.yMin}};
            const Color col = obj.fill.type == Paint::Type::None ? Color{} : obj.fill.color;
            if (!drawTintedText(*pic, c, m, col, a)) quad(c, m, col, a, pic->texture(r_));
            return;
        }
        case K::Snapshot:
            drawSnapshot(static_cast<const Snapshot&>(obj), m, a);
            return;
    }
}

uint64_t Renderer::contentSignature(const Snapshot& s, bool& forced) const {
    detail::DrawSignature sig;
    sig.object(*s.group);
    forced = sig.forced();
    return sig.value();
}

void Renderer::prerender(const Snapshot& cs) {
    auto& s = const_cast<Snapshot&>(cs);
    if (!s.dirty || prerenderBudget_ <= 0) return;
    // Not in the frame whose update made it or changed it (a round's cards are made in a
    // frame that has already built the round): from the next one on.
    const auto seen = dirtySince_.try_emplace(&cs, frame_).first;
    if (seen->second == frame_) return;
    dirtySince_.erase(seen);
    --prerenderBudget_;
    if (!renderSnapshot(s)) return;
    bool forced = false;
    const uint64_t sig = contentSignature(s, forced);
    if (forced) s.dirty = true;
    else prerendered_[&cs] = {sig, frame_};
}

bool Renderer::renderSnapshot(Snapshot& s) {
    double density = std::max(0.25, density_);
    int tw = std::max(1, static_cast<int>(std::ceil(s.width() * density)));
    int th = std::max(1, static_cast<int>(std::ceil(s.height() * density)));
    if (s.target && (s.targetOwner != r_ || s.targetW != tw || s.targetH != th)) {
        SDL_DestroyTexture(s.target);  // its renderer is alive: dead ones clear their targets
        s.target = nullptr;
        s.dirty = true;
    }
    if (!s.target) {
        s.target = takeTexture(SDL_TEXTUREACCESS_TARGET, tw, th);
        if (!s.target) return false;
        s.targetOwner = r_;
        s.targetW = tw;
        s.targetH = th;
        s.dirty = true;
    }
    if (s.dirty) {
        prerendered_.erase(&s);
        dirtySince_.erase(&s);
        snapPixels_.erase(&s);
        flush();
        SDL_Texture* prev = SDL_GetRenderTarget(r_);
        SDL_SetRenderTarget(r_, s.target);
        SDL_SetRenderDrawColor(r_, 0, 0, 0, 0);
        SDL_RenderClear(r_);
        SDL_Texture* keepTex = batchTex_;
        batchTex_ = nullptr;
        Affine inner = Affine::scale(static_cast<double>(tw) / std::max(1e-9, s.width()),
                                     static_cast<double>(th) / std::max(1e-9, s.height())) *
                       Affine::translate(s.width() / 2, s.height() / 2);
        draw(*s.group, inner, 1.0);
        flush();
        batchTex_ = keepTex;
        SDL_SetRenderTarget(r_, prev);
        s.dirty = false;
    }
    return true;
}

void Renderer::drawSnapshot(const Snapshot& cs, const Affine& m, double a) {
    auto& s = const_cast<Snapshot&>(cs);
    if (auto it = prerendered_.find(&cs); it != prerendered_.end()) {
        // Rendered ahead while hidden: it shows its content as it stands now, as a first
        // render here would, so anything changed since then renders again.
        bool forced = false;
        if (!s.dirty && (contentSignature(s, forced) != it->second.key || forced)) s.dirty = true;
        prerendered_.erase(it);
    }
    const bool shown = s.target && s.targetOwner == r_;
    if (s.dirty && shown && rerenderBudget_ <= 0) {
        // Several shown snapshots made to render again at once (a round's four cards
        // marked) share the frames: the rest show their last content a frame longer, and
        // the stage draws again while one is dirty.
    } else {
        if (s.dirty && shown) --rerenderBudget_;
        if (!renderSnapshot(s)) return;
    }
    Color col = s.fill.type == Paint::Type::Solid ? s.fill.color : Color{};
    if (software_) {
        std::array<Point, 4> sc;
        const auto corners = s.corners();
        for (int i = 0; i < 4; ++i) sc[i] = m.apply(corners[i].x, corners[i].y);
        soft::Pixels px;
        if (!soft::upright(sc) && snapshotPixels(s, px) && softQuad(corners, m, px, col, a)) return;
        if (soft::upright(sc) && drawSnapshotTinted(s, m, col, a)) return;
        if (soft::upright(sc) && drawSnapshotSplit(s, m, col, a)) return;
    }
    quad(s.corners(), m, col, a, s.target);
}

void Renderer::drawMasked(const DisplayObject& obj, const Affine& m, double a) {
    const Picture& mp = *obj.mask()->picture;
    if (!std::isfinite(m.tx) || !std::isfinite(m.ty) || std::fabs(m.tx) > 1e7 || std::fabs(m.ty) > 1e7) return;
    // Drawn at whole pixels: an object that only moves (a card sliding in) keeps its
    // masked result and is copied to its new place, instead of masked again each frame.
    // Everything below is worked out relative to that pixel.
    const double ox = std::round(m.tx), oy = std::round(m.ty);
    Affine rel = m;
    rel.tx = rel.ty = 0;
    Point c{0, 0};
    if (obj.kind() != DisplayObject::Kind::Group) {
        Bounds b = obj.localBox();
        c = {(b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2};
    }
    const Affine maskT = rel * Affine::translate(c.x + obj.maskX, c.y + obj.maskY) * Affine::rotate(obj.maskRotation) *
                         Affine::scale(obj.maskScaleX, obj.maskScaleY) *
                         Affine::translate(-mp.width() / 2.0, -mp.height() / 2.0);
    flush();
    int outW = 0, outH = 0;
    SDL_Texture* prev = SDL_GetRenderTarget(r_);
    targetSize(outW, outH);
    // Only what lies under the mask can show, so its rectangle bounds the work.
    Bounds pb;
    for (Point p : {Point{0, 0}, Point{double(mp.width()), 0}, Point{0, double(mp.height())}, Point{double(mp.width()), double(mp.height())}}) {
        Point q = maskT.apply(p.x, p.y);
        pb.add(q.x, q.y);
    }
    auto whole = [](double v) { return static_cast<int>(std::clamp(v, -1e8, 1e8)); };
    if (!std::isfinite(pb.xMin) || !std::isfinite(pb.yMin) || !std::isfinite(pb.xMax) || !std::isfinite(pb.yMax)) return;
    const int mx0 = whole(std::floor(pb.xMin)), my0 = whole(std::floor(pb.yMin));
    const int mx1 = whole(std::ceil(pb.xMax)), my1 = whole(std::ceil(pb.yMax));
    int bx = mx0, by = my0, ex = mx1, ey = my1;
    using K = DisplayObject::Kind;
    if ((obj.kind() == K::Image || obj.kind() == K::Rect) && !(obj.strokeWidth > 0 && obj.stroke.type != Paint::Type::None)) {
        // A plain picture or rectangle draws nothing outside its corners: neither does the
        // masked result, so the work stops a pixel past them (a card folded flat costs none).
        Bounds ob;
        for (Point p : obj.corners()) {
            Point q = rel.apply(p.x, p.y);
            ob.add(q.x, q.y);
        }
        if (!std::isfinite(ob.xMin) || !std::isfinite(ob.yMin) || !std::isfinite(ob.xMax) || !std::isfinite(ob.yMax)) return;
        bx = std::max(bx, whole(std::floor(ob.xMin)) - 1);
        by = std::max(by, whole(std::floor(ob.yMin)) - 1);
        ex = std::min(ex, whole(std::ceil(ob.xMax)) + 1);
        ey = std::min(ey, whole(std::ceil(ob.yMax)) + 1);
    }
    // The target, relative to the same pixel: nothing to draw if the box misses it, and
    // a box far larger than the target is cut to it.
    const int tx0 = whole(-ox), ty0 = whole(-oy), tx1 = whole(outW - ox), ty1 = whole(outH - oy);
    if (ex <= tx0 || ey <= ty0 || bx >= tx1 || by >= ty1 || ex <= bx || ey <= by) return;
    const bool cut = static_cast<double>(ex - bx) * (ey - by) > 4.0 * outW * outH;
    if (cut) {
        bx = std::max(bx, tx0);
        by = std::max(by, ty0);
        ex = std::min(ex, tx1);
        ey = std::min(ey, ty1);
    }
    const int bw = ex - bx, bh = ey - by;
    if (bw <= 0 || bh <= 0) return;
    SDL_Texture* keepTex = batchTex_;
    auto blit = [&](SDL_Texture* out, const soft::OpaqueSplit* split = nullptr) {
        if (split && split->worthIt() && software_ && std::fabs(ox + bx) < 1e7 && std::fabs(oy + by) < 1e7) {
            blitSplit(out, *split, static_cast<int>(ox + bx), static_cast<int>(oy + by));
            batchTex_ = keepTex;
            return;
        }
        const double x0 = ox + bx, y0 = oy + by;
        std::array<Point, 4> q{Point{x0, y0}, Point{x0, y0 + bh}, Point{x0 + bw, y0 + bh}, Point{x0 + bw, y0}};
        quad(q, Affine{}, Color{}, 1.0, out);
        flush();
        batchTex_ = keepTex;
    };
    // The result depends on the object and all under it, how it is turned, scaled and
    // faded, the mask and the box: the same inputs give the same picture as last time,
    // wherever it now goes.
    detail::DrawSignature sig;
    sig.object(obj, false);
    for (double v : {rel.a, rel.b, rel.c, rel.d, a, density_}) sig.mix(v);
    sig.mix(mp.serial());
    for (int v : {bx, by, bw, bh}) sig.mix(static_cast<uint64_t>(static_cast<uint32_t>(v)));
    // A picture or rectangle gives the same result as another drawn the same way (a round's
    // four covers turn together): the first one's result is copied to each.
    const bool shareable = (obj.kind() == K::Image || obj.kind() == K::Rect) && !sig.forced();
    uint64_t shareKey = 0;
    if (shareable) {
        detail::DrawSignature same;
        same.object(obj, false, false);
        for (double v : {rel.a, rel.b, rel.c, rel.d, a, density_}) same.mix(v);
        same.mix(mp.serial());
        for (int v : {bx, by, bw, bh}) same.mix(static_cast<uint64_t>(static_cast<uint32_t>(v)));
        shareKey = same.value();
    }
    Masked& kept = masked_[&obj];
    kept.frame = frame_;
    if (kept.tex && !sig.forced() && kept.key == sig.value()) {
        if (shareable) sharedMasked_[shareKey] = &obj;
        blit(kept.tex, &kept.split);
        return;
    }
    if (shareable) {
        if (auto it = sharedMasked_.find(shareKey); it != sharedMasked_.end() && it->second != &obj) {
            const auto other = masked_.find(it->second);
            if (other != masked_.end() && other->second.tex && other->second.shareKey == shareKey &&
                other->second.w == bw && other->second.h == bh) {
                other->second.frame = frame_;
                blit(other->second.tex, &other->second.split);
                return;
            }
        }
    }
    // The mask's values over its whole rectangle (kept for the next box inside it: a card
    // turning narrows its box each frame), unless that is far larger than the target.
    const bool whole_rect = static_cast<double>(mx1 - mx0) * (my1 - my0) <= 4.0 * outW * outH;
    const soft::MaskPlane* plane = whole_rect ? maskPlane(mp, maskT, mx0, my0, mx1 - mx0, my1 - my0)
                                              : maskPlane(mp, maskT, bx, by, bw, bh);
    if (!plane) return;
    {
        SDL_Texture* soft = kept.streaming && kept.w == bw && kept.h == bh ? kept.tex : nullptr;
        soft::OpaqueSplit split;
        if (drawMaskedSoft(obj, rel, *plane, a, bx, by, bw, bh, soft, &split)) {
            if (kept.tex != soft) letGo(kept.tex);
            kept = {sig.value(), soft, bx, by, bw, bh, frame_, true, shareKey, std::move(split)};
            if (shareable) sharedMasked_[shareKey] = &obj;
            blit(soft, &kept.split);
            return;
        }
    }
    // The last result's texture is written again when the size holds (its pixels are the
    // renderer's to change: SDL runs what was queued with it first).
    SDL_Texture* out = nullptr;
    if (kept.tex && !kept.streaming) {
        int tw = 0, th = 0;
        if (SDL_QueryTexture(kept.tex, nullptr, nullptr, &tw, &th) == 0 && tw == bw && th == bh) out = kept.tex;
    }
    if (kept.tex != out) letGo(kept.tex);
    kept.tex = nullptr;
    kept.streaming = false;
    // Drawn into a target kept for the next masked group (a round's four cards mask one
    // after another), cleared where it is used; a masked group inside one gets its own.
    SDL_Texture* target = nullptr;
    const bool nested = maskDepth_ > 0;
    if (!nested && static_cast<int64_t>(bw) * bh <= kMaskTargetMaxPixels) {
        if (maskTarget_ && (maskTargetW_ < bw || maskTargetH_ < bh)) {
            SDL_DestroyTexture(maskTarget_);
            maskTarget_ = nullptr;
        }
        if (!maskTarget_) {
            maskTargetW_ = std::max(bw, maskTargetW_);
            maskTargetH_ = std::max(bh, maskTargetH_);
            maskTarget_ = SDL_CreateTexture(r_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, maskTargetW_, maskTargetH_);
        }
        target = maskTarget_;
    }
    SDL_Texture* tmp = target ? nullptr : SDL_CreateTexture(r_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, bw, bh);
    if (!target && !tmp) {
        if (out) SDL_DestroyTexture(out);
        return;
    }
    SDL_SetRenderTarget(r_, target ? target : tmp);
    SDL_Rect rect{0, 0, bw, bh};
    SDL_SetRenderDrawColor(r_, 0, 0, 0, 0);
    if (target) {
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
        SDL_RenderFillRect(r_, &rect);
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
    } else {
        SDL_RenderClear(r_);
    }
    batchTex_ = nullptr;
    ++maskDepth_;
    Affine shifted = Affine::translate(-bx, -by) * rel;
    if (obj.kind() == DisplayObject::Kind::Group) {
        for (auto& ch : static_cast<const Group&>(obj).children()) draw(*ch, shifted, a);
    } else {
        drawSelf(obj, shifted, a);
    }
    flush();
    --maskDepth_;
    std::vector<uint8_t> own;
    std::vector<uint8_t>& px = nested ? own : maskPixels_;
    px.resize(static_cast<size_t>(bw) * bh * 4);
    int rc = SDL_RenderReadPixels(r_, &rect, SDL_PIXELFORMAT_RGBA32, px.data(), bw * 4);
    SDL_SetRenderTarget(r_, prev);
    if (tmp) SDL_DestroyTexture(tmp);
    batchTex_ = keepTex;
    if (rc != 0) {
        if (out) SDL_DestroyTexture(out);
        return;
    }
    soft::maskPremultiplied({px.data(), bw, bh, bw * 4, bx, by}, *plane);
    kept.split = software_ ? soft::splitOpaque({px.data(), bw, bh, bw * 4}) : soft::OpaqueSplit{};
    if (!out) out = takeTexture(SDL_TEXTUREACCESS_STATIC, bw, bh);
    if (!out) return;
    if (SDL_UpdateTexture(out, nullptr, px.data(), bw * 4) != 0) {
        SDL_DestroyTexture(out);
        return;
    }
    kept.tex = out;
    kept.key = sig.value();
    kept.shareKey = shareKey;
    if (shareable) sharedMasked_[shareKey] = &obj;
    blit(out, &kept.split);
}

const soft::MaskPlane* Renderer::maskPlane(const Picture& mp, const Affine& maskT, int x, int y, int w, int h) {
    detail::DrawSignature sig;
    sig.mix(mp.serial());
    for (double v : {maskT.a, maskT.b, maskT.c, maskT.d, maskT.tx, maskT.ty}) sig.mix(v);
    for (int v : {x, y, w, h}) sig.mix(static_cast<uint64_t>(static_cast<uint32_t>(v)));
    ++planeClock_;
    for (Plane& p : planes_)
        if (p.key == sig.value() && p.x == x && p.y == y && p.w == w && p.h == h) {
            p.used = planeClock_;
            p.view = {p.values.data(), x, y, w, h};
            return &p.view;
        }
    // A few kept, the least recently used going first; and no more values in all than a
    // few screens' worth.
    constexpr size_t kPlanes = 8, kPlaneValues = size_t{4} << 20;
    const size_t need = static_cast<size_t>(w) * h;
    if (need > kPlaneValues) return nullptr;
    auto total = [&] {
        size_t n = 0;
        for (const Plane& p : planes_) n += p.values.size();
        return n;
    };
    while (!planes_.empty() && (planes_.size() >= kPlanes || total() + need > kPlaneValues))
        planes_.erase(std::min_element(planes_.begin(), planes_.end(),
                                       [](const Plane& l, const Plane& r) { return l.used < r.used; }));
    Plane& p = planes_.emplace_back();
    p.key = sig.value();
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    p.used = planeClock_;
    soft::fillMaskPlane({&mp.maskValues(), mp.width(), mp.height(), maskT.inverse()}, x, y, w, h, p.values);
    p.view = {p.values.data(), x, y, w, h};
    return &p.view;
}

bool Renderer::softQuad(const std::array<Point, 4>& corners, const Affine& m, const soft::Pixels& src, Color col,
                        double alpha, bool stretched, const DisplayObject* keepFor, uint64_t srcSerial) {
    if (!software_ || !src.data) return false;
    std::array<Point, 4> sc;
    for (int i = 0; i < 4; ++i) sc[i] = m.apply(corners[i].x, corners[i].y);
    // Upright, only a translucent or tinted picture drawn at another size comes here
    // (`stretched`): the software renderer blends its stretched copy pixel by pixel (about
    // 20 ns a pixel), while at its own size it copies with a fast blend.
    if (soft::upright(sc) && (!stretched || (std::round(std::fabs(sc[2].x - sc[0].x)) == src.w &&
                                             std::round(std::fabs(sc[2].y - sc[0].y)) == src.h)))
        return false;
    Bounds bb;
    for (const Point& p : sc) bb.add(p.x, p.y);
    if (!std::isfinite(bb.xMin) || !std::isfinite(bb.yMin) || !std::isfinite(bb.xMax) || !std::isfinite(bb.yMax))
        return true;  // nothing a pixel can show
    int tw = 0, th = 0;
    targetSize(tw, th);
    const int bx = static_cast<int>(std::clamp(std::floor(bb.xMin), 0.0, double(tw)));
    const int by = static_cast<int>(std::clamp(std::floor(bb.yMin), 0.0, double(th)));
    const int ex = static_cast<int>(std::clamp(std::ceil(bb.xMax), 0.0, double(tw)));
    const int ey = static_cast<int>(std::clamp(std::ceil(bb.yMax), 0.0, double(th)));
    const int bw = ex - bx, bh = ey - by;
    if (bw <= 0 || bh <= 0) return true;
    if (bw * bh < kSoftMinPixels) return false;
    // A stretched copy cut by the target's edge samples from where the cut falls: left to
    // the renderer, whose pixels those are.
    if (soft::upright(sc) && (bb.xMin < 0 || bb.yMin < 0 || bb.xMax > tw || bb.yMax > th)) return false;
    flush();
    // The box's pixels follow from the picture, the tint and the corners relative to the box
    // (drawn at whole pixels): a picture drawn the same way two frames running (a badge
    // shown smaller, a turned logo) keeps its box and is copied from it.
    SDL_Texture* t = nullptr;
    Masked* kept = nullptr;
    if (keepFor && srcSerial && static_cast<int64_t>(bw) * bh <= kSoftKeptMaxPixels) {
        detail::DrawSignature sig;
        sig.mix(srcSerial);
        const soft::Tint tint = tintOf(col, alpha);
        for (uint8_t v : {tint.r, tint.g, tint.b, tint.a}) sig.mix(static_cast<uint64_t>(v));
        for (int v : {bw, bh, static_cast<int>(stretched), static_cast<int>(soft::upright(sc)),
                      static_cast<int>(sc[0].x < sc[3].x), static_cast<int>(sc[0].y < sc[1].y)})
            sig.mix(static_cast<uint64_t>(static_cast<uint32_t>(v)));
        for (const Point& p : sc) {
            sig.mix(std::isfinite(p.x) ? std::trunc(std::clamp(p.x, -1e7, 1e7)) - bx : 0.0);
            sig.mix(std::isfinite(p.y) ? std::trunc(std::clamp(p.y, -1e7, 1e7)) - by : 0.0);
        }
        kept = &softKept_[keepFor];
        kept->frame = frame_;
        if (kept->tex && kept->key == sig.value() && kept->w == bw && kept->h == bh) {
            blitSplit(kept->tex, kept->split, bx, by);
            return true;
        }
        if (kept->key != sig.value()) {
            // New, moved or changed: drawn in the shared box, and kept once drawn the same
            // way again (a picture whose size moves every frame never makes a box of its own).
            letGo(kept->tex);
            *kept = {sig.value(), nullptr, bx, by, bw, bh, frame_, false, 0, {}};
            kept = nullptr;
        } else {
            letGo(kept->tex);
            kept->tex = takeTexture(SDL_TEXTUREACCESS_STREAMING, bw, bh);
            kept->w = bw;
            kept->h = bh;
            t = kept->tex;
        }
    }
    if (!t) t = softTexture(bw, bh);
    void* pixels = nullptr;
    int pitch = 0;
    if (!t || SDL_LockTexture(t, nullptr, &pixels, &pitch) != 0) return false;
    clearBox(static_cast<uint8_t*>(pixels), bw, bh, pitch);
    const soft::Box box{static_cast<uint8_t*>(pixels), bw, bh, pitch, bx, by};
    const soft::Tint tint = tintOf(col, alpha);
    soft::drawQuad(box, sc, {}, src, tint);
    soft::OpaqueSplit split = soft::splitOpaque({box.data, bw, bh, pitch});
    SDL_UnlockTexture(t);
    // Drawn at once: the next quad drawn by the CPU may write the same box.
    blitSplit(t, split, bx, by);
    if (kept) kept->split = std::move(split);
    return true;
}

bool Renderer::drawMaskedSoft(const DisplayObject& obj, const Affine& m, const soft::MaskPlane& plane, double a,
                              int bx, int by, int bw, int bh, SDL_Texture*& out, soft::OpaqueSplit* split) {
    using K = DisplayObject::Kind;
    if (!software_ || (obj.kind() != K::Image && obj.kind() != K::Rect)) return false;
    if (obj.strokeWidth > 0 && obj.stroke.type != Paint::Type::None) return false;
    soft::Pixels src;
    if (obj.fill.type == Paint::Type::Solid) src = {kWhitePixel, 1, 1, 4};
    else if (obj.fill.type == Paint::Type::Picture && obj.fill.picture) src = pixelsOf(*obj.fill.picture);
    if (!src.data) return false;
    if (!out) out = takeTexture(SDL_TEXTUREACCESS_STREAMING, bw, bh);
    if (!out) return false;
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(out, nullptr, &pixels, &pitch) != 0) {
        SDL_DestroyTexture(out);
        out = nullptr;
        return false;
    }
    clearBox(static_cast<uint8_t*>(pixels), bw, bh, pitch);
    std::array<Point, 4> sc;
    const auto corners = obj.corners();
    for (int i = 0; i < 4; ++i) sc[i] = m.apply(corners[i].x, corners[i].y);
    const soft::Box box{static_cast<uint8_t*>(pixels), bw, bh, pitch, bx, by};
    const soft::Tint tint = tintOf(obj.fill.color, a);
    soft::drawQuad(box, sc, {}, src, tint, &plane);
    if (split) *split = soft::splitOpaque({box.data, bw, bh, pitch});
    SDL_UnlockTexture(out);
    return true;
}

bool Renderer::drawFilledRect(const std::array<Point, 4>& corners, const Affine& m, Color col, double alpha) {
    // An upright rectangle large enough to matter: the software renderer fills the
    // triangles of a quad pixel by pixel, at thirty times the cost of its own rectangle fill
    // (opaque) and twice that of copying a kept picture of the colour (translucent). The
    // pixels are those whose centres lie inside, as the triangles' are.
    if (!software_ || m.b != 0 || m.c != 0) return false;
    std::array<Point, 4> sc;
    for (int i = 0; i < 4; ++i) sc[i] = m.apply(corners[i].x, corners[i].y);
    if (!soft::upright(sc)) return false;
    double x0 = std::min(sc[0].x, sc[2].x), x1 = std::max(sc[0].x, sc[2].x);
    double y0 = std::min(sc[0].y, sc[2].y), y1 = std::max(sc[0].y, sc[2].y);
    for (double v : {x0, y0, x1, y1})
        if (!(std::fabs(v) <= 1e7)) return false;  // also not a number
    // A pixel is covered when its centre lies inside, a left or top edge through the centre
    // included, as the triangles' rule has it.
    x0 = std::ceil(x0 - 0.5);
    y0 = std::ceil(y0 - 0.5);
    x1 = std::ceil(x1 - 0.5);
    y1 = std::ceil(y1 - 0.5);
    const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
    const uint8_t r = channel(col.r), g = channel(col.g), b = channel(col.b), al = channel(col.a * alpha);
    if (w <= 0 || h <= 0 || al == 0) return w > 0 && h > 0;
    if (w * static_cast<int64_t>(h) < kFillMinPixels) return false;
    const SDL_Rect rect{static_cast<int>(x0), static_cast<int>(y0), w, h};
    flush();
    if (al == 255) {
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(r_, r, g, b, 255);
        SDL_RenderFillRect(r_, &rect);
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
        return true;
    }
    const uint32_t key = (uint32_t{r} << 24) | (uint32_t{g} << 16) | (uint32_t{b} << 8) | al;
    auto it = std::find_if(fills_.begin(), fills_.end(), [&](const Fill& f) { return f.key == key && f.w == w && f.h == h; });
    if (it == fills_.end()) {
        // A few kept, the oldest going first, and none larger than a few screens in all.
        constexpr size_t kFills = 8;
        constexpr int64_t kFillPixels = int64_t{4} << 20;
        if (int64_t{w} * h > kFillPixels) return false;
        auto total = [&] {
            int64_t n = 0;
            for (const Fill& f : fills_) n += int64_t{f.w} * f.h;
            return n;
        };
        while (!fills_.empty() && (fills_.size() >= kFills || total() + int64_t{w} * h > kFillPixels)) {
            SDL_DestroyTexture(fills_.front().tex);
            fills_.erase(fills_.begin());
        }
        SDL_Texture* t = SDL_CreateTexture(r_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h);
        if (!t) return false;
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = r;
            px[i + 1] = g;
            px[i + 2] = b;
            px[i + 3] = al;
        }
        SDL_UpdateTexture(t, nullptr, px.data(), w * 4);
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        fills_.push_back({key, w, h, t});
        it = fills_.end() - 1;
    }
    SDL_RenderCopy(r_, it->tex, nullptr, &rect);
    return true;
}

SDL_Texture* Renderer::softTexture(int w, int h) {
    // Only grows (a turning picture's box changes size every frame): the box is its top-left
    // corner, and a new texture's memory costs the frame that first writes it.
    if (softTex_ && softW_ >= w && softH_ >= h) return softTex_;
    if (softTex_) SDL_DestroyTexture(softTex_);
    auto up = [](int v) { return (v + 63) / 64 * 64; };
    softW_ = std::max(softW_, up(w));
    softH_ = std::max(softH_, up(h));
    softTex_ = SDL_CreateTexture(r_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, softW_, softH_);
    if (softTex_) SDL_SetTextureBlendMode(softTex_, SDL_BLENDMODE_BLEND);
    else softW_ = softH_ = 0;
    return softTex_;
}

SDL_Texture* Renderer::takeTexture(int access, int w, int h) {
    for (auto it = spareTextures_.begin(); it != spareTextures_.end(); ++it)
        if (it->access == access && it->w == w && it->h == h) {
            SDL_Texture* t = it->tex;
            spareTextures_.erase(it);
            SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
            return t;
        }
    SDL_Texture* t = SDL_CreateTexture(r_, SDL_PIXELFORMAT_RGBA32, access, w, h);
    if (t) SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    return t;
}

void Renderer::letGo(SDL_Texture* t) {
    if (!t) return;
    Uint32 format = 0;
    int access = 0, w = 0, h = 0;
    constexpr size_t kSpares = 12;
    constexpr int64_t kSparePixels = int64_t{4} << 20;
    if (SDL_QueryTexture(t, &format, &access, &w, &h) != 0 || format != SDL_PIXELFORMAT_RGBA32 ||
        int64_t{w} * h > kSparePixels) {
        SDL_DestroyTexture(t);
        return;
    }
    spareTextures_.push_back({t, access, w, h, frame_});
    auto total = [&] {
        int64_t n = 0;
        for (const SpareTexture& sp : spareTextures_) n += int64_t{sp.w} * sp.h;
        return n;
    };
    while (spareTextures_.size() > kSpares || total() > kSparePixels) {
        SDL_DestroyTexture(spareTextures_.front().tex);
        spareTextures_.erase(spareTextures_.begin());
    }
}

bool Renderer::atOwnSize(const std::array<Point, 4>& corners, const Affine& m, int w, int h, int& x, int& y) const {
    if (!software_ || m.b != 0 || m.c != 0 || m.a <= 0 || m.d <= 0 || w * h < kTintMinPixels) return false;
    const Point p0 = m.apply(corners[0].x, corners[0].y), p1 = m.apply(corners[2].x, corners[2].y);
    const double x0 = std::round(p0.x), y0 = std::round(p0.y), x1 = std::round(p1.x), y1 = std::round(p1.y);
    for (auto [v, r] : {std::pair{p0.x, x0}, {p0.y, y0}, {p1.x, x1}, {p1.y, y1}})
        if (!(std::fabs(v - r) <= 1e-6)) return false;
    if (x1 - x0 != w || y1 - y0 != h || std::fabs(x0) > 1e7 || std::fabs(y0) > 1e7) return false;
    x = static_cast<int>(x0);
    y = static_cast<int>(y0);
    return true;
}

bool Renderer::drawTintedText(Picture& pic, const std::array<Point, 4>& corners, const Affine& m, Color col, double a) {
    // A coloured or fading line of text at its own size on whole pixels (a question fading
    // in): the software renderer's blend of a tinted copy is its slowest path, the picture's
    // own working out of the same pixels a fraction of it. A GL renderer blends it as it
    // draws; reading its pixels back would wait for everything drawn before.
    if (!software_) return false;
    const soft::Tint t = tintOf(col, a);
    int x = 0, y = 0;
    if ((t.r == 255 && t.g == 255 && t.b == 255 && t.a == 255) || !atOwnSize(corners, m, pic.width(), pic.height(), x, y))
        return false;
    flush();
    return pic.drawTinted(r_, x, y, t.r, t.g, t.b, t.a);
}

bool Renderer::drawSnapshotTinted(Snapshot& s, const Affine& m, Color col, double a) {
    // Faded or tinted at its own size on whole pixels (a card fading out): the same, from
    // the snapshot's pixels read back once. Not on a GL renderer, as above.
    if (!software_) return false;
    const soft::Tint t = tintOf(col, a);
    int x = 0, y = 0;
    if ((t.r == 255 && t.g == 255 && t.b == 255 && t.a == 255) || !atOwnSize(s.corners(), m, s.targetW, s.targetH, x, y))
        return false;
    soft::Pixels px;
    if (!snapshotPixels(s, px)) return false;
    SnapPixels& kept = snapPixels_[&s];
    if (!kept.picture) {
        SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormat(0, kept.w, kept.h, 32, SDL_PIXELFORMAT_RGBA32);
        if (!surf) return false;
        for (int row = 0; row < kept.h; ++row)
            std::memcpy(static_cast<uint8_t*>(surf->pixels) + static_cast<size_t>(row) * surf->pitch,
                        kept.px.data() + static_cast<size_t>(row) * kept.w * 4, static_cast<size_t>(kept.w) * 4);
        kept.picture = Picture::fromSurface(surf);
        if (!kept.picture) return false;
    }
    flush();
    return kept.picture->drawTinted(r_, x, y, t.r, t.g, t.b, t.a);
}

bool Renderer::drawSnapshotSplit(Snapshot& s, const Affine& m, Color col, double a) {
    // Drawn as it is at its own size (a card at rest): its opaque part copied, the rest
    // blended. Its pixels are read back the frame after it renders, not in the frame that
    // already paid for the render.
    const soft::Tint t = tintOf(col, a);
    int x = 0, y = 0;
    if (!(t.r == 255 && t.g == 255 && t.b == 255 && t.a == 255) || !atOwnSize(s.corners(), m, s.targetW, s.targetH, x, y))
        return false;
    auto it = snapPixels_.find(&s);
    if (it == snapPixels_.end()) {
        snapPixels_[&s].frame = frame_;
        return false;
    }
    SnapPixels& kept = it->second;
    if (!kept.splitDone) {
        if (kept.px.empty() && kept.frame == frame_) return false;
        soft::Pixels px;
        if (!snapshotPixels(s, px)) return false;
        kept.split = soft::splitOpaque(px);
        kept.splitDone = true;
    }
    kept.frame = frame_;
    if (!kept.split.worthIt()) return false;
    blitSplit(s.target, kept.split, x, y);
    return true;
}

bool Renderer::snapshotPixels(Snapshot& s, soft::Pixels& out) {
    if (!s.target || s.targetW <= 0 || s.targetH <= 0) return false;
    SnapPixels& kept = snapPixels_[&s];
    kept.frame = frame_;
    if (kept.w != s.targetW || kept.h != s.targetH || kept.px.empty()) {
        kept.w = s.targetW;
        kept.h = s.targetH;
        kept.px.assign(static_cast<size_t>(kept.w) * kept.h * 4, 0);
        kept.picture.reset();
        kept.splitDone = false;
        flush();
        SDL_Texture* prev = SDL_GetRenderTarget(r_);
        SDL_SetRenderTarget(r_, s.target);
        const int rc = SDL_RenderReadPixels(r_, nullptr, SDL_PIXELFORMAT_RGBA32, kept.px.data(), kept.w * 4);
        SDL_SetRenderTarget(r_, prev);
        if (rc != 0) {
            snapPixels_.erase(&s);
            return false;
        }
    }
    out = {kept.px.data(), kept.w, kept.h, kept.w * 4};
    return true;
}

void Renderer::blitSplit(SDL_Texture* tex, const soft::OpaqueSplit& split, int x, int y) {
    flush();
    auto copyAll = [&](const std::vector<soft::Rect>& rects, SDL_BlendMode mode) {
        if (rects.empty()) return;
        SDL_SetTextureBlendMode(tex, mode);
        for (const soft::Rect& r : rects) {
            const SDL_Rect from{r.x, r.y, r.w, r.h}, to{x + r.x, y + r.y, r.w, r.h};
            SDL_RenderCopy(r_, tex, &from, &to);
        }
        // Run before the mode changes again: the queue may read it when it runs.
        SDL_RenderFlush(r_);
    };
    copyAll(split.copy, SDL_BLENDMODE_NONE);
    copyAll(split.blend, SDL_BLENDMODE_BLEND);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
}

SDL_Texture* Renderer::scratch(int w, int h) {
    if (scratch_ && scratchW_ >= w && scratchH_ >= h) return scratch_;
    if (scratch_) SDL_DestroyTexture(scratch_);
    if (maskTarget_) SDL_DestroyTexture(maskTarget_);
    scratch_ = SDL_CreateTexture(r_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, w, h);
    scratchW_ = w;
    scratchH_ = h;
    return scratch_;
}

}  // namespace eng
