#include "engine/gfx/display.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/log.h"
#include "engine/gfx/live_set.h"

namespace eng {

namespace {
using LivePictures = detail::LiveSet<Picture>;

struct CachedPicture {
    std::weak_ptr<Picture> pic;
    std::filesystem::file_time_type stamp;
    uintmax_t size = 0;
};
// Pictures decoded from files, shared by path while someone holds them; the same file reads
// the same for every app in the process.
std::map<std::string, CachedPicture>& pictureCache() {
    static std::map<std::string, CachedPicture> m;
    return m;
}

// A decode started ahead of its load, of the file as it stood then.
struct Prefetched {
    std::future<SDL_Surface*> surface;
    std::filesystem::file_time_type stamp;
    uintmax_t size = 0;
    std::chrono::steady_clock::time_point started;
    Prefetched() = default;
    Prefetched(Prefetched&&) = default;
    ~Prefetched() {
        if (!surface.valid()) return;
        if (SDL_Surface* s = surface.get()) SDL_FreeSurface(s);
    }
};
// Decodes started and not yet loaded, by path; a few at a time.
std::map<std::string, Prefetched>& prefetched() {
    static std::map<std::string, Prefetched> m;
    return m;
}
constexpr size_t kPrefetchedKept = 16;

// Decodes no load has taken for this long (the screen went elsewhere) are let go.
void dropStalePrefetched() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(prefetched(), [&](const auto& e) { return now - e.second.started > std::chrono::seconds(10); });
}

// The surface a load takes: the decode started ahead when it read the same file, else
// its own.
SDL_Surface* decode(const std::string& path, const std::filesystem::file_time_type& stamp, uintmax_t size, bool known) {
    auto& ahead = prefetched();
    if (ahead.empty()) return IMG_Load(path.c_str());
    dropStalePrefetched();
    if (auto it = ahead.find(path); it != ahead.end()) {
        Prefetched p = std::move(it->second);
        ahead.erase(it);
        if (known && p.stamp == stamp && p.size == size) {
            if (SDL_Surface* s = p.surface.get()) return s;
        }
    }
    return IMG_Load(path.c_str());
}
}  // namespace

Picture::Picture() {
    // Only an identity: it tells pictures apart, it holds no state of any app.
    static std::atomic<uint64_t> next{1};
    serial_ = next.fetch_add(1, std::memory_order_relaxed);
}

Picture::~Picture() {
    LivePictures::remove(this);
    dropTexture();
    if (surface_) SDL_FreeSurface(surface_);
}

namespace {
void swapRedBlue(const uint32_t* from, uint32_t* to, int n) {
    int i = 0;
#ifdef __SSE2__
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xff00ff00u)), low = _mm_set1_epi32(0xff);
    for (; i + 4 <= n; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i q = _mm_or_si128(_mm_and_si128(p, keep),
                                       _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), low),
                                                    _mm_slli_epi32(_mm_and_si128(p, low), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), q);
    }
#endif
    for (; i < n; ++i) {
        const uint32_t p = from[i];
        to[i] = (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
    }
}
}  // namespace

std::shared_ptr<Picture> Picture::fromSurface(SDL_Surface* s) {
    if (!s) return nullptr;
    SDL_Surface* rgba = s;
#if SDL_BYTEORDER == SDL_LIL_ENDIAN
    if (s->format->format == SDL_PIXELFORMAT_ARGB8888 && s->w > 0 && s->h > 0 && !SDL_MUSTLOCK(s)) {
        // What the font library draws: red and blue change places, four pixels a step, a
        // fraction of SDL's general converter (a new text in each row of a list in a fling).
        rgba = SDL_CreateRGBSurfaceWithFormat(0, s->w, s->h, 32, SDL_PIXELFORMAT_RGBA32);
        if (!rgba) {
            SDL_FreeSurface(s);
            return nullptr;
        }
        for (int y = 0; y < s->h; ++y)
            swapRedBlue(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch),
                        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * rgba->pitch),
                        s->w);
        SDL_FreeSurface(s);
    } else
#endif
    if (s->format->format != SDL_PIXELFORMAT_RGBA32) {
        rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(s);
        if (!rgba) return nullptr;
    }
    std::shared_ptr<Picture> p(new Picture());
    p->surface_ = rgba;
    p->w_ = rgba->w;
    p->h_ = rgba->h;
    LivePictures::add(p.get());
    return p;
}

std::shared_ptr<Picture> Picture::loadPath(const std::string& path) {
    auto& cache = pictureCache();
    // A file written again under the same name (a downloaded photo) must be read again.
    std::error_code ec;
    auto stamp = std::filesystem::last_write_time(path, ec);
    uintmax_t size = ec ? 0 : std::filesystem::file_size(path, ec);
    auto it = cache.find(path);
    if (it != cache.end() && !ec && it->second.stamp == stamp && it->second.size == size) {
        if (auto p = it->second.pic.lock()) return p;
    }
    SDL_Surface* s = decode(path, stamp, size, !ec);
    if (!s) {
        log::print("picture: cannot read " + path + ": " + IMG_GetError());
        return nullptr;
    }
    auto p = fromSurface(s);
    if (p && !ec) cache[path] = CachedPicture{p, stamp, size};
    return p;
}

void Picture::prefetch(const std::vector<std::string>& files, fs::Folder folder) {
    auto& ahead = prefetched();
    dropStalePrefetched();
    // The decoders' libraries are set up here, once, not by the threads at the same time.
    IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG);
    for (const std::string& file : files) {
        auto joined = fs::safeJoin(fs::folderPath(folder), file);
        if (!joined || ahead.size() >= kPrefetchedKept || ahead.count(*joined)) continue;
        std::error_code ec;
        const auto stamp = std::filesystem::last_write_time(*joined, ec);
        const uintmax_t size = ec ? 0 : std::filesystem::file_size(*joined, ec);
        if (ec) continue;  // not there: its load says so
        auto& cache = pictureCache();
        if (auto it = cache.find(*joined); it != cache.end() && it->second.stamp == stamp && it->second.size == size &&
                                           !it->second.pic.expired())
            continue;  // decoded already and held
        Prefetched p;
        p.stamp = stamp;
        p.size = size;
        p.started = std::chrono::steady_clock::now();
        p.surface = std::async(std::launch::async, [path = *joined]() -> SDL_Surface* {
            SDL_Surface* s = IMG_Load(path.c_str());
            if (!s || s->format->format == SDL_PIXELFORMAT_RGBA32) return s;
            SDL_Surface* rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
            SDL_FreeSurface(s);
            return rgba;
        });
        ahead.emplace(*joined, std::move(p));
    }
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

double Picture::maskValue(int px, int py) const {
    if (!surface_ || px < 0 || py < 0 || px >= w_ || py >= h_) return 0;
    const uint8_t* row = static_cast<const uint8_t*>(surface_->pixels) + py * surface_->pitch;
    const uint8_t* p = row + px * 4;
    double lum = (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0;
    return lum * (p[3] / 255.0);
}

const std::vector<double>& Picture::maskValues() const {
    if (maskValues_.empty() && surface_ && w_ > 0 && h_ > 0) {
        // maskValue's own arithmetic, step for step, from tables of its products: a grey
        // pixel (most masks) needs no division of its own.
        std::array<double, 256> red{}, green{}, blue{}, alpha{}, grey{};
        for (int v = 0; v < 256; ++v) {
            red[v] = 0.299 * v;
            green[v] = 0.587 * v;
            blue[v] = 0.114 * v;
            alpha[v] = v / 255.0;
        }
        for (int v = 0; v < 256; ++v) grey[v] = (red[v] + green[v] + blue[v]) / 255.0;
        maskValues_.resize(static_cast<size_t>(w_) * h_);
        for (int y = 0; y < h_; ++y) {
            const uint8_t* p = static_cast<const uint8_t*>(surface_->pixels) + static_cast<size_t>(y) * surface_->pitch;
            double* out = &maskValues_[static_cast<size_t>(y) * w_];
            for (int x = 0; x < w_; ++x, p += 4) {
                const double lum = p[0] == p[1] && p[1] == p[2] ? grey[p[0]] : (red[p[0]] + green[p[1]] + blue[p[2]]) / 255.0;
                out[x] = lum * alpha[p[3]];
            }
        }
    }
    return maskValues_;
}

bool Picture::opaque() const {
    if (opaque_ < 0) {
        opaque_ = surface_ ? 1 : 0;
        for (int y = 0; surface_ && y < h_ && opaque_; ++y) {
            const uint8_t* row = static_cast<const uint8_t*>(surface_->pixels) + static_cast<size_t>(y) * surface_->pitch;
            for (int x = 0; x < w_; ++x)
                if (row[x * 4 + 3] != 255) {
                    opaque_ = 0;
                    break;
                }
        }
    }
    return opaque_ == 1;
}

SDL_Texture* Picture::scaledTexture(SDL_Renderer* r, int w, int h) {
    SDL_Texture* src = texture(r);
    if (!src || w <= 0 || h <= 0) return nullptr;
    for (size_t i = 0; i < scaled_.size(); ++i)
        if (scaled_[i].w == w && scaled_[i].h == h) {
            std::rotate(scaled_.begin(), scaled_.begin() + static_cast<long>(i), scaled_.begin() + static_cast<long>(i) + 1);
            return scaled_.front().tex;
        }
    constexpr size_t kSizesKept = 3;
    if (scaled_.size() == kSizesKept) {
        SDL_DestroyTexture(scaled_.back().tex);
        scaled_.pop_back();
    }
    Uint32 format = 0;
    SDL_QueryTexture(src, &format, nullptr, nullptr, nullptr);
    SDL_Texture* t = SDL_CreateTexture(r, format, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!t) return nullptr;
    // The same scaling call the frame would make, into a picture of the drawn size with
    // nothing blended, so drawing it 1:1 gives the pixels the scaled draw gives.
    SDL_Texture* prev = SDL_GetRenderTarget(r);
    SDL_SetRenderTarget(r, t);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 0);
    SDL_RenderClear(r);
    SDL_SetTextureBlendMode(src, SDL_BLENDMODE_NONE);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const SDL_Color white{255, 255, 255, 255};
    const SDL_Vertex v[4] = {{{0, 0}, white, {0, 0}}, {{0, fh}, white, {0, 1}}, {{fw, fh}, white, {1, 1}}, {{fw, 0}, white, {1, 0}}};
    const int idx[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(r, src, v, 4, idx, 6);
    SDL_RenderFlush(r);
    SDL_SetTextureBlendMode(src, SDL_BLENDMODE_BLEND);
    SDL_SetRenderTarget(r, prev);
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    scaled_.insert(scaled_.begin(), Scaled{t, w, h});
    return t;
}

namespace {
// v / 255 rounded down, exactly, for v up to 255 * 255.
inline unsigned div255(unsigned v) { return (v + 1 + (v >> 8)) >> 8; }

// n bytes of an opaque, untinted source laid over dst with alpha a: each byte
// s * a / 255 + d * (255 - a) / 255, the alpha bytes too (an opaque source's are 255).
void blendOpaqueRow(const uint8_t* src, uint8_t* dst, int n, unsigned a) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    const __m128i va = _mm_set1_epi16(static_cast<short>(a)), vk = _mm_set1_epi16(static_cast<short>(255 - a));
    auto div = [&](__m128i x) { return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8); };
    for (; i + 16 <= n; i += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i lo = _mm_add_epi16(div(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), va)),
                                         div(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), vk)));
        const __m128i hi = _mm_add_epi16(div(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), va)),
                                         div(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), vk)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) dst[i] = static_cast<uint8_t>(div255(src[i] * a) + div255(dst[i] * (255 - a)));
}
}  // namespace

bool Picture::drawTinted(SDL_Renderer* r, int x, int y, uint8_t cr, uint8_t cg, uint8_t cb, uint8_t ca) {
    if (!surface_ || !r || surface_->format->format != SDL_PIXELFORMAT_RGBA32) return false;
    int tw = 0, th = 0;
    if (SDL_Texture* t = SDL_GetRenderTarget(r)) {
        if (SDL_QueryTexture(t, nullptr, nullptr, &tw, &th) != 0) return false;
    } else if (SDL_GetRendererOutputSize(r, &tw, &th) != 0) {
        return false;
    }
    const int bx = std::max(0, x), by = std::max(0, y);
    const int ex = std::min(tw, x + w_), ey = std::min(th, y + h_);
    if (ex <= bx || ey <= by || ca == 0) return true;  // nothing of it shows
    const int bw = ex - bx, bh = ey - by;
    // Worked out a band of rows at a time: a box the size of a screen costs more to make
    // than all the blending.
    constexpr int kBandPixels = 64 * 1024;
    const int band = std::clamp(kBandPixels / bw, 1, bh);
    if (box_ && (boxOwner_ != r || boxW_ != bw || boxH_ != band)) {
        SDL_DestroyTexture(box_);  // its renderer is alive: dead ones drop every picture's textures
        box_ = nullptr;
    }
    if (!box_) {
        box_ = SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, bw, band);
        if (!box_) return false;
        // The box holds the finished pixels: copied over what lies there, not blended again.
        SDL_SetTextureBlendMode(box_, SDL_BLENDMODE_NONE);
        boxOwner_ = r;
        boxW_ = bw;
        boxH_ = band;
    }
    // The software renderer's blend of a tinted copy, step by step: the source's colours and
    // alpha multiplied by the tint, the colours by their alpha, then laid over the target.
    // Where the source is opaque (most of a photo) the alpha is the tint's own, so each
    // step is a look-up in a table made once.
    std::array<std::array<uint8_t, 256>, 3> colourOf{};
    std::array<uint8_t, 256> alphaOf{}, opaqueColour{}, opaqueKeep{};
    const uint8_t tint[3] = {cr, cg, cb};
    for (unsigned v = 0; v < 256; ++v) {
        for (int k = 0; k < 3; ++k) colourOf[k][v] = static_cast<uint8_t>(div255(v * tint[k]));
        alphaOf[v] = static_cast<uint8_t>(div255(v * ca));
        opaqueColour[v] = static_cast<uint8_t>(ca < 255 ? div255(v * ca) : v);
        opaqueKeep[v] = static_cast<uint8_t>(div255(v * (255u - ca)));
    }
    const bool untinted = cr == 255 && cg == 255 && cb == 255 && opaque();
    for (int top = 0; top < bh; top += band) {
        const int rows = std::min(band, bh - top);
        void* out = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(box_, nullptr, &out, &pitch) != 0) return false;
        const SDL_Rect rect{bx, by + top, bw, rows};
        if (SDL_RenderReadPixels(r, &rect, SDL_PIXELFORMAT_RGBA32, out, pitch) != 0) {
            SDL_UnlockTexture(box_);
            return false;
        }
        for (int row = 0; row < rows; ++row) {
            const uint8_t* sp = static_cast<const uint8_t*>(surface_->pixels) +
                                static_cast<size_t>(by + top - y + row) * surface_->pitch + static_cast<size_t>(bx - x) * 4;
            uint8_t* dp = static_cast<uint8_t*>(out) + static_cast<size_t>(row) * pitch;
            if (untinted) {
                blendOpaqueRow(sp, dp, bw * 4, ca);
                continue;
            }
            for (int col = 0; col < bw; ++col, sp += 4, dp += 4) {
                const unsigned r0 = colourOf[0][sp[0]], g0 = colourOf[1][sp[1]], b0 = colourOf[2][sp[2]];
                if (sp[3] == 255) {
                    dp[0] = static_cast<uint8_t>(opaqueColour[r0] + opaqueKeep[dp[0]]);
                    dp[1] = static_cast<uint8_t>(opaqueColour[g0] + opaqueKeep[dp[1]]);
                    dp[2] = static_cast<uint8_t>(opaqueColour[b0] + opaqueKeep[dp[2]]);
                    dp[3] = static_cast<uint8_t>(ca + opaqueKeep[dp[3]]);
                    continue;
                }
                const unsigned sa = alphaOf[sp[3]];
                if (sa == 0) continue;
                const unsigned keep = 255 - sa;
                dp[0] = static_cast<uint8_t>(div255(r0 * sa) + div255(keep * dp[0]));
                dp[1] = static_cast<uint8_t>(div255(g0 * sa) + div255(keep * dp[1]));
                dp[2] = static_cast<uint8_t>(div255(b0 * sa) + div255(keep * dp[2]));
                dp[3] = static_cast<uint8_t>(sa + div255(keep * dp[3]));
            }
        }
        SDL_UnlockTexture(box_);
        const SDL_Rect from{0, 0, bw, rows};
        if (SDL_RenderCopy(r, box_, &from, &rect) != 0) return false;
    }
    return true;
}

SDL_Texture* Picture::texture(SDL_Renderer* r) {
    if (tex_ && texOwner_ == r) return tex_;
    dropTexture();
    if (!surface_ || !r) return nullptr;
    tex_ = SDL_CreateTextureFromSurface(r, surface_);
    if (tex_) {
        SDL_SetTextureBlendMode(tex_, SDL_BLENDMODE_BLEND);
        texOwner_ = r;
    }
    return tex_;
}

void Picture::dropTexture() {
    if (box_) SDL_DestroyTexture(box_);
    box_ = nullptr;
    boxOwner_ = nullptr;
    for (const Scaled& s : scaled_) SDL_DestroyTexture(s.tex);
    scaled_.clear();
    if (tex_) SDL_DestroyTexture(tex_);
    tex_ = nullptr;
    texOwner_ = nullptr;
}

void Picture::dropAllTextures() {
    LivePictures::forEach([](Picture& p) { p.dropTexture(); });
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
    if (!pic) return p;
    p.type = Type::Picture;
    p.picture = std::move(pic);
    return p;
}

std::shared_ptr<Mask> Mask::load(const std::string& file, fs::Folder folder) {
    auto pic = Picture::load(file, folder);
    if (!pic) return nullptr;
    auto m = std::make_shared<Mask>();
    m->picture = std::move(pic);
    return m;
}

}  // namespace eng
