#pragma once
// Measuring text for the controls that lay text out themselves (text fields, pages).
// The fonts are the engine's bundled free family, so what is measured is what Text draws.

#include <string>

typedef struct _TTF_Font TTF_Font;

namespace eng {

struct FontFace {
    bool bold = false, italic = false;
    // A font file to draw with instead of the bundled face of the cut ("" for that face).
    std::string file{};
    // The file a Text object can be given as its font.
    std::string path() const;
};

// An open font at a pixel size, cached; null when no font can be opened.
TTF_Font* uiFont(const FontFace& face, int size);
// Width in units of a UTF-8 text at a size (one unit per pixel at size).
int textWidth(const std::string& utf8, const FontFace& face, int size);

// UTF-8 helpers: the start of the code point before / after byte `i`.
size_t utf8Prev(const std::string& s, size_t i);
size_t utf8Next(const std::string& s, size_t i);
// The largest code-point boundary not above i.
size_t utf8Floor(const std::string& s, size_t i);
size_t utf8Count(const std::string& s);
// Drops bytes that do not form valid UTF-8 (input from outside may carry them).
std::string utf8Clean(const std::string& s);

}  // namespace eng
