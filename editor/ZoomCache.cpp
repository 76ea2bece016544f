/*
 * Scales a 24-bit raster to a zoom and paints it through a table of square tiles. Reset fixes the
 * zoom and picture size and must come before Draw, which paints nothing while the raster's size
 * differs from them. Invalidate takes picture pixels and only marks stale parts of tiles that
 * exist. Draw finds or creates the tiles it needs, has Render fill their dirty rectangles, paints
 * from them and then lets Evict trim the table.
 */
#include "ZoomCache.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QPainter>

int ScaledExtent(int n, double z)
{
    if (n <= 0)
        return 0;
    // Pixel s counts while (s + 0.5) / z < n, that is s < n * z - 0.5, and the ceiling is the
    // number of such s. Five pixels at zoom 0.5 give ceil(2.0) = 2: s = 1 looks at pixel 3, s = 2
    // would look at 5, outside.
    double e = std::ceil(double(n) * z - 0.5);
    return int(std::clamp(e, 1.0, 1e9));
}

int PictureCoordOf(int s, double z) { return int(std::floor((double(s) + 0.5) / z)); }

int ScreenCoordOf(int i, double z) { return int(std::floor((double(i) + 0.5) * z)); }

namespace {
// First picture pixel of the box that screen pixel s averages, zoomed out.
int BoxStart(int s, double z, int n) { return int(std::clamp<long long>(std::llround(double(s) / z), 0, n)); }

inline uint32_t Pack(const BYTE* p) { return 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]; }
} // namespace

// The area must lie inside the scaled picture, since the copy at zoom 1 does not clamp x. Its
// top-left lands at outAt, and out needs 32-bit pixels.
void CZoomCache::Render(const CRaster& display, double zoom, const QRect& area, QImage& out, QPoint outAt)
{
    int W = display.m_nWidth, H = display.m_nHeight;
    if (area.isEmpty() || W <= 0 || H <= 0 || display.m_nBitCount != 24 || !display.m_pBits)
        return;
    const int x0 = area.left(), w = area.width();
    auto outRow = [&](int y) {
        return reinterpret_cast<uint32_t*>(out.scanLine(outAt.y() + y - area.top())) + outAt.x();
    };
    if (zoom >= 1.0) {
        // Byte offsets of each output column's source pixel, worked out once because they are the
        // same on every row.
        std::vector<int> column(static_cast<size_t>(w));
        for (int i = 0; i < w; ++i)
            column[size_t(i)] = 3 * std::min(PictureCoordOf(x0 + i, zoom), W - 1);
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const BYTE* src = display.GetRow(std::min(PictureCoordOf(y, zoom), H - 1));
            uint32_t* o = outRow(y);
            if (zoom == 1.0) {
                const BYTE* p = src + 3 * x0;
                for (int i = 0; i < w; ++i, p += 3)
                    o[i] = Pack(p);
            } else {
                for (int i = 0; i < w; ++i)
                    o[i] = Pack(src + column[size_t(i)]);
            }
        }
        return;
    }
    // Half-open column boxes. At zoom 0.25 a width of 7 scales to 2 pixels: the first averages
    // columns 0 to 3, the second 4 to 6, as BoxStart clamps 8 to 7.
    std::vector<int> c0(static_cast<size_t>(w)), c1(static_cast<size_t>(w));
    for (int i = 0; i < w; ++i) {
        c0[size_t(i)] = BoxStart(x0 + i, zoom, W);
        c1[size_t(i)] = std::max(c0[size_t(i)] + 1, BoxStart(x0 + i + 1, zoom, W));
    }
    std::vector<uint32_t> sum(static_cast<size_t>(w) * 3);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int r0 = BoxStart(y, zoom, H), r1 = std::max(r0 + 1, BoxStart(y + 1, zoom, H));
        std::fill(sum.begin(), sum.end(), 0u);
        for (int r = r0; r < r1; ++r) {
            const BYTE* src = display.GetRow(r);
            for (int i = 0; i < w; ++i) {
                uint32_t b = 0, g = 0, red = 0;
                for (const BYTE *p = src + 3 * c0[size_t(i)], *e = src + 3 * c1[size_t(i)]; p < e; p += 3)
                    b += p[0], g += p[1], red += p[2];
                uint32_t* s = &sum[3 * size_t(i)];
                s[0] += b, s[1] += g, s[2] += red;
            }
        }
        uint32_t* o = outRow(y);
        for (int i = 0; i < w; ++i) {
            // Counted per pixel because boxes can differ in size. Adding n / 2 rounds to the
            // nearest value: a sum of 7 over 4 pixels gives 2, not 1.
            uint32_t n = uint32_t(r1 - r0) * uint32_t(c1[size_t(i)] - c0[size_t(i)]);
            const uint32_t* s = &sum[3 * size_t(i)];
            o[i] = 0xFF000000u | (((s[2] + n / 2) / n) << 16) | (((s[1] + n / 2) / n) << 8) | ((s[0] + n / 2) / n);
        }
    }
}

void CZoomCache::Reset(double zoom, int width, int height)
{
    m_tiles.clear();
    m_dZoom = zoom;
    m_nWidth = width;
    m_nHeight = height;
    m_nScaledW = ScaledExtent(width, zoom);
    m_nScaledH = ScaledExtent(height, zoom);
}

QRect CZoomCache::ScaledRectOf(const QRect& image) const
{
    if (image.isEmpty())
        return QRect();
    // One pixel of slack each way covers the rounding of either mapping.
    int l = int(std::floor(image.left() * m_dZoom)) - 1, t = int(std::floor(image.top() * m_dZoom)) - 1;
    // QRect's right() is the last column inside, hence the + 1 before scaling. Picture column 3 at
    // zoom 2 covers 6 and 7, and the slack widens that to 5 to 8.
    int r = int(std::ceil((image.right() + 1) * m_dZoom)) + 1, b = int(std::ceil((image.bottom() + 1) * m_dZoom)) + 1;
    return QRect(QPoint(l, t), QPoint(r - 1, b - 1)).intersected(QRect(0, 0, m_nScaledW, m_nScaledH));
}

QRect CZoomCache::Invalidate(const QRect& image)
{
    QRect scaled = ScaledRectOf(image);
    if (scaled.isEmpty())
        return scaled;
    for (int ty = scaled.top() / kTile; ty <= scaled.bottom() / kTile; ++ty)
        for (int tx = scaled.left() / kTile; tx <= scaled.right() / kTile; ++tx) {
            auto it = m_tiles.find((uint64_t(uint32_t(ty)) << 32) | uint32_t(tx));
            // A missing tile needs no mark: TileAt creates it wholly dirty.
            if (it == m_tiles.end())
                continue;
            QRect part = scaled.intersected(QRect(tx * kTile, ty * kTile, kTile, kTile));
            // One rectangle per tile, so two separate changes merge into their bounding box.
            it->second.dirty = it->second.dirty.isEmpty() ? part : it->second.dirty.united(part);
        }
    return scaled;
}

CZoomCache::Tile& CZoomCache::TileAt(int tx, int ty)
{
    auto [it, created] = m_tiles.try_emplace((uint64_t(uint32_t(ty)) << 32) | uint32_t(tx));
    Tile& tile = it->second;
    if (created) {
        // Tiles at the right and bottom edges are cut to the picture. A new image's pixels are
        // undefined, so all of it starts dirty.
        QRect area = QRect(tx * kTile, ty * kTile, kTile, kTile).intersected(QRect(0, 0, m_nScaledW, m_nScaledH));
        tile.image = QImage(area.size(), QImage::Format_RGB32);
        tile.dirty = area;
    }
    return tile;
}

void CZoomCache::Evict()
{
    // Each tile counts as a full 256 * 256 * 4 = 262144 bytes, so the default budget of 192 MiB
    // holds 768. Tiles stamped with the current clock stay even over budget.
    size_t tileBytes = size_t(kTile) * kTile * 4;
    while (m_tiles.size() * tileBytes > m_nBudget) {
        auto oldest = m_tiles.end();
        for (auto it = m_tiles.begin(); it != m_tiles.end(); ++it)
            if (it->second.lastUse != m_nClock &&
                (oldest == m_tiles.end() || it->second.lastUse < oldest->second.lastUse))
                oldest = it;
        if (oldest == m_tiles.end())
            return; // every tile is on the screen now
        m_tiles.erase(oldest);
    }
}

void CZoomCache::Draw(QPainter& painter, const CRaster& display, const QRect& area, QPoint target,
                      const CRasterDisplayTransform* colors)
{
    QRect wanted = area.intersected(QRect(0, 0, m_nScaledW, m_nScaledH));
    if (wanted.isEmpty() || display.m_nWidth != m_nWidth || display.m_nHeight != m_nHeight)
        return;
    ++m_nClock;
    for (int ty = wanted.top() / kTile; ty <= wanted.bottom() / kTile; ++ty)
        for (int tx = wanted.left() / kTile; tx <= wanted.right() / kTile; ++tx) {
            Tile& tile = TileAt(tx, ty);
            tile.lastUse = m_nClock;
            QPoint origin(tx * kTile, ty * kTile);
            if (!tile.dirty.isEmpty()) {
                Render(display, m_dZoom, tile.dirty, tile.image, tile.dirty.topLeft() - origin);
                // Colours are converted once, as pixels enter the tile. Pixels already there keep
                // theirs until invalidated or Reset.
                if (colors && colors->IsActive())
                    for (int y = tile.dirty.top(); y <= tile.dirty.bottom(); ++y)
                        colors->ApplyBgrx(tile.image.scanLine(y - origin.y()) + 4 * (tile.dirty.left() - origin.x()),
                                          size_t(tile.dirty.width()));
                tile.dirty = QRect();
            }
            QRect part = wanted.intersected(QRect(origin, tile.image.size()));
            painter.drawImage(target + (part.topLeft() - area.topLeft()), tile.image, part.translated(-origin));
        }
    Evict();
}
