/*
 * Lays out HTML and CSS with litehtml and turns the result into display objects. HtmlPage::load
 * hands the text to litehtml together with a Container, which litehtml calls back for fonts, text
 * widths and picture sizes during layout, and later for drawing. HtmlPage::draw passes the target
 * Group through litehtml as its opaque drawing handle; the draw callbacks cast it back and add
 * objects to it. The title and a clicked link travel the other way, through Container fields that
 * HtmlPage reads afterwards. newStyledText wraps a fragment in a small page, runs load and then
 * draw on it, and trims the outcome.
 */
#include "engine/ui/html.h"

#include <SDL_ttf.h>
#include <litehtml/litehtml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "engine/core/log.h"
#include "engine/gfx/font_files.h"
#include "engine/io/files.h"
#include "engine/io/text.h"
#include "engine/ui/fonts.h"

namespace eng {

namespace {

// The defaults every page starts from (the browser's own sheet, cut to what our pages use).
const char* kMasterCss = R"CSS(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4, h5, h6,
noframes, ol, p, ul, center, dir, hr, menu, pre, header, footer, section, article, nav, main, figure { display: block; }
head, script, style, title, meta, link, noscript { display: none; }
li { display: list-item; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
tr { display: table-row; }
thead { display: table-header-group; }
tbody { display: table-row-group; }
td, th { display: table-cell; padding: 1px; }
th { font-weight: bold; text-align: center; }
body { margin: 8px; line-height: 1.2; }
p, blockquote, ul, ol, dl { margin-top: 0.8em; margin-bottom: 0.8em; }
h1 { font-size: 1.8em; margin: 0.6em 0; font-weight: bold; }
h2 { font-size: 1.5em; margin: 0.6em 0; font-weight: bold; }
h3 { font-size: 1.2em; margin: 0.6em 0; font-weight: bold; }
h4, h5, h6 { font-size: 1em; margin: 0.6em 0; font-weight: bold; }
b, strong { font-weight: bold; }
i, em, cite, var, address { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
small { font-size: 0.83em; }
big { font-size: 1.17em; }
center { text-align: center; }
pre { white-space: pre; }
ol, ul { padding-left: 30px; }
ol { list-style-type: decimal; }
ul { list-style-type: disc; }
a { color: #0645ad; text-decoration: underline; }
hr { border: 1px inset; margin: 0.5em auto; }
img { display: inline-block; }
br { display: block; }
)CSS";

// What a litehtml font handle points to. create_font allocates one, the measuring and drawing
// callbacks cast the handle back to it, and delete_font frees it, so it must not be used once
// litehtml has given the font back.
struct FontHandle {
    FontFace face;
    int size;
    bool underline;
    bool strike;
};

class Container : public litehtml::document_container {
public:
    // The folder that picture and style sheet names are resolved against; load sets it before the
    // document is created, because reading the page may already ask for files.
    std::string baseDir;
    // The view size reported to litehtml for layout and media queries. load sets only the width,
    // so the height a page sees stays 300.
    double clientWidth = 300, clientHeight = 300;
    int defaultSize = 14;
    std::string title;
    // The href of the last anchor click. linkAt clears it before each simulated click and reads it
    // afterwards.
    std::string clicked;

    litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight, litehtml::font_style italic,
                                   unsigned int decoration, litehtml::font_metrics* fm) override {
        // A page's sizes are outside input: laid out and drawn at most at the largest
        // size a font is opened at.
        size = std::clamp(size, 1, fonts::kMaxPixelSize);
        // CSS weights run in hundreds: 500 still draws with the regular cut, 600 and 700 with the
        // bold one.
        const bool bold = weight >= 600, slanted = italic == litehtml::fontStyleItalic;
        auto* h = new FontHandle{{bold, slanted, styledFontFile(faceName ? faceName : "", bold, slanted)}, size,
                                 (decoration & litehtml::font_decoration_underline) != 0,
                                 (decoration & litehtml::font_decoration_linethrough) != 0};
        if (TTF_Font* f = uiFont(h->face, h->size); f && fm) {
            // SDL_ttf gives the descent as a negative number below the baseline, while litehtml
            // wants a positive distance, hence the sign change.
            fm->ascent = TTF_FontAscent(f);
            fm->descent = -TTF_FontDescent(f);
            fm->height = TTF_FontHeight(f);
            fm->x_height = h->size / 2;
            // An underline or strike has to run on through the gaps between words, so spaces are
            // sent to draw_text only for fonts that have such a line.
            fm->draw_spaces = h->underline || h->strike;
        } else if (fm) {
            // Without an opened font the metrics are estimated from the size, so layout still gets
            // usable lines: size 20 gives ascent 20, descent 5 and height 25.
            fm->ascent = size;
            fm->descent = size / 4;
            fm->height = size + size / 4;
            fm->x_height = size / 2;
        }
        return reinterpret_cast<litehtml::uint_ptr>(h);
    }
    void delete_font(litehtml::uint_ptr f) override { delete reinterpret_cast<FontHandle*>(f); }
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr f) override {
        auto* h = reinterpret_cast<FontHandle*>(f);
        return h ? textWidth(text, h->face, h->size) : 0;
    }
    void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr f, litehtml::web_color c,
                   const litehtml::position& pos) override {
        auto* g = reinterpret_cast<Group*>(hdc);
        auto* h = reinterpret_cast<FontHandle*>(f);
        if (!g || !h || !text) return;
        std::string s = text;
        // A blank run needs no text object, but the lines below are still drawn for it, which
        // keeps an underline unbroken between words.
        bool blank = std::all_of(s.begin(), s.end(), [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n'; });
        if (!blank) {
            auto t = newText(g, {.text = s, .x = double(pos.x), .y = double(pos.y), .width = 0, .font = h->face.path(),
                                 .fontSize = double(h->size)});
            // litehtml positions are top left corners, so the anchors are moved to 0; the same is
            // done for the rects in the other draw callbacks.
            t->anchorX = t->anchorY = 0;
            t->setFillColor(c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
        }
        // Thickness grows with the font in whole units and never falls under 1: size 14 gives 1,
        // size 28 gives 2, and size 10 would give 0 but is raised to 1.
        auto line = [&](double y) {
            auto r = newRect(g, pos.x, y, std::max(1, pos.width), std::max(1, h->size / 14));
            r->anchorX = r->anchorY = 0;
            r->fill = Paint::rgb(c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
        };
        // The underline sits a tenth of the font size above the bottom of the text box: for a box
        // from 100 to 124 at size 20 it starts at 122.
        if (h->underline) line(pos.y + pos.height - std::max(1, h->size / 10));
        if (h->strike) line(pos.y + pos.height / 2.0);
    }
    // 72 points and 96 pixels both make an inch, so the factor is 4/3, in line with the resolution
    // given in get_media_features. Whole numbers only: 12pt is 16, 10pt is 13.
    int pt_to_px(int pt) const override { return pt * 4 / 3; }
    int get_default_font_size() const override { return defaultSize; }
    const litehtml::tchar_t* get_default_font_name() const override { return "sans-serif"; }
    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& m) override {
        auto* g = reinterpret_cast<Group*>(hdc);
        if (!g || m.pos.width <= 0) return;
        auto paint = Paint::rgb(m.color.red / 255.0, m.color.green / 255.0, m.color.blue / 255.0, m.color.alpha / 255.0);
        if (m.marker_type == litehtml::list_style_type_circle || m.marker_type == litehtml::list_style_type_disc) {
            // Circles are placed by their centre, unlike the rects here, so half the marker's size
            // is added and the anchors are left alone.
            auto d = newCircle(g, m.pos.x + m.pos.width / 2.0, m.pos.y + m.pos.height / 2.0, m.pos.width / 2.0);
            d->fill = m.marker_type == litehtml::list_style_type_disc ? paint : Paint::none();
            if (m.marker_type == litehtml::list_style_type_circle) {
                d->stroke = paint;
                d->strokeWidth = 1;
            }
        } else {
            // Marker types other than disc and circle fill the marker's whole box.
            auto r = newRect(g, m.pos.x, m.pos.y, m.pos.width, m.pos.height);
            r->anchorX = r->anchorY = 0;
            r->fill = paint;
        }
    }
    // Turns a name written in the page into a file path under baseDir. A name with a scheme, or
    // one that safeJoin refuses, gives an empty string, which the callers take as nothing to load.
    std::string pictureFile(const std::string& src) const {
        if (src.find("://") != std::string::npos) return "";  // pages never reach out
        auto p = fs::safeJoin(baseDir, src);
        return p ? *p : "";
    }
    // Nothing is loaded ahead: get_image_size and draw_background ask for the picture when they
    // need it.
    void load_image(const litehtml::tchar_t*, const litehtml::tchar_t*, bool) override {}
    void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t*, litehtml::size& sz) override {
        // The size is set before anything can fail, so a picture that is refused or unreadable
        // takes up no room of its own.
        sz.width = sz.height = 0;
        std::string f = src ? pictureFile(src) : "";
        if (f.empty()) return;
        if (auto pic = Picture::loadPath(f)) {
            sz.width = pic->width();
            sz.height = pic->height();
        }
    }
    // Draws the colour first and the picture after it, so the picture lies on top. litehtml sends
    // the pictures of img elements through this callback too, as a paint with an image.
    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override {
        auto* g = reinterpret_cast<Group*>(hdc);
        if (!g) return;
        // The root's background belongs to the whole canvas, not just to the root's own box, so it
        // fills the clip box that draw handed in.
        const auto& b = bg.is_root ? bg.clip_box : bg.border_box;
        if (bg.color.alpha > 0 && b.width > 0 && b.height > 0) {
            auto r = newRect(g, b.x, b.y, b.width, b.height);
            r->anchorX = r->anchorY = 0;
            r->fill = Paint::rgb(bg.color.red / 255.0, bg.color.green / 255.0, bg.color.blue / 255.0, bg.color.alpha / 255.0);
        }
        if (!bg.image.empty()) {
            std::string f = pictureFile(bg.image);
            if (f.empty()) return;
            auto pic = Picture::loadPath(f);
            if (!pic) return;
            // A size litehtml leaves at 0 falls back to the picture's own.
            double w = bg.image_size.width > 0 ? bg.image_size.width : pic->width();
            double h = bg.image_size.height > 0 ? bg.image_size.height : pic->height();
            auto r = newRect(g, bg.position_x, bg.position_y, w, h);
            r->anchorX = r->anchorY = 0;
            r->fill = Paint::image(pic);
        }
    }
    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& bd, const litehtml::position& p, bool) override {
        auto* g = reinterpret_cast<Group*>(hdc);
        if (!g) return;
        // Each side is a plain filled strip inside the border box; the style decides only whether
        // it is drawn. A box at y 10 of height 50 with a bottom border of 2 gets that strip at y
        // 58.
        auto side = [&](const litehtml::border& s, double x, double y, double w, double h) {
            if (s.width <= 0 || s.style == litehtml::border_style_none || s.style == litehtml::border_style_hidden) return;
            auto r = newRect(g, x, y, w, h);
            r->anchorX = r->anchorY = 0;
            r->fill = Paint::rgb(s.color.red / 255.0, s.color.green / 255.0, s.color.blue / 255.0, s.color.alpha / 255.0);
        };
        side(bd.top, p.x, p.y, p.width, bd.top.width);
        side(bd.bottom, p.x, p.y + p.height - bd.bottom.width, p.width, bd.bottom.width);
        // Left and right span the full height and come last, so in the corners they cover the top
        // and bottom strips.
        side(bd.left, p.x, p.y, bd.left.width, p.height);
        side(bd.right, p.x + p.width - bd.right.width, p.y, bd.right.width, p.height);
    }
    void set_caption(const litehtml::tchar_t* caption) override { title = caption ? caption : ""; }
    // Ignored on purpose of the lookup in pictureFile, which resolves names against baseDir alone.
    void set_base_url(const litehtml::tchar_t*) override {}
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr&) override { clicked = url ? url : ""; }
    void set_cursor(const litehtml::tchar_t*) override {}
    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override {
        // Works byte by byte. The cast to unsigned char is required: bytes of multi-byte UTF-8
        // letters can be negative as char, and toupper is undefined for those.
        if (tt == litehtml::text_transform_uppercase)
            for (auto& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        else if (tt == litehtml::text_transform_lowercase)
            text = eng::text::asciiLower(text);
    }
    // When the sheet is refused or cannot be read, text stays as litehtml passed it and the page
    // is laid out without that sheet.
    void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring&) override {
        std::string f = pictureFile(url);
        if (f.empty()) return;
        if (auto s = fs::readFile(f)) text = *s;
    }
    // Clipping requests have no effect on the objects drawn; newStyledText bounds its height
    // afterwards with clipToHeight instead.
    void set_clip(const litehtml::position&, const litehtml::border_radiuses&, bool, bool) override {}
    void del_clip() override {}
    void get_client_rect(litehtml::position& client) const override {
        client.x = client.y = 0;
        client.width = static_cast<int>(clientWidth);
        client.height = static_cast<int>(clientHeight);
    }
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                      const std::shared_ptr<litehtml::document>&) override {
        // Null tells litehtml to build its own element for the tag.
        return nullptr;
    }
    void get_media_features(litehtml::media_features& m) const override {
        m.type = litehtml::media_type_screen;
        m.width = m.device_width = static_cast<int>(clientWidth);
        m.height = m.device_height = static_cast<int>(clientHeight);
        // Eight bits per colour component; the zeros below say there is no palette and the screen
        // is not monochrome.
        m.color = 8;
        m.color_index = 0;
        m.monochrome = 0;
        m.resolution = 96;
    }
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
        language = "en";
        culture = "";
    }
};

// The first family of a CSS font-family list, without quotes and blanks.
std::string firstFamily(const std::string& list) {
    // Without a comma, find gives npos and substr takes the whole list. From "'Avenir Next',
    // serif" the trimming below leaves Avenir Next, as only the ends are trimmed and the inner
    // blank stays.
    std::string f = list.substr(0, list.find(','));
    auto keep = [](char c) { return c != ' ' && c != '\t' && c != '"' && c != '\''; };
    size_t b = 0, e = f.size();
    while (b < e && !keep(f[b])) ++b;
    while (e > b && !keep(f[e - 1])) --e;
    return f.substr(b, e - b);
}

// Lines that would end below maxHeight are left out; a background that reaches below it
// is cut at it.
void clipToHeight(Group* g, double maxHeight) {
    // Objects to drop are collected first and removed after the loop; removing them inside it
    // would shift the indices and skip children.
    std::vector<DisplayPtr> out;
    for (size_t i = 0; i < g->numChildren(); ++i) {
        const DisplayPtr c = g->child(i);
        const double top = c->y, bottom = c->y + c->height();
        // Half a unit of tolerance keeps a line that passes the bound only by rounding. With a
        // bound of 40, a line ending at 40.4 stays and one ending at 46 goes.
        if (bottom <= maxHeight + 0.5) continue;
        // Text is tested first so that it is dropped whole and never squeezed. Another shape that
        // starts above the bound is shortened: from top 10 and height 60 with a bound of 40, it
        // keeps height 30.
        if (top < maxHeight && !std::dynamic_pointer_cast<Text>(c) && std::dynamic_pointer_cast<Shape>(c))
            c->setSize(c->width(), maxHeight - top);
        else
            out.push_back(c);
    }
    for (auto& c : out) c->removeSelf();
}

// A family name from code, kept to the letters a font name has, so it cannot end the
// style sheet it is written into.
std::string cssFamily(const std::string& name) {
    std::string out;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ' ') out += c;
    // The cut matches the limit in styledFontFile, which turns down names longer than 64.
    return out.substr(0, 64);
}

// One litehtml context serves all pages, so the master sheet is parsed once, on first use. It is
// static and outlives the documents that are given its address.
litehtml::context& sharedContext() {
    static litehtml::context ctx;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        ctx.load_master_stylesheet(kMasterCss);
    }
    return ctx;
}
}  // namespace

std::string styledFontFile(const std::string& family, bool bold, bool italic) {
    static const char* const kGeneric[] = {"sans-serif", "serif", "monospace", "cursive", "fantasy", "system-ui"};
    const std::string name = firstFamily(family);
    // An empty result means that no named file applies and the caller gets the bundled face;
    // weight and slant still travel separately in the FontFace.
    if (name.empty() || name.size() > 64) return "";
    for (const char* g : kGeneric)
        if (text::asciiLower(name) == g) return "";
    // A bold or slanted run of a named family draws with the bundled face of that cut:
    // the named file is one cut only.
    if (bold || italic) return "";
    return fontFileFor(name);
}

// The document keeps a plain pointer to the container, so the two live and die together here, and
// the container must not move while a document exists.
struct HtmlPage::Impl {
    Container container;
    litehtml::document::ptr doc;
    double width = 0;
};

HtmlPage::HtmlPage() : impl_(std::make_unique<Impl>()) {}
HtmlPage::~HtmlPage() {
    // The document holds fonts made by the container: it goes first.
    impl_->doc.reset();
}

// Replaces whatever page was loaded before. defaultFontSize is read here, so changing it later has
// no effect until the next load. On failure no document is left, and draw, width, height and
// linkAt then act as for an empty page.
bool HtmlPage::load(const std::string& html, const std::string& baseDir, double width, std::string* error) {
    // The old document gives its fonts back through the container, so it is released before the
    // container is set up for the new page.
    impl_->doc.reset();
    impl_->container.baseDir = baseDir;
    impl_->container.clientWidth = std::max(1.0, width);
    impl_->container.defaultSize = static_cast<int>(std::lround(defaultFontSize));
    // Cleared because set_caption may not be called for a page without a title, and the previous
    // one would remain.
    impl_->container.title.clear();
    impl_->width = std::max(1.0, width);
    std::string text = utf8Clean(html);
    try {
        impl_->doc = litehtml::document::createFromUTF8(text.c_str(), &impl_->container, &sharedContext());
        // litehtml lays out in whole units, so a width of 299.7 becomes 299; the floor of 1 above
        // keeps it from reaching zero.
        if (impl_->doc) impl_->doc->render(static_cast<int>(impl_->width));
    } catch (const std::exception& e) {
        impl_->doc.reset();
        if (error) *error = std::string("the page could not be laid out: ") + e.what();
        return false;
    }
    if (!impl_->doc) {
        if (error) *error = "the page could not be read";
        return false;
    }
    return true;
}

// Adds to what the group already holds, so drawing twice into one group gives two copies. The clip
// spans the full page height, at least 1, so that litehtml leaves out nothing further down.
void HtmlPage::draw(Group* into) {
    if (!impl_->doc || !into) return;
    litehtml::position clip(0, 0, static_cast<int>(impl_->width), std::max(1, impl_->doc->height()));
    impl_->doc->draw(reinterpret_cast<litehtml::uint_ptr>(into), 0, 0, &clip);
}

double HtmlPage::width() const { return impl_->doc ? impl_->doc->width() : 0; }
double HtmlPage::height() const { return impl_->doc ? impl_->doc->height() : 0; }
const std::string& HtmlPage::title() const { return impl_->container.title; }

// Finds the link by playing a mouse press and release at the point and seeing whether litehtml
// reports an anchor click.
std::optional<std::string> HtmlPage::linkAt(double x, double y) {
    if (!impl_->doc) return std::nullopt;
    impl_->container.clicked.clear();
    litehtml::position::vector redraw;
    int ix = static_cast<int>(x), iy = static_cast<int>(y);
    impl_->doc->on_lbutton_down(ix, iy, ix, iy, redraw);
    impl_->doc->on_lbutton_up(ix, iy, ix, iy, redraw);
    // Ends the simulated hover, so the page does not keep its hover state after a mere question.
    // The redraw boxes are not used.
    impl_->doc->on_mouse_leave(redraw);
    if (impl_->container.clicked.empty()) return std::nullopt;
    return impl_->container.clicked;
}

GroupPtr newStyledText(Group* parent, const std::string& html, const StyledTextOptions& opt) {
    auto g = newGroup(parent);
    g->x = opt.x;
    g->y = opt.y;
    g->name = "styledText";
    char colour[32];
    // Channels are clamped and cut to whole numbers, so each prints as exactly two digits: 0.5
    // gives 127, written 7f. Alpha has no place in this form and is applied to the drawn objects
    // at the end.
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", static_cast<int>(std::clamp(opt.color.r, 0.f, 1.f) * 255),
                  static_cast<int>(std::clamp(opt.color.g, 0.f, 1.f) * 255),
                  static_cast<int>(std::clamp(opt.color.b, 0.f, 1.f) * 255));
    std::string align = text::asciiLower(opt.align);
    // Only three values can reach the style attribute; anything else means left.
    if (align != "center" && align != "right") align = "left";
    std::string body = "margin:0;color:" + std::string(colour);
    if (const std::string family = cssFamily(opt.font); !family.empty()) body += ";font-family:'" + family + "'";
    // Rounded to whole pixels and capped, so 17.6 becomes 18px; at 0 the rule is left out and the
    // master sheet's line height holds.
    if (opt.lineHeight > 0)
        body += ";line-height:" + std::to_string(static_cast<int>(std::lround(std::min(opt.lineHeight, 4096.0)))) + "px";
    // Links keep the text's colour: they are text here, not something to follow.
    std::string doc = "<html><head><style>body{" + body +
                      "} a{color:inherit;text-decoration:none} p{margin:0 0 0.5em 0}</style></head><body><div style=\"text-align:" +
                      align + "\">" + html + "</div></body></html>";
    HtmlPage page;
    // Has to be set before load, which copies it into the container.
    page.defaultFontSize = opt.fontSize;
    std::string err;
    if (!page.load(doc, fs::documentsDir(), opt.width, &err)) {
        log::print("styled text: " + err);
        // The caller gets a group even on failure, placed and named but without children.
        return g;
    }
    // The drawn objects belong to the group, so the page and its fonts can go when this function
    // returns.
    page.draw(g.get());
    if (opt.maxHeight > 0) clipToHeight(g.get(), opt.maxHeight);
    if (opt.color.a < 1)
        for (auto& c : g->children()) c->alpha = opt.color.a;
    return g;
}

}  // namespace eng
