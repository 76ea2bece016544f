// pixcodec._pixcodec: the codec library's file and memory calls on numpy
// arrays. Every decode and encode runs with the GIL released.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Binding.h"
#include "Pixcodec.h"
#include "core/AtomicWrite.h"

namespace py = pybind11;
using namespace binding;

namespace {
// How a picture comes back: RGB, or indices and palette on request.
py::object Picture(const CRaster& raster, bool indexed)
{
    if (!indexed)
        return RasterToRgb(raster);
    // RasterToIndices and RasterPalette are meant for 8 bits or fewer, and this test is what keeps
    // deeper rasters from them.
    if (raster.m_nBitCount <= 8)
        return py::make_tuple(RasterToIndices(raster), RasterPalette(raster));
    // A deeper picture still gives a pair, so a caller who asked for indices can unpack two values
    // and test the second for None.
    return py::make_tuple(RasterToRgb(raster), py::none());
}

// The library reads only regular files and says why a file cannot be read.
// What a file carries beside its pixels, as pixcodec.Metadata(icc, exif, xmp).
py::object MetadataObject(const CRasterMetadata& meta)
{
    auto bytes = [](const std::vector<uint8_t>& v) {
        return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
    };
    // The values are passed by position, so their order has to stay that of the namedtuple's
    // fields, icc, exif, xmp, set up in the module's initialisation.
    return py::module_::import("pixcodec._pixcodec")
        .attr("Metadata")(bytes(meta.m_icc), bytes(meta.m_exif), bytes(meta.m_xmp));
}

// None, or anything with icc, exif and xmp attributes of bytes.
CRasterMetadata MetadataOf(py::handle object)
{
    // Runs with the GIL held and copies the blocks into vectors, so the writers can use them after
    // the GIL is released. None gives empty blocks.
    CRasterMetadata meta;
    if (object.is_none())
        return meta;
    auto take = [&](const char* name, std::vector<uint8_t>& out) {
        py::object part = object.attr(name);
        // A part that is None counts as absent and leaves its vector empty; a missing attribute,
        // by contrast, raises AttributeError from the line above.
        if (part.is_none())
            return;
        // pybind11 checks the type here without converting: a bytes object passes, and a str or
        // bytearray raises TypeError.
        const std::string data = py::bytes(part);
        out.assign(data.begin(), data.end());
    };
    take("icc", meta.m_icc);
    take("exif", meta.m_exif);
    take("xmp", meta.m_xmp);
    return meta;
}

// meta, when given, receives what the file carries beside its pixels.
std::unique_ptr<CRaster> Read(py::handle path, const FileName& name, bool upright = false,
                              CRasterMetadata* meta = nullptr)
{
    auto raster = std::make_unique<CRaster>();
    Failure failure;
    // These live outside the block below because they are filled without the GIL and turned into
    // Python exceptions and warnings only after it is back.
    std::string warning;
    {
        py::gil_scoped_release release;
        failure = Guarded("cannot read " + name.text, [&] {
            // meta may be null here, when the caller wants no metadata; the plain load has a
            // separate overload for that case instead.
            if (upright)
                return LoadUprightRaster(*raster, name.bytes.c_str(), meta);
            return meta ? LoadRaster(*raster, name.bytes.c_str(), *meta) : LoadRaster(*raster, name.bytes.c_str());
        });
        warning = GetRasterReadWarning();
    }
    // The failure comes first: a read that failed raises Error and gives no warning as well. If a
    // filter turns the warning into an exception, raster is freed as the function unwinds.
    RaiseIfFailed(failure, path);
    WarnIfCut(name.text, warning);
    return raster;
}

py::object Load(py::handle path, py::handle indexedArg, py::handle uprightArg, py::handle metadataArg)
{
    // The options are converted before the file is touched, so a wrong one raises at once instead
    // of after a long decode.
    const bool indexed = BoolArg(indexedArg, "indexed"), upright = BoolArg(uprightArg, "upright");
    const bool metadata = BoolArg(metadataArg, "metadata");
    const FileName name = FileNameOf(path);
    CRasterMetadata meta;
    // The raster that Read returns is a temporary that lasts to the end of this statement, long
    // enough for Picture to copy its pixels into new arrays.
    py::object picture = Picture(*Read(path, name, upright, metadata ? &meta : nullptr), indexed);
    if (!metadata)
        return picture;
    // An indexed picture is already a pair and is taken as it is; a bare array is wrapped in a
    // tuple of one. Adding the metadata then gives (pixels, palette, metadata) or (pixels,
    // metadata).
    py::tuple parts = indexed ? py::tuple(picture) : py::make_tuple(picture);
    return parts + py::make_tuple(MetadataObject(meta));
}

py::object Decode(py::handle data, py::handle indexedArg)
{
    if (!PyObject_CheckBuffer(data.ptr()))
        throw py::type_error("data must be bytes or another buffer, not " + TypeName(data));
    const bool indexed = BoolArg(indexedArg, "indexed");
    // The buffer stays held until the function returns, so a bytearray cannot be resized by
    // another thread while its bytes are read without the GIL.
    const py::buffer_info buffer = py::reinterpret_borrow<py::buffer>(data).request();
    const auto* bytes = static_cast<const BYTE*>(buffer.ptr);
    // The buffer's size counts items, not bytes: 100 items of 2 bytes each make 200 bytes.
    const size_t size = size_t(buffer.size) * size_t(buffer.itemsize);
    const std::string what = "cannot decode " + std::to_string(size) + " bytes";
    CRaster raster;
    Failure failure;
    std::string warning;
    {
        py::gil_scoped_release release;
        // The content names the format, as it does for a file.
        const RasterCodecEntry* row = SniffRasterCodec(bytes, size);
        // Read takes the length as a DWORD, and a longer one would wrap in the cast: 0x10000000A
        // bytes would be read as 10. The size test therefore stands ahead of the decode.
        if (size > 0xFFFFFFFFu)
            failure = {what, "more than 4 GB", ERasterReason::Unsupported};
        else if (!row)
            failure = {what, "no format knows its first bytes", ERasterReason::BadData};
        else
            failure = Guarded(what, [&] {
                // Read entry points clear it; a codec's Read of memory does not.
                ClearRasterReadWarning();
                // The codec is made inside the step, so an exception from creating it becomes a
                // Failure as well; a null codec makes the step false and counts as a failed
                // decode.
                std::unique_ptr<CRasterFormat> codec(row->create());
                return codec && codec->Read(raster, bytes, DWORD(size));
            });
        warning = GetRasterReadWarning();
    }
    // Has to come before the warning is used: when the size or format was refused, no decode ran
    // and the warning text does not belong to these bytes. With no path given, the exception's
    // path is None.
    RaiseIfFailed(failure);
    WarnIfCut(std::to_string(size) + " bytes", warning);
    return Picture(raster, indexed);
}

py::object Info(py::handle path)
{
    const FileName name = FileNameOf(path);
    // There is no header-only path: the whole picture is decoded for its size and depth, so a file
    // cut short warns here too.
    std::unique_ptr<CRaster> r = Read(path, name);
    py::object info = py::module_::import("pixcodec._pixcodec").attr("Info");
    // Passed by position, in the field order width, height, bits, colors of the Info namedtuple.
    return info(r->m_nWidth, r->m_nHeight, r->m_nBitCount, r->m_nColors);
}

py::object Thumbnail(py::handle path)
{
    const FileName name = FileNameOf(path);
    std::unique_ptr<CThumbnail> thumbnail;
    Failure failure;
    std::string warning;
    {
        py::gil_scoped_release release;
        failure = Guarded("cannot make a thumbnail of " + name.text, [&] {
            // The result is owned by the unique_ptr from here on. It is declared outside the step,
            // so the thumbnail outlives the block without the GIL and can be turned into an array
            // afterwards.
            thumbnail.reset(CThumbnail::CreateThumbnail(name.bytes.c_str()));
            return thumbnail != nullptr;
        });
        warning = GetRasterReadWarning();
    }
    RaiseIfFailed(failure, path);
    WarnIfCut(name.text, warning);
    // thumbnail is not null here, since a null one made the step fail and RaiseIfFailed has
    // thrown.
    return RasterToRgb(*thumbnail->GetThumbnail());
}

// The write options of pixconvert: a flags word for the writer, or a quality
// for JPEG, WebP, HEIC and AVIF, and dithering where colours are reduced.
struct WriteOptions {
    // At most one of flags and quality has a value, as Options sees to; with neither, the flags
    // word that Writer has after CreateCodec stands.
    std::optional<DWORD> flags;
    std::optional<int> quality;
    bool dither = true;
    bool Default() const { return !flags && !quality && dither; }
};

WriteOptions Options(py::handle qualityArg, py::handle flagsArg, py::handle ditherArg)
{
    WriteOptions o;
    // Each argument goes through its range check first, so quality=0 raises "quality must be from
    // 1 to 100" even when flags is given as well.
    const std::optional<int64_t> quality = OptionalIntArg(qualityArg, "quality", 1, 100);
    const std::optional<int64_t> flags = OptionalIntArg(flagsArg, "flags", 0, 0xFFFFFFFFll,
                                                        "flags must be a 32-bit word");
    // Both would end up in the same flags word in Writer, where one would silently win over the
    // other.
    if (quality && flags)
        throw py::value_error("give quality or flags, not both");
    if (quality)
        o.quality = int(*quality);
    if (flags)
        o.flags = DWORD(*flags);
    o.dither = BoolArg(ditherArg, "dither");
    return o;
}

// Other writers than the table's quality ones ignore it.
bool FormatTakesQuality(const std::string& format)
{
    // An extension that no codec knows gives false rather than an error.
    const RasterCodecEntry* row = FindRasterCodec(format.c_str());
    return row && row->takesQuality;
}

// The codec that writes the extension, with the flags to write with; null
// when no codec writes it.
std::unique_ptr<CRasterFormat> Writer(const std::string& extension, const WriteOptions& options, DWORD& flags)
{
    // flags goes to CreateCodec first and is overwritten only afterwards, so the caller's explicit
    // choice has the last word.
    std::unique_ptr<CRasterFormat> codec(CRasterFormat::CreateCodec(extension.c_str(), flags));
    if (!codec)
        return nullptr;
    // With quality 85, "jpg" gets the flags word 85, while a format whose table row takes no
    // quality keeps the word it had. An explicit flags word is used for whatever format is
    // written.
    if (options.flags)
        flags = *options.flags;
    else if (options.quality && FormatTakesQuality(extension))
        flags = DWORD(*options.quality);
    return codec;
}

// The text after the name's last dot, or none.
std::optional<std::string> ExtensionOf(const std::string& name)
{
    const size_t dot = name.rfind('.');
    // A slash after the last dot means that the dot belongs to a directory: "scans.old/page" has
    // no extension, while "scans.old/page.tar.png" gives "png".
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos)
        return std::nullopt;
    return name.substr(dot + 1);
}

void Save(const py::object& picture, py::handle path, py::handle quality, py::handle flags, py::handle dither,
          const py::object& palette, py::handle overwriteArg, const py::object& metadata)
{
    // Everything that comes from Python is checked and copied before the GIL is released: options,
    // metadata, name and pixels. The write below works on C++ data alone, and a bad argument
    // raises before the target is touched.
    const bool overwrite = BoolArg(overwriteArg, "overwrite");
    const CRasterMetadata meta = MetadataOf(metadata);
    const WriteOptions options = Options(quality, flags, dither);
    const FileName name = FileNameOf(path);
    CRaster raster;
    ArrayToRaster(picture, raster, palette);
    const std::string what = "cannot write " + name.text;
    const std::optional<std::string> extension = ExtensionOf(name.bytes);
    // Settled before the write starts, so that an unknown extension is reported as such and no
    // scratch file is made for it.
    if (!extension || !FindRasterCodec(extension->c_str()))
        Raise({what, "unknown extension", ERasterReason::Unsupported}, path);
    // The system's error number is kept outside the block, because taking the GIL back may change
    // errno before the checks below need it.
    int error = 0;
    Failure failure;
    {
        py::gil_scoped_release release;
        failure = Guarded(what, [&] {
            DWORD word = 0;
            std::unique_ptr<CRasterFormat> writer = Writer(*extension, options, word);
            // scratch stands beside kind, outside the write callback, so that whatever
            // RasterForName puts in it lasts until the write has ended.
            CRaster scratch;
            CRaster* kind = writer ? RasterForName(raster, extension->c_str(), scratch, options.dither) : nullptr;
            // No error text is set here; Guarded picks up the last error that the library left, or
            // reports just "cannot write NAME" when there is none.
            if (!kind)
                return false;
            // Written beside the target and put in place only when complete,
            // the codec's messages naming the target.
            bool called = false, wrote = false;
            const bool done = WriteFileAtomically(
                name.bytes,
                [&](const std::string& temp) {
                    // called and wrote tell the stages apart: both false means the failure came
                    // before the codec ran, called alone that the codec failed, both true that the
                    // file was written but could not be put in place.
                    called = true;
                    CRasterStandInFile file(name.bytes, temp);
                    // Cleared so that an old error number is not taken for the cause when the
                    // codec fails without a system error; error is then 0 and the codec's own text
                    // stands.
                    errno = 0;
                    return wrote = WriteRaster(*writer, &file, *kind, word, meta) != 0;
                },
                overwrite ? EAtomicTarget::kReplace : EAtomicTarget::kKeepExisting);
            // Read straight after the call, ahead of other library calls that could change errno.
            // It means something only when done is false.
            error = errno;
            // A failure of the write itself has the codec's reason (or the
            // system's, when the codec gives none); one before or after it,
            // the system's.
            if (!done && error && (!called || wrote || !*GetRasterLastError()))
                SetRasterLastError(std::strerror(error), RasterReasonFromErrno(error));
            return done;
        });
    }
    // Only the refusal to replace a file is raised as Python's own exception, as open() with mode
    // "x" does it; an EEXIST with overwrite on stays a pixcodec.Error. The tuple fills the
    // exception's errno, strerror and filename.
    if (failure.failed() && !overwrite && error == EEXIST) {
        PyErr_SetObject(PyExc_FileExistsError, py::make_tuple(EEXIST, std::strerror(EEXIST), path).ptr());
        throw py::error_already_set();
    }
    RaiseIfFailed(failure, path);
}

// with max_pixels(n): the library's limit for the calls of one thread,
// entered and left on that thread, as with-blocks nest.
class CPixelLimit {
public:
    // The lower bound of 1 keeps the cast to unsigned from meeting a negative number, and leaves
    // 0, which set_max_pixels takes as "restore the default", out of a scope.
    explicit CPixelLimit(py::handle n) : m_nPixels(uint64_t(IntArg(n, "n", 1, INT64_MAX))) {}
    void Enter()
    {
        // One object holds one scope: entering it again while it is active is refused, since the
        // second scope would replace the first and break the nesting. After Exit it can be entered
        // afresh.
        if (m_pScope)
            throw py::value_error("this max_pixels scope is already entered");
        // Remembered for Exit, because the limit applies to this thread and has to be undone on
        // it.
        m_thread = std::this_thread::get_id();
        m_pScope = std::make_unique<CRasterPixelLimitScope>(m_nPixels);
    }
    void Exit()
    {
        // Leaving a scope that was never entered, or was already left, does nothing.
        if (!m_pScope)
            return;
        // Tested before the reset, so a call from the wrong thread leaves the scope in force and
        // the right thread can still leave it.
        if (m_thread != std::this_thread::get_id())
            throw py::value_error("a max_pixels scope is left on the thread that entered it");
        m_pScope.reset();
    }

private:
    uint64_t m_nPixels;
    std::thread::id m_thread;
    // Not null exactly while the scope is entered; m_thread has a meaning only then.
    std::unique_ptr<CRasterPixelLimitScope> m_pScope;
};

std::vector<std::string> Extensions()
{
    std::vector<std::string> out;
    for (const RasterCodecEntry& row : GetRasterCodecs())
        for (const RasterCodecExtension& e : row.extensions) {
            // A null ext ends the names of a row, so the entries after it are not looked at.
            if (!e.ext)
                break;
            std::string lower = e.ext;
            for (char& c : lower)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            out.push_back(lower);
        }
    return out;
}

py::bytes Encode(const py::object& picture, py::handle formatArg, py::handle quality, py::handle flags,
                 py::handle dither, const py::object& palette, const py::object& metadata)
{
    // Arguments are checked and copied under the GIL in much the same way as in Save, but the
    // writer is found here too, before the GIL is released.
    std::string format = StrArg(formatArg, "format");
    const CRasterMetadata meta = MetadataOf(metadata);
    const WriteOptions options = Options(quality, flags, dither);
    // One leading dot is dropped: ".jpg" becomes "jpg", while "..jpg" becomes ".jpg" and is
    // refused below.
    if (!format.empty() && format[0] == '.')
        format.erase(0, 1);
    CRaster raster;
    ArrayToRaster(picture, raster, palette);
    DWORD word = 0;
    // A name with a dot left in it, such as "page.png", is not handed to Writer, so a file name is
    // not taken for a format.
    std::unique_ptr<CRasterFormat> writer = format.find('.') == std::string::npos ? Writer(format, options, word)
                                                                                  : nullptr;
    // An unknown format is a wrong argument in this call and so a ValueError, where Save raises
    // pixcodec.Error for an unknown extension in a path.
    if (!writer)
        throw py::value_error("no codec writes the format \"" + format + "\"");
    CRasterMemFile stream;
    Failure failure;
    {
        py::gil_scoped_release release;
        failure = Guarded("cannot encode as " + format, [&] {
            CRaster scratch;
            CRaster* kind = RasterForName(raster, format.c_str(), scratch, options.dither);
            // Opened here, so the codec leaves it open and its bytes stay.
            return kind && stream.OpenForWrite() && WriteRaster(*writer, &stream, *kind, word, meta);
        });
    }
    RaiseIfFailed(failure);
    // Reached only after a complete write. py::bytes copies the buffer, so the result does not
    // depend on stream, which goes when the function returns.
    const CMemFile& file = *stream.m_pMemFile;
    return py::bytes(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength());
}

// These texts become the functions' __doc__. The signature in the first line is typed by hand, so
// a changed default in the m.def calls below has to be changed here as well.
const char* const kLoadDoc = R"(load(path, indexed=False, upright=False, metadata=False)

Reads the picture file at path (str, bytes or os.PathLike); its content
names the format, whatever the name says. Returns an H×W×3 uint8 array of
red, green and blue, top row first, the rows as the file stores them; with
upright=True the picture is turned as its EXIF orientation says. With
metadata=True a pixcodec.Metadata(icc, exif, xmp) of what the file carries
beside its pixels (bytes, empty for none) ends a tuple: (pixels, metadata),
or (pixels, palette, metadata); turned upright, its EXIF says orientation 1. With indexed=True returns (pixels,
palette): for a picture of 8 bits per pixel or fewer the H×W uint8 palette
indices and the (2**bits)×3 uint8 RGB palette (a grey picture's palette is
the grey ramp, so its indices are its grey levels), for deeper ones the
H×W×3 array and None.

Raises pixcodec.Error when the file cannot be read: missing, not a regular
file, bad data, or more pixels than the limit (refused before anything is
allocated for it). A file that ends early gives what came of it and warns
pixcodec.ReadWarning. The GIL is released while the file is decoded.)";

const char* const kDecodeDoc = R"(decode(data, indexed=False)

Decodes a whole picture file held in memory (bytes or any buffer); the
first bytes name the format. Returns what load() returns; raises
pixcodec.Error as load() does.)";

const char* const kInfoDoc = R"(info(path)

The picture's Info(width, height, bits, colors): its size, the bits per
pixel it is held in (1, 4, 8, 16, 24 or 32) and its colour count (the
palette's entries up to 8 bits, 2**16 for 16 bits, 2**24 beyond), as
pixconvert --info prints them. The picture is read whole, as load() reads
it; raises pixcodec.Error as load() does.)";

const char* const kThumbnailDoc = R"(thumbnail(path)

The library's preview of the picture file at path: the picture scaled to
100 pixels high (enlarged when smaller), the width in proportion, as an
H×W×3 uint8 RGB array. Masked image files (names ending in MSK) give their
image. Raises pixcodec.Error when the file cannot be read.)";

const char* const kSaveDoc = R"(save(picture, path, quality=None, flags=None, dither=True, palette=None, overwrite=True,
     metadata=None)

Writes picture to path in the format that the extension of path names
(bmp, gif, pcx, pbm, pgm, ppm, jpg, tif, png, webp, heic, avif;
pixcodec.extensions() lists them all). picture is an H×W×3
uint8 RGB array, or an H×W uint8 array: grey levels, or palette indices
when palette (an N×3 uint8 RGB array, N up to 256) is given. Any uint8
array of those shapes is taken, whatever its strides.

quality (1-100) sets the JPEG, WebP, HEIC or AVIF quality (WebP without it
is lossless, HEIC and AVIF 50; other writers ignore it); flags is the writer's own 32-bit flags
word instead. The extension also names the kind of picture: .pgm is
written grey, .pbm black and white and .gif with at most 256 colours,
dithered unless dither is False. The file is replaced only once the new
one is complete: a failed write leaves an existing file as it was. With
overwrite=False a file that is there, or appears meanwhile, stays and
FileExistsError is raised. metadata (a pixcodec.Metadata, as load gives
it) goes into the file where its format has a place for it.

Raises TypeError or ValueError for a picture of the wrong type or shape
and pixcodec.Error when the file cannot be written. The GIL is released
while the picture is encoded.)";

const char* const kEncodeDoc = R"(encode(picture, format, quality=None, flags=None, dither=True, palette=None,
       metadata=None)

The picture file that save() would write, as bytes; format is an
extension such as "png" or ".jpg". Raises ValueError for a format that no
codec writes, otherwise as save() does.)";

// 0 is let through by the binding's range check, unlike in max_pixels, whose n starts at 1.
const char* const kSetLimitDoc = R"(set_max_pixels(n)

Sets the pixel budget for the whole process, every thread: pictures of
more than n pixels (width × height) are refused before anything is
allocated for them. 0 restores the default (2**28, or PIXCODEC_MAX_PIXELS
from the environment).)";

const char* const kWriteThreadsDoc = R"(set_write_threads(n)

Sets how many threads a writer that can share its work out (PNG) uses, for
the whole process: 1 (the default) keeps every write on its caller's
thread, 0 means one per processor. The file is the same either way.)";

const char* const kExtensionsDoc = R"(extensions()

The file name extensions that the codecs handle, in lower case, without
the dot: the names load() and save() know a format by.)";

const char* const kScopeDoc = R"(max_pixels(n)

with max_pixels(n): ... reads under a pixel budget of n (at least 1) for
the calls of the thread that runs the block, above or below the process's
(set_max_pixels); other threads keep the process's. The budget found is
back when the block ends, whatever happens inside; blocks nest.)";

const char* const kGetLimitDoc = R"(get_max_pixels()

The pixel budget that this thread's reads honour now: its max_pixels
scope's, otherwise the process's.)";
} // namespace

PYBIND11_MODULE(_pixcodec, m)
{
    m.doc() = "The codec library's calls on numpy arrays; import pixcodec instead.";

    // The result is a new reference, or null with a Python error set; reinterpret_steal below
    // takes it over without adding a count.
    PyObject* error = PyErr_NewExceptionWithDoc(
        "pixcodec.Error",
        "A picture could not be read or written. The message names the file and says why; path is the name\n"
        "given (None for memory) and reason a pixcodec.Reason saying what kind of failure it was.",
        nullptr, nullptr);
    if (!error)
        throw py::error_already_set();
    py::object errorClass = py::reinterpret_steal<py::object>(error);
    // The library's reason codes, by their names.
    py::list reasons;
    // The first entry spells out std::pair because the element type is deduced from it; the braced
    // entries after it follow. Each code that a Failure can carry needs a line here, as Raise
    // looks the member up by its number.
    for (auto [name, code] : {std::pair{"NONE", ERasterReason::None},
                              {"NOT_FOUND", ERasterReason::NotFound},
                              {"PERMISSION", ERasterReason::Permission},
                              {"NOT_REGULAR_FILE", ERasterReason::NotRegularFile},
                              {"IS_DIRECTORY", ERasterReason::IsDirectory},
                              {"NO_SPACE", ERasterReason::NoSpace},
                              {"READ_ONLY", ERasterReason::ReadOnly},
                              {"OVER_BUDGET", ERasterReason::OverBudget},
                              {"BAD_DATA", ERasterReason::BadData},
                              {"UNSUPPORTED", ERasterReason::Unsupported},
                              {"TRUNCATED", ERasterReason::Truncated},
                              {"OUT_OF_MEMORY", ERasterReason::OutOfMemory},
                              {"SYSTEM_ERROR", ERasterReason::SystemError}})
        reasons.append(py::make_tuple(name, int(code)));
    // The module argument makes the class say that it lives in pixcodec, which is where pickle
    // looks it up.
    py::object reason = py::module_::import("enum").attr("IntEnum")("Reason", reasons, py::arg("module") = "pixcodec");
    reason.attr("__doc__") = "What kind of failure a pixcodec.Error is: the library's reason codes.";
    m.attr("Reason") = reason;

    // Defaults on the class, for an Error raised by other means than Raise, which sets both on the
    // instance and so hides these.
    errorClass.attr("path") = py::none();
    errorClass.attr("reason") = reason.attr("NONE");
    m.attr("Error") = errorClass;

    // Derived from UserWarning, so Python shows it by default and filters for UserWarning catch it
    // too.
    PyObject* cut = PyErr_NewExceptionWithDoc(
        "pixcodec.ReadWarning",
        "A picture was read from a file that ends early: the rows that did not come are as a new picture has them.\n"
        "The message names the file and says how much came; warnings.simplefilter(\"error\", pixcodec.ReadWarning)\n"
        "makes it an error.",
        PyExc_UserWarning, nullptr);
    if (!cut)
        throw py::error_already_set();
    m.attr("ReadWarning") = py::reinterpret_steal<py::object>(cut);


    // The field order is fixed by the positional call in Info; reordering the names here would
    // swap values without an error.
    py::object info = py::module_::import("collections").attr("namedtuple")("Info", "width height bits colors");
    info.attr("__module__") = "pixcodec";
    info.attr("__doc__") = "Size and depth of a picture: width, height, bits per pixel, palette colours.";
    m.attr("Info") = info;

    py::object metadata = py::module_::import("collections").attr("namedtuple")("Metadata", "icc exif xmp");
    metadata.attr("__module__") = "pixcodec";
    metadata.attr("__doc__") =
        "What a picture file carries beside its pixels, as bytes (empty for none): the ICC "
        "colour profile, the EXIF block (TIFF-structured, without a JPEG's \"Exif\\0\\0\") "
        "and the XMP packet.";
    m.attr("Metadata") = metadata;

    // The arguments arrive as plain Python objects, so pybind11 does no conversion of its own and
    // the checks in Load word the errors.
    m.def("load", &Load, py::arg("path"), py::arg("indexed") = false, py::arg("upright") = false,
          py::arg("metadata") = false, kLoadDoc);
    m.def("decode", &Decode, py::arg("data"), py::arg("indexed") = false, kDecodeDoc);
    m.def("info", &Info, py::arg("path"), kInfoDoc);
    m.def("thumbnail", &Thumbnail, py::arg("path"), kThumbnailDoc);
    m.def("save", &Save, py::arg("picture"), py::arg("path"), py::arg("quality") = py::none(),
          py::arg("flags") = py::none(), py::arg("dither") = true, py::arg("palette") = py::none(),
          py::arg("overwrite") = true, py::arg("metadata") = py::none(), kSaveDoc);
    m.def("encode", &Encode, py::arg("picture"), py::arg("format"), py::arg("quality") = py::none(),
          py::arg("flags") = py::none(), py::arg("dither") = true, py::arg("palette") = py::none(),
          py::arg("metadata") = py::none(), kEncodeDoc);
    m.def(
        "set_max_pixels", [](py::handle n) { SetRasterPixelLimit(uint64_t(IntArg(n, "n", 0, INT64_MAX))); },
        py::arg("n"), kSetLimitDoc);
    py::class_<CPixelLimit>(m, "max_pixels", kScopeDoc)
        .def(py::init<py::handle>(), py::arg("n"))
        .def("__enter__",
             [](CPixelLimit& self) {
                 // Returns None, so "with max_pixels(n) as x" gives x no scope object.
                 self.Enter();
                 return py::none();
             })
        .def("__exit__", [](CPixelLimit& self, py::args) {
            self.Exit();
            // False lets an exception from the block go on to the caller; the three exception
            // arguments are taken as py::args and ignored.
            return false;
        });
    m.def(
        "set_background",
        [](py::handle rgb) {
            const char* kWhat = "rgb must be (red, green, blue), each from 0 to 255";
            // A str is a sequence too, so "abc" would pass the length test and has to be ruled out
            // by type. The length is asked for only once the value is known to be a sequence.
            if (!py::isinstance<py::sequence>(rgb) || py::isinstance<py::str>(rgb) || py::len(rgb) != 3)
                throw py::type_error(std::string(kWhat) + ", not " + TypeName(rgb));
            const py::sequence c = py::reinterpret_borrow<py::sequence>(rgb);
            // kWhat serves as the range text: (0, 256, 0) raises ValueError with it, while (0,
            // 1.5, 0) raises TypeError from IntArg. All three levels are checked before the
            // background is set.
            auto level = [&](int i) { return uint8_t(IntArg(c[i], "rgb", 0, 255, kWhat)); };
            SetRasterBackground({level(0), level(1), level(2)});
        },
        py::arg("rgb"),
        "set_background((red, green, blue)): the colour that the PNG, WebP and AVIF readers put transparent pixels "
        "over (white unless set), for the whole process.");
    m.def(
        "get_background",
        [] {
            const RasterBackground c = GetRasterBackground();
            return py::make_tuple(c.red, c.green, c.blue);
        },
        "get_background(): the colour under transparent pixels, as (red, green, blue).");
    // The bounds are those of a 32-bit int, so the cast loses nothing; what a negative count means
    // is left to the library.
    m.def(
        "set_write_threads", [](py::handle n) { SetRasterWriteThreads(int(IntArg(n, "n", INT32_MIN, INT32_MAX))); },
        py::arg("n"), kWriteThreadsDoc);
    // The vector of strings becomes a new Python list through pybind11/stl.h.
    m.def("extensions", &Extensions, kExtensionsDoc);
    m.def(
        "remove_scratch_files_on_signal", [] { RemoveScratchFilesOnSignal(); },
        "remove_scratch_files_on_signal(): for a process that does nothing but write pictures (a batch worker): "
        "from now on SIGINT, SIGTERM and SIGHUP remove the hidden scratch files of the writes under way in every "
        "thread and end the process at once with status 128 + the signal, in place of Python's own handling.");
    // Bound directly, so here pybind11 converts the argument itself; an unknown extension gives
    // False.
    m.def("takes_quality", &FormatTakesQuality, py::arg("format"),
          "takes_quality(format): True when the writer of the format (an extension such as \"jpg\") has a quality; "
          "the others ignore one.");
    m.def("get_max_pixels", &GetRasterPixelLimit, kGetLimitDoc);
}
