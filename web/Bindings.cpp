// The engine's public calls as the page's JavaScript sees them. Pictures come
// in as the browser decodes them (straight RGBA, top row first) and go out
// the same way; everything else is the engine's own.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AutoPlace.h"
#include "FillKernel.h"
#include "Mosaic.h"
#include "MosaicModel.h"
#include "SvgWriter.h"

using emscripten::val;

namespace {

// Straight RGBA over white into a 24-bit raster, as the desktop composites
// a picture with transparency.
bool RasterFromRgba(int width, int height, uintptr_t rgba, CRaster& out)
{
    if (width <= 0 || height <= 0 || !rgba || !out.SetDimensions(width, height, 24))
        return false;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(rgba);
    for (int y = 0; y < height; ++y) {
        BYTE* bgr = out.GetRow(y);
        for (int x = 0; x < width; ++x, src += 4, bgr += 3) {
            const int a = src[3];
            for (int c = 0; c < 3; ++c)
                bgr[2 - c] = BYTE(std::min((src[c] * a + 255 * (255 - a) + 127) / 255, 255));
        }
    }
    return true;
}

val Int32View(const int32_t* data, size_t n) { return val(emscripten::typed_memory_view(n, data)); }

val PointsView(const std::vector<MosaicPoint>& points)
{
    return Int32View(points.empty() ? nullptr : &points[0].x, points.size() * 2);
}

val ChangeObject(const MosaicChange& change)
{
    val o = val::object();
    o.set("done", change.done);
    o.set("x", int(change.dirty.left));
    o.set("y", int(change.dirty.top));
    o.set("width", int(std::max<LONG>(0, change.dirty.right - change.dirty.left)));
    o.set("height", int(std::max<LONG>(0, change.dirty.bottom - change.dirty.top)));
    return o;
}

// The editor's point model over a picture of the page's.
class CWebMosaic {
public:
    CWebMosaic() { mosaic::SetFillThreads(1); }

    bool SetPicture(int width, int height, uintptr_t rgba)
    {
        // Both rasters are made before anything changes: memory that runs
        // out keeps the picture shown (a copy that throws would abort the
        // module, which catches nothing).
        CRaster source, shown;
        if (!RasterFromRgba(width, height, rgba, source) || !shown.SetDimensions(width, height, 24))
            return false;
        std::memcpy(shown.m_pBits, source.m_pBits, size_t(source.m_nImageSize));
        // A new picture is a new document: no points, no history.
        m_Model = std::make_unique<CMosaicModel>();
        m_Source.SwapBuffer(source);
        m_Display.SwapBuffer(shown);
        m_Model->Attach(&m_Source, &m_Display);
        return true;
    }
    int Width() const { return int(m_Source.m_nWidth); }
    int Height() const { return int(m_Source.m_nHeight); }

    val AddPoint(int x, int y) { return ChangeObject(m_Model->AddPoint({x, y})); }
    val RemovePoint(int x, int y) { return ChangeObject(m_Model->RemovePoint({x, y})); }
    val MovePoint(int fx, int fy, int tx, int ty) { return ChangeObject(m_Model->MovePoint({fx, fy}, {tx, ty})); }
    val Clear() { return ChangeObject(m_Model->Clear()); }
    // xy: count pairs of int32 in the module's memory.
    val SetPoints(uintptr_t xy, int count)
    {
        const int32_t* p = reinterpret_cast<const int32_t*>(xy);
        std::vector<MosaicPoint> points(size_t(std::max(count, 0)));
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = {p[2 * i], p[2 * i + 1]};
        return ChangeObject(m_Model->SetPoints(points));
    }
    bool CanUndo() const { return m_Model->CanUndo(); }
    bool CanRedo() const { return m_Model->CanRedo(); }
    val Undo() { return ChangeObject(m_Model->Undo()); }
    val Redo() { return ChangeObject(m_Model->Redo()); }
    int PointCount() const { return int(m_Model->PointCount()); }
    int TriangleCount() const { return int(m_Model->TriangleCount()); }
    // A view into the module's memory, valid until the next edit.
    val Points() const { return PointsView(m_Model->Points()); }
    // Six coordinates a triangle, valid until the next call.
    val TriangleCorners()
    {
        m_Corners.clear();
        m_Model->ForEachTriangle([this](const MosaicPoint& a, const MosaicPoint& b, const MosaicPoint& c) {
            m_Corners.insert(m_Corners.end(), {a.x, a.y, b.x, b.y, c.x, c.y});
        });
        return Int32View(m_Corners.data(), m_Corners.size());
    }
    // The nearest point within a squared distance, as [x, y], or null.
    val FindNearestPoint(int x, int y, double maxDistance2) const
    {
        MosaicPoint found;
        if (!m_Model->FindNearestPoint({x, y}, int64_t(maxDistance2), found))
            return val::null();
        val o = val::array();
        o.call<void>("push", found.x, found.y);
        return o;
    }
    // The display's pixels inside the rectangle as RGBA, top row first: a
    // view valid until the next call.
    val DisplayRgba(int x, int y, int width, int height)
    {
        const int W = Width(), H = Height();
        x = std::clamp(x, 0, W);
        y = std::clamp(y, 0, H);
        width = std::clamp(width, 0, W - x);
        height = std::clamp(height, 0, H - y);
        m_Rgba.resize(size_t(width) * height * 4);
        uint8_t* out = m_Rgba.data();
        for (int r = 0; r < height; ++r) {
            const BYTE* bgr = m_Display.GetRow(y + r) + size_t(x) * 3;
            for (int c = 0; c < width; ++c, bgr += 3, out += 4) {
                out[0] = bgr[2];
                out[1] = bgr[1];
                out[2] = bgr[0];
                out[3] = 255;
            }
        }
        return val(emscripten::typed_memory_view(m_Rgba.size(), m_Rgba.data()));
    }
    // The mosaic's SVG as trimosaic --render OUT.svg writes it: the points
    // triangulated afresh, in the order the fill paints them.
    std::string Svg() const
    {
        std::vector<MosaicPoint> points = m_Model->Points();
        std::vector<Triangle> triangles;
        BuildTriangulation(points, triangles);
        return MosaicSvg(points, triangles, m_Source);
    }

private:
    CRaster m_Source;
    CRaster m_Display;
    std::unique_ptr<CMosaicModel> m_Model = std::make_unique<CMosaicModel>();
    std::vector<int32_t> m_Corners;
    std::vector<uint8_t> m_Rgba;
};

// AutoPlacePoints on the calling thread; progress(share) is called between
// rounds and stops the search early when it returns false. The points as an
// Int32Array of pairs, or null when placement failed.
val AutoPlace(int width, int height, uintptr_t rgba, double count, double seed, val progress)
{
    mosaic::SetFillThreads(1);
    CRaster picture;
    if (!RasterFromRgba(width, height, rgba, picture) || !(count >= 0))
        return val::null();
    AutoPlaceOptions options;
    options.seed = uint32_t(seed);
    options.threads = 1;
    if (!progress.isUndefined() && !progress.isNull())
        options.progress = [&progress](double share) { return progress(share).as<bool>(); };
    std::vector<MosaicPoint> points;
    if (!AutoPlacePoints(picture, size_t(count), points, options))
        return val::null();
    val copy = val::global("Int32Array").new_(PointsView(points));
    return copy;
}

} // namespace

EMSCRIPTEN_BINDINGS(trimosaic)
{
    emscripten::class_<CWebMosaic>("Mosaic")
        .constructor<>()
        .function("setPicture", &CWebMosaic::SetPicture)
        .function("width", &CWebMosaic::Width)
        .function("height", &CWebMosaic::Height)
        .function("addPoint", &CWebMosaic::AddPoint)
        .function("removePoint", &CWebMosaic::RemovePoint)
        .function("movePoint", &CWebMosaic::MovePoint)
        .function("clear", &CWebMosaic::Clear)
        .function("setPoints", &CWebMosaic::SetPoints)
        .function("canUndo", &CWebMosaic::CanUndo)
        .function("canRedo", &CWebMosaic::CanRedo)
        .function("undo", &CWebMosaic::Undo)
        .function("redo", &CWebMosaic::Redo)
        .function("pointCount", &CWebMosaic::PointCount)
        .function("triangleCount", &CWebMosaic::TriangleCount)
        .function("points", &CWebMosaic::Points)
        .function("triangleCorners", &CWebMosaic::TriangleCorners)
        .function("findNearestPoint", &CWebMosaic::FindNearestPoint)
        .function("displayRgba", &CWebMosaic::DisplayRgba)
        .function("svg", &CWebMosaic::Svg);
    emscripten::function("autoPlace", &AutoPlace);
}
