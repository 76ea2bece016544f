#include "SvgPicture.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QByteArray>

#include "AtomicWrite.h"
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
    QByteArray png;
    if (!EncodePng(S, png))
        return std::string();
    // Under the triangles, outside their shift: one picture pixel per unit.
    const std::string group = "<g transform=";
    size_t at = svg.find(group);
    if (at == std::string::npos)
        return std::string();
    std::string image = "<image x=\"0\" y=\"0\" width=\"" + std::to_string(S.m_nWidth) + "\" height=\"" +
                        std::to_string(S.m_nHeight) +
                        "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" "
                        "href=\"data:image/png;base64,";
    image += png.toBase64().toStdString();
    image += "\"/>\n";
    svg.insert(at, image);
    return svg;
}

bool SaveMosaicSvgWithPicture(const char* path, const std::vector<MosaicPoint>& points, const CRaster& S)
{
    std::string svg = path ? MosaicSvgWithPicture(points, S) : std::string();
    if (svg.empty())
        return false;
    return WriteFileAtomically(path, [&](const std::string& scratch) {
        FILE* f = std::fopen(scratch.c_str(), "wb");
        if (!f)
            return false;
        bool ok = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
        return std::fclose(f) == 0 && ok;
    });
}
