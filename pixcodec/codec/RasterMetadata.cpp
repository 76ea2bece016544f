#include "RasterMetadata.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <libexif/exif-data.h>

#include "RasterCodecs.h"
#include "RasterLimits.h"

namespace {
// libexif takes and gives the block as a JPEG APP1 segment's body.
constexpr unsigned char kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

struct ExifDataDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataDeleter>;

// The block parsed as it is: no tags added for the standard's sake, none
// dropped for being unknown, the maker note's bytes kept.
ExifDataPtr ParseExif(const std::vector<uint8_t>& exif)
{
    if (exif.size() < 8 || exif.size() > 0x7FFFFFF0u)
        return nullptr;
    ExifDataPtr data(exif_data_new());
    if (!data)
        return nullptr;
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_option(data.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    std::vector<unsigned char> framed(sizeof kExifHeader + exif.size());
    std::memcpy(framed.data(), kExifHeader, sizeof kExifHeader);
    std::memcpy(framed.data() + sizeof kExifHeader, exif.data(), exif.size());
    exif_data_load_data(data.get(), framed.data(), unsigned(framed.size()));
    return data;
}

ExifEntry* OrientationEntry(ExifData* data)
{
    ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!e || e->format != EXIF_FORMAT_SHORT || e->components < 1 || !e->data || e->size < 2)
        return nullptr;
    return e;
}

// tiff:Orientation as an attribute or an element; the value is one digit
// wherever it is valid, so it is changed in place.
void SetXmpOrientation(std::vector<uint8_t>& xmp, int orientation)
{
    const std::string_view text(reinterpret_cast<const char*>(xmp.data()), xmp.size());
    for (std::string_view key : {std::string_view("tiff:Orientation=\""), std::string_view("tiff:Orientation='"),
                                 std::string_view("<tiff:Orientation>")}) {
        for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
            const size_t digit = at + key.size();
            if (digit + 1 < xmp.size() && xmp[digit] >= '1' && xmp[digit] <= '8' &&
                (xmp[digit + 1] == '"' || xmp[digit + 1] == '\'' || xmp[digit + 1] == '<'))
                xmp[digit] = uint8_t('0' + orientation);
        }
    }
}
} // namespace

void CRasterMetadata::Clear()
{
    m_icc.clear();
    m_exif.clear();
    m_xmp.clear();
    m_nOrientation = 0;
}

int CRasterMetadata::GetOrientation() const
{
    ExifDataPtr data = ParseExif(m_exif);
    ExifEntry* e = data ? OrientationEntry(data.get()) : nullptr;
    const int value = e ? exif_get_short(e->data, exif_data_get_byte_order(data.get())) : m_nOrientation;
    return value >= 1 && value <= 8 ? value : 1;
}

int CRasterMetadata::SetOrientation(int orientation)
{
    if (orientation < 1 || orientation > 8)
        return 0;
    if (m_nOrientation)
        m_nOrientation = orientation;
    if (m_exif.empty())
        return 1;
    ExifDataPtr data = ParseExif(m_exif);
    if (!data)
        return 0;
    ExifEntry* e = OrientationEntry(data.get());
    if (!e)
        return 1;
    if (exif_get_short(e->data, exif_data_get_byte_order(data.get())) == orientation)
        return 1;
    exif_set_short(e->data, exif_data_get_byte_order(data.get()), ExifShort(orientation));
    unsigned char* saved = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data.get(), &saved, &size);
    std::unique_ptr<unsigned char, decltype(&std::free)> hold(saved, &std::free);
    if (!saved || size <= sizeof kExifHeader || std::memcmp(saved, kExifHeader, sizeof kExifHeader) != 0)
        return 0;
    m_exif.assign(saved + sizeof kExifHeader, saved + size);
    SetXmpOrientation(m_xmp, orientation);
    return 1;
}

bool CRasterMetadata::ProfileFits(bool grey) const
{
    // The data colour space, bytes 16-19 of the profile's header.
    if (m_icc.size() < 128)
        return false;
    return std::memcmp(m_icc.data() + 16, grey ? "GRAY" : "RGB ", 4) == 0;
}

int ReadRaster(CRasterFormat& codec, CRasterFileBase* file, CRaster& raster, CRasterMetadata& meta)
{
    if (auto* carrier = dynamic_cast<CRasterMetadataFormat*>(&codec))
        return carrier->ReadWithMetadata(file, raster, meta);
    meta.Clear();
    return codec.Read(file, raster);
}

int WriteRaster(CRasterFormat& codec, CRasterFileBase* file, CRaster& raster, DWORD flags, const CRasterMetadata& meta)
{
    if (auto* carrier = dynamic_cast<CRasterMetadataFormat*>(&codec); carrier && !meta.IsEmpty())
        return carrier->WriteWithMetadata(file, raster, flags, meta);
    return codec.Write(file, raster, flags);
}

namespace {
// The picture just read turned upright, and its tag set to say so.
int TurnUpright(CRaster& raster, CRasterMetadata& meta)
{
    const int orientation = meta.GetOrientation();
    if (orientation == 1)
        return 1;
    if (!ApplyOrientation(raster, orientation))
        return 0;
    // A tag that cannot be set to 1 must not go on with upright pixels: a
    // viewer would turn them again.
    if (!meta.SetOrientation(1))
        meta.m_exif.clear();
    return 1;
}
} // namespace

int LoadUprightRaster(CRaster& raster, const char* name, CRasterMetadata* meta)
{
    CRasterMetadata own;
    CRasterMetadata& m = meta ? *meta : own;
    if (!LoadRaster(raster, name, m))
        return 0;
    return TurnUpright(raster, m);
}

int LoadUprightRaster(CRaster& raster, const BYTE* data, size_t size, CRasterMetadata* meta)
{
    CRasterReadScope scope;
    CRasterMetadata own;
    CRasterMetadata& m = meta ? *meta : own;
    m.Clear();
    const RasterCodecEntry* row = data ? SniffRasterCodec(data, std::min(size, kRasterSniffBytes)) : nullptr;
    if (!row || size > 0xFFFFFFFFu) {
        SetRasterLastError(row ? "cannot read a picture of more than 4 GB from memory"
                               : "cannot read the picture in memory: not a picture of a type this library reads",
                           ERasterReason::Unsupported);
        return 0;
    }
    std::unique_ptr<CRasterFormat> codec(row->create());
    if (!codec) {
        SetRasterLastError("cannot read the picture in memory: out of memory", ERasterReason::OutOfMemory);
        return 0;
    }
    CRasterMemFile stream(const_cast<BYTE*>(data), DWORD(size));
    // The buffer is lent: the stream must not free it, however the read ends.
    struct Lent {
        CRasterMemFile& stream;
        ~Lent()
        {
            if (stream.m_pMemFile)
                stream.m_pMemFile->Detach();
        }
    } lent{stream};
    if (!ReadRaster(*codec, &stream, raster, m))
        return 0;
    return TurnUpright(raster, m);
}
