/*
 * Reads HEIF files into 24-bit rasters and writes rasters as HEVC or AV1 images, with their
 * metadata, through libheif. A read pulls the whole stream into memory, has the sizes checked
 * against the pixel budget, and only then lets libheif decode; the rows are copied or blended into
 * the raster before the metadata is taken. A write runs the other way: raster to libheif image,
 * profile attached, image encoded, EXIF and XMP added to the result, and the finished file handed
 * to the stream through a callback. The helpers return 0, false or a null pointer on failure, and
 * stream exceptions are carried around libheif's frames, not through them.
 */
#include "HeifFormat.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "HeifCoded.h"
#include "RasterBackground.h"
#include "RasterCodecs.h"
#include "RasterLimits.h"
#include "RasterMetadata.h"
#include "RasterPixels.h"

namespace {
// The stream is read in steps until it ends, so a file costs no more memory
// than the bytes that are there.
constexpr DWORD kReadStep = DWORD(1) << 20;
// libheif reads no image wider or higher than this, so none is written.
constexpr LONG kLargestSide = 32768;

// Returns 0, the failure result of the codec's calls, so that a caller can record the reason and
// leave in one statement.
int Failed(const std::string& why)
{
    SetRasterLastError("HEIF: " + why);
    return 0;
}

int Failed(const heif_error& e) { return Failed(e.message && *e.message ? e.message : "libheif failed"); }

// libheif registers its decoders and encoders once per process.
void StartLibheif()
{
    // The initialiser of a function's static runs once even when several threads arrive together.
    // The comma expression drops heif_init's own result, so a failure there is not reported here.
    static const bool started = (heif_init(nullptr), true);
    (void)started;
}

// One deleter for all the libheif objects used here. unique_ptr does not call it for a null
// pointer, so the code below wraps an out-parameter before it looks at the error code, and
// whatever libheif did hand over is released on either path.
struct Release {
    void operator()(heif_context* p) const { heif_context_free(p); }
    void operator()(const heif_image_handle* p) const { heif_image_handle_release(p); }
    void operator()(const heif_image* p) const { heif_image_release(p); }
    void operator()(heif_encoder* p) const { heif_encoder_release(p); }
    void operator()(heif_decoding_options* p) const { heif_decoding_options_free(p); }
};
using Context = std::unique_ptr<heif_context, Release>;
using Handle = std::unique_ptr<heif_image_handle, Release>;
using Image = std::unique_ptr<heif_image, Release>;
using Encoder = std::unique_ptr<heif_encoder, Release>;
using DecodingOptions = std::unique_ptr<heif_decoding_options, Release>;

// Everything the stream holds; false, with nothing more read, when it does
// not open with a file type box, as every HEIF file does.
bool ReadWhole(CRasterFileBase* file, std::vector<BYTE>& data)
{
    // Bytes known to be in the buffer. The vector is always grown one step beyond them before a
    // read and cut back to them at the end. A file of 2.5 MiB takes three reads: two whole steps,
    // then a short one that ends the loop.
    size_t have = 0;
    for (;;) {
        data.resize(have + kReadStep);
        DWORD got = 0;
        const bool whole = file->Read(data.data() + have, kReadStep, &got) != 0;
        // A whole step counts in full whatever got says. After a short one got is the count, held
        // to the step so that have cannot pass the end of the buffer.
        have += whole ? kReadStep : std::min(got, kReadStep);
        // Bytes 0-3 are the first box's size and bytes 4-7 its type. The test follows the first
        // step, so a large file of another kind costs one read; an empty file or one below 8 bytes
        // fails here too.
        if (have < 8 || std::memcmp(data.data() + 4, "ftyp", 4) != 0)
            return false;
        if (!whole)
            break;
    }
    data.resize(have);
    return true;
}

// A row of straight or premultiplied RGBA over a background colour, as the
// raster's blue, green, red.
void CompositeRow(const uint8_t* rgba, BYTE* bgr, LONG width, bool premultiplied, pixfmt::Rgb background)
{
    const int under[3] = {background.red, background.green, background.blue};
    for (LONG x = 0; x < width; ++x, rgba += 4, bgr += 3) {
        const int a = rgba[3];
        for (int c = 0; c < 3; ++c) {
            // The background's share, still scaled by 255. The 127 added before each division
            // rounds to nearest. Example: alpha 128 over a background of 255 gives back = 32385; a
            // straight sample of 200 becomes (25600 + 32385 + 127) / 255 = 227, and the same
            // colour premultiplied, 100, becomes 100 + 127 = 227.
            const int back = under[c] * (255 - a);
            const int v = premultiplied ? rgba[c] + (back + 127) / 255 : (rgba[c] * a + back + 127) / 255;
            // A premultiplied sample larger than its alpha can take the sum past 255: 255 at alpha
            // 128 over 255 gives 382, which would wrap in a BYTE without the limit. The index 2 -
            // c turns red, green, blue into blue, green, red.
            bgr[2 - c] = BYTE(std::min(v, 255));
        }
    }
}

void CopyRow(const uint8_t* rgb, BYTE* bgr, LONG width)
{
    for (LONG x = 0; x < width; ++x, rgb += 3, bgr += 3) {
        bgr[0] = rgb[2];
        bgr[1] = rgb[1];
        bgr[2] = rgb[0];
    }
}

// The pixels of an image, turned and cropped as the file says.
int ReadPixels(const heif_image_handle* handle, CRaster& raster)
{
    const int width = heif_image_handle_get_width(handle), height = heif_image_handle_get_height(handle);
    if (width <= 0 || height <= 0)
        return Failed("the image has no size");
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    DecodingOptions options(heif_decoding_options_alloc());
    if (!options)
        return Failed("out of memory");
    // Has libheif reduce deeper samples to 8 bits; the row loops below read one byte a sample, and
    // the check on the bit depth after decoding relies on it.
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    const heif_error e = heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                                           alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                           options.get());
    Image image(decoded);
    if (e.code != heif_error_Ok)
        return Failed(e);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // The loops below run over the width and height taken from the handle, so the decoded plane
    // must have just that size, 8-bit samples and rows of at least 3 or 4 bytes a pixel. Otherwise
    // they would read past its end.
    if (!plane || heif_image_get_width(image.get(), heif_channel_interleaved) != width ||
        heif_image_get_height(image.get(), heif_channel_interleaved) != height ||
        heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8 ||
        stride < width * (alpha ? 4 : 3))
        return Failed("the decoded image is not the one the header describes");
    // The raster is not touched until the decoded image has passed its checks, so a failed decode
    // leaves it as it was.
    if (!raster.SetDimensions(width, height, 24, 1))
        return Failed("the picture cannot be held in memory");
    const bool premultiplied = alpha && heif_image_is_premultiplied_alpha(image.get());
    const RasterBackground under = GetRasterBackground();
    const pixfmt::Rgb background{under.red, under.green, under.blue};
    for (LONG y = 0; y < height; ++y) {
        // Rows are stride bytes apart, which may be more than the pixels need. The product is
        // taken in size_t because a large picture's offset can exceed an int.
        const uint8_t* row = plane + size_t(y) * size_t(stride);
        if (alpha)
            CompositeRow(row, raster.GetRow(y), width, premultiplied, background);
        else
            CopyRow(row, raster.GetRow(y), width);
    }
    return 1;
}

// One metadata item's bytes; none when the file claims more than it holds.
std::vector<uint8_t> MetadataItem(const heif_image_handle* handle, heif_item_id id, size_t fileBytes)
{
    // The size comes from the file's own boxes, so it is compared with the file's length before
    // anything is allocated for it.
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    std::vector<uint8_t> bytes;
    if (size == 0 || size > fileBytes)
        return bytes;
    bytes.resize(size);
    if (heif_image_handle_get_metadata(handle, id, bytes.data()).code != heif_error_Ok)
        bytes.clear();
    return bytes;
}

// The colr box's ICC profile, the Exif item (a four-byte big-endian offset
// to the TIFF header, then the block) and the XMP item. The pixels come
// turned by the file's own boxes, so an EXIF orientation is not for them:
// it is rewritten to 1.
void TakeMetadata(const heif_image_handle* handle, size_t fileBytes, CRasterMetadata& meta)
{
    // Held to the file's length as the metadata items are; a profile that fails to load is dropped
    // and the picture is kept.
    const size_t icc = heif_image_handle_get_raw_color_profile_size(handle);
    if (icc > 0 && icc <= fileBytes) {
        meta.m_icc.resize(icc);
        if (heif_image_handle_get_raw_color_profile(handle, meta.m_icc.data()).code != heif_error_Ok)
            meta.m_icc.clear();
    }
    heif_item_id ids[16];
    const int exifs = heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", ids, 16);
    if (exifs > 0) {
        const std::vector<uint8_t> item = MetadataItem(handle, ids[0], fileBytes);
        if (item.size() >= 4) {
            // The offset counts from the end of its own four bytes. With 0 the TIFF header starts
            // at byte 4; with 6, when the six bytes of an "Exif" identifier come first, it starts
            // at byte 10. An offset that points past the item leaves the EXIF empty.
            const size_t at = size_t(4) +
                              (size_t(item[0]) << 24 | size_t(item[1]) << 16 | size_t(item[2]) << 8 | item[3]);
            if (at < item.size())
                meta.m_exif.assign(item.begin() + std::ptrdiff_t(at), item.end());
        }
    }
    const int mimes = heif_image_handle_get_list_of_metadata_block_IDs(handle, "mime", ids, 16);
    // Takes the first XMP item that yields bytes: one that cannot be read leaves m_xmp empty and
    // the search goes on. This needs m_xmp empty on entry, which ReadWithMetadata's Clear sees to.
    for (int i = 0; i < mimes && i < 16 && meta.m_xmp.empty(); ++i) {
        const char* type = heif_image_handle_get_metadata_content_type(handle, ids[i]);
        if (type && std::strcmp(type, "application/rdf+xml") == 0)
            meta.m_xmp = MetadataItem(handle, ids[i], fileBytes);
    }
    // One that cannot be rewritten would turn the picture a second time.
    if (meta.GetOrientation() != 1 && !meta.SetOrientation(1))
        meta.m_exif.clear();
}

int Decode(const std::vector<BYTE>& data, CRaster& raster, CRasterMetadata* meta)
{
    StartLibheif();
    Context context(heif_context_alloc());
    if (!context)
        return Failed("out of memory");
    // libheif keeps pointing into data instead of copying it, so the vector must stay alive and
    // unchanged as long as the context. ReadInto owns it and outlasts this call.
    heif_error e = heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr);
    if (e.code != heif_error_Ok)
        return Failed(e);
    heif_image_handle* primary = nullptr;
    e = heif_context_get_primary_image_handle(context.get(), &primary);
    // Declared after the context, so it is released before it.
    Handle handle(primary);
    if (e.code != heif_error_Ok)
        return Failed(e);
    // The size shown, the size before cropping, then what the decoders
    // would allocate.
    if (!CheckRasterPixels(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())) ||
        !CheckRasterPixels(heif_image_handle_get_ispe_width(handle.get()),
                           heif_image_handle_get_ispe_height(handle.get())) ||
        !heifcoded::FitTheBudget(data.data(), data.size()))
        return 0;
    const int result = ReadPixels(handle.get(), raster);
    // Metadata is taken only once the pixels are in the raster; problems with it do not change the
    // result.
    if (result && meta)
        TakeMetadata(handle.get(), data.size(), *meta);
    return result;
}

// The raster as an 8-bit RGB image for the encoder.
Image MakeImage(const CRaster& raster)
{
    heif_image* made = nullptr;
    if (heif_image_create(int(raster.m_nWidth), int(raster.m_nHeight), heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          &made)
            .code != heif_error_Ok)
        return nullptr;
    Image image(made);
    if (heif_image_add_plane(image.get(), heif_channel_interleaved, int(raster.m_nWidth), int(raster.m_nHeight), 8)
            .code != heif_error_Ok)
        return nullptr;
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (!plane)
        return nullptr;
    // libheif chooses the stride and may pad its rows, so each row is placed by it and not by
    // three times the width.
    for (LONG y = 0; y < raster.m_nHeight; ++y)
        pixrows::RowToTriples(raster, y, plane + size_t(y) * size_t(stride), false);
    return image;
}

// What the write callback needs to reach through libheif's untyped user pointer: the stream to
// write to, and a place for an exception it threw.
struct Sink {
    CRasterFileBase* file;
    std::exception_ptr pending;
};

heif_error WriteToStream(heif_context*, const void* data, size_t size, void* user)
{
    static const heif_error failed{heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "write failure"};
    auto* sink = static_cast<Sink*>(user);
    // The stream takes its count as a DWORD, so a larger block is refused, not cut short.
    if (size > 0xFFFFFFFFu)
        return failed;
    try {
        if (size == 0 || sink->file->Write(data, DWORD(size)))
            return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    } catch (...) {
        // The exception must not unwind through libheif, so it is kept here while the callback
        // reports a plain write failure. WriteWithMetadata passes it on once Encode has returned
        // and its libheif objects are gone.
        sink->pending = std::current_exception();
    }
    return failed;
}

// The profile goes with the image into the encoder (an RGB one only: the
// image is colour); EXIF and XMP become items of the encoded image.
bool PutProfile(heif_image* image, const CRasterMetadata& meta)
{
    // Having no profile to attach, or one that does not fit a colour image, counts as success;
    // false means that libheif refused the profile.
    return meta.m_icc.empty() || !meta.ProfileFits(false) ||
           heif_image_set_raw_color_profile(image, "prof", meta.m_icc.data(), meta.m_icc.size()).code == heif_error_Ok;
}

heif_error PutItems(heif_context* context, const heif_image_handle* handle, const CRasterMetadata& meta)
{
    heif_error e{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    // libheif takes these sizes as an int, so a larger block is left out and the picture is still
    // written. With nothing to add the result stays Ok, and XMP is tried only when the EXIF step
    // did not fail.
    if (!meta.m_exif.empty() && meta.m_exif.size() < 0x7FFFFFFFu)
        e = heif_context_add_exif_metadata(context, handle, meta.m_exif.data(), int(meta.m_exif.size()));
    if (e.code == heif_error_Ok && !meta.m_xmp.empty() && meta.m_xmp.size() < 0x7FFFFFFFu)
        e = heif_context_add_XMP_metadata(context, handle, meta.m_xmp.data(), int(meta.m_xmp.size()));
    return e;
}

int Encode(Sink& sink, const CRaster& raster, heif_compression_format format, int quality, const CRasterMetadata& meta)
{
    StartLibheif();
    Context context(heif_context_alloc());
    if (!context)
        return Failed("out of memory");
    // A colour profile goes with the image into the encoder; EXIF and XMP are
    // added to the encoded image's handle.
    Image image = MakeImage(raster);
    if (!image || !PutProfile(image.get(), meta))
        return Failed("out of memory");
    heif_encoder* found = nullptr;
    heif_error e = heif_context_get_encoder_for_format(context.get(), format, &found);
    Encoder encoder(found);
    if (e.code != heif_error_Ok)
        return Failed(e);
    e = heif_encoder_set_lossy_quality(encoder.get(), quality);
    if (e.code != heif_error_Ok)
        return Failed(e);
    heif_image_handle* encoded = nullptr;
    e = heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &encoded);
    Handle handle(encoded);
    if (e.code != heif_error_Ok)
        return Failed(e);
    // The items refer to the encoded image, so they can be added only after the encoding, and must
    // be in the context before it is written out.
    e = PutItems(context.get(), handle.get(), meta);
    if (e.code != heif_error_Ok)
        return Failed(e);
    heif_writer writer{1, WriteToStream};
    // The stream's Write is first called from here, so a failure in any earlier step has sent it
    // no bytes.
    e = heif_context_write(context.get(), &writer, &sink);
    return e.code == heif_error_Ok ? 1 : Failed(e);
}
} // namespace

// The compression matters to writing only; reading goes by what the file holds, so either class
// opens both kinds.
CHeifFormat::CHeifFormat() : m_nCompression(hevc) {}
CHeifFormat::CHeifFormat(Compression compression) : m_nCompression(compression) {}
CHeifFormat::CHeifFormat(const CHeifFormat& other) = default;
CHeifFormat& CHeifFormat::operator=(const CHeifFormat& other) = default;
CHeifFormat::~CHeifFormat() = default;

int CHeifFormat::Read(CRasterFileBase* file, CRaster& raster) { return ReadInto(file, raster, nullptr); }

int CHeifFormat::ReadWithMetadata(CRasterFileBase* file, CRaster& raster, CRasterMetadata& meta)
{
    // Cleared before the stream is touched, so a failed read does not leave an earlier picture's
    // metadata behind.
    meta.Clear();
    return ReadInto(file, raster, &meta);
}

int CHeifFormat::ReadInto(CRasterFileBase* file, CRaster& raster, CRasterMetadata* meta)
{
    // The stream closes once the file is in memory; the decoding is still
    // part of the read.
    CRasterReadScope scope;
    std::vector<BYTE> data;
    bool heif = false;
    // The callback returns 1 even for a file of another kind, so that a 0 from StreamCall stays
    // apart from it; the heif flag carries that answer out and is reported afterwards.
    if (!StreamCall(file, true, [&] {
            heif = ReadWhole(file, data);
            return 1;
        }))
        return 0;
    if (!heif)
        return Failed("not a HEIF file");
    return Decode(data, raster, meta);
}

int CHeifFormat::Write(CRasterFileBase* file, CRaster& raster, DWORD flags)
{
    return WriteWithMetadata(file, raster, flags, CRasterMetadata());
}

int CHeifFormat::WriteWithMetadata(CRasterFileBase* file, CRaster& raster, DWORD flags, const CRasterMetadata& meta)
{
    m_pFile = file;
    const int bits = raster.m_nBitCount;
    // The codec found is used without a null test, so both names must stay ones that
    // FindRasterCodec knows.
    if (raster.m_nWidth <= 0 || raster.m_nHeight <= 0 || !raster.m_pBits ||
        !FindRasterCodec(m_nCompression == av1 ? "AVIF" : "HEIC")->Writes(bits))
        return 0;
    if (raster.m_nWidth > kLargestSide || raster.m_nHeight > kLargestSide)
        return Failed("the picture is larger than 32768 pixels a side");
    // Only the low byte counts: flags of 0x14B give quality 75, 0x100 gives the default of 50, and
    // 0xFF is held to 100.
    const DWORD wanted = flags & 0xFF;
    const int quality = wanted == 0 ? int(kDefaultQuality) : int(std::min<DWORD>(wanted, 100));
    return StreamCall(file, false, [&](std::exception_ptr& pending) {
        Sink sink{file, nullptr};
        const int result = Encode(sink, raster, m_nCompression == av1 ? heif_compression_AV1 : heif_compression_HEVC,
                                  quality, meta);
        // Handed over before the sink goes out of scope, since StreamCall sees only its own
        // pending.
        pending = sink.pending;
        return result;
    });
}

CAvifFormat::CAvifFormat() : CHeifFormat(av1) {}
CAvifFormat::CAvifFormat(const CAvifFormat& other) = default;
CAvifFormat& CAvifFormat::operator=(const CAvifFormat& other) = default;
CAvifFormat::~CAvifFormat() = default;
