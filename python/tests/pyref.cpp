// What the Python packages are checked against, straight from the C++
// library and engine, without the bindings' conversions:
//
//   pyref rgb PICTURE OUT      LoadRaster's picture as "W H\n" and RGB rows, top first
//   pyref thumb PICTURE OUT    CThumbnail::CreateThumbnail's raster, the same way
//   pyref model PICTURE SCRIPT OUT
//                              the point model over a 24-bit PICTURE, one edit per
//                              line of SCRIPT (add X Y, remove X Y, move X Y X2 Y2,
//                              clear, undo, redo, set X Y X Y ...); after each edit
//                              "done N" and "points X Y ..." lines, then the display
//                              as "W H\n" and RGB rows
//
// Pixels are read through GetPixelIndex and the palette, not through the
// row helpers that the bindings use.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MosaicModel.h"
#include "Pixcodec.h"

namespace {
BYTE Widen(DWORD value, int bits) { return BYTE((value << (8 - bits)) | (value >> (2 * bits - 8))); }

void WriteRgb(std::ostream& out, const CRaster& r)
{
    out << r.m_nWidth << ' ' << r.m_nHeight << '\n';
    std::string row;
    for (LONG y = 0; y < r.m_nHeight; ++y) {
        row.clear();
        for (LONG x = 0; x < r.m_nWidth; ++x) {
            const DWORD v = r.GetPixelIndex(x, y);
            BYTE rgb[3];
            if (r.m_nBitCount <= 8) {
                const RGBQUAD& q = r.m_Palette[v];
                rgb[0] = q.rgbRed, rgb[1] = q.rgbGreen, rgb[2] = q.rgbBlue;
            } else if (r.m_nBitCount == 16) {
                rgb[0] = Widen(v >> 11, 5), rgb[1] = Widen((v >> 5) & 0x3F, 6), rgb[2] = Widen(v & 0x1F, 5);
            } else {
                rgb[0] = BYTE(v >> 16), rgb[1] = BYTE(v >> 8), rgb[2] = BYTE(v);
            }
            row.append(reinterpret_cast<const char*>(rgb), 3);
        }
        out << row;
    }
}

int Fail(const std::string& text)
{
    std::fprintf(stderr, "pyref: %s\n", text.c_str());
    return 1;
}

int RunModel(const CRaster& picture, const char* scriptName, std::ostream& out)
{
    CRaster source = picture, display = picture;
    CMosaicModel model;
    model.Attach(&source, &display);
    std::ifstream script(scriptName);
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        std::vector<int32_t> n;
        for (int32_t v; words >> v;)
            n.push_back(v);
        MosaicChange change;
        if (verb == "add" && n.size() == 2) {
            change = model.AddPoint({n[0], n[1]});
        } else if (verb == "remove" && n.size() == 2) {
            change = model.RemovePoint({n[0], n[1]});
        } else if (verb == "move" && n.size() == 4) {
            change = model.MovePoint({n[0], n[1]}, {n[2], n[3]});
        } else if (verb == "clear") {
            change = model.Clear();
        } else if (verb == "undo") {
            change = model.Undo();
        } else if (verb == "redo") {
            change = model.Redo();
        } else if (verb == "set" && n.size() % 2 == 0) {
            std::vector<MosaicPoint> points;
            for (size_t i = 0; i < n.size(); i += 2)
                points.push_back({n[i], n[i + 1]});
            change = model.SetPoints(points);
        } else {
            return Fail("bad line: " + line);
        }
        out << "done " << int(change.done) << "\npoints";
        for (const MosaicPoint& p : model.Points())
            out << ' ' << p.x << ' ' << p.y;
        out << '\n';
        WriteRgb(out, display);
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    CRasterQuietScope quiet;
    const std::string verb = argc > 1 ? argv[1] : "";
    if (!((verb == "rgb" || verb == "thumb") && argc == 4) && !(verb == "model" && argc == 5))
        return Fail("usage: pyref rgb|thumb PICTURE OUT | pyref model PICTURE SCRIPT OUT");
    CRaster raster;
    if (verb == "thumb") {
        std::unique_ptr<CThumbnail> t(CThumbnail::CreateThumbnail(argv[2]));
        if (!t)
            return Fail(std::string("no thumbnail of ") + argv[2]);
        raster = *t->GetThumbnail();
    } else if (!LoadRaster(raster, argv[2])) {
        return Fail(std::string("cannot read ") + argv[2] + ": " + GetRasterLastError());
    }
    std::ofstream out(argv[argc - 1], std::ios::binary);
    if (verb == "model") {
        if (raster.m_nBitCount != 24)
            return Fail("the model wants a 24-bit picture");
        if (int status = RunModel(raster, argv[3], out))
            return status;
    } else {
        WriteRgb(out, raster);
    }
    return out.good() ? 0 : Fail(std::string("cannot write ") + argv[argc - 1]);
}
