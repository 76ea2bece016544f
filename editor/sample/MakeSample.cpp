// Draws the sample picture that ships with the editor: an evening sky over
// hills, with a sun and a lake, smooth enough that the mosaic shows well.
#include <cmath>
#include <cstdio>

#include "RasterIO.h"

namespace {
struct Colour {
    double r, g, b;
};

Colour Mix(Colour a, Colour b, double t)
{
    // Clamping lets callers pass ramps that run outside 0..1, and keeps each result between the
    // two colours, so it stays in a byte's range.
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Colour Scene(double x, double y, int w, int h)
{
    double u = x / w, v = y / h;
    Colour top{40, 50, 120}, horizon{250, 150, 90};
    Colour c = Mix(top, horizon, v / 0.6);
    // The factor h / w puts v in the same unit as u, so the sun is round on a picture that is not
    // square.
    double sunX = 0.68, sunY = 0.42, d = std::hypot(u - sunX, (v - sunY) * h / w);
    // Up to 0.06 t is clamped to 0 and the disc is plain; the last 0.01 blends into the sky, with
    // t = 0.5 at d = 0.065.
    if (d < 0.07)
        c = Mix({255, 240, 170}, c, (d - 0.06) / 0.01);
    else
        c = Mix(c, {255, 200, 120}, 0.5 * std::exp(-d * 12));
    double far = 0.58 + 0.05 * std::sin(u * 7.0) + 0.02 * std::sin(u * 23.0);
    double near = 0.70 + 0.06 * std::sin(u * 4.0 + 1.3) + 0.015 * std::sin(u * 31.0);
    // Each layer from here on replaces c, so the order is back to front: far hills, near hills,
    // lake.
    if (v > far)
        c = Mix({90, 70, 120}, {60, 50, 90}, (v - far) / 0.2);
    if (v > near)
        c = Mix({40, 90, 50}, {20, 50, 30}, (v - near) / 0.3);
    if (v > 0.82 && u > 0.15 && u < 0.85 && std::pow((u - 0.5) / 0.35, 2) + std::pow((v - 0.9) / 0.08, 2) < 1)
        c = Mix({70, 110, 170}, {240, 170, 110}, 0.4 * std::exp(-std::fabs(u - sunX) * 10));
    return c;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.bmp\n", argv[0]);
        return 2;
    }
    const int w = 480, h = 320;
    CRaster raster;
    if (!raster.SetDimensions(w, h, 24, 1))
        return 1;
    for (int y = 0; y < h; ++y) {
        BYTE* row = raster.GetRow(y);
        for (int x = 0; x < w; ++x) {
            // The added half samples the scene at the pixel's centre.
            Colour c = Scene(x + 0.5, y + 0.5, w, h);
            // Pixels are stored blue, green, red.
            row[3 * x] = BYTE(std::lround(c.b));
            row[3 * x + 1] = BYTE(std::lround(c.g));
            row[3 * x + 2] = BYTE(std::lround(c.r));
        }
    }
    if (!SaveRaster(raster, argv[1])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
