#include "engine/gfx/font_files.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>

#include "engine/core/log.h"
#include "engine/gfx/display.h"
#include "engine/io/files.h"
#include "engine/io/text.h"

namespace eng {

namespace fonts {

namespace {
// The system's font folders and what a walk of them found, by file name.
struct FontIndex {
    std::mutex m;
    std::vector<std::string> folders;  // empty: the system's
    bool walked = false;
    std::map<std::string, std::string> byName;
};
FontIndex& fontIndex() {
    static FontIndex i;
    return i;
}

std::vector<std::string> defaultFolders() {
    std::vector<std::string> out{"/usr/share/fonts", "/usr/local/share/fonts"};
    if (const char* home = std::getenv("HOME"); home && *home == '/') out.push_back(std::string(home) + "/.local/share/fonts");
    return out;
}

// Walks the folders in order, each one depth first in name order, so the same file name
// found twice always resolves to the same one.
void walk(const std::string& dir, std::map<std::string, std::string>& out, int depth) {
    if (depth > 8) return;
    for (const auto& n : fs::list(dir)) {
        std::string p = fs::join(dir, n);
        if (fs::isDirectory(p)) walk(p, out, depth + 1);
        else if (fs::isFile(p)) out.emplace(n, p);
    }
}
}  // namespace

std::vector<std::string> systemFontFolders() {
    auto& idx = fontIndex();
    std::lock_guard<std::mutex> lock(idx.m);
    return idx.folders.empty() ? defaultFolders() : idx.folders;
}

void setSystemFontFolders(std::vector<std::string> folders) {
    auto& idx = fontIndex();
    std::lock_guard<std::mutex> lock(idx.m);
    idx.folders = std::move(folders);
    idx.walked = false;
    idx.byName.clear();
}

std::string findSystemFont(const std::string& fileName) {
    auto& idx = fontIndex();
    std::lock_guard<std::mutex> lock(idx.m);
    if (!idx.walked) {
        idx.walked = true;
        for (const auto& d : idx.folders.empty() ? defaultFolders() : idx.folders) walk(d, idx.byName, 0);
    }
    auto it = idx.byName.find(fileName);
    return it == idx.byName.end() ? std::string() : it->second;
}

bool isSystemFontPath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) return false;
    for (const auto& d : systemFontFolders())
        if (path.size() > d.size() && path.compare(0, d.size(), d) == 0 && path[d.size()] == '/') return true;
    return false;
}

std::string standInFace(bool bold, bool italic, bool condensed) {
    std::string cut = bold && italic ? "-BoldOblique" : bold ? "-Bold" : italic ? "-Oblique" : "";
    std::vector<std::string> names{std::string("DejaVuSans") + (condensed ? "Condensed" : "") + cut + ".ttf"};
    // A system without the extra cuts still has the plain and the bold one; one without
    // DejaVu has another common sans face.
    if (bold) names.push_back("DejaVuSans-Bold.ttf");
    names.push_back("DejaVuSans.ttf");
    if (bold) names.insert(names.end(), {"LiberationSans-Bold.ttf", "FreeSansBold.ttf", "NotoSans-Bold.ttf"});
    names.insert(names.end(), {"LiberationSans-Regular.ttf", "FreeSans.ttf", "NotoSans-Regular.ttf"});
    for (const auto& n : names)
        if (auto p = findSystemFont(n); !p.empty()) return p;
    return "";
}

}  // namespace fonts

std::string fallbackFontPath() { return fonts::standInFace(false, false, false); }
std::string systemBoldFontPath() { return fonts::standInFace(true, false, false); }

namespace {
// Finds the file of a named font; "" when none is there.
std::string resolveFont(const std::string& font) {
    if (font.empty() || font == "native.systemFont") return fallbackFontPath();
    if (font == "native.systemFontBold") return systemBoldFontPath();
    std::vector<std::string> names{font};
    if (font.find('.') == std::string::npos) names.push_back(font + ".ttf");
    for (auto& n : names) {
        if (n[0] == '/') {
            // Font names come from templates too: absolute ones only from the system's fonts.
            if (fonts::isSystemFontPath(n) && fs::isFile(n)) return n;
            continue;
        }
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
    n = text::asciiLower(n);
    std::string cut;  // the letters after the last '-' ("b", "ri", "bolditalic"), if any
    if (auto dash = n.rfind('-'); dash != std::string::npos) cut = n.substr(dash + 1);
    auto has = [&](const char* w) { return n.find(w) != std::string::npos; };
    bool shortCut = !cut.empty() && cut.size() <= 3 && cut.find_first_not_of("rbilc") == std::string::npos;
    bool bold = has("bold") || (shortCut && cut.find('b') != std::string::npos);
    bool italic = has("italic") || has("oblique") || (shortCut && cut.find('i') != std::string::npos);
    bool condensed = has("condensed") || (shortCut && cut.find('c') != std::string::npos);
    return fonts::standInFace(bold, italic, condensed);
}

struct FontKey {
    std::string path;
    int size;
    bool operator<(const FontKey& o) const { return std::tie(path, size) < std::tie(o.path, o.size); }
};

// Open fonts by file and pixel size. Fonts are used only inside one call, never held, so
// the cache may be emptied whenever it grows past its bound. Each file is read once and
// every size is opened from its bytes: a screen's texts come in several sizes of one face,
// and opening from the file reads and seeks it again for each.
struct FontCache {
    std::map<FontKey, TTF_Font*> fonts;
    std::map<std::string, std::string> files;  // path -> its bytes, while fonts are open from them
    ~FontCache() { clear(); }
    void clear() {
        for (auto& [k, f] : fonts) TTF_CloseFont(f);
        fonts.clear();
        files.clear();
    }
    TTF_Font* open(const std::string& path, int px) {
        auto it = files.find(path);
        if (it == files.end()) {
            // A face of a size worth keeping in memory; a larger one is read from its file.
            constexpr uintmax_t kKeptBytes = 32u << 20;
            std::error_code ec;
            const uintmax_t size = std::filesystem::file_size(path, ec);
            if (ec || size > kKeptBytes) return TTF_OpenFont(path.c_str(), px);
            auto bytes = fs::readFile(path);
            if (!bytes || bytes->empty()) return nullptr;
            it = files.emplace(path, std::move(*bytes)).first;
        }
        SDL_RWops* rw = SDL_RWFromConstMem(it->second.data(), static_cast<int>(it->second.size()));
        return rw ? TTF_OpenFontRW(rw, 1, px) : nullptr;
    }
};

}  // namespace

TTF_Font* fonts::openFont(const std::string& font, double size, bool& fallback) {
    static FontCache cacheHolder;
    auto& cache = cacheHolder.fonts;
    static std::map<std::string, std::string> resolved;
    if (!TTF_WasInit() && TTF_Init() != 0) {
        log::error(std::string("text: TTF_Init failed: ") + TTF_GetError());
        return nullptr;
    }
    // A name may be found in the documents folder, which is each app's own.
    std::string key = fs::documentsDirName() + '\n' + font;
    auto rit = resolved.find(key);
    std::string path;
    if (rit != resolved.end()) path = rit->second;
    else {
        // Only found fonts are remembered: a package installed later may bring the file.
        path = resolveFont(font);
        if (!path.empty()) resolved[key] = path;
        else log::print("text: font " + font + " not found, using the fallback font");
    }
    fallback = path.empty();
    if (fallback) path = styledFallbackPath(font);
    int px = static_cast<int>(std::lround(std::clamp(size, 1.0, double(kMaxPixelSize))));
    FontKey open{path, px};
    auto it = cache.find(open);
    if (it != cache.end()) return it->second;
    if (cache.size() >= 64) cacheHolder.clear();
    TTF_Font* f = cacheHolder.open(path, px);
    if (!f && !fallback) {
        log::print("text: cannot open " + path + ", using the fallback font");
        fallback = true;
        f = cacheHolder.open(fallbackFontPath(), px);
    }
    if (!f) {
        log::error(std::string("text: no usable font: ") + TTF_GetError());
        return nullptr;
    }
    cache[open] = f;
    return f;
}

std::string fontFileFor(const std::string& font) {
    std::string p = resolveFont(font);
    return p.empty() ? styledFallbackPath(font) : p;
}

}  // namespace eng
