#include "QtClipboard.h"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>

#include <algorithm>

namespace {

// Our own packed bitmap, byte for byte as the library wrote it.
const char kDibMime[] = "application/x-pixcodec-dib";
const char kBmpMime[] = "image/bmp";
const char kPngMime[] = "image/png";
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;

QClipboard* Clipboard()
{
    // The clipboard needs a running Qt GUI application (not a bare QCoreApplication).
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    return QGuiApplication::clipboard();
}

// Bytes from the start of a packed bitmap to its first pixel row: the info
// header, then the colour table or the three BI_BITFIELDS masks that follow a
// 40-byte header.
size_t PixelOffset(const BYTE* dib, size_t size)
{
    if (size < kInfoHeaderSize)
        return size;
    size_t headerSize = GetLE32(dib);
    WORD bitCount = GetLE16(dib + 14);
    DWORD compression = GetLE32(dib + 16);
    DWORD clrUsed = GetLE32(dib + 32);
    size_t table = 0;
    if (bitCount <= 8)
        table = 4 * size_t(clrUsed ? std::min<DWORD>(clrUsed, 1u << bitCount) : 1u << bitCount);
    else if (compression == BI_BITFIELDS && headerSize == kInfoHeaderSize)
        table = 12;
    else
        table = 4 * size_t(std::min<DWORD>(clrUsed, 256));
    return std::min(size, std::max(headerSize, kInfoHeaderSize) + table);
}

QByteArray BitmapFile(const BYTE* dib, size_t size)
{
    QByteArray file(int(kFileHeaderSize), '\0');
    BYTE* h = reinterpret_cast<BYTE*>(file.data());
    h[0] = 'B';
    h[1] = 'M';
    PutLE32(h + 2, DWORD(kFileHeaderSize + size));
    PutLE32(h + 10, DWORD(kFileHeaderSize + PixelOffset(dib, size)));
    file.append(reinterpret_cast<const char*>(dib), qsizetype(size));
    return file;
}

// A bitmap file whose info header is the classic 40-byte one can be passed on
// as it is; newer headers (V4, V5) and anything else go through QImage.
bool TakeBitmapFile(const QByteArray& file, std::vector<BYTE>& data)
{
    if (size_t(file.size()) < kFileHeaderSize + kInfoHeaderSize || file[0] != 'B' || file[1] != 'M')
        return false;
    const BYTE* dib = reinterpret_cast<const BYTE*>(file.constData()) + kFileHeaderSize;
    if (GetLE32(dib) != kInfoHeaderSize)
        return false;
    data.assign(dib, dib + (file.size() - kFileHeaderSize));
    return true;
}

bool DibFromImage(const QImage& image, std::vector<BYTE>& data)
{
    if (image.isNull())
        return false;
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "bmp");
    // The bitmap writer keeps 1- and 8-bit images indexed and writes the rest as 24 bits.
    QImage source = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image;
    if (!writer.write(source))
        return false;
    return TakeBitmapFile(file, data);
}

} // namespace

bool QtClipboardSetDib(const BYTE* data, size_t size)
{
    QClipboard* clipboard = Clipboard();
    if (!clipboard || !data || size < kInfoHeaderSize)
        return false;
    auto* mime = new QMimeData;
    mime->setData(kDibMime, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    QByteArray file = BitmapFile(data, size);
    mime->setData(kBmpMime, file);
    // As an image too, so programs that only paste PNG and the like can take it.
    QImage image = QImage::fromData(file, "BMP");
    if (!image.isNull()) {
        mime->setImageData(image);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // Quick over small: a picture of many megapixels is on its way at once.
        QImageWriter writer(&buffer, "png");
        writer.setCompression(1);
        if (writer.write(image))
            mime->setData(kPngMime, png);
    }
    clipboard->setMimeData(mime, QClipboard::Clipboard);
    return true;
}

bool QtClipboardGetDib(std::vector<BYTE>& data)
{
    QClipboard* clipboard = Clipboard();
    if (!clipboard)
        return false;
    const QMimeData* mime = clipboard->mimeData(QClipboard::Clipboard);
    if (!mime)
        return false;
    if (mime->hasFormat(kDibMime)) {
        QByteArray dib = mime->data(kDibMime);
        if (!dib.isEmpty()) {
            data.assign(dib.constData(), dib.constData() + dib.size());
            return true;
        }
    }
    if (mime->hasFormat(kBmpMime)) {
        QByteArray file = mime->data(kBmpMime);
        if (TakeBitmapFile(file, data))
            return true;
        if (DibFromImage(QImage::fromData(file, "BMP"), data))
            return true;
    }
    if (mime->hasImage() && DibFromImage(qvariant_cast<QImage>(mime->imageData()), data))
        return true;
    // Picture files under their own types, as some programs offer them.
    for (const QString& format : mime->formats())
        if (format.startsWith("image/") && DibFromImage(QImage::fromData(mime->data(format)), data))
            return true;
    return false;
}

bool QtClipboardTakeFile(const std::function<bool(const BYTE*, size_t)>& take)
{
    QClipboard* clipboard = Clipboard();
    const QMimeData* mime = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!mime || mime->hasFormat(kDibMime))
        return false;
    for (const QString& format : mime->formats()) {
        if (!format.startsWith("image/") || format == kBmpMime)
            continue;
        const QByteArray file = mime->data(format);
        if (!file.isEmpty() && take(reinterpret_cast<const BYTE*>(file.constData()), size_t(file.size())))
            return true;
    }
    return false;
}

bool QtClipboardIsDibAvailable()
{
    QClipboard* clipboard = Clipboard();
    if (!clipboard)
        return false;
    const QMimeData* mime = clipboard->mimeData(QClipboard::Clipboard);
    if (!mime)
        return false;
    if (mime->hasFormat(kDibMime) || mime->hasFormat(kBmpMime) || mime->hasImage())
        return true;
    for (const QString& format : mime->formats())
        if (format.startsWith("image/"))
            return true;
    return false;
}
