#include "engine/gfx/soft_raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KEX_WIDE_GATHER 1
#endif

namespace eng::soft {

namespace {

#if defined(KEX_WIDE_GATHER)
bool& wideGatherOn() {
    static bool on = __builtin_cpu_supports("avx2");
    return on;
}

// The whole parts of eight 32.32 numbers, four in each of a and b: the upper half of each
// 64-bit lane, in their order.
__attribute__((target("avx2"))) inline __m256i wholeParts(__m256i a, __m256i b) {
    const __m256 odd = _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_permute4x64_epi64(_mm256_castps_si256(odd), _MM_SHUFFLE(3, 1, 2, 0));
}

// Pixels k = 0 .. n-1 of a span, each the source's texel at (u + k du, v + k dv) in 32.32
// fixed point, all inside the source, eight a step: the same sums as one pixel a step, so
// the same texels. `n` is a multiple of eight; every offset fits 31 bits (the caller checks).
__attribute__((target("avx2"))) void gatherSpan8(uint8_t* out, const uint8_t* base, size_t pitch, int64_t u,
                                                 int64_t v, int64_t du, int64_t dv, int n, int64_t belowU,
                                                 int64_t belowV, int64_t uMax, int64_t vMax) {
    __m256i u0 = _mm256_set_epi64x(u + 3 * du, u + 2 * du, u + du, u);
    __m256i v0 = _mm256_set_epi64x(v + 3 * dv, v + 2 * dv, v + dv, v);
    __m256i u1 = _mm256_add_epi64(u0, _mm256_set1_epi64x(4 * du)), v1 = _mm256_add_epi64(v0, _mm256_set1_epi64x(4 * dv));
    const __m256i du8 = _mm256_set1_epi64x(du * 8), dv8 = _mm256_set1_epi64x(dv * 8);
    const __m256i pitch8 = _mm256_set1_epi32(static_cast<int>(pitch));
    for (int k = 0; k < n; k += 8, out += 32) {
        const int64_t cu = u + du * k, cv = v + dv * k;
        const int64_t pv = std::clamp<int64_t>((cv + belowV) >> 32, 0, vMax), pu = std::clamp<int64_t>((cu + belowU) >> 32, 0, uMax);
        __builtin_prefetch(base + static_cast<size_t>(pv) * pitch + static_cast<size_t>(pu) * 4);
        const __m256i iu = wholeParts(u0, u1), iv = wholeParts(v0, v1);
        const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(iv, pitch8), _mm256_slli_epi32(iu, 2));
        const __m256i px = _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), off, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), px);
        u0 = _mm256_add_epi64(u0, du8);
        u1 = _mm256_add_epi64(u1, du8);
        v0 = _mm256_add_epi64(v0, dv8);
        v1 = _mm256_add_epi64(v1, dv8);
    }
}
#endif

// t * c / 255, rounded.
inline uint8_t mul(unsigned t, unsigned c) {
    const unsigned v = t * c + 128;
    return static_cast<uint8_t>((v + (v >> 8)) >> 8);
}

struct Edge {
    // s * e(x, y) >= 0 inside, e linear: A x + B y + C.
    double A = 0, B = 0, C = 0;
};

double maskAt(const MaskValues& m, double qx, double qy) {
    const std::vector<double>& values = *m.values;
    const double fx = qx - 0.5, fy = qy - 0.5;
    const double flx = std::floor(fx), fly = std::floor(fy);
    if (!(flx > -2 && fly > -2 && flx < m.w + 1 && fly < m.h + 1)) return 0;  // also not a number
    const int ix = static_cast<int>(flx), iy = static_cast<int>(fly);
    const double tx = fx - flx, ty = fy - fly;
    auto at = [&](int x, int y) {
        return x < 0 || y < 0 || x >= m.w || y >= m.h ? 0.0 : values[static_cast<size_t>(y) * m.w + x];
    };
    return (at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx) * (1 - ty) + (at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx) * ty;
}

// The mask's value under each pixel of a box, row by row. A mask only moved and scaled
// (the usual case) is sampled as two passes: the two mask rows a box row falls between
// blended once per row, then one blend a pixel along it, from column positions worked
// out once. A turned mask is sampled pixel by pixel.
class MaskSampler {
public:
    MaskSampler(const MaskValues& m, const Box& box) : m_(m), box_(box) {
        const Affine& t = m.toMask;
        upright_ = t.b == 0 && t.c == 0 && std::isfinite(t.a) && std::isfinite(t.d) && std::isfinite(t.tx) &&
                   std::isfinite(t.ty);
        if (!upright_) return;
        col_.resize(static_cast<size_t>(box.w));
        frac_.resize(static_cast<size_t>(box.w));
        for (int x = 0; x < box.w; ++x) {
            const double fx = t.a * (box.x0 + x + 0.5) + t.tx - 0.5;
            const double fl = std::floor(fx);
            // Index into the padded row: one zero either side of the mask's columns.
            const double clamped = std::clamp(fl, -1.0, static_cast<double>(m.w));
            col_[x] = static_cast<int>(clamped) + 1;
            frac_[x] = fl < -1 || fl > m.w ? 0.0 : static_cast<float>(fx - fl);
        }
        padded_.assign(static_cast<size_t>(m.w) + 3, 0.0f);
    }
    // Works out row y of the box: values() then holds one value a pixel of it.
    void row(int y) {
        values_.resize(static_cast<size_t>(box_.w));
        if (!upright_) {
            for (int x = 0; x < box_.w; ++x) {
                const Point q = m_.toMask.apply(box_.x0 + x + 0.5, box_.y0 + y + 0.5);
                values_[static_cast<size_t>(x)] = static_cast<float>(maskAt(m_, q.x, q.y));
            }
            return;
        }
        const double fy = m_.toMask.d * (box_.y0 + y + 0.5) + m_.toMask.ty - 0.5;
        const double fl = std::floor(fy);
        const double ty = fy - fl;
        const std::vector<double>& v = *m_.values;
        const double* r0 = fl >= 0 && fl < m_.h ? &v[static_cast<size_t>(fl) * m_.w] : nullptr;
        const double* r1 = fl + 1 >= 0 && fl + 1 < m_.h ? &v[static_cast<size_t>(fl + 1) * m_.w] : nullptr;
        for (int k = 0; k < m_.w; ++k)
            padded_[static_cast<size_t>(k) + 1] = static_cast<float>((r0 ? r0[k] * (1 - ty) : 0.0) + (r1 ? r1[k] * ty : 0.0));
        const float* pad = padded_.data();
        for (int x = 0; x < box_.w; ++x) {
            const int i = col_[static_cast<size_t>(x)];
            const float f = frac_[static_cast<size_t>(x)];
            values_[static_cast<size_t>(x)] = pad[i] * (1 - f) + pad[i + 1] * f;
        }
    }
    const float* values() const { return values_.data(); }

private:
    const MaskValues& m_;
    const Box& box_;
    bool upright_ = false;
    std::vector<int> col_;
    std::vector<float> frac_;
    std::vector<float> padded_;
    std::vector<float> values_;
};

// One triangle set up for drawing row by row: its edges and its texture coordinates as
// linear functions of the pixel position.
struct Triangle {
    bool ok = false;
    Edge e[3];
    double ux = 0, uy = 0, uc = 0, vx = 0, vy = 0, vc = 0;
    int rowFirst = 0, rowLast = -1;
    // Where in a pixel the source is sampled: its centre, as the renderer's triangles do, or
    // its top-left corner, as its stretched copy does.
    double at = 0.5;

    Triangle(const Box& box, const Point (&p)[3], const double (&U)[3], const double (&V)[3]) {
        const double d1x = p[1].x - p[0].x, d1y = p[1].y - p[0].y, d2x = p[2].x - p[0].x, d2y = p[2].y - p[0].y;
        const double area = d1x * d2y - d1y * d2x;
        if (!(std::fabs(area) > 1e-9)) return;  // edge-on, or not a number
        const double s = area > 0 ? 1.0 : -1.0;
        for (int i = 0; i < 3; ++i) {
            const Point& a = p[i];
            const Point& b = p[(i + 1) % 3];
            // e(x, y) = (b.x - a.x)(y - a.y) - (b.y - a.y)(x - a.x)
            e[i].A = -s * (b.y - a.y);
            e[i].B = s * (b.x - a.x);
            e[i].C = s * ((b.y - a.y) * a.x - (b.x - a.x) * a.y);
        }
        const double dU1 = U[1] - U[0], dU2 = U[2] - U[0], dV1 = V[1] - V[0], dV2 = V[2] - V[0];
        ux = (dU1 * d2y - dU2 * d1y) / area;
        uy = (dU2 * d1x - dU1 * d2x) / area;
        vx = (dV1 * d2y - dV2 * d1y) / area;
        vy = (dV2 * d1x - dV1 * d2x) / area;
        uc = U[0] - ux * p[0].x - uy * p[0].y;
        vc = V[0] - vx * p[0].x - vy * p[0].y;
        const double yMin = std::min({p[0].y, p[1].y, p[2].y}), yMax = std::max({p[0].y, p[1].y, p[2].y});
        rowFirst = std::max(0, static_cast<int>(std::ceil(yMin - 0.5)));
        rowLast = std::min(box.h - 1, static_cast<int>(std::floor(yMax - 0.5)));
        ok = rowFirst <= rowLast;
    }

    // The pixels of row y whose centres lie inside, as [xs, xe]; false when none do.
    bool span(const Box& box, int y, int& xs, int& xe) const {
        if (!ok || y < rowFirst || y > rowLast) return false;
        const double yc = y + 0.5;
        double lo = -1e300, hi = 1e300;
        for (const Edge& ed : e) {
            const double k = ed.B * yc + ed.C;
            if (ed.A > 0) lo = std::max(lo, -k / ed.A);
            else if (ed.A < 0) hi = std::min(hi, -k / ed.A);
            else if (k < 0) return false;
        }
        if (lo > hi) return false;
        xs = std::max(0, static_cast<int>(std::ceil(std::max(lo, -1.0) - 0.5)));
        xe = std::min(box.w - 1, static_cast<int>(std::floor(std::min(hi, box.w + 1.0) - 0.5)));
        return xs <= xe;
    }
};

// Texture coordinates in 32.32 fixed point: over a span of a few thousand pixels the step's
// rounding stays a millionth of a texel, so the texels picked are those of exact arithmetic.
constexpr double kFixed = 4294967296.0;
constexpr double kRowsAhead = 4;

void drawSpan(const Box& box, const Triangle& t, int y, int xs, int xe, const Pixels& src, Tint tint,
              const float* mask) {
    // A hair over, so a texel boundary met exactly (as whole-number arithmetic meets it) is
    // not lost to rounding.
    constexpr double kHair = 1e-7;
    const double sx = xs + t.at, sy = y + t.at;
    const double u0 = t.ux * sx + t.uy * sy + t.uc + kHair, v0 = t.vx * sx + t.vy * sy + t.vc + kHair;
    // Bounded so that no sum along a span (at most the target's width) can overflow: a
    // sliver of a triangle can give any slope.
    auto fixed = [](double v, double bound) {
        return static_cast<int64_t>((std::isfinite(v) ? std::clamp(v, -bound, bound) : 0.0) * kFixed);
    };
    int64_t u = fixed(u0, 1e6), v = fixed(v0, 1e6);
    const int64_t du = fixed(t.ux, 1e5), dv = fixed(t.vx, 1e5);
    const int64_t uMax = static_cast<int64_t>(src.w - 1), vMax = static_cast<int64_t>(src.h - 1);
    const bool plain = tint.r == 255 && tint.g == 255 && tint.b == 255 && tint.a == 255;
    uint8_t* out = box.data + static_cast<size_t>(y) * box.pitch + static_cast<size_t>(xs) * 4;
    const int n = xe - xs + 1;
    auto texel = [&](int64_t cu, int64_t cv) {
        const int64_t iu = std::clamp<int64_t>(cu >> 32, 0, uMax), iv = std::clamp<int64_t>(cv >> 32, 0, vMax);
        return src.data + static_cast<size_t>(iv) * src.pitch + static_cast<size_t>(iu) * 4;
    };
    // The pixels whose texel needs no clamping, [kLo, kHi]: u and v move linearly along the
    // span, so both ends inside means every pixel between is. Estimated, then narrowed until
    // both ends check; what lies outside is drawn with the clamps, pixel for pixel the same.
    int kLo = 0, kHi = n - 1;
    if (plain && !mask) {
        auto narrow = [&](int64_t start, int64_t step, int64_t max) {
            const double s0 = static_cast<double>(start), d0 = static_cast<double>(step);
            const double top = static_cast<double>((max + 1) << 32) - 1;
            if (step == 0) {
                if (start < 0 || (start >> 32) > max) kHi = -1;
                return;
            }
            double a = -s0 / d0, b = (top - s0) / d0;  // where the coordinate crosses 0 and the top
            if (a > b) std::swap(a, b);
            kLo = std::max(kLo, static_cast<int>(std::clamp(std::ceil(a) + 1, 0.0, double(n))));
            kHi = std::min(kHi, static_cast<int>(std::clamp(std::floor(b) - 1, -1.0, double(n - 1))));
        };
        narrow(u, du, uMax);
        narrow(v, dv, vMax);
        auto inside = [&](int k) {
            const int64_t cu = u + du * k, cv = v + dv * k;
            return cu >= 0 && cv >= 0 && (cu >> 32) <= uMax && (cv >> 32) <= vMax;
        };
        while (kLo <= kHi && !inside(kLo)) ++kLo;
        while (kHi >= kLo && !inside(kHi)) --kHi;
    }
    if (plain && !mask && kLo <= kHi) {
        int k = 0;
        for (; k < kLo; ++k, out += 4, u += du, v += dv) std::memcpy(out, texel(u, v), 4);
        const uint8_t* base = src.data;
        const size_t pitch = static_cast<size_t>(src.pitch);
        // The texels the rows a few below will want are asked for early, one a cache line's
        // worth of pixels: a turned source is read across its rows, which the hardware's
        // prefetching does not follow, and a source read cold waits on memory each row.
        const int64_t belowU = fixed(t.uy * kRowsAhead, 1e6), belowV = fixed(t.vy * kRowsAhead, 1e6);
#if defined(KEX_WIDE_GATHER)
        if (wideGatherOn() && static_cast<int64_t>(src.h) * src.pitch < (int64_t{1} << 31)) {
            const int wide = (kHi + 1 - k) / 8 * 8;
            if (wide > 0) {
                gatherSpan8(out, base, pitch, u, v, du, dv, wide, belowU, belowV, uMax, vMax);
                k += wide;
                out += static_cast<size_t>(wide) * 4;
                u += du * wide;
                v += dv * wide;
            }
        }
#endif
        for (; k + 8 <= kHi; k += 8) {
            const int64_t pv = std::clamp<int64_t>((v + belowV) >> 32, 0, vMax), pu = std::clamp<int64_t>((u + belowU) >> 32, 0, uMax);
            __builtin_prefetch(base + static_cast<size_t>(pv) * pitch + static_cast<size_t>(pu) * 4);
            for (int j = 0; j < 8; ++j, out += 4, u += du, v += dv)
                std::memcpy(out, base + static_cast<size_t>(v >> 32) * pitch + static_cast<size_t>(u >> 32) * 4, 4);
        }
        for (; k <= kHi; ++k, out += 4, u += du, v += dv)
            std::memcpy(out, base + static_cast<size_t>(v >> 32) * pitch + static_cast<size_t>(u >> 32) * 4, 4);
        for (; k < n; ++k, out += 4, u += du, v += dv) std::memcpy(out, texel(u, v), 4);
        return;
    }
    for (int k = 0; k < n; ++k, out += 4, u += du, v += dv) {
        const uint8_t* tx = texel(u, v);
        if (plain) {
            std::memcpy(out, tx, 4);
        } else {
            out[0] = mul(tx[0], tint.r);
            out[1] = mul(tx[1], tint.g);
            out[2] = mul(tx[2], tint.b);
            out[3] = mul(tx[3], tint.a);
        }
        if (mask) out[3] = static_cast<uint8_t>(out[3] * mask[xs + k] + 0.5f);
    }
}

}  // namespace

bool setWideGather(bool on) {
#if defined(KEX_WIDE_GATHER)
    const bool was = wideGatherOn();
    wideGatherOn() = on && __builtin_cpu_supports("avx2");
    return was;
#else
    (void)on;
    return false;
#endif
}

namespace {
bool holds(const MaskPlane& m, const Box& box) {
    return m.values && box.x0 >= m.x0 && box.y0 >= m.y0 && static_cast<int64_t>(box.x0) + box.w <= static_cast<int64_t>(m.x0) + m.w &&
           static_cast<int64_t>(box.y0) + box.h <= static_cast<int64_t>(m.y0) + m.h;
}
// The plane's values under row y of the box.
const float* planeRow(const MaskPlane& m, const Box& box, int y) {
    return m.values + static_cast<size_t>(box.y0 + y - m.y0) * m.w + (box.x0 - m.x0);
}
}  // namespace

void fillMaskPlane(const MaskValues& mask, int x0, int y0, int w, int h, std::vector<float>& out) {
    out.assign(static_cast<size_t>(std::max(0, w)) * std::max(0, h), 0.0f);
    if (w <= 0 || h <= 0 || !mask.values || mask.w <= 0 || mask.h <= 0 ||
        mask.values->size() < static_cast<size_t>(mask.w) * mask.h)
        return;
    const Box area{nullptr, w, h, 0, x0, y0};
    MaskSampler sampler(mask, area);
    for (int y = 0; y < h; ++y) {
        sampler.row(y);
        std::memcpy(&out[static_cast<size_t>(y) * w], sampler.values(), static_cast<size_t>(w) * sizeof(float));
    }
}

void drawQuad(const Box& box, const std::array<Point, 4>& c, const Uv& uv, const Pixels& src, Tint tint,
              const MaskPlane* mask) {
    drawQuadRows(box, c, uv, src, tint, mask, 0, box.h);
}

void drawQuadRows(const Box& box, const std::array<Point, 4>& c, const Uv& uv, const Pixels& src, Tint tint,
                  const MaskPlane* mask, int rowFrom, int rowTo) {
    if (!box.data || !src.data || box.w <= 0 || box.h <= 0 || src.w <= 0 || src.h <= 0) return;
    if (mask && !holds(*mask, box)) return;
    Point p[4];
    double U[4], V[4];
    // As the renderer's triangles do: corners on whole pixels, texture coordinates on whole
    // texels, the far edge of the source on its last texel. An upright quad, not mirrored,
    // samples as the renderer's stretched copy does, the source's full width across it.
    auto whole = [](double v) { return std::isfinite(v) ? std::trunc(std::clamp(v, -1e7, 1e7)) : 0.0; };
    const bool stretch = upright(c) && c[0].x < c[3].x && c[0].y < c[1].y;
    for (int i = 0; i < 4; ++i) {
        p[i] = {whole(c[i].x) - box.x0, whole(c[i].y) - box.y0};
        U[i] = std::trunc(static_cast<double>(uv.u[i]) * src.w);
        V[i] = std::trunc(static_cast<double>(uv.v[i]) * src.h);
        if (!stretch) {
            U[i] = std::min(U[i], src.w - 1.0);
            V[i] = std::min(V[i], src.h - 1.0);
        }
    }
    const Point pa[3] = {p[0], p[1], p[2]}, pb[3] = {p[0], p[2], p[3]};
    const double ua[3] = {U[0], U[1], U[2]}, va[3] = {V[0], V[1], V[2]};
    const double ub[3] = {U[0], U[2], U[3]}, vb[3] = {V[0], V[2], V[3]};
    Triangle tris[2] = {Triangle(box, pa, ua, va), Triangle(box, pb, ub, vb)};
    if (stretch) tris[0].at = tris[1].at = 0;
    if (!tris[0].ok && !tris[1].ok) return;
    const int first = std::max(rowFrom, std::min(tris[0].ok ? tris[0].rowFirst : box.h, tris[1].ok ? tris[1].rowFirst : box.h));
    const int last = std::min(rowTo - 1, std::max(tris[0].ok ? tris[0].rowLast : -1, tris[1].ok ? tris[1].rowLast : -1));
    for (int y = first; y <= last; ++y) {
        const float* row = mask ? planeRow(*mask, box, y) : nullptr;
        for (const Triangle& t : tris) {
            int xs = 0, xe = -1;
            if (t.span(box, y, xs, xe)) drawSpan(box, t, y, xs, xe, src, tint, row);
        }
    }
}

void maskPremultiplied(const Box& box, const MaskPlane& mask) {
    if (!box.data || box.w <= 0 || box.h <= 0 || !holds(mask, box)) return;
    // Colour c of a pixel of alpha a held multiplied by it, taken back out: [a][c].
    static const auto unmultiplied = [] {
        std::array<std::array<uint8_t, 256>, 256> t{};
        for (int a = 1; a < 256; ++a)
            for (int c = 0; c < 256; ++c) t[a][c] = static_cast<uint8_t>(std::min(255.0, c / (a / 255.0)));
        return t;
    }();
    for (int y = 0; y < box.h; ++y) {
        uint8_t* p = box.data + static_cast<size_t>(y) * box.pitch;
        const float* mv = planeRow(mask, box, y);
        for (int x = 0; x < box.w; ++x, p += 4) {
            if (!p[3]) continue;
            if (p[3] == 255) {  // the colours stand as they are
                p[3] = static_cast<uint8_t>(255 * mv[x] + 0.5f);
                continue;
            }
            const uint8_t* un = unmultiplied[p[3]].data();
            p[0] = un[p[0]];
            p[1] = un[p[1]];
            p[2] = un[p[2]];
            p[3] = static_cast<uint8_t>(p[3] * mv[x] + 0.5f);
        }
    }
}

namespace {
// The run of opaque pixels [l, r) of a row that holds column c; empty when c is not opaque.
void opaqueRun(const uint8_t* row, int w, int c, int& l, int& r) {
    auto opaque = [&](int x) { return row[static_cast<size_t>(x) * 4 + 3] == 255; };
    l = r = c;
    if (!opaque(c)) return;
    // Eight pixels a step while all are opaque, then one.
    auto eight = [&](int x) {
        const uint8_t* p = row + static_cast<size_t>(x) * 4;
#if defined(__SSE2__)
        const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), alpha);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), alpha);
        return _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi32(a, alpha), _mm_cmpeq_epi32(b, alpha))) == 0xffff;
#else
        for (int i = 0; i < 8; ++i)
            if (p[i * 4 + 3] != 255) return false;
        return true;
#endif
    };
    r = c + 1;
    while (r + 8 <= w && eight(r)) r += 8;
    while (r < w && opaque(r)) ++r;
    while (l - 8 >= 0 && eight(l - 8)) l -= 8;
    while (l - 1 >= 0 && opaque(l - 1)) --l;
}
}  // namespace

OpaqueSplit splitOpaque(const Pixels& px) {
    OpaqueSplit out;
    if (!px.data || px.w <= 0 || px.h <= 0) return out;
    const int w = px.w, h = px.h, c = w / 2;
    // Rows whose runs start and end within this of the band's first row's join its band,
    // which copies what all its rows hold; bands smaller than kMinCopy are blended whole.
    const int tol = std::max(4, w / 32);
    constexpr int64_t kMinCopy = 1024;
    std::vector<int> ls(static_cast<size_t>(h)), rs(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) opaqueRun(px.data + static_cast<size_t>(y) * px.pitch, w, c, ls[y], rs[y]);
    int blendFrom = -1;  // the first of the rows waiting to be blended whole
    auto endBlend = [&](int y) {
        if (blendFrom >= 0) out.blend.push_back({0, blendFrom, w, y - blendFrom});
        blendFrom = -1;
    };
    for (int y = 0; y < h;) {
        if (rs[y] <= ls[y]) {
            if (blendFrom < 0) blendFrom = y;
            ++y;
            continue;
        }
        int end = y + 1, L = ls[y], R = rs[y];
        while (end < h && rs[end] > ls[end] && std::abs(ls[end] - ls[y]) <= tol && std::abs(rs[end] - rs[y]) <= tol &&
               std::min(R, rs[end]) > std::max(L, ls[end])) {
            L = std::max(L, ls[end]);
            R = std::min(R, rs[end]);
            ++end;
        }
        if (int64_t{R - L} * (end - y) < kMinCopy) {
            if (blendFrom < 0) blendFrom = y;
            y = end;
            continue;
        }
        endBlend(y);
        out.copy.push_back({L, y, R - L, end - y});
        if (L > 0) out.blend.push_back({0, y, L, end - y});
        if (R < w) out.blend.push_back({R, y, w - R, end - y});
        y = end;
    }
    endBlend(h);
    return out;
}

bool upright(const std::array<Point, 4>& c) {
    auto same = [](double a, double b) { return std::fabs(a - b) <= 1e-6; };
    return same(c[0].x, c[1].x) && same(c[2].x, c[3].x) && same(c[0].y, c[3].y) && same(c[1].y, c[2].y);
}

}  // namespace eng::soft
