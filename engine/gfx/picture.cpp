#include "engine/gfx/display.h"

#include <SDL.h>
#include <SDL_image.h>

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
