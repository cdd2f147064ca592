// Pictures decoded ahead, side by side, must load as a load of the file itself would: the
// same pixels, the file as it stands at the load (written again since: read again), and a
// missing, refused or broken file failing its load as before.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/gfx/display.h"
#include "engine/io/files.h"

using namespace eng;

namespace {

std::string docsFile(const std::string& name) {
    fs::setDocumentsDir(std::string(KEX_BINARY_DIR) + "/gfx_test_prefetch");
    fs::makeFolders(fs::documentsDir());
    return fs::join(fs::documentsDir(), name);
}

void writePng(const std::string& name, int w, int h, uint8_t shade) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; ++x) static_cast<uint8_t*>(s->pixels)[y * s->pitch + x] = static_cast<uint8_t>(shade + x + y);
    ASSERT_EQ(IMG_SavePNG(s, docsFile(name).c_str()), 0);
    SDL_FreeSurface(s);
}

std::vector<uint8_t> pixels(const Picture& p) {
    std::vector<uint8_t> out;
    for (int y = 0; y < p.height(); ++y) {
        const auto* row = static_cast<const uint8_t*>(p.surface()->pixels) + y * p.surface()->pitch;
        out.insert(out.end(), row, row + p.width() * 4);
    }
    return out;
}

}  // namespace

TEST(PicturePrefetch, LoadsWhatTheFileHoldsWhenLoaded) {
    writePng("a.png", 40, 30, 10);
    writePng("b.png", 20, 50, 90);
    writePng("later.png", 16, 16, 0);
    { std::ofstream(docsFile("broken.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n not really"; }
    const std::vector<std::uint8_t> directA = pixels(*Picture::load("a.png", fs::Folder::Documents));
    const std::vector<std::uint8_t> directB = pixels(*Picture::load("b.png", fs::Folder::Documents));

    Picture::prefetch({"a.png", "b.png", "later.png", "broken.png", "missing.png", "../outside.png"},
                      fs::Folder::Documents);
    // Written again after its decode started (finished or not): the load reads the new file.
    writePng("later.png", 24, 8, 200);

    auto a = Picture::load("a.png", fs::Folder::Documents);
    auto b = Picture::load("b.png", fs::Folder::Documents);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->width(), 40);
    EXPECT_EQ(b->height(), 50);
    EXPECT_EQ(pixels(*a), directA);
    EXPECT_EQ(pixels(*b), directB);
    auto later = Picture::load("later.png", fs::Folder::Documents);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->width(), 24);
    EXPECT_EQ(later->height(), 8);
    EXPECT_FALSE(Picture::load("broken.png", fs::Folder::Documents));
    EXPECT_FALSE(Picture::load("missing.png", fs::Folder::Documents));
    EXPECT_FALSE(Picture::load("../outside.png", fs::Folder::Documents));
    // A decode that no load takes ends with the process; prefetching again is harmless.
    Picture::prefetch({"a.png", "b.png"}, fs::Folder::Documents);
    EXPECT_EQ(pixels(*Picture::load("a.png", fs::Folder::Documents)), directA);
}
