#pragma once
// HTML pages drawn with display objects: the page layout is litehtml's (HTML and CSS), the
// drawing is ours (texts, rectangles and pictures of the display tree), through the document
// container in html.cpp.
//
//   Styled text:  auto g = newStyledText(parent, "<p align=\"center\"><b>New</b> version</p>",
//                                        {.width = 300, .fontSize = 14, .color = {1,1,1,1}});
//     a group (its top left at x, y) holding the text wrapped to the width. Paragraphs, line
//     breaks, <b>/<strong>, <i>/<em>, <font color= size=>, style="color:..; font-size:..",
//     align= / text-align and links (drawn as text). A text that cannot be parsed gives an
//     empty group.
//     Style options: `font` names a font family ("AvenirNext-Regular"): the named file when
//     the resource or documents folder has it, else the bundled face of the cut its name
//     says (bold and italic text of the family take the bundled bold and italic faces);
//     `lineHeight` sets the height of each line in units (0: the font's own spacing);
//     `maxHeight` bounds the block: lines that would end below it are left out, so the
//     group is never taller (0: no bound).
//
// HtmlPage is the layout engine itself (the web view uses it): load a page's text, lay it out
// at a width, draw it into a group, and ask what a point of the page links to.

#include <memory>
#include <optional>
#include <string>

#include "engine/gfx/display.h"

namespace eng {

class HtmlPage {
public:
    HtmlPage();
    ~HtmlPage();
    HtmlPage(const HtmlPage&) = delete;
    HtmlPage& operator=(const HtmlPage&) = delete;

    // Lays the text out at `width` units; pictures and style sheets are read relative to
    // baseDir (an absolute folder). False (and a message) when nothing can be made of it.
    bool load(const std::string& html, const std::string& baseDir, double width, std::string* error = nullptr);
    // Draws into the group (0,0 the page's top left).
    void draw(Group* into);
    double width() const;
    double height() const;
    const std::string& title() const;
    // The link under a page point, if any (the href as written).
    std::optional<std::string> linkAt(double x, double y);

    // Base text style for pages that set none.
    double defaultFontSize = 14;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct StyledTextOptions {
    double x = 0, y = 0;
    double width = 300;
    double fontSize = 14;
    Color color{0, 0, 0, 1};
    std::string align = "left";
    std::string font{};     // font family; "" for the bundled face
    double lineHeight = 0;  // units per line; 0 for the font's own
    double maxHeight = 0;   // 0 for no bound
};

// The font file a page's font family draws with, for text of that weight and slant: see
// `font` above. Generic families ("sans-serif", "serif", ...), empty or overlong names
// give "" (the bundled face of the cut).
std::string styledFontFile(const std::string& family, bool bold, bool italic);

GroupPtr newStyledText(Group* parent, const std::string& html, const StyledTextOptions& opt);

}  // namespace eng
