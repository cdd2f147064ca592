// Styled text (engine/ui/html.*): texts the backend sends with markup and CSS (news,
// notices, game descriptions) laid out and drawn as display objects. Input: the markup.
// Whatever it asks for, every text is drawn at a size a font opens at, in finite bounds.
#include <cmath>
#include <string>

#include "engine/gfx/testing/harness.h"
#include "engine/gfx/font_files.h"
#include "engine/ui/html.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static eng::testing::Harness* h = new eng::testing::Harness(false, 480, 320);
    const std::string html(reinterpret_cast<const char*>(data), size);
    eng::GroupPtr g = eng::newStyledText(h->stage().scenesLayer().get(), html,
                                         {.x = 0, .y = 0, .width = 300, .fontSize = 14, .color = {1, 1, 1, 1}});
    kexfuzz::check(g != nullptr, "no group for a styled text");
    for (auto& c : g->children())
        if (c->kind() == eng::DisplayObject::Kind::Text)
            kexfuzz::check(static_cast<eng::Text&>(*c).fontSize() <= eng::fonts::kMaxPixelSize,
                           "a text drawn past the largest font size");
    eng::Bounds b = g->contentBounds();
    kexfuzz::check(std::isfinite(b.xMin) && std::isfinite(b.xMax) && std::isfinite(b.yMin) && std::isfinite(b.yMax),
                   "styled text with bounds that are not finite");
    g->removeSelf();
    return 0;
}
