/*
 * Decodes WebP containers into 24-bit rasters and encodes rasters back, through libwebp and its
 * demux and mux libraries. Reading loads the whole container into memory, checks the picture's
 * size, copies out metadata if asked, then decodes either a still image or an animation's first
 * frame; pixels with alpha are blended over the background colour. Writing turns the raster into a
 * WebPPicture and encodes it straight to the stream, or into memory first when metadata chunks
 * must be put around it. A Sink carries the stream through libwebp's C callback and brings back an
 * exception thrown there.
 */
#include "WebpFormat.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "Composite.h"
#include "RasterCodecs.h"
#include "RasterLimits.h"
#include "RasterMetadata.h"
#include "RasterPixels.h"

namespace {
// Four bytes "RIFF", a four-byte little-endian size and four bytes "WEBP".
constexpr DWORD kHeaderBytes = 12;
// The file is read in steps, so a size field that lies costs no more memory
// than the bytes that are there.
constexpr DWORD kReadStep = DWORD(1) << 20;

// Returns 0, the failure result of the int functions here, so a caller can record the reason and
// leave in one statement.
int Failed(const std::string& why, ERasterReason reason)
{
    SetRasterLastError("WebP: " + why, reason);
    return 0;
}

// Lowest byte first, whatever the host's byte order: the bytes 24 01 00 00 (hex) give 0x124, which
// is 292.
DWORD Le32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

// The whole RIFF container; false when the stream holds none.
bool ReadContainer(CRasterFileBase* file, std::vector<BYTE>& data)
{
    data.resize(kHeaderBytes);
    if (!file->Read(data.data(), kHeaderBytes) || std::memcmp(data.data(), "RIFF", 4) != 0 ||
        std::memcmp(data.data() + 8, "WEBP", 4) != 0)
        return false;
    // The size field counts from byte 8; chunks are padded to even sizes.
    const uint64_t total = uint64_t(Le32(data.data() + 4)) + 8;
    // The header counts towards the total: a size field of 292 makes 300 bytes, of which 288 are
    // still to be read. A field of 4 or less makes at most 12, so the loop never runs.
    uint64_t have = kHeaderBytes;
    while (have < total) {
        const DWORD step = DWORD(std::min<uint64_t>(kReadStep, total - have));
        data.resize(size_t(have) + step);
        DWORD got = 0;
        const bool whole = file->Read(data.data() + have, step, &got) != 0;
        // A failed read still adds the bytes it reported, limited to the step so that have never
        // passes the end of the buffer. A file that is cut short therefore still returns true, and
        // it is left to libwebp to judge what is there.
        have += whole ? step : std::min(got, step);
        if (!whole)
            break;
    }
    data.resize(size_t(have));
    return true;
}

// Statuses not named here, among them an invalid parameter or a damaged bitstream, count as bad
// data.
ERasterReason StatusReason(VP8StatusCode s)
{
    switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY: return ERasterReason::OutOfMemory;
    case VP8_STATUS_UNSUPPORTED_FEATURE: return ERasterReason::Unsupported;
    case VP8_STATUS_NOT_ENOUGH_DATA: return ERasterReason::Truncated;
    default: return ERasterReason::BadData;
    }
}

const char* StatusText(VP8StatusCode s)
{
    switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "damaged bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the file is cut short";
    default: return "decoding failed";
    }
}

// The ICCP, EXIF and XMP chunks of the container; an EXIF chunk that starts
// with a JPEG segment's "Exif\0\0", as some writers make it, loses that.
void TakeMetadata(const std::vector<BYTE>& data, CRasterMetadata& meta)
{
    // WebPData only points at the container's bytes, so data must outlive the demuxer.
    const WebPData whole{data.data(), data.size()};
    WebPDemuxer* demux = WebPDemux(&whole);
    // Failure here is not reported: the metadata stays as it was and the picture is still decoded.
    if (!demux)
        return;
    const std::pair<const char*, std::vector<uint8_t>*> chunks[] = {
        {"ICCP", &meta.m_icc}, {"EXIF", &meta.m_exif}, {"XMP ", &meta.m_xmp}};
    for (const auto& [id, into] : chunks) {
        WebPChunkIterator it;
        // Chunk numbers start at 1, so only the first chunk of each kind is taken. The iterator is
        // released only after a successful get.
        if (WebPDemuxGetChunk(demux, id, 1, &it)) {
            const uint8_t* bytes = it.chunk.bytes;
            size_t size = it.chunk.size;
            // A 100-byte chunk with the prefix is stored as its last 94 bytes. The size test comes
            // first so that a shorter chunk is not read past its end.
            if (into == &meta.m_exif && size >= 6 && std::memcmp(bytes, "Exif\0\0", 6) == 0) {
                bytes += 6;
                size -= 6;
            }
            // Copies the bytes, since the chunk points into memory that belongs to the container
            // buffer.
            into->assign(bytes, bytes + size);
            WebPDemuxReleaseChunkIterator(&it);
        }
    }
    WebPDemuxDelete(demux);
}

// Rows of blue, green, red, alpha pixels, stride apart, over the background
// into the raster's rows in the same order.
void CompositeInto(const BYTE* pixels, size_t stride, CRaster& raster, bool topDown)
{
    // topDown tells the order of the source rows. When true, source row 0 goes to the raster's top
    // row through GetRow; when false the source is already bottom first, and row 0 goes to the
    // start of m_pBits.
    const RasterBackground bg = GetRasterBackground();
    for (LONG y = 0; y < raster.m_nHeight; ++y)
        pixalpha::BgraOver(pixels + size_t(y) * stride,
                           topDown ? raster.GetRow(y) : raster.m_pBits + size_t(y) * size_t(raster.m_nBytesPerRow),
                           size_t(raster.m_nWidth), bg);
}

// An animation's first frame as its canvas shows it.
int DecodeFirstFrame(const std::vector<BYTE>& data, CRaster& raster)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return Failed("library version mismatch", ERasterReason::SystemError);
    // Must stay BGRA, the byte order that CompositeInto expects.
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    const WebPData whole{data.data(), data.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&whole, &options);
    if (!decoder)
        return Failed("damaged animation", ERasterReason::BadData);
    // The canvas size is checked before the first frame is asked for and before the raster is
    // resized.
    WebPAnimInfo info;
    uint8_t* frame = nullptr;
    int timestamp = 0;
    int result = 0;
    if (!WebPAnimDecoderGetInfo(decoder, &info) || !CheckRasterPixels(info.canvas_width, info.canvas_height))
        result = 0;
    else if (!WebPAnimDecoderGetNext(decoder, &frame, &timestamp) || !frame)
        result = Failed("damaged animation", ERasterReason::BadData);
    else if (!raster.SetDimensions(LONG(info.canvas_width), LONG(info.canvas_height), 24, 1))
        result = Failed("the picture cannot be held in memory", ERasterReason::OutOfMemory);
    else {
        // The frame is the decoder's own memory, packed at four bytes a pixel with the top row
        // first, so it must be blended before the decoder is deleted.
        CompositeInto(frame, size_t(info.canvas_width) * 4, raster, true);
        result = 1;
    }
    WebPAnimDecoderDelete(decoder);
    return result;
}

int Decode(CRasterFileBase* file, CRaster& raster, CRasterMetadata* meta)
{
    std::vector<BYTE> data;
    if (!ReadContainer(file, data))
        return Failed("not a WebP file", ERasterReason::BadData);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return Failed("library version mismatch", ERasterReason::SystemError);
    // Reads only the headers, which gives the size, alpha and animation flags that the steps below
    // depend on before any pixel memory is reserved.
    if (VP8StatusCode s = WebPGetFeatures(data.data(), data.size(), &config.input); s != VP8_STATUS_OK)
        return Failed(StatusText(s), StatusReason(s));
    if (!CheckRasterPixels(config.input.width, config.input.height))
        return 0;
    // Done before the animation branch so that both kinds of file deliver metadata. It also means
    // meta can be filled although decoding the pixels fails later.
    if (meta)
        TakeMetadata(data, *meta);
    // WebPDecode handles still images only, so animations take the WebPAnimDecoder path.
    if (config.input.has_animation)
        return DecodeFirstFrame(data, raster);
    // From here on the raster has its new size, even if the decoding below fails.
    if (!raster.SetDimensions(config.input.width, config.input.height, 24, 1))
        return Failed("the picture cannot be held in memory", ERasterReason::OutOfMemory);
    // Bottom row first, as the raster keeps them: opaque pictures straight
    // into the raster's block, others through a buffer with their alpha.
    std::vector<BYTE> withAlpha;
    config.options.flip = 1;
    // libwebp writes into memory supplied here and does not take ownership of it, so
    // WebPFreeDecBuffer leaves the raster's block and withAlpha alone.
    config.output.is_external_memory = 1;
    if (config.input.has_alpha) {
        const size_t stride = size_t(config.input.width) * 4;
        try {
            withAlpha.resize(stride * size_t(config.input.height));
        } catch (const std::bad_alloc&) {
            return Failed("out of memory", ERasterReason::OutOfMemory);
        }
        config.output.colorspace = MODE_BGRA;
        config.output.u.RGBA.rgba = withAlpha.data();
        config.output.u.RGBA.stride = int(stride);
        config.output.u.RGBA.size = withAlpha.size();
    } else {
        config.output.colorspace = MODE_BGR;
        config.output.u.RGBA.rgba = raster.m_pBits;
        // The raster's own row length, not width * 3, so that rows land where the raster expects
        // them.
        config.output.u.RGBA.stride = int(raster.m_nBytesPerRow);
        config.output.u.RGBA.size = raster.m_nImageSize;
    }
    const VP8StatusCode s = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (s != VP8_STATUS_OK)
        return Failed(StatusText(s), StatusReason(s));
    // The buffer was filled bottom row first because of flip, hence false for topDown.
    if (config.input.has_alpha)
        CompositeInto(withAlpha.data(), size_t(config.input.width) * 4, raster, false);
    return 1;
}

// State shared with the write callback through custom_ptr. The file is borrowed; pending holds the
// first exception that the stream threw.
struct Sink {
    CRasterFileBase* file;
    std::exception_ptr pending;
};

// libwebp's writer callback: 1 goes on, 0 stops the encoder. Exceptions are caught and kept in the
// sink because they must not unwind through the library's C frames.
int WriteToStream(const uint8_t* data, size_t size, const WebPPicture* picture)
{
    auto* sink = static_cast<Sink*>(picture->custom_ptr);
    // After an exception the stream is not touched again. The size limit is what a DWORD can
    // carry, since a larger size would be cut by the cast below.
    if (sink->pending || size > 0xFFFFFFFFu)
        return 0;
    try {
        // An empty block succeeds without a call to the stream.
        return size == 0 || sink->file->Write(data, DWORD(size)) ? 1 : 0;
    } catch (...) {
        sink->pending = std::current_exception();
        return 0;
    }
}

// A write failure falls under the default, SystemError.
ERasterReason EncodeErrorReason(WebPEncodingError e)
{
    switch (e) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return ERasterReason::OutOfMemory;
    case VP8_ENC_ERROR_BAD_DIMENSION: return ERasterReason::Unsupported;
    default: return ERasterReason::SystemError;
    }
}

const char* EncodeErrorText(WebPEncodingError e)
{
    switch (e) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "the picture is larger than WebP allows";
    case VP8_ENC_ERROR_BAD_WRITE: return "write failure";
    default: return "encoding failed";
    }
}

// The encoded bitstream with the metadata chunks around it, in one
// extended-format container.
int WriteWithChunks(Sink& sink, const WebPMemoryWriter& encoded, const CRasterMetadata& meta)
{
    // The mux is created and its chunks set without copying (the 0 arguments), so encoded and meta
    // must stay alive and unchanged until the file is assembled.
    const WebPData image{encoded.mem, encoded.size};
    WebPMux* mux = WebPMuxCreate(&image, 0);
    if (!mux)
        return Failed("encoding failed", ERasterReason::SystemError);
    const WebPData icc{meta.m_icc.data(), meta.m_icc.size()};
    const WebPData exif{meta.m_exif.data(), meta.m_exif.size()};
    const WebPData xmp{meta.m_xmp.data(), meta.m_xmp.size()};
    bool ok = true;
    // A profile that ProfileFits(false) turns down is left out, and the file is still written.
    if (!meta.m_icc.empty() && meta.ProfileFits(false))
        ok = ok && WebPMuxSetChunk(mux, "ICCP", &icc, 0) == WEBP_MUX_OK;
    if (!meta.m_exif.empty())
        ok = ok && WebPMuxSetChunk(mux, "EXIF", &exif, 0) == WEBP_MUX_OK;
    if (!meta.m_xmp.empty())
        ok = ok && WebPMuxSetChunk(mux, "XMP ", &xmp, 0) == WEBP_MUX_OK;
    WebPData assembled{nullptr, 0};
    // Assembling makes a buffer of its own, so the mux can go before the bytes are written;
    // WebPDataClear releases that buffer.
    ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    WebPMuxDelete(mux);
    if (ok) {
        // WriteToStream looks only at custom_ptr, so an otherwise blank picture is enough to hand
        // it the sink.
        WebPPicture target;
        WebPPictureInit(&target);
        target.custom_ptr = &sink;
        ok = WriteToStream(assembled.bytes, assembled.size, &target) != 0;
    } else {
        SetRasterLastError("WebP: the metadata cannot be put into the file");
    }
    WebPDataClear(&assembled);
    return ok ? 1 : 0;
}

int Encode(Sink& sink, const CRaster& raster, int quality, const CRasterMetadata& meta)
{
    WebPConfig config;
    if (!WebPConfigInit(&config))
        return Failed("library version mismatch", ERasterReason::SystemError);
    if (quality == 0) {
        // cwebp's lossless effort.
        config.lossless = 1;
        // In lossless mode this sets the effort spent on compression, not a loss of detail.
        config.quality = 75;
    } else {
        config.quality = float(quality);
    }
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        return Failed("library version mismatch", ERasterReason::SystemError);
    // Lossless encoding works on ARGB samples, lossy on YUV, so this must be set before the import
    // chooses what to fill.
    picture.use_argb = config.lossless;
    picture.width = int(raster.m_nWidth);
    picture.height = int(raster.m_nHeight);
    const LONG width = raster.m_nWidth, height = raster.m_nHeight;
    int imported;
    // Rows go top first, so the stride walks the raster backwards.
    const int back = -int(raster.m_nBytesPerRow);
    if (raster.m_nBitCount == 24) {
        // Row 0 is the top row, stored last. With 3 rows of 12 bytes the import starts at offset
        // 24 and steps by -12 to offsets 12 and 0.
        imported = WebPPictureImportBGR(&picture, raster.GetRow(0), back);
    } else if (raster.m_nBitCount == 32) {
        // The X variant ignores the fourth byte, so 32-bit rasters are written as opaque.
        imported = WebPPictureImportBGRX(&picture, raster.GetRow(0), back);
    } else {
        // Other depths are first expanded to packed RGB rows, which costs width * height * 3 bytes
        // on top of the imported picture.
        std::vector<BYTE> rgb;
        try {
            rgb.resize(size_t(width) * size_t(height) * 3);
        } catch (const std::bad_alloc&) {
            return Failed("out of memory", ERasterReason::OutOfMemory);
        }
        for (LONG y = 0; y < height; ++y)
            pixrows::RowToTriples(raster, y, rgb.data() + size_t(y) * size_t(width) * 3, false);
        imported = WebPPictureImportRGB(&picture, rgb.data(), int(width * 3));
    }
    if (!imported) {
        const WebPEncodingError e = picture.error_code;
        WebPPictureFree(&picture);
        return Failed(EncodeErrorText(e), EncodeErrorReason(e));
    }
    // With metadata the bitstream is kept in memory until the chunks go round it.
    WebPMemoryWriter encoded;
    // Initialised even when unused, so that the clear at the end is valid on both paths.
    WebPMemoryWriterInit(&encoded);
    if (meta.IsEmpty()) {
        picture.writer = WriteToStream;
        picture.custom_ptr = &sink;
    } else {
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &encoded;
    }
    int ok = WebPEncode(&config, &picture);
    const WebPEncodingError e = picture.error_code;
    WebPPictureFree(&picture);
    // WriteWithChunks records its own failures; the encoder's error is recorded only when the
    // encoder itself failed.
    if (ok && !meta.IsEmpty())
        ok = WriteWithChunks(sink, encoded, meta);
    else if (!ok)
        Failed(EncodeErrorText(e), EncodeErrorReason(e));
    // Comes after WriteWithChunks, whose mux refers to these bytes without owning them.
    WebPMemoryWriterClear(&encoded);
    return ok ? 1 : 0;
}
} // namespace

CWebpFormat::CWebpFormat() = default;
CWebpFormat::CWebpFormat(const CWebpFormat& other) = default;
CWebpFormat& CWebpFormat::operator=(const CWebpFormat& other) = default;
CWebpFormat::~CWebpFormat() = default;

int CWebpFormat::Read(CRasterFileBase* file, CRaster& raster) { return ReadInto(file, raster, nullptr); }

int CWebpFormat::ReadWithMetadata(CRasterFileBase* file, CRaster& raster, CRasterMetadata& meta)
{
    // Cleared first, so that a failed read or a file without chunks does not leave an earlier
    // picture's metadata behind.
    meta.Clear();
    return ReadInto(file, raster, &meta);
}

int CWebpFormat::ReadInto(CRasterFileBase* file, CRaster& raster, CRasterMetadata* meta)
{
    return StreamCall(file, true, [&] { return Decode(file, raster, meta); });
}

int CWebpFormat::Write(CRasterFileBase* file, CRaster& raster, DWORD flags)
{
    // Empty metadata makes Encode send the bitstream directly to the stream.
    return WriteWithMetadata(file, raster, flags, CRasterMetadata());
}

int CWebpFormat::WriteWithMetadata(CRasterFileBase* file, CRaster& raster, DWORD flags, const CRasterMetadata& meta)
{
    m_pFile = file;
    const int bits = raster.m_nBitCount;
    if (raster.m_nWidth <= 0 || raster.m_nHeight <= 0 || !raster.m_pBits || !FindRasterCodec("WEBP")->Writes(bits))
        return Failed("there is no picture to write", ERasterReason::Unsupported);
    // Said before the encoder imports (and so copies) the whole picture.
    if (raster.m_nWidth > WEBP_MAX_DIMENSION)
        return Failed("cannot store a picture wider than " + std::to_string(WEBP_MAX_DIMENSION) + " pixels",
                      ERasterReason::Unsupported);
    if (raster.m_nHeight > WEBP_MAX_DIMENSION)
        return Failed("cannot store a picture taller than " + std::to_string(WEBP_MAX_DIMENSION) + " pixels",
                      ERasterReason::Unsupported);
    // Only the low byte counts: 0x1FF gives 255, limited to 100, while 0x100 gives 0 and so a
    // lossless file.
    const int quality = int(std::min<DWORD>(flags & 0xFF, 100));
    return StreamCall(file, false, [&](std::exception_ptr& pending) {
        Sink sink{file, nullptr};
        const int result = Encode(sink, raster, quality, meta);
        // The sink ends with this lambda, so its exception is handed out before the return.
        pending = sink.pending;
        return result;
    });
}
