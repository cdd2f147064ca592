#pragma once
// A textured quad drawn by the CPU into a pixel box, for the shapes the software renderer
// would otherwise send through its general triangle path (a card turning, a picture
// rotating): that path costs about 20 ns a pixel, this one a few.
//
//   soft::drawQuad(box, corners, uv, source, tint, mask)
//
// The quad is two triangles (corners 0,1,2 and 0,2,3), texture coordinates interpolated
// across each, the source sampled at the nearest texel to each pixel's centre, the way the
// renderer's own triangles are. Covered pixels are written (not blended) as straight,
// unmultiplied RGBA; the caller clears the box and blends the result where it belongs.
// An optional mask multiplies the alpha by its value under each pixel's centre (bilinear),
// so a masked picture is one pass instead of a draw, a read-back and a second pass.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/gfx/display.h"

namespace eng::soft {

// RGBA32 pixels (bytes R, G, B, A), rows `pitch` bytes apart.
struct Pixels {
    const uint8_t* data = nullptr;
    int w = 0, h = 0, pitch = 0;
};

struct Box {
    uint8_t* data = nullptr;
    int w = 0, h = 0, pitch = 0;
    // Where the box's top-left pixel lies in the coordinates of the corners.
    int x0 = 0, y0 = 0;
};

struct Tint {
    uint8_t r = 255, g = 255, b = 255, a = 255;
};

// Values 0..1 of a w by h mask, row by row; `toMask` maps a point of the corners'
// coordinates to the mask's pixel coordinates (pixel centres at +0.5).
struct MaskValues {
    const std::vector<double>* values = nullptr;
    int w = 0, h = 0;
    Affine toMask;
};

// A mask's values worked out for each pixel of a rectangle (x0, y0, w, h) in the corners'
// coordinates, row by row: worked out once, used for every box inside it.
struct MaskPlane {
    const float* values = nullptr;
    int x0 = 0, y0 = 0, w = 0, h = 0;
};
void fillMaskPlane(const MaskValues& mask, int x0, int y0, int w, int h, std::vector<float>& out);

// Texture coordinates of corners 0..3 (0..1 across the source).
struct Uv {
    std::array<float, 4> u{0, 0, 1, 1}, v{0, 1, 1, 0};
};

// A mask plane must hold the whole box; the quad is not drawn otherwise.
void drawQuad(const Box& box, const std::array<Point, 4>& corners, const Uv& uv, const Pixels& src, Tint tint,
              const MaskPlane* mask = nullptr);
// The same, rows rowFrom to rowTo - 1 of the box only: each row's pixels are those drawQuad
// gives, so bands of rows may be drawn apart.
void drawQuadRows(const Box& box, const std::array<Point, 4>& corners, const Uv& uv, const Pixels& src, Tint tint,
                  const MaskPlane* mask, int rowFrom, int rowTo);

// Whether the plain path reads eight texels a step where the processor can (AVX2): the same
// pixels either way. Returns the setting before; for tests that compare the two.
bool setWideGather(bool on);

// A box read back from a render target (colours held multiplied by their alpha) made
// straight again and masked: the path for masked groups, whose content the renderer draws.
void maskPremultiplied(const Box& box, const MaskPlane& mask);

// A box's pixels parted into rectangles that are wholly opaque (`copy`) and the rest
// (`blend`), together covering the box once. An opaque pixel blended over anything is that
// pixel, so the software renderer may copy the first, its fast path, and blend only the
// second: a card with rounded corners blends its corners' bands and copies the rest.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};
struct OpaqueSplit {
    std::vector<Rect> copy, blend;
    bool worthIt() const { return !copy.empty(); }
};
OpaqueSplit splitOpaque(const Pixels& px);

// Whether four corners (0 top-left, 1 bottom-left, 2 bottom-right, 3 top-right) still
// make an upright rectangle, which the renderer copies without triangles.
bool upright(const std::array<Point, 4>& corners);

}  // namespace eng::soft
