/*
 * Lays out and draws text objects with SDL_ttf, doing the work only when a size or a picture is
 * asked for. The setters drop the stored measurement, the stored picture or both; measure() then
 * refills the box at one pixel per unit, and picture() renders at the density it is given. Both
 * use renderText, though measure() takes a cheaper route for plain single lines. The functions at
 * the end draw glyphs ahead of use, split a letter set into pieces for that, and build text
 * objects.
 */
#include "engine/gfx/display.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/gfx/display_attach.h"
#include "engine/gfx/font_files.h"

namespace eng {

Text::~Text() = default;

// Setting the same string again returns early, which keeps the measurement and the picture.
void Text::setText(std::string s) {
    if (s == text_) return;
    text_ = std::move(s);
    measured_ = false;
    cache_.reset();
}

void Text::setFont(std::string font, double size) {
    font_ = std::move(font);
    // Sizes below 1 become 1, and so does NaN, because the comparison inside std::max fails for
    // it.
    size_ = std::max(1.0, size);
    measured_ = false;
    cache_.reset();
}

void Text::setFontSize(double size) { setFont(font_, size); }

void Text::setWrapWidth(double w) {
    wrap_ = std::max(0.0, w);
    measured_ = false;
    cache_.reset();
}

// Alignment moves lines within the box without changing its size, so the picture is dropped but
// the measurement stays.
void Text::setAlign(std::string align) {
    align_ = std::move(align);
    cache_.reset();
}

// The flag is set when the font is opened, so the text has to be measured before it can be read.
bool Text::usedFallbackFont() const {
    measure();
    return fallback_;
}

namespace {
SDL_Surface* renderText(const std::string& text, const std::string& font, double size, double wrap,
                        const std::string& align, double density, bool& fallback) {
    TTF_Font* f = fonts::openFont(font, size * density, fallback);
    if (!f) return nullptr;
    std::string s = text.empty() ? " " : text;
    int a = align == "center" ? TTF_WRAPPED_ALIGN_CENTER : align == "right" ? TTF_WRAPPED_ALIGN_RIGHT : TTF_WRAPPED_ALIGN_LEFT;
    // Alignment is a setting of the font, not an argument of the render call, so it is set again
    // before each render.
    TTF_SetFontWrappedAlign(f, a);
    SDL_Color white{255, 255, 255, 255};
    // A wrap of 100 at density 2 becomes 200 pixels. A tiny wrap is held at 1 pixel, since 0 tells
    // SDL_ttf to break only at line breaks.
    uint32_t wrapPx = wrap > 0 ? static_cast<uint32_t>(std::max(1.0, wrap * density)) : 0;
    // One line: the wrapping call measures each line before it draws it, one shaping more.
    SDL_Surface* surf = wrapPx == 0 && s.find_first_of("\r\n") == std::string::npos
                            ? TTF_RenderUTF8_Blended(f, s.c_str(), white)
                            : TTF_RenderUTF8_Blended_Wrapped(f, s.c_str(), white, wrapPx);
    if (!surf) log::print(std::string("text: render failed: ") + TTF_GetError());
    return surf;
}

// The box of a text laid out on one line without drawing it: the box drawing it gives,
// for a line holding a printable character at a size of 8 pixels or more (smaller sizes
// and lines of spaces alone are measured by drawing them). False when it cannot tell.
// `f` is the font opened for `font` at `size`, or null to open it here.
bool oneLineSize(const std::string& text, const std::string& font, double size, double& w, double& h,
                 TTF_Font* f = nullptr) {
    if (std::lround(size) < 8 || text.find_first_of("\r\n") != std::string::npos) return false;
    // Bytes of accented letters fail this test whether char is signed or not, so "é" alone is
    // measured by drawing it, while "é1" passes.
    if (std::none_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; })) return false;
    bool fb = false;
    if (!f) f = fonts::openFont(font, size, fb);
    int tw = 0, th = 0;
    if (!f || TTF_SizeUTF8(f, text.c_str(), &tw, &th) != 0 || tw <= 0 || th <= 0) return false;
    w = tw;
    h = th;
    return true;
}
}  // namespace

// Marked as measured before the work starts, so a failure is remembered too and is not tried again
// until a setter clears the flag.
void Text::measure() const {
    if (measured_) return;
    measured_ = true;
    bool fb = false;
    TTF_Font* f = fonts::openFont(font_, size_, fb);
    fallback_ = fb;
    if (!f) {
        mw_ = mh_ = 0;
        return;
    }
    // An empty text still takes up one line of the font's height, and its width is the wrap width,
    // or 0 without one.
    if (text_.empty()) {
        mw_ = wrap_;
        mh_ = TTF_FontHeight(f);
        return;
    }
    // Measured at one pixel per unit; wrapped texts take the wrap width, as laid out.
    if (wrap_ <= 0 && oneLineSize(text_, font_, size_, mw_, mh_, f)) return;
    SDL_Surface* s = renderText(text_, font_, size_, wrap_, align_, 1.0, fb);
    // When drawing fails the text gets no width but keeps a height of about one line.
    if (!s) {
        mw_ = 0;
        mh_ = size_;
        return;
    }
    mw_ = wrap_ > 0 ? wrap_ : s->w;
    mh_ = s->h;
    SDL_FreeSurface(s);
}

double Text::width() const {
    measure();
    return mw_;
}

// The width the text would have without wrapping; with line breaks in it, that of the widest line.
// For a wrapped text the result is not stored, so each call lays the text out again.
double Text::lineWidth() const {
    if (wrap_ <= 0) return width();
    if (text_.empty()) return 0;
    if (double w = 0, h = 0; oneLineSize(text_, font_, size_, w, h)) return w;
    bool fb = false;
    SDL_Surface* s = renderText(text_, font_, size_, 0, align_, 1.0, fb);
    if (!s) return 0;
    double w = s->w;
    SDL_FreeSurface(s);
    return w;
}

// Tries one size after another and never steps below minSize, so the result may still be too wide.
// From 20 with a minimum of 12 and a step of 3 it tries 17 and 14, then stops, because 11 is too
// small.
double Text::shrinkToFit(double maxWidth, double minSize, double step) {
    if (!(step > 0)) step = 1;
    // setFont holds sizes at 1, so with a minimum of 0 the loop could stay at size 1 and never
    // end.
    minSize = std::max(1.0, minSize);
    while (size_ - step >= minSize - 1e-9 && lineWidth() > maxWidth) setFontSize(size_ - step);
    return size_;
}

double Text::height() const {
    measure();
    return mh_;
}

bool Text::getProperty(std::string_view prop, double& out) const {
    if (prop == "size") {
        out = size_;
        return true;
    }
    return DisplayObject::getProperty(prop, out);
}

bool Text::setProperty(std::string_view prop, double v) {
    if (prop == "size") {
        setFontSize(v);
        return true;
    }
    // Width and height follow from the layout and cannot be set directly.
    if (prop == "width" || prop == "height") return false;
    return DisplayObject::setProperty(prop, v);
}

PicturePtr Text::picture(double density) const {
    if (text_.empty()) return nullptr;
    // One picture is kept, for the last density asked for; switching between two densities renders
    // afresh each time.
    if (cache_ && cacheDensity_ == density) return cache_;
    bool fb = false;
    SDL_Surface* s = renderText(text_, font_, size_, wrap_, align_, density, fb);
    cache_ = Picture::fromSurface(s);
    cacheDensity_ = density;
    return cache_;
}

// Draws the letters and throws the surface away: what remains useful is the glyphs SDL_ttf caches
// in the font. They match later drawing only at the same size times density, so 20 at density 2
// warms size 40.
void warmGlyphs(const std::string& font, double fontSize, double density, const std::string& letters) {
    if (letters.empty() || !(fontSize > 0) || !std::isfinite(fontSize) || !(density > 0) || !std::isfinite(density))
        return;
    bool fb = false;
    if (SDL_Surface* s = renderText(letters, font, fontSize, 0, "left", std::max(0.25, density), fb)) SDL_FreeSurface(s);
}

std::vector<std::string> commonLetters(size_t perPiece) {
    static const std::string kLetters =
        "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
        "\u00e1\u00e0\u00e2\u00e3\u00e4\u00e9\u00e8\u00ea\u00eb\u00ed\u00ec\u00ee\u00ef\u00f3\u00f2\u00f4\u00f5\u00f6\u00fa\u00f9\u00fb\u00fc\u00e7\u00f1"
        "\u00c1\u00c0\u00c2\u00c3\u00c4\u00c9\u00c8\u00ca\u00cb\u00cd\u00cc\u00ce\u00cf\u00d3\u00d2\u00d4\u00d5\u00d6\u00da\u00d9\u00db\u00dc\u00c7\u00d1"
        "\u00bf\u00a1\u00ba\u00aa\u00b4\u00b0";
    std::vector<std::string> out;
    // With 0 the count below would never match again after the first letter, and all the letters
    // would end up in one piece.
    if (perPiece == 0) perPiece = 1;
    // Starting with a full count makes the first letter open the first piece, so out.back() exists
    // when a byte is added. Pieces count characters, not bytes: "aéb" in twos gives "aé" and "b".
    size_t inPiece = perPiece;
    for (size_t i = 0; i < kLetters.size(); ++i) {
        const auto c = static_cast<unsigned char>(kLetters[i]);
        const bool starts = (c & 0xc0) != 0x80;  // not a UTF-8 continuation byte
        if (starts && inPiece == perPiece) {
            out.emplace_back();
            inPiece = 0;
        }
        if (starts) ++inPiece;
        out.back() += kLetters[i];
    }
    return out;
}

// Nothing is measured while the options are applied, so the order of the setters does not matter.
// Attaching comes last, so the parent receives a finished text.
TextPtr newText(Group* parent, const TextOptions& opt) {
    auto t = std::make_shared<Text>();
    t->x = opt.x;
    t->y = opt.y;
    t->setFont(opt.font, opt.fontSize);
    t->setWrapWidth(opt.width);
    t->setAlign(opt.align);
    t->setText(opt.text);
    return detail::attach(parent, t);
}

TextPtr newText(Group* parent, const std::string& text, double x, double y, const std::string& font, double fontSize) {
    TextOptions o;
    o.text = text;
    o.x = x;
    o.y = y;
    o.font = font;
    o.fontSize = fontSize;
    return newText(parent, o);
}

}  // namespace eng
