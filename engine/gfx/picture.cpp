#include "engine/gfx/display.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>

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

std::shared_ptr<Picture> Picture::fromSurface(SDL_Surface* s) {
    if (!s) return nullptr;
    SDL_Surface* rgba = s;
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

double Picture::maskValue(int px, int py) const {
    if (!surface_ || px < 0 || py < 0 || px >= w_ || py >= h_) return 0;
    const uint8_t* row = static_cast<const uint8_t*>(surface_->pixels) + py * surface_->pitch;
    const uint8_t* p = row + px * 4;
    double lum = (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0;
    return lum * (p[3] / 255.0);
}

const std::vector<double>& Picture::maskValues() const {
    if (maskValues_.empty() && surface_ && w_ > 0 && h_ > 0) {
        maskValues_.resize(static_cast<size_t>(w_) * h_);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) maskValues_[static_cast<size_t>(y) * w_ + x] = maskValue(x, y);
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
