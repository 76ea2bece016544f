// The mosaic fill: each polygon of D gets the average colour of the pixels of S
// under it. Pixels are found row by row from the polygon's edge crossings; the
// covered runs of one polygon are collected once and used for both the sum
// and the paint.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "Mosaic.h"

int CompareInt(const int32_t& a, const int32_t& b)
{
    int64_t d = int64_t(a) - b;
    if (d > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (d < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(d);
}

namespace {

struct Span {
    int32_t y;
    int32_t x0;  // first covered pixel
    int32_t x1;  // one past the last
};

// A 24-bit raster whose block really holds its rows.
bool Usable24(const CRaster& r)
{
    return r.m_pBits && r.m_nBitCount == 24 && r.m_nWidth > 0 && r.m_nHeight > 0 &&
           int64_t(r.m_nBytesPerRow) >= 3 * int64_t(r.m_nWidth) &&
           int64_t(r.m_nBytesPerRow) * r.m_nHeight <= int64_t(r.m_nImageSize);
}

// The covered runs of row y: crossings of the edges that meet the row, rounded,
// sorted, taken in pairs and clipped to 0 .. width.
void RowSpans(const MosaicPoint* poly, int n, int32_t y, int32_t width, std::vector<int32_t>& cross,
              std::vector<Span>& spans)
{
    cross.clear();
    for (int i = 0; i < n; ++i) {
        const MosaicPoint& a = poly[i];
        const MosaicPoint& b = poly[i == 0 ? n - 1 : i - 1];
        if ((a.y < y && y <= b.y) || (b.y < y && y <= a.y)) {
            double x = double(int64_t(y) - a.y) * double(int64_t(b.x) - a.x) / double(int64_t(b.y) - a.y) +
                       a.x + 0.5;
            // Clamping to -1 .. width changes no decision below and keeps the
            // conversion defined for far-away vertices.
            x = std::clamp(x, -1.0, double(width));
            cross.push_back(int32_t(x));
        }
    }
    if (cross.size() == 2) {
        if (cross[0] > cross[1])
            std::swap(cross[0], cross[1]);
    } else {
        std::sort(cross.begin(), cross.end(), [](int32_t a, int32_t b) { return CompareInt(a, b) < 0; });
    }
    for (size_t k = 0; k + 1 < cross.size(); k += 2) {
        int32_t x0 = cross[k], x1 = cross[k + 1];
        if (x0 >= width)
            break;
        if (x1 <= 0)
            continue;
        x0 = std::max(x0, 0);
        x1 = std::min(x1, width);
        if (x0 < x1)
            spans.push_back(Span{y, x0, x1});
    }
}

// Adds the three bytes of each of count pixels at p to the sums.
void SumPixels(const BYTE* p, size_t count, uint64_t sums[3])
{
    if constexpr (std::endian::native == std::endian::little) {
        // Eight pixels are three words; their even and odd bytes go into
        // 16-bit lanes, which hold 255 blocks of byte values before they are
        // emptied into the sums. Lane l of the even (odd) part of word k holds
        // byte 8k + 2l (+ 1), of channel (8k + 2l (+ 1)) % 3.
        constexpr uint64_t kMask = 0x00FF00FF00FF00FFull;
        while (count >= 8) {
            size_t blocks = std::min<size_t>(count / 8, 255);
            uint64_t acc[6] = {0, 0, 0, 0, 0, 0};
            for (size_t b = 0; b < blocks; ++b, p += 24) {
                uint64_t w[3];
                std::memcpy(w, p, 24);
                acc[0] += w[0] & kMask;
                acc[1] += (w[0] >> 8) & kMask;
                acc[2] += w[1] & kMask;
                acc[3] += (w[1] >> 8) & kMask;
                acc[4] += w[2] & kMask;
                acc[5] += (w[2] >> 8) & kMask;
            }
            for (int a = 0; a < 6; ++a)
                for (int l = 0; l < 4; ++l)
                    sums[(8 * (a / 2) + 2 * l + a % 2) % 3] += (acc[a] >> (16 * l)) & 0xFFFF;
            count -= blocks * 8;
        }
    }
    for (; count > 0; --count, p += 3) {
        sums[0] += p[0];
        sums[1] += p[1];
        sums[2] += p[2];
    }
}

// Writes the pixel c0 c1 c2 count times from p.
void FillPixels(BYTE* p, size_t count, BYTE c0, BYTE c1, BYTE c2)
{
    BYTE pattern[24];
    for (int i = 0; i < 24; i += 3) {
        pattern[i] = c0;
        pattern[i + 1] = c1;
        pattern[i + 2] = c2;
    }
    for (; count >= 8; count -= 8, p += 24)
        std::memcpy(p, pattern, 24);
    std::memcpy(p, pattern, 3 * count);
}

void FillPolygon(const MosaicPoint* poly, int n, const CRaster& S, CRaster& D, std::vector<int32_t>& cross,
                 std::vector<Span>& spans)
{
    if (!poly || n < 3 || !Usable24(S) || !Usable24(D) || S.m_nWidth != D.m_nWidth ||
        S.m_nHeight != D.m_nHeight)
        return;
    const int32_t W = S.m_nWidth, H = S.m_nHeight;
    int32_t ymin = H - 1, ymax = 0;
    for (int i = 0; i < n; ++i) {
        ymax = std::max(ymax, poly[i].y);
        ymin = std::min(ymin, poly[i].y);
    }
    if (ymin > ymax)
        return;
    spans.clear();
    for (int32_t y = std::max(ymin, 0), last = std::min(ymax, H - 1); y <= last; ++y)
        RowSpans(poly, n, y, W, cross, spans);

    uint64_t sums[3] = {0, 0, 0};
    uint64_t count = 0;
    for (const Span& s : spans) {
        SumPixels(S.GetRow(s.y) + 3 * size_t(s.x0), size_t(s.x1 - s.x0), sums);
        count += uint64_t(s.x1 - s.x0);
    }
    if (count <= 1)
        return;
    BYTE c0 = BYTE(sums[0] / count), c1 = BYTE(sums[1] / count), c2 = BYTE(sums[2] / count);
    for (const Span& s : spans)
        FillPixels(D.GetRow(s.y) + 3 * size_t(s.x0), size_t(s.x1 - s.x0), c0, c1, c2);
}

} // namespace

void FillPolygonAverage(const MosaicPoint* poly, int n, const CRaster& S, CRaster& D)
{
    std::vector<int32_t> cross;
    std::vector<Span> spans;
    FillPolygon(poly, n, S, D, cross, spans);
}

void PaintTriangles(const std::vector<MosaicPoint>& points, const std::vector<Triangle>& triangles,
                    const CRaster& S, CRaster& D)
{
    std::vector<int32_t> cross;
    std::vector<Span> spans;
    const int64_t n = int64_t(points.size());
    for (const Triangle& t : triangles) {
        if (t.p1 < 0 || t.p2 < 0 || t.p3 < 0 || t.p1 >= n || t.p2 >= n || t.p3 >= n)
            continue;
        MosaicPoint poly[3] = {points[size_t(t.p1)], points[size_t(t.p2)], points[size_t(t.p3)]};
        FillPolygon(poly, 3, S, D, cross, spans);
    }
}
