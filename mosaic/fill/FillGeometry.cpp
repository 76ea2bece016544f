/*
 * Checks that two rasters can share one set of runs, and turns a polygon's edge crossings on a row
 * into clipped pixel runs.
 */
#include "FillGeometry.h"

namespace mosaic {

bool Compatible(const CRaster& S, const CRaster& D)
{
    return Usable24(S) && Usable24(D) && S.m_nWidth == D.m_nWidth && S.m_nHeight == D.m_nHeight;
}

void RowSpans(const MosaicPoint* poly, int n, int32_t y, int32_t width, std::vector<int32_t>& cross,
              std::vector<Span>& spans)
{
    // The spans are appended, so the caller empties that list; cross is only working room.
    cross.clear();
    for (int i = 0; i < n; ++i) {
        int32_t x;
        if (RowCrossing(poly[i], poly[i == 0 ? n - 1 : i - 1], y, width, x))
            cross.push_back(x);
    }
    // A row that meets a triangle crosses two of its edges, so one swap does for the sort.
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
        // At width 10, crossings -1 and 4 cover pixels 0 to 3; equal crossings cover none.
        x0 = std::max(x0, 0);
        x1 = std::min(x1, width);
        if (x0 < x1)
            spans.push_back(Span{y, x0, x1});
    }
}

} // namespace mosaic
