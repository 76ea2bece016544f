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
#include "RasterLimits.h"
#include "RasterPixels.h"

namespace {
// The stream is read in steps until it ends, so a file costs no more memory
// than the bytes that are there.
constexpr DWORD kReadStep = DWORD(1) << 20;
// libheif reads no image wider or higher than this, so none is written.
constexpr LONG kLargestSide = 32768;

int Failed(const std::string& why)
{
    SetRasterLastError("HEIF: " + why);
    return 0;
}

int Failed(const heif_error& e) { return Failed(e.message && *e.message ? e.message : "libheif failed"); }

// libheif registers its decoders and encoders once per process.
void StartLibheif()
{
    static const bool started = (heif_init(nullptr), true);
    (void)started;
}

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
    size_t have = 0;
    for (;;) {
        data.resize(have + kReadStep);
        DWORD got = 0;
        const bool whole = file->Read(data.data() + have, kReadStep, &got) != 0;
        have += whole ? kReadStep : std::min(got, kReadStep);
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
            const int back = under[c] * (255 - a);
            const int v = premultiplied ? rgba[c] + (back + 127) / 255 : (rgba[c] * a + back + 127) / 255;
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
    if (!plane || heif_image_get_width(image.get(), heif_channel_interleaved) != width ||
        heif_image_get_height(image.get(), heif_channel_interleaved) != height ||
        heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8 ||
        stride < width * (alpha ? 4 : 3))
        return Failed("the decoded image is not the one the header describes");
    if (!raster.SetDimensions(width, height, 24, 1))
        return Failed("the picture cannot be held in memory");
    const bool premultiplied = alpha && heif_image_is_premultiplied_alpha(image.get());
    for (LONG y = 0; y < height; ++y) {
        const uint8_t* row = plane + size_t(y) * size_t(stride);
        if (alpha)
            CompositeRow(row, raster.GetRow(y), width, premultiplied, pixfmt::Rgb{255, 255, 255});
        else
            CopyRow(row, raster.GetRow(y), width);
    }
    return 1;
}

int Decode(const std::vector<BYTE>& data, CRaster& raster)
{
    StartLibheif();
    Context context(heif_context_alloc());
    if (!context)
        return Failed("out of memory");
    heif_error e = heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr);
    if (e.code != heif_error_Ok)
        return Failed(e);
    heif_image_handle* primary = nullptr;
    e = heif_context_get_primary_image_handle(context.get(), &primary);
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
    // The primary image's handle also gives its colour profile and its
    // metadata blocks.
    return ReadPixels(handle.get(), raster);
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
    for (LONG y = 0; y < raster.m_nHeight; ++y)
        pixrows::RowToTriples(raster, y, plane + size_t(y) * size_t(stride), false);
    return image;
}

struct Sink {
    CRasterFileBase* file;
    std::exception_ptr pending;
};

heif_error WriteToStream(heif_context*, const void* data, size_t size, void* user)
{
    static const heif_error failed{heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "write failure"};
    auto* sink = static_cast<Sink*>(user);
    if (size > 0xFFFFFFFFu)
        return failed;
    try {
        if (size == 0 || sink->file->Write(data, DWORD(size)))
            return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    } catch (...) {
        sink->pending = std::current_exception();
    }
    return failed;
}

int Encode(Sink& sink, const CRaster& raster, heif_compression_format format, int quality)
{
    StartLibheif();
    Context context(heif_context_alloc());
    if (!context)
        return Failed("out of memory");
    // A colour profile goes with the image into the encoder; EXIF and XMP are
    // added to the encoded image's handle.
    Image image = MakeImage(raster);
    if (!image)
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
    heif_writer writer{1, WriteToStream};
    e = heif_context_write(context.get(), &writer, &sink);
    return e.code == heif_error_Ok ? 1 : Failed(e);
}
} // namespace

CHeifFormat::CHeifFormat() : m_nCompression(hevc) {}
CHeifFormat::CHeifFormat(Compression compression) : m_nCompression(compression) {}
CHeifFormat::CHeifFormat(const CHeifFormat& other) = default;
CHeifFormat& CHeifFormat::operator=(const CHeifFormat& other) = default;
CHeifFormat::~CHeifFormat() = default;

int CHeifFormat::Read(CRasterFileBase* file, CRaster& raster)
{
    m_pFile = file;
    CStreamGuard guard(file, true);
    if (!guard.IsOpen())
        return 0;
    std::vector<BYTE> data;
    const bool heif = ReadWhole(file, data);
    guard.Close();
    if (!heif)
        return Failed("not a HEIF file");
    return Decode(data, raster);
}

int CHeifFormat::Write(CRasterFileBase* file, CRaster& raster, DWORD flags)
{
    m_pFile = file;
    const int bits = raster.m_nBitCount;
    if (raster.m_nWidth <= 0 || raster.m_nHeight <= 0 || !raster.m_pBits ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return 0;
    if (raster.m_nWidth > kLargestSide || raster.m_nHeight > kLargestSide)
        return Failed("the picture is larger than 32768 pixels a side");
    const DWORD wanted = flags & 0xFF;
    const int quality = wanted == 0 ? int(kDefaultQuality) : int(std::min<DWORD>(wanted, 100));
    return StreamCall(file, false, [&](std::exception_ptr& pending) {
        Sink sink{file, nullptr};
        const int result = Encode(sink, raster, m_nCompression == av1 ? heif_compression_AV1 : heif_compression_HEVC,
                                  quality);
        pending = sink.pending;
        return result;
    });
}

CAvifFormat::CAvifFormat() : CHeifFormat(av1) {}
CAvifFormat::CAvifFormat(const CAvifFormat& other) = default;
CAvifFormat& CAvifFormat::operator=(const CAvifFormat& other) = default;
CAvifFormat::~CAvifFormat() = default;
