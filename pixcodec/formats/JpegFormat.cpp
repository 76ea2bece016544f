#include "JpegFormat.h"

#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "PixelFormat.h"
#include "RasterLimits.h"
#include "StreamHelpers.h"
#include "UiServices.h"

namespace {
constexpr size_t kBlockSize = 4096;
// Rows handed to libjpeg per call when they come straight from the raster.
constexpr int kRowBatch = 16;

// libjpeg's error manager and the call's abort point. libjpeg's errors jump
// back to abort_point, so the frames in between (libjpeg's and the decode
// and encode routines below) hold nothing that needs a destructor.
struct codec_error_mgr {
    jpeg_error_mgr pub;
    std::jmp_buf abort_point;
    // A stream exception caught in a manager; the codec rethrows it once
    // libjpeg is torn down.
    std::exception_ptr* pending;
    // libjpeg's own emit_message, which a decode's hook hands on to.
    void (*std_emit)(j_common_ptr, int);
};

codec_error_mgr* ErrorOf(j_common_ptr cinfo) { return reinterpret_cast<codec_error_mgr*>(cinfo->err); }

void ShowBox(const char* text, const char* caption, UINT type)
{
    // Never raises, so nothing unwinds through libjpeg.
    ShowRasterMessage(text, caption, type, (type & MB_ICONERROR) != 0);
}

void codec_error_exit(j_common_ptr cinfo)
{
    codec_error_mgr* err = ErrorOf(cinfo);
    // A stream exception goes to the caller instead of a box.
    if (!*err->pending) {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        const int code = cinfo->err->msg_code;
        SetRasterLastError(text, code == JERR_OUT_OF_MEMORY || code == JERR_VIRTUAL_BUG ? ERasterReason::OutOfMemory
                                 : code == JERR_IMAGE_TOO_BIG || code == JERR_WIDTH_OVERFLOW
                                     ? ERasterReason::Unsupported
                                 : cinfo->is_decompressor ? ERasterReason::BadData
                                                          : ERasterReason::SystemError);
        ShowBox(text, "JPEG Fatal Error", MB_OK | MB_ICONERROR);
    }
    std::longjmp(err->abort_point, 1);
}

// Progressive files may hold any number of scans, each of which costs a pass
// over the blocks of its components, even when it carries no data; past this
// many the file is refused.
constexpr int kMaxScans = 1000;

struct scan_limit_mgr {
    jpeg_progress_mgr pub;
    codec_error_mgr* err;
    int scansSeen;
    uint64_t blocks; // blocks of all scans so far
    uint64_t blockLimit;
    uint32_t componentsSeen; // bit i: component i had a scan
};

void NoteScanComponents(j_decompress_ptr d, scan_limit_mgr* self)
{
    for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (const jpeg_component_info* c = d->cur_comp_info[i]; c && c->component_index < 32)
            self->componentsSeen |= uint32_t(1) << c->component_index;
}

// The blocks that the scans of a file may visit together: half as many as
// the pixel budget has pixels, which leaves a picture at the budget some
// thirty passes over all of its samples (a progressive file has about ten).
// More scans than this over a large picture would take long to decode from a
// file of a few kilobytes.
uint64_t ScanBlockLimit() { return GetRasterPixelLimit() / 2; }

void scan_limit_monitor(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* self = reinterpret_cast<scan_limit_mgr*>(cinfo->progress);
    if (d->input_scan_number <= self->scansSeen)
        return;
    NoteScanComponents(d, self);
    if (d->input_scan_number > kMaxScans) {
        SetRasterLastError("JPEG file has more than " + std::to_string(kMaxScans) + " scans", ERasterReason::BadData);
        std::longjmp(self->err->abort_point, 1);
    }
    uint64_t scanBlocks = 0;
    for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (const jpeg_component_info* c = d->cur_comp_info[i])
            scanBlocks += uint64_t(c->width_in_blocks) * c->height_in_blocks;
    self->blocks += scanBlocks * uint64_t(d->input_scan_number - self->scansSeen);
    self->scansSeen = d->input_scan_number;
    if (self->blocks > self->blockLimit) {
        SetRasterLastError("JPEG file has too many scans for a " + std::to_string(d->image_width) + " × " +
                               std::to_string(d->image_height) + " picture",
                           ERasterReason::BadData);
        std::longjmp(self->err->abort_point, 1);
    }
}

// Memory that libjpeg may take for a picture at the pixel budget: the
// coefficients of a progressive file (two bytes a sample, at most four
// samples a pixel) and a margin for tables and row buffers.
long DecoderMemoryLimit()
{
    const uint64_t limit = GetRasterPixelLimit();
    const uint64_t bytes = limit > (uint64_t(1) << 56) ? UINT64_MAX : limit * 8 + (uint64_t(64) << 20);
    return bytes > uint64_t(LONG_MAX) ? LONG_MAX : long(bytes);
}

void box_output_message(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    ShowBox(text, "JPEG Error", MB_OK);
}

jpeg_error_mgr* InitErrorManager(codec_error_mgr& err, std::exception_ptr* pending)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = codec_error_exit;
    err.pub.output_message = box_output_message;
    err.std_emit = err.pub.emit_message;
    err.pending = pending;
    return &err.pub;
}

// --------------------------------------------------------------- source

// libjpeg's call state from jpeg_start_decompress on, when scans are read
// (DSTATE_PRELOAD of its internal header).
constexpr int kDecompressScanning = 203;

struct stream_source_mgr {
    jpeg_source_mgr pub;
    CRasterFileBase* stream;
    JOCTET* buffer;
    int start_of_file;
    // Once the data has ended: the scan being read then, and inside it (-1
    // when it ended between scans) the iMCU row. The entropy decoder reads
    // ahead, so the end may come while the last row's data is all there.
    bool ended;
    int end_scan;
    long cut_imcu_row;
    // Where the decoder first lacked data after the end (libjpeg's "premature
    // end of data segment"); -1 while it never did.
    int starved_scan;
    long starved_imcu_row;
};

stream_source_mgr* SourceOf(j_decompress_ptr cinfo) { return reinterpret_cast<stream_source_mgr*>(cinfo->src); }

void init_source(j_decompress_ptr cinfo)
{
    stream_source_mgr* src = SourceOf(cinfo);
    src->start_of_file = TRUE;
    src->ended = false;
    src->end_scan = src->starved_scan = -1;
    src->cut_imcu_row = src->starved_imcu_row = -1;
}

boolean fill_input_buffer(j_decompress_ptr cinfo)
{
    stream_source_mgr* src = SourceOf(cinfo);
    DWORD got = 0;
    bool failed = false;
    try {
        // A short block is the end of the data.
        if (src->stream->Read(src->buffer, DWORD(kBlockSize), &got))
            got = DWORD(kBlockSize);
    } catch (...) {
        *ErrorOf(j_common_ptr(cinfo))->pending = std::current_exception();
        failed = true;
    }
    // Outside the handler: the jump must not leave a catch block.
    if (failed)
        ERREXIT(cinfo, JERR_FILE_READ);
    if (got > kBlockSize)
        got = DWORD(kBlockSize);
    if (got == 0) {
        if (src->start_of_file)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        if (!src->ended && cinfo->global_state >= kDecompressScanning) {
            src->ended = true;
            src->end_scan = std::max(cinfo->input_scan_number, 1);
            if (cinfo->input_iMCU_row < cinfo->total_iMCU_rows)
                src->cut_imcu_row = long(cinfo->input_iMCU_row);
        }
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // An inserted end-of-image marker lets libjpeg finish what it has.
        src->buffer[0] = JOCTET(0xFF);
        src->buffer[1] = JOCTET(JPEG_EOI);
        got = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    src->start_of_file = FALSE;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    while (size_t(count) > src->bytes_in_buffer) {
        count -= long(src->bytes_in_buffer);
        fill_input_buffer(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void term_source(j_decompress_ptr) {}

// The managers find the stream open: the codec's CStreamGuard opens it for
// the call and closes it afterwards.
void jpeg_stream_src(j_decompress_ptr cinfo, CRasterFileBase* stream)
{
    if (!cinfo->src) {
        auto* src = static_cast<stream_source_mgr*>(
            (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_PERMANENT, sizeof(stream_source_mgr)));
        src->buffer = static_cast<JOCTET*>(
            (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_PERMANENT, kBlockSize));
        cinfo->src = &src->pub;
    }
    stream_source_mgr* src = SourceOf(cinfo);
    src->pub.init_source = init_source;
    src->pub.fill_input_buffer = fill_input_buffer;
    src->pub.skip_input_data = skip_input_data;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = term_source;
    src->stream = stream;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
}

void decode_emit_message(j_common_ptr cinfo, int level)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    stream_source_mgr* src = SourceOf(d);
    if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER && src->ended && src->starved_scan < 0) {
        src->starved_scan = std::max(d->input_scan_number, 1);
        src->starved_imcu_row = long(d->input_iMCU_row);
    }
    ErrorOf(cinfo)->std_emit(cinfo, level);
}

// Whether every component got all of its data in the scans that began: in a
// progressive file every coefficient refined to its last bit, in a
// sequential one every component in a scan. Asked before
// jpeg_finish_decompress, which frees the coefficients' bits.
bool ScansCoverThePicture(j_decompress_ptr cinfo, const scan_limit_mgr& progress)
{
    for (int c = 0; c < cinfo->num_components; ++c) {
        if (cinfo->progressive_mode) {
            for (int k = 0; k < DCTSIZE2; ++k)
                if (cinfo->coef_bits[c][k] != 0)
                    return false;
        } else if (c >= 32 || !(progress.componentsSeen & (uint32_t(1) << c))) {
            return false;
        }
    }
    return true;
}

// The read warning of a file whose data ended before its end marker. A row
// came whole when every scan has its data: the rows above where the data ran
// out once the scans that began cover the picture, none while scans are
// missing, as the later scans of a progressive file are (its earlier ones
// still show every row, coarser). A file that lacks only its end marker gets
// no warning.
void WarnIfCutShort(j_decompress_ptr cinfo, bool covered)
{
    const stream_source_mgr* src = SourceOf(cinfo);
    if (!src->ended)
        return;
    // Arithmetic decoding says nothing when it runs out; there the end is
    // taken for where the data ran out.
    int scan = src->starved_scan;
    long imcuRow = src->starved_imcu_row;
    if (scan < 0 && cinfo->arith_code && src->cut_imcu_row >= 0) {
        scan = src->end_scan;
        imcuRow = src->cut_imcu_row;
    }
    if (scan < 0 && covered)
        return;
#if JPEG_LIB_VERSION >= 70
    const uint64_t imcu = uint64_t(cinfo->max_v_samp_factor) * unsigned(cinfo->min_DCT_v_scaled_size);
#else
    const uint64_t imcu = uint64_t(cinfo->max_v_samp_factor) * unsigned(cinfo->min_DCT_scaled_size);
#endif
    const uint64_t height = cinfo->output_height;
    const uint64_t reached = scan < 0 ? height : std::min<uint64_t>(height, uint64_t(imcuRow) * imcu);
    if (covered) {
        pixstream::WarnCutShort("JPEG", int64_t(reached), int64_t(height));
        return;
    }
    const std::string where = scan < 0 ? "after scan " + std::to_string(src->end_scan)
                                       : "in scan " + std::to_string(scan) + " at row " + std::to_string(reached);
    SetRasterReadWarning("JPEG file is cut short: 0 of " + std::to_string(height) +
                         " rows came from the file whole; its data ends " + where + ", and later scans are missing");
}

// ---------------------------------------------------------- destination

struct stream_destination_mgr {
    jpeg_destination_mgr pub;
    CRasterFileBase* stream;
    JOCTET* buffer;
};

stream_destination_mgr* DestinationOf(j_compress_ptr cinfo)
{
    return reinterpret_cast<stream_destination_mgr*>(cinfo->dest);
}

void init_destination(j_compress_ptr cinfo)
{
    stream_destination_mgr* dest = DestinationOf(cinfo);
    dest->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_IMAGE, kBlockSize));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kBlockSize;
}

void WriteBlock(j_compress_ptr cinfo, size_t count)
{
    stream_destination_mgr* dest = DestinationOf(cinfo);
    bool written = false;
    bool failed = false;
    try {
        written = dest->stream->Write(dest->buffer, DWORD(count)) != 0;
    } catch (...) {
        *ErrorOf(j_common_ptr(cinfo))->pending = std::current_exception();
        failed = true;
    }
    if (failed || !written)
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

boolean empty_output_buffer(j_compress_ptr cinfo)
{
    WriteBlock(cinfo, kBlockSize);
    stream_destination_mgr* dest = DestinationOf(cinfo);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kBlockSize;
    return TRUE;
}

void term_destination(j_compress_ptr cinfo)
{
    stream_destination_mgr* dest = DestinationOf(cinfo);
    size_t held = kBlockSize - dest->pub.free_in_buffer;
    if (held > 0)
        WriteBlock(cinfo, held);
}

void jpeg_stream_dest(j_compress_ptr cinfo, CRasterFileBase* stream)
{
    if (!cinfo->dest) {
        cinfo->dest = static_cast<jpeg_destination_mgr*>(
            (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_PERMANENT, sizeof(stream_destination_mgr)));
    }
    stream_destination_mgr* dest = DestinationOf(cinfo);
    dest->pub.init_destination = init_destination;
    dest->pub.empty_output_buffer = empty_output_buffer;
    dest->pub.term_destination = term_destination;
    dest->stream = stream;
}

// ---------------------------------------------------------------- pixels

// a * b / 255, rounded.
inline BYTE MulDiv255(unsigned a, unsigned b)
{
    unsigned t = a * b + 128;
    return BYTE(((t >> 8) + t) >> 8);
}

// CMYK samples to blue, green, red. The inks are stored inverted, as Adobe's
// programs write them; other writers follow that, so every file is read so.
void CmykToBgr(const JSAMPLE* in, BYTE* out, JDIMENSION width)
{
    for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = MulDiv255(in[2], in[3]);
        out[1] = MulDiv255(in[1], in[3]);
        out[2] = MulDiv255(in[0], in[3]);
    }
}

// Pointers to the raster rows from image row first on, at most kRowBatch and
// no further than row count - 1; returns how many.
JDIMENSION RowBatch(const CRaster& raster, JDIMENSION first, JDIMENSION count, JSAMPROW (&rows)[kRowBatch])
{
    JDIMENSION n = count - first;
    if (n > JDIMENSION(kRowBatch))
        n = kRowBatch;
    for (JDIMENSION i = 0; i < n; ++i)
        rows[i] = const_cast<BYTE*>(raster.GetRow(LONG(first + i)));
    return n;
}

// What a reduced read asks for: the least size wanted of a picture of the
// full size, and where to put that full size.
struct Reduction {
    CSize (*need)(LONG width, LONG height);
    CSize* full;
};

// The smallest scale 1/8, 1/4 or 1/2 that still gives the size wanted.
void ChooseScale(jpeg_decompress_struct& cinfo, const Reduction& r)
{
    *r.full = CSize(LONG(cinfo.image_width), LONG(cinfo.image_height));
    const CSize want = r.need(r.full->cx, r.full->cy);
    for (unsigned denom = 8; denom > 1; denom /= 2) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = denom;
        jpeg_calc_output_dimensions(&cinfo);
        if (LONG(cinfo.output_width) >= want.cx && LONG(cinfo.output_height) >= want.cy)
            return;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
}

// ------------------------------------------------------------- metadata

constexpr char kExifId[] = "Exif\0"; // and a pad byte: 6 bytes
constexpr size_t kExifIdBytes = 6;
constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/"; // and its terminating zero
constexpr size_t kXmpIdBytes = sizeof kXmpId;
// A marker segment's body: 65535 less its length field.
constexpr size_t kMaxSegment = 65533;

void KeepMetadataMarkers(j_decompress_ptr cinfo)
{
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);
}

// The first EXIF and the first XMP segment, and the profile that the APP2
// chunks make up together (libjpeg-turbo checks their numbering). Metadata
// that memory cannot hold is left out; the picture is still read.
void TakeMetadata(j_decompress_ptr cinfo, CRasterMetadata& meta)
{
    try {
        for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
            if (m->marker != JPEG_APP0 + 1)
                continue;
            const size_t n = m->data_length;
            if (meta.m_exif.empty() && n > kExifIdBytes && std::memcmp(m->data, kExifId, kExifIdBytes - 1) == 0)
                meta.m_exif.assign(m->data + kExifIdBytes, m->data + n);
            else if (meta.m_xmp.empty() && n > kXmpIdBytes && std::memcmp(m->data, kXmpId, kXmpIdBytes) == 0)
                meta.m_xmp.assign(m->data + kXmpIdBytes, m->data + n);
        }
    } catch (const std::bad_alloc&) {
        meta.Clear();
    }
    // A damaged profile is a warning of libjpeg's, not one of the picture:
    // it shows no box.
    JOCTET* icc = nullptr;
    unsigned int iccBytes = 0;
    void (*emit)(j_common_ptr, int) = cinfo->err->emit_message;
    cinfo->err->emit_message = [](j_common_ptr, int) {};
    const boolean found = jpeg_read_icc_profile(cinfo, &icc, &iccBytes);
    cinfo->err->emit_message = emit;
    try {
        if (found && icc)
            meta.m_icc.assign(icc, icc + iccBytes);
    } catch (const std::bad_alloc&) {}
    std::free(icc);
}

// One APP segment of id and then data, written byte by byte: libjpeg may
// jump out of any of these calls, so nothing here is allocated.
void WriteSegment(j_compress_ptr cinfo, int marker, const char* id, size_t idBytes, const std::vector<uint8_t>& data)
{
    jpeg_write_m_header(cinfo, marker, unsigned(idBytes + data.size()));
    for (size_t i = 0; i < idBytes; ++i)
        jpeg_write_m_byte(cinfo, BYTE(id[i]));
    for (uint8_t b : data)
        jpeg_write_m_byte(cinfo, b);
}

// Right after the JFIF header, before the frame.
void WriteMetadataMarkers(j_compress_ptr cinfo, const CRasterMetadata& meta, bool grey)
{
    if (!meta.m_exif.empty() && meta.m_exif.size() <= kMaxSegment - kExifIdBytes)
        WriteSegment(cinfo, JPEG_APP0 + 1, kExifId, kExifIdBytes, meta.m_exif);
    if (!meta.m_icc.empty() && meta.ProfileFits(grey) && meta.m_icc.size() <= 0xFFFFFFFFu)
        jpeg_write_icc_profile(cinfo, meta.m_icc.data(), unsigned(meta.m_icc.size()));
    if (!meta.m_xmp.empty() && meta.m_xmp.size() <= kMaxSegment - kXmpIdBytes)
        WriteSegment(cinfo, JPEG_APP0 + 1, kXmpId, kXmpIdBytes, meta.m_xmp);
}

int DecodeJpeg(CRasterFileBase* file, CRaster& raster, std::exception_ptr* pending, const Reduction* reduce = nullptr,
               CRasterMetadata* meta = nullptr)
{
    jpeg_decompress_struct cinfo;
    codec_error_mgr err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = InitErrorManager(err, pending);
    if (setjmp(err.abort_point)) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = DecoderMemoryLimit();
    scan_limit_mgr progress{};
    progress.pub.progress_monitor = scan_limit_monitor;
    progress.err = &err;
    progress.blockLimit = ScanBlockLimit();
    cinfo.progress = &progress.pub;
    jpeg_stream_src(&cinfo, file);
    cinfo.err->emit_message = decode_emit_message;
    if (meta)
        KeepMetadataMarkers(&cinfo);
    jpeg_read_header(&cinfo, TRUE);
    if (meta)
        TakeMetadata(&cinfo, *meta);
    // Refused before libjpeg sizes any buffer for the picture.
    if (!CheckRasterPixels(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    // libjpeg-turbo can deliver the raster's byte order itself.
    if (cinfo.out_color_space == JCS_RGB)
        cinfo.out_color_space = JCS_EXT_BGR;
    if (reduce)
        ChooseScale(cinfo, *reduce);
    jpeg_start_decompress(&cinfo);

    const int components = cinfo.out_color_components;
    const bool cmyk = components == 4 && cinfo.out_color_space == JCS_CMYK;
    if ((components != 1 && components != 3 && !cmyk) ||
        !raster.SetDimensions(LONG(cinfo.output_width), LONG(cinfo.output_height), components == 1 ? 8 : 24, 1)) {
        const bool known = components == 1 || components == 3 || cmyk;
        SetRasterLastError(known ? "Out of memory" : "Unsupported format for JPEG",
                           known ? ERasterReason::OutOfMemory : ERasterReason::Unsupported);
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    const JDIMENSION width = cinfo.output_width;
    const bool swapRedBlue = components == 3 && cinfo.out_color_space != JCS_EXT_BGR;
    JSAMPARRAY inkRow = nullptr;
    if (cmyk)
        inkRow = (*cinfo.mem->alloc_sarray)(j_common_ptr(&cinfo), JPOOL_IMAGE, width * 4, 1);

    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION y = cinfo.output_scanline;
        if (cmyk) {
            jpeg_read_scanlines(&cinfo, inkRow, 1);
            CmykToBgr(inkRow[0], raster.GetRow(LONG(y)), width);
            continue;
        }
        JSAMPROW rows[kRowBatch];
        JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, RowBatch(raster, y, cinfo.output_height, rows));
        if (swapRedBlue) {
            for (JDIMENSION i = 0; i < got; ++i) {
                BYTE* p = rows[i];
                for (JDIMENSION x = 0; x < width; ++x, p += 3) {
                    BYTE red = p[0];
                    p[0] = p[2];
                    p[2] = red;
                }
            }
        }
    }
    NoteScanComponents(&cinfo, &progress);
    const bool covered = ScansCoverThePicture(&cinfo, progress);
    jpeg_finish_decompress(&cinfo);
    WarnIfCutShort(&cinfo, covered);
    jpeg_destroy_decompress(&cinfo);

    if (components == 1) {
        for (int i = 0; i < 256; ++i)
            raster.m_Palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }
    return 1;
}

int EncodeJpeg(CRasterFileBase* file, const CRaster& raster, int quality, bool grey, std::exception_ptr* pending,
               const CRasterMetadata* meta)
{
    jpeg_compress_struct cinfo;
    codec_error_mgr err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = InitErrorManager(err, pending);
    if (setjmp(err.abort_point)) {
        jpeg_destroy_compress(&cinfo);
        return 0;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stream_dest(&cinfo, file);

    const JDIMENSION width = JDIMENSION(raster.m_nWidth);
    const int bits = raster.m_nBitCount;
    // The layout follows the depth, which is what the rows hold.
    const bool palette = bits <= 8;
    // 24- and 32-bit rows go to libjpeg as they are stored.
    const bool rowsAsStored = !grey && (bits == 24 || bits == 32);
    cinfo.image_width = width;
    cinfo.image_height = JDIMENSION(raster.m_nHeight);
    if (grey) {
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
    } else if (bits == 24) {
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
    } else if (bits == 32) {
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_BGRX;
    } else {
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
    }
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (meta)
        WriteMetadataMarkers(&cinfo, *meta, grey);

    JSAMPARRAY line = (*cinfo.mem->alloc_sarray)(j_common_ptr(&cinfo), JPOOL_IMAGE, width * 3, 1);
    BYTE* greyTable = nullptr;
    if (palette && grey) {
        greyTable = static_cast<BYTE*>((*cinfo.mem->alloc_small)(j_common_ptr(&cinfo), JPOOL_IMAGE, 256));
        std::memset(greyTable, 0, 256);
        int count = raster.m_nColors < 256 ? raster.m_nColors : 256;
        for (int i = 0; i < count; ++i) {
            const RGBQUAD& e = raster.m_Palette[i];
            greyTable[i] = BYTE(0.114f * float(e.rgbBlue) + 0.299f * float(e.rgbRed) + 0.587f * float(e.rgbGreen));
        }
    }

    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION y = cinfo.next_scanline;
        if (rowsAsStored) {
            JSAMPROW rows[kRowBatch];
            jpeg_write_scanlines(&cinfo, rows, RowBatch(raster, y, cinfo.image_height, rows));
            continue;
        }
        BYTE* out = line[0];
        const BYTE* src = raster.GetRow(LONG(y));
        for (JDIMENSION x = 0; x < width; ++x) {
            unsigned red, green, blue;
            if (palette) {
                const BYTE index = pixfmt::IndexAt(src, bits, x);
                if (grey) {
                    *out++ = greyTable[index];
                    continue;
                }
                red = raster.m_Palette[index].rgbRed;
                green = raster.m_Palette[index].rgbGreen;
                blue = raster.m_Palette[index].rgbBlue;
            } else if (bits == 24 || bits == 32) {
                const BYTE* p = src + size_t(x) * size_t(bits / 8);
                blue = p[0];
                green = p[1];
                red = p[2];
            } else {
                // 5-6-5 words, red on top, widened with the low bits zero.
                const pixfmt::Rgb c = pixfmt::Shift565(GetLE16(src + 2 * size_t(x)));
                red = c.red;
                green = c.green;
                blue = c.blue;
            }
            if (grey) {
                *out++ = pixfmt::Grey(red, green, blue);
            } else {
                *out++ = BYTE(red);
                *out++ = BYTE(green);
                *out++ = BYTE(blue);
            }
        }
        jpeg_write_scanlines(&cinfo, line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 1;
}
} // namespace

CJpegFormat::CJpegFormat() = default;
CJpegFormat::CJpegFormat(const CJpegFormat& other) = default;
CJpegFormat& CJpegFormat::operator=(const CJpegFormat& other) = default;
CJpegFormat::~CJpegFormat() = default;

int CJpegFormat::Read(CRasterFileBase* file, CRaster& raster)
{
    CSize full;
    return ReadReduced(file, raster, nullptr, full);
}

int CJpegFormat::ReadWithMetadata(CRasterFileBase* file, CRaster& raster, CRasterMetadata& meta)
{
    CSize full;
    return ReadReduced(file, raster, nullptr, full, &meta);
}

int CJpegFormat::ReadReduced(CRasterFileBase* file, CRaster& raster, CSize (*need)(LONG, LONG), CSize& full,
                             CRasterMetadata* meta)
{
    m_pFile = file;
    full = CSize();
    if (meta)
        meta->Clear();
    return StreamCall(file, true, [&](std::exception_ptr& pending) {
        const Reduction reduce{need, &full};
        return DecodeJpeg(file, raster, &pending, need ? &reduce : nullptr, meta);
    });
}

int CJpegFormat::Write(CRasterFileBase* file, CRaster& raster, DWORD flags)
{
    return WriteWithMetadata(file, raster, flags, CRasterMetadata());
}

int CJpegFormat::WriteWithMetadata(CRasterFileBase* file, CRaster& raster, DWORD flags, const CRasterMetadata& meta)
{
    m_pFile = file;
    if (raster.m_nWidth <= 0 || raster.m_nHeight <= 0 || !raster.m_pBits)
        return 0;
    int quality = flags == 0 ? 75 : int(flags & 0xFF);
    if (quality > 100)
        quality = 100;
    const bool grey = (flags & 0x80000000u) != 0;

    // A stream that will not open makes the first block fail, with libjpeg's message.
    return StreamCall(
        file, false,
        [&](std::exception_ptr& pending) { return EncodeJpeg(file, raster, quality, grey, &pending, &meta); },
        CStreamGuard::closeFailedOpen);
}
