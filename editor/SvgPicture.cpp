#include "SvgPicture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>

#include <QByteArray>

#include "PointFile.h"
#include "RasterFormat.h"
#include "SvgWriter.h"

namespace {
// The picture as a PNG file in memory, by the library's own writer.
bool EncodePng(const CRaster& S, QByteArray& png)
{
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec("picture.png"));
    if (!codec)
        return false;
    CRaster copy(S);
    if (copy.m_nWidth != S.m_nWidth)
        return false;
    BYTE* data = nullptr;
    DWORD size = 0;
    try {
        if (!codec->Write(copy, data, size) || !data)
            return false;
    } catch (...) {
        return false;
    }
    png = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    std::free(data);
    return true;
}
} // namespace

std::string MosaicSvgWithPicture(const std::vector<MosaicPoint>& points, const CRaster& S)
{
    if (S.IsEmpty() || S.m_nBitCount != 24 || !S.m_pBits)
        return std::string();
    std::vector<MosaicPoint> sorted = points;
    std::vector<Triangle> triangles;
    BuildTriangulation(sorted, triangles);
    std::string svg = MosaicSvg(sorted, triangles, S);
    // Under the triangles, outside their shift: one picture pixel per unit.
    const std::string group = "<g transform=";
    size_t at = svg.find(group);
    if (at == std::string::npos)
        return std::string();
    // In bands of rows: XML readers such as librsvg's refuse an attribute of
    // more than 10 MB, and a band of at most 4 MB of pixels stays below that.
    const LONG bandRows = std::max<LONG>(1, LONG((size_t(4) << 20) / (3 * size_t(S.m_nWidth))));
    std::string images;
    for (LONG top = 0; top < S.m_nHeight; top += bandRows) {
        LONG rows = std::min(bandRows, S.m_nHeight - top);
        CRaster band;
        if (!band.SetDimensions(S.m_nWidth, rows, 24, 1))
            return std::string();
        for (LONG y = 0; y < rows; ++y)
            std::memcpy(band.GetRow(y), S.GetRow(top + y), 3 * size_t(S.m_nWidth));
        QByteArray png;
        if (!EncodePng(band, png))
            return std::string();
        images += "<image x=\"0\" y=\"" + std::to_string(top) + "\" width=\"" + std::to_string(S.m_nWidth) +
                  "\" height=\"" + std::to_string(rows) +
                  "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" "
                  "href=\"data:image/png;base64,";
        images += png.toBase64().toStdString();
        images += "\"/>\n";
    }
    svg.insert(at, images);
    return svg;
}

bool SaveMosaicSvgWithPicture(const char* path, const std::vector<MosaicPoint>& points, const CRaster& S)
{
    std::string svg = path ? MosaicSvgWithPicture(points, S) : std::string();
    if (svg.empty())
        return false;
    return WriteTextFile(path, svg);
}
