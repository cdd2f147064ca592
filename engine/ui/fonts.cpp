/*
 * Measures text in a chosen face and size, and moves through UTF-8 strings by code point instead
 * of by byte. textWidth() gets its font from uiFont(), and the stepping helpers rely on cont() to
 * spot bytes inside a character.
 */
#include "engine/ui/fonts.h"

#include <SDL_ttf.h>

#include <algorithm>

#include "engine/gfx/font_files.h"

namespace eng {

// A named file wins; bold and italic then have no effect.
std::string FontFace::path() const { return file.empty() ? fonts::standInFace(bold, italic, false) : file; }

TTF_Font* uiFont(const FontFace& face, int size) {
    // The same open fonts as Text's, so what is measured here is what a Text draws.
    bool fallback = false;
    return fonts::openFont(face.path(), std::clamp(size, 1, fonts::kMaxPixelSize), fallback);
}

int textWidth(const std::string& s, const FontFace& face, int size) {
    TTF_Font* f = uiFont(face, size);
    // A width of 0 can also mean that the font did not open.
    if (!f || s.empty()) return 0;
    int w = 0, h = 0;
    if (TTF_SizeUTF8(f, s.c_str(), &w, &h) != 0) return 0;
    return w;
}

namespace {
bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

size_t utf8Prev(const std::string& s, size_t i) {
    if (i == 0) return 0;
    // With the bytes 61 C3 A9, i = 3 steps back over A9 and gives 1.
    i = std::min(i, s.size()) - 1;
    while (i > 0 && cont(static_cast<unsigned char>(s[i]))) --i;
    return i;
}

size_t utf8Next(const std::string& s, size_t i) {
    if (i >= s.size()) return s.size();
    ++i;
    while (i < s.size() && cont(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

size_t utf8Floor(const std::string& s, size_t i) {
    if (i >= s.size()) return s.size();
    while (i > 0 && cont(static_cast<unsigned char>(s[i]))) --i;
    return i;
}

size_t utf8Count(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if (!cont(c)) ++n;
    return n;
}

std::string utf8Clean(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The leading bits give the length: C3 >> 5 is 6, so two bytes. A stray continuation byte
        // gives 0.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) ok = cont(static_cast<unsigned char>(s[i + k]));
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            // Skips a single byte, so 61 C3 62 loses C3 but keeps 62.
            ++i;
        }
    }
    return out;
}

}  // namespace eng
