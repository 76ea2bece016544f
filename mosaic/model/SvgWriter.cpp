// Vector export of the mosaic.
#include "SvgWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "AtomicWrite.h"
#include "FillGeometry.h"

namespace mosaic {
namespace {

// The longest value, -9223372036854775808, takes 20 characters and a terminator, so the buffer
// holds any int64_t and n is its full length.
void AppendInt(std::string& out, int64_t v)
{
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    out.append(buf, size_t(n));
}

} // namespace

bool TriangleAverage(const MosaicPoint tri[3], const CRaster& S, BYTE bgr[3])
{
    if (!Usable24(S))
        return false;
    const int32_t W = S.m_nWidth, H = S.m_nHeight;
    int32_t ymin = H - 1, ymax = 0;
    for (int i = 0; i < 3; ++i) {
        ymin = std::min(ymin, tri[i].y);
        ymax = std::max(ymax, tri[i].y);
    }
    uint64_t sum[3] = {0, 0, 0}, count = 0;
    for (int32_t y = std::max(ymin, 0); y <= std::min(ymax, H - 1); ++y) {
        // The fill's crossings: edges that meet the row, rounded, in pairs.
        int32_t cross[3];
        // Counts the edges that meet row y. Each hit advances n, so the next crossing goes into a
        // fresh slot, and a row with fewer than two has no span to sum.
        int n = 0;
        for (int i = 0; i < 3; ++i)
            if (RowCrossing(tri[i], tri[i == 0 ? 2 : i - 1], y, W, cross[n]))
                ++n;
        if (n < 2)
            continue;
        int32_t x0 = std::min(cross[0], cross[1]), x1 = std::max(cross[0], cross[1]);
        // Tested before the clamping below, so that a span wholly beside the picture adds nothing.
        if (x0 >= W || x1 <= 0)
            continue;
        x0 = std::max(x0, 0);
        x1 = std::min(x1, W);
        const BYTE* p = S.GetRow(y) + 3 * size_t(x0);
        // The span is half open: crossings 3 and 7 cover pixels 3 to 6 and add 4 to count, while
        // equal crossings add none.
        for (int32_t x = x0; x < x1; ++x, p += 3) {
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
        }
        count += uint64_t(std::max(0, x1 - x0));
    }
    // Also keeps the division below from a count of zero.
    if (count <= 1)
        return false;
    // Integer division drops the fraction: a sum of 11 over 4 pixels gives 2.
    for (int c = 0; c < 3; ++c)
        bgr[c] = BYTE(sum[c] / count);
    return true;
}

std::string MosaicSvg(const std::vector<MosaicPoint>& points, const std::vector<Triangle>& triangles, const CRaster& S)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const int64_t W = Usable24(S) ? S.m_nWidth : 0, H = Usable24(S) ? S.m_nHeight : 0;
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    AppendInt(out, W);
    out += "\" height=\"";
    AppendInt(out, H);
    out += "\" viewBox=\"0 0 ";
    AppendInt(out, W);
    out += " ";
    AppendInt(out, H);
    // A renderer's sample at y + .5 falls at y - .01 in the triangle's own coordinates, so a
    // lowest corner on row y still takes that row and a top corner on it does not.
    out += "\" shape-rendering=\"crispEdges\">\n<g transform=\"translate(.01 .51)\">\n";
    if (W > 0) {
        const int64_t n = int64_t(points.size());
        static const char hex[] = "0123456789abcdef";
        for (const Triangle& t : triangles) {
            // Checked while still signed, since a negative index cast to size_t would become huge.
            // A bad triangle is skipped and the rest are still drawn.
            if (t.p1 < 0 || t.p2 < 0 || t.p3 < 0 || t.p1 >= n || t.p2 >= n || t.p3 >= n)
                continue;
            const MosaicPoint tri[3] = {points[size_t(t.p1)], points[size_t(t.p2)], points[size_t(t.p3)]};
            BYTE bgr[3];
            if (!TriangleAverage(tri, S, bgr))
                continue;
            out += "<path fill=\"#";
            // The bytes lie blue first and SVG wants red first: {0x10, 0x20, 0xff} is written as
            // ff2010.
            for (int c = 2; c >= 0; --c) {
                out += hex[bgr[c] >> 4];
                out += hex[bgr[c] & 15];
            }
            out += "\" d=\"M";
            // Pairs after the first are implied line-tos, so (0,0), (5,0), (0,5) becomes "M0 0 5 0
            // 0 5z".
            for (int i = 0; i < 3; ++i) {
                if (i > 0)
                    out += ' ';
                AppendInt(out, tri[i].x);
                out += ' ';
                AppendInt(out, tri[i].y);
            }
            out += "z\"/>\n";
        }
    }
    out += "</g>\n</svg>\n";
    return out;
}

// The points are a copy of the caller's, and the indices are written against that same copy as the
// triangulation leaves it.
bool SaveMosaicSvg(const char* path, std::vector<MosaicPoint> points, const CRaster& S)
{
    std::vector<Triangle> triangles;
    BuildTriangulation(points, triangles);
    return SaveMosaicSvg(path, points, triangles, S);
}

bool IsSvgName(const std::string& name)
{
    // Without this, size() - 4 would wrap around and substr would throw.
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".svg";
}

bool SaveMosaicSvg(const char* path, const std::vector<MosaicPoint>& points, const std::vector<Triangle>& triangles,
                   const CRaster& S)
{
    if (!path || !*path || !Usable24(S))
        return false;
    const std::string text = MosaicSvg(points, triangles, S);
    return WriteFileAtomically(path, [&text](const std::string& to) {
        // Binary mode keeps each newline a single byte on Windows too.
        std::FILE* f = std::fopen(to.c_str(), "wb");
        if (!f)
            return false;
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose comes first so that the file is closed even after a short write; it can also
        // report a failure to flush buffered bytes.
        return std::fclose(f) == 0 && ok;
    });
}

} // namespace mosaic
