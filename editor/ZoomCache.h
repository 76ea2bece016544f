#pragma once
// The display raster as the screen shows it at a zoom, kept between paints
// in tiles: a repaint draws from the tiles, and only the parts of the picture
// that changed are scaled again, when they come into view.
//
// Mapping at zoom z (screen pixels per picture pixel): screen pixel s of the
// scaled picture shows picture pixel floor((s + 0.5) / z), the one under its
// centre. Zoomed in, that pixel is what it shows; zoomed out, it shows the
// mean of the pixels round(s / z) .. round((s + 1) / z) - 1, a box that always
// holds the pixel under its centre.
#include <cstdint>
#include <unordered_map>

#include <QImage>
#include <QRect>

#include "Raster.h"
#include "RasterDisplay.h"

class QPainter;

// Screen pixels a picture extent of n pixels takes at zoom z: those whose
// centre falls on the picture (at least one).
int ScaledExtent(int n, double z);
// The picture pixel under screen pixel s of the scaled picture.
int PictureCoordOf(int s, double z);
// The screen pixel of the scaled picture that shows picture pixel i's centre.
int ScreenCoordOf(int i, double z);

class CZoomCache {
public:
    static constexpr int kTile = 256;

    // Forgets every tile; the next draws scale afresh at zoom for a picture
    // of width x height.
    void Reset(double zoom, int width, int height);
    double Zoom() const { return m_dZoom; }
    QSize ScaledSize() const { return QSize(m_nScaledW, m_nScaledH); }
    // The scaled-picture rectangle that a change of the picture rectangle
    // image (half-open, picture pixels) can alter.
    QRect ScaledRectOf(const QRect& image) const;
    // The picture rectangle changed: tiles over it scale it again when drawn.
    // Returns what the change touches in scaled coordinates.
    QRect Invalidate(const QRect& image);
    // Draws the part area of the scaled picture (scaled coordinates) with
    // its top-left at target on the painter; colors, when active, turns the
    // scaled pixels into the screen's colours as they go into the tiles.
    void Draw(QPainter& painter, const CRaster& display, const QRect& area, QPoint target,
              const CRasterDisplayTransform* colors = nullptr);
    // Tiles kept at most; the least recently drawn go first.
    void SetBudget(size_t bytes) { m_nBudget = bytes; }
    size_t TileCount() const { return m_tiles.size(); }

    // Scales the part area of display (24 bits) at zoom into out at outAt:
    // what Draw shows, without the tiles.
    static void Render(const CRaster& display, double zoom, const QRect& area, QImage& out, QPoint outAt);

private:
    struct Tile {
        QImage image;
        QRect dirty; // scaled coordinates, waiting to be scaled again
        uint64_t lastUse = 0;
    };
    Tile& TileAt(int tx, int ty);
    void Evict();

    double m_dZoom = 1.0;
    int m_nWidth = 0, m_nHeight = 0;
    int m_nScaledW = 0, m_nScaledH = 0;
    std::unordered_map<uint64_t, Tile> m_tiles;
    uint64_t m_nClock = 0;
    size_t m_nBudget = size_t(192) << 20;
};
