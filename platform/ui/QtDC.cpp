/*
 * Draws device-independent bitmaps, ellipses and polygon regions through a QPainter. ReadLayout
 * checks a bitmap header and works out its layout, and ConvertDibRect uses that to turn a
 * rectangle of any accepted format into 32-bit pixels. CQtDC draws the result with the painter it
 * was given. CMemoryDC paints into the selected bitmap instead, so a bitmap must be selected
 * before it draws, and BitBlt copies from a context that has such an image. Failing calls return 0
 * or FALSE.
 */
#include "QtDC.h"

#include <algorithm>
#include <cstring>

#include <QPolygon>

namespace {
struct DibLayout {
    int width = 0;
    int height = 0;
    bool bottomUp = true;
    int bitCount = 0;
    size_t stride = 0;
    // Points into the caller's BITMAPINFO, so the layout must not outlive it.
    const RGBQUAD* palette = nullptr;
    int paletteSize = 0;
    DWORD masks[3] = {0, 0, 0};
};

// Returns false for an unsupported depth or compression, and out may then be partly filled. A
// negative biHeight means the rows are stored top down.
bool ReadLayout(const BITMAPINFO* info, DibLayout& out)
{
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // INT32_MIN is refused because negating it for the height below would overflow.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
        return false;
    out.width = h.biWidth;
    out.bottomUp = h.biHeight > 0;
    out.height = out.bottomUp ? h.biHeight : -h.biHeight;
    out.bitCount = h.biBitCount;
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // gives 4 words, so 16 bytes.
    out.stride = (size_t(out.width) * size_t(out.bitCount) + 31) / 32 * 4;
    const BYTE* after = reinterpret_cast<const BYTE*>(info) + h.biSize;
    switch (out.bitCount) {
    case 1:
    case 4:
    case 8:
        if (h.biCompression != BI_RGB)
            return false;
        // A biClrUsed of 0 stands for the full table. Larger counts are capped, so 300 at 8 bits
        // becomes 256 and fits the table in ConvertDibRect.
        out.paletteSize = h.biClrUsed ? int(std::min<DWORD>(h.biClrUsed, 1u << out.bitCount)) : 1 << out.bitCount;
        out.palette = reinterpret_cast<const RGBQUAD*>(after);
        return true;
    case 16:
    case 32:
        if (h.biCompression == BI_BITFIELDS) {
            for (int i = 0; i < 3; ++i)
                out.masks[i] = GetLE32(after + 4 * i);
        } else if (h.biCompression == BI_RGB) {
            if (out.bitCount == 16) {
                // Without masks of its own a 16-bit pixel has five bits per channel, red highest,
                // and the top bit unused.
                out.masks[0] = 0x7C00, out.masks[1] = 0x03E0, out.masks[2] = 0x001F;
            } else {
                out.masks[0] = 0xFF0000, out.masks[1] = 0xFF00, out.masks[2] = 0xFF;
            }
        } else {
            return false;
        }
        return true;
    case 24: return h.biCompression == BI_RGB;
    default: return false;
    }
}

// Scales a masked channel to 8 bits.
struct Channel {
    DWORD mask;
    int shift = 0;
    int bits = 0;
    // Finds the lowest set bit and the length of the run of ones above it: 0x03E0 gives shift 5
    // and bits 5.
    explicit Channel(DWORD m) : mask(m)
    {
        // An empty mask has no set bit for the search below to stop at. It leaves bits at 0, and
        // Get then returns 0.
        if (!m)
            return;
        while (!((m >> shift) & 1))
            ++shift;
        // The bound keeps the shift below 32 when a mask reaches the top bit, as 0xFF000000 does.
        while (bits < 32 - shift && ((m >> (shift + bits)) & 1))
            ++bits;
    }
    uint32_t Get(DWORD v) const
    {
        if (!bits)
            return 0;
        uint32_t c = (v & mask) >> shift;
        if (bits >= 8)
            return c >> (bits - 8);
        // Replicate the top bits so full scale stays 255.
        uint32_t out = 0;
        for (int have = 0; have < 8; have += bits)
            out = (out << bits) | c;
        // Drops the surplus low bits of the repeated pattern. With 5 bits, 31 is repeated to the
        // 10-bit 1023, and 1023 >> 2 is 255; 16 becomes 528 and then 132.
        return (out >> ((8 + bits - 1) / bits * bits - 8)) & 0xFF;
    }
};

inline uint32_t FromQuad(const RGBQUAD& q)
{
    return (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
}

QRect Clipped(const CDC& dc, const QRect& target)
{
    RECT box;
    if (dc.GetClipBox(&box) == NULLREGION)
        return QRect();
    // RECT excludes its right and bottom edges while a QRect built from two points includes them,
    // hence the two subtractions.
    return target.intersected(QRect(QPoint(box.left, box.top), QPoint(box.right - 1, box.bottom - 1)));
}
} // namespace

// Coordinates count from the top left of the picture, whichever way its rows are stored. dstStride
// is in bytes. The rectangle must lie wholly inside the bitmap; otherwise nothing is written and
// the result is false.
bool ConvertDibRect(const BITMAPINFO* info, const void* bits, int xSrc, int ySrc, int w, int h, uint32_t* dst,
                    size_t dstStride)
{
    DibLayout d;
    if (!info || !bits || !ReadLayout(info, d))
        return false;
    // The sums are taken in 64 bits so that a large offset plus a large size cannot wrap and pass
    // the test.
    if (xSrc < 0 || ySrc < 0 || w < 0 || h < 0 || xSrc + int64_t(w) > d.width || ySrc + int64_t(h) > d.height)
        return false;
    const BYTE* base = static_cast<const BYTE*>(bits);
    Channel r(d.masks[0]), g(d.masks[1]), b(d.masks[2]);
    // Zeroed first, so a pixel index beyond a short colour table comes out black.
    uint32_t pal[256] = {};
    for (int i = 0; i < d.paletteSize; ++i)
        pal[i] = FromQuad(d.palette[i]);
    for (int y = 0; y < h; ++y) {
        int row = ySrc + y;
        // In a bottom-up bitmap of 10 rows, picture row 0 is stored row 9.
        const BYTE* s = base + size_t(d.bottomUp ? d.height - 1 - row : row) * d.stride;
        uint32_t* o = reinterpret_cast<uint32_t*>(reinterpret_cast<BYTE*>(dst) + size_t(y) * dstStride);
        switch (d.bitCount) {
        case 24: {
            const BYTE* p = s + size_t(xSrc) * 3;
            // The bytes of a 24-bit pixel are stored blue, green, red.
            for (int x = 0; x < w; ++x, p += 3)
                o[x] = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            break;
        }
        case 32:
            for (int x = 0; x < w; ++x) {
                DWORD v = GetLE32(s + 4 * size_t(xSrc + x));
                o[x] = (r.Get(v) << 16) | (g.Get(v) << 8) | b.Get(v);
            }
            break;
        case 16:
            for (int x = 0; x < w; ++x) {
                DWORD v = GetLE16(s + 2 * size_t(xSrc + x));
                o[x] = (r.Get(v) << 16) | (g.Get(v) << 8) | b.Get(v);
            }
            break;
        default: {
            int bpp = d.bitCount, perByte = 8 / bpp, mask = (1 << bpp) - 1;
            for (int x = 0; x < w; ++x) {
                int px = xSrc + x;
                // The leftmost pixel sits in the highest bits of its byte. At 4 bits, pixel 3 is
                // in byte 1 with shift 0, the low half; at 1 bit, pixel 0 has shift 7.
                int shift = (perByte - 1 - px % perByte) * bpp;
                o[x] = pal[(s[px / perByte] >> shift) & mask];
            }
            break;
        }
        }
    }
    return true;
}

// -------------------------------------------------------------------- CQtDC

CQtDC::CQtDC(QPainter* painter, bool printing, const QRect& clip)
    : m_pPainter(painter), m_bPrinting(printing), m_clip(clip)
{}

int CQtDC::GetClipBox(RECT* rect) const
{
    QRect box = m_clip;
    // Without a clip the whole device serves, but only under an identity transform, where device
    // pixels and drawing coordinates agree. Otherwise the base class answers.
    if (box.isNull() && m_pPainter && m_pPainter->device() && m_pPainter->transform().isIdentity())
        box = QRect(0, 0, m_pPainter->device()->width(), m_pPainter->device()->height());
    if (box.isNull())
        return CDC::GetClipBox(rect);
    *rect = RECT{box.left(), box.top(), box.right() + 1, box.bottom() + 1};
    return box.isEmpty() ? NULLREGION : SIMPLEREGION;
}

CQtDC::~CQtDC() = default;

// Returns the number of source rows drawn, or 0 when nothing was. Only SRCCOPY is supported, and
// ySrc counts from the top.
int CQtDC::StretchDIBits(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                         const void* bits, const BITMAPINFO* info, DWORD rop)
{
    QPainter* painter = GetPainter();
    DibLayout d;
    if (!painter || rop != SRCCOPY || !info || !bits || !ReadLayout(info, d) || wDest <= 0 || hDest <= 0)
        return 0;
    // Keep to the part of the source that exists, and shrink the target with it.
    QRect src = QRect(xSrc, ySrc, wSrc, hSrc).intersected(QRect(0, 0, d.width, d.height));
    if (src.isEmpty() || wSrc <= 0 || hSrc <= 0)
        return 0;
    double sx = double(wDest) / wSrc, sy = double(hDest) / hSrc;
    // The target shrinks at the scale of the full request: with xSrc -10, wSrc 100 and wDest 200
    // the scale is 2, so drawing starts 20 to the right of xDest.
    QRectF dest(xDest + (src.x() - xSrc) * sx, yDest + (src.y() - ySrc) * sy, src.width() * sx, src.height() * sy);
    QImage image(src.width(), src.height(), QImage::Format_RGB32);
    if (image.isNull() || !ConvertDibRect(info, bits, src.x(), src.y(), src.width(), src.height(),
                                          reinterpret_cast<uint32_t*>(image.bits()), size_t(image.bytesPerLine())))
        return 0;
    // The conversion leaves the top byte 0; Qt's 32-bit RGB wants it 0xFF, and
    // the print preview, which stores the image, shows it as transparent otherwise.
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] |= 0xFF000000u;
    }
    painter->drawImage(dest, image);
    return src.height();
}

// Copies unscaled, and only from a CQtDC that has an image; a null or other source gives FALSE. A
// target wholly clipped away counts as success.
BOOL CQtDC::BitBlt(int x, int y, int w, int h, CDC* src, int xSrc, int ySrc, DWORD rop)
{
    auto* from = dynamic_cast<CQtDC*>(src);
    QPainter* painter = GetPainter();
    QImage* image = from ? from->GetImage() : nullptr;
    if (!painter || !image || rop != SRCCOPY || w <= 0 || h <= 0)
        return FALSE;
    // Only what the clip lets through is worth copying.
    QRect target = Clipped(*this, QRect(x, y, w, h));
    if (target.isEmpty())
        return TRUE;
    // The source corner moves by as much as clipping moved the target's, so the visible part keeps
    // its place.
    painter->drawImage(target.topLeft(), *image,
                       QRect(xSrc + target.x() - x, ySrc + target.y() - y, target.width(), target.height()));
    return TRUE;
}

BOOL CQtDC::Ellipse(int left, int top, int right, int bottom)
{
    QPainter* painter = GetPainter();
    if (!painter)
        return FALSE;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    // Width 0 makes a cosmetic pen, one pixel wide under any scale of the painter.
    painter->setPen(QPen(Qt::black, 0));
    painter->setBrush(Qt::white);
    // An outline of one pixel covers the rectangle's far edges too, which the
    // box excludes.
    painter->drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
    painter->restore();
    return TRUE;
}

// Fills the region's points as a closed polygon without an outline. Fewer than three points
// enclose no area and give FALSE.
BOOL CQtDC::FillRgn(CRgn* rgn, CBrush* brush)
{
    QPainter* painter = GetPainter();
    if (!painter || !rgn || !brush || rgn->m_Points.size() < 3)
        return FALSE;
    QPolygon polygon;
    for (const POINT& p : rgn->m_Points)
        polygon << QPoint(p.x, p.y);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(Qt::NoPen);
    COLORREF c = brush->m_color;
    painter->setBrush(QColor(GetRValue(c), GetGValue(c), GetBValue(c)));
    painter->drawPolygon(polygon, rgn->m_nFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    painter->restore();
    return TRUE;
}

// The new context has no bitmap yet and draws nothing until SelectObject gives it one. Nothing
// here keeps the pointer, so the caller must delete it.
CDC* CQtDC::CreateCompatibleDC() { return new CMemoryDC(); }

// Selecting does nothing here and returns null; CMemoryDC does the real work.
CBitmap* CQtDC::SelectObject(CBitmap*) { return nullptr; }

// ---------------------------------------------------------------- CMemoryDC

CMemoryDC::CMemoryDC() : CQtDC(nullptr, false) {}

// The painter must end while the image it draws on still exists.
CMemoryDC::~CMemoryDC() { EndPainting(); }

int CMemoryDC::GetClipBox(RECT* rect) const
{
    if (!m_pBitmap) {
        *rect = RECT{0, 0, 0, 0};
        return NULLREGION;
    }
    *rect = RECT{0, 0, m_pBitmap->m_nWidth, m_pBitmap->m_nHeight};
    return SIMPLEREGION;
}

void CMemoryDC::EndPainting()
{
    if (m_pOwnPainter)
        m_pOwnPainter->end();
    m_pOwnPainter.reset();
    // This pointer aliases the painter just destroyed, so it is cleared with it.
    m_pPainter = nullptr;
}

// Returns the bitmap selected before, or null. A null or empty bitmap leaves the context with
// none.
CBitmap* CMemoryDC::SelectObject(CBitmap* bitmap)
{
    // An open painter draws on m_image, so it has to end before that image is replaced.
    EndPainting();
    CBitmap* old = m_pBitmap;
    m_pBitmap = bitmap && !bitmap->IsNull() ? bitmap : nullptr;
    if (m_pBitmap)
        m_image = QImage(reinterpret_cast<uchar*>(m_pBitmap->m_pBits), m_pBitmap->m_nWidth, m_pBitmap->m_nHeight,
                         qsizetype(m_pBitmap->m_nWidth) * 4, QImage::Format_RGB32);
    else
        m_image = QImage();
    return old;
}

QPainter* CMemoryDC::GetPainter()
{
    if (!m_pBitmap)
        return nullptr;
    // The painter is made on first use and kept for later calls until EndPainting drops it.
    if (!m_pOwnPainter) {
        m_pOwnPainter = std::make_unique<QPainter>(&m_image);
        m_pPainter = m_pOwnPainter.get();
    }
    return m_pPainter;
}

int CMemoryDC::StretchDIBits(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                             const void* bits, const BITMAPINFO* info, DWORD rop)
{
    if (!m_pBitmap)
        return 0;
    // One pixel per pixel is a plain conversion straight into the bitmap.
    if (wDest == wSrc && hDest == hSrc && rop == SRCCOPY && info && bits) {
        DibLayout d;
        if (!ReadLayout(info, d))
            return 0;
        QRect src = QRect(xSrc, ySrc, wSrc, hSrc).intersected(QRect(0, 0, d.width, d.height));
        // Clipped to the source first and then to the bitmap. With xDest -5 and xSrc 0, the target
        // starts at 0 and the source, shifted back below, at 5.
        QRect dst = src.translated(xDest - xSrc, yDest - ySrc)
                        .intersected(QRect(0, 0, m_pBitmap->m_nWidth, m_pBitmap->m_nHeight));
        if (dst.isEmpty())
            return 0;
        src = dst.translated(xSrc - xDest, ySrc - yDest);
        uint32_t* out = m_pBitmap->m_pBits + size_t(dst.y()) * size_t(m_pBitmap->m_nWidth) + dst.x();
        if (!ConvertDibRect(info, bits, src.x(), src.y(), src.width(), src.height(), out,
                            size_t(m_pBitmap->m_nWidth) * 4))
            return 0;
        return src.height();
    }
    // Scaling goes through the painter; another rop or a missing argument is refused there with 0.
    return CQtDC::StretchDIBits(xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, bits, info, rop);
}
