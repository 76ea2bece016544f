/*
 * Turns Python arguments and numpy arrays into what the codec library takes, and its rasters and
 * failures back into Python objects. The argument checks and ArrayToRaster start with the GIL held
 * and throw Python errors; Guarded then runs the library step and returns a Failure of plain C++
 * data; once the GIL is back, RaiseIfFailed and WarnIfCut turn the outcome into an exception or a
 * warning. Raise and WarnIfCut fetch their classes from pixcodec._pixcodec at the time of the
 * call, so that module must have registered them.
 */
#include "Binding.h"

#include <cstring>
#include <new>

#include "codec/RasterLimits.h"
#include "core/Exceptions.h"
#include "raster/PixelFormat.h"

namespace binding {
namespace {
std::string ReasonOf(const CException& e)
{
    if (auto* f = dynamic_cast<const CFileException*>(&e); f && f->m_lOsError)
        return std::strerror(f->m_lOsError);
    return e.what();
}

// Text for messages: the name as Python shows it, undecodable bytes escaped.
std::string Text(py::handle str)
{
    py::bytes utf8 = py::reinterpret_steal<py::bytes>(
        PyUnicode_AsEncodedString(str.ptr(), "utf-8", "backslashreplace"));
    if (!utf8)
        throw py::error_already_set();
    return std::string(utf8);
}

std::string ShapeText(const py::array& a)
{
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i)
        s += (i ? ", " : "") + std::to_string(a.shape(i));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

// A strided 2- or 3-dimensional uint8 view, read without the GIL.
struct View {
    // Steps are in bytes and may be negative: for a 2×4 array turned upside down rowStep is -4 and
    // data points at the last row in memory, so At(1, 0, 0) reads data[-4]. The view owns nothing;
    // the array behind it must outlive it.
    const BYTE* data;
    py::ssize_t height, width, channels;
    py::ssize_t rowStep, colStep, channelStep;
    BYTE At(py::ssize_t y, py::ssize_t x, py::ssize_t c) const
    {
        return data[y * rowStep + x * colStep + c * channelStep];
    }
};
} // namespace

Failure Guarded(const std::string& what, const std::function<int()>& step)
{
    // The codecs' message boxes would be lines on standard error or a dialog;
    // their texts become the last error instead.
    CRasterQuietScope quiet;
    ClearRasterLastError();
    // what must not be empty: failed() tests it, and that alone tells a failure from the empty
    // Failure returned on success.
    Failure failure{what, {}, ERasterReason::None};
    try {
        if (step())
            return {};
        failure.text = GetRasterLastError();
        failure.reason = GetRasterLastReason();
    } catch (const std::bad_alloc&) {
        failure.text = "out of memory";
        failure.reason = ERasterReason::OutOfMemory;
    } catch (const std::exception& e) {
        failure.text = e.what();
        failure.reason = ERasterReason::BadData;
    } catch (const CException& e) {
        failure.text = ReasonOf(e);
        auto* f = dynamic_cast<const CFileException*>(&e);
        failure.reason = f && f->m_lOsError ? RasterReasonFromErrno(f->m_lOsError) : ERasterReason::SystemError;
    } catch (...) {
        failure.text = "unexpected error";
        failure.reason = ERasterReason::SystemError;
    }
    return failure;
}

[[noreturn]] void Raise(const Failure& failure, py::handle path)
{
    // Needs the GIL. Reason(...) finds its member by value, so a code absent from the module's
    // Reason list would raise ValueError here instead of Error.
    py::module_ module = py::module_::import("pixcodec._pixcodec");
    py::object error = module.attr("Error");
    py::object e = error(failure.Message());
    e.attr("path") = path;
    e.attr("reason") = module.attr("Reason")(int(failure.reason));
    PyErr_SetObject(error.ptr(), e.ptr());
    throw py::error_already_set();
}

void WarnIfCut(const std::string& name, const std::string& warning)
{
    if (warning.empty())
        return;
    py::object category = py::module_::import("pixcodec._pixcodec").attr("ReadWarning");
    // Stack level 2 attributes the warning to the caller of the Python frame that called in. A
    // nonzero result means that a warnings filter turned it into an exception, which is already
    // set and has only to be passed on.
    if (PyErr_WarnEx(category.ptr(), (name + ": " + warning).c_str(), 2) != 0)
        throw py::error_already_set();
}

FileName FileNameOf(py::handle path)
{
    py::module_ os = py::module_::import("os");
    // TypeError for anything that is no file name, as open() says it.
    py::object bytes = os.attr("fsencode")(path);
    std::string raw = bytes.cast<std::string>();
    // Callers pass the name on as a C string, which ends at the first NUL: "a\0b.png" would open
    // "a".
    if (raw.find('\0') != std::string::npos)
        throw py::value_error("file name holds a NUL byte");
    return {raw, Text(os.attr("fsdecode")(path))};
}

std::string TypeName(py::handle value) { return Text(py::str(value.get_type().attr("__name__"))); }

int64_t IntArg(py::handle value, const char* name, int64_t lo, int64_t hi, const char* range)
{
    // bool has __index__ too, so True passes as 1, while a float such as 3.0 is refused.
    if (!PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be an integer, not " + TypeName(value));
    py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!number)
        throw py::error_already_set();
    // A value beyond 64 bits comes back as -1 with overflow set to its sign and no exception, so
    // -1 is an error only when one is pending.
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred())
        throw py::error_already_set();
    // v counts only without overflow. For n from 1 to INT64_MAX, 0 is below and gives "n must be
    // at least 1", 2**70 is above and gives "at most 9223372036854775807"; with bounds 1 and 100
    // the text is "from 1 to 100".
    const bool below = overflow < 0 || (!overflow && v < lo), above = overflow > 0 || (!overflow && v > hi);
    if ((below || above) && range)
        throw py::value_error(range);
    if (below || above)
        throw py::value_error(std::string(name) + " must be " +
                              (below && hi == INT64_MAX ? "at least " + std::to_string(lo)
                               : above && (lo == INT64_MIN || hi == INT64_MAX)
                                   ? "at most " + std::to_string(hi)
                                   : "from " + std::to_string(lo) + " to " + std::to_string(hi)));
    return v;
}

std::optional<int64_t> OptionalIntArg(py::handle value, const char* name, int64_t lo, int64_t hi, const char* range)
{
    if (value.is_none())
        return std::nullopt;
    return IntArg(value, name, lo, hi, range);
}

bool BoolArg(py::handle value, const char* name)
{
    if (PyBool_Check(value.ptr()))
        return value.ptr() == Py_True;
    // numpy.bool_ has no __index__; its type is named so.
    if (TypeName(value) == "bool_")
        return PyObject_IsTrue(value.ptr()) == 1;
    if (PyIndex_Check(value.ptr()))
        return IntArg(value, name, 0, 1, (std::string(name) + " must be True or False").c_str()) != 0;
    throw py::type_error(std::string(name) + " must be True or False, not " + TypeName(value));
}

std::string StrArg(py::handle value, const char* name)
{
    if (!py::isinstance<py::str>(value))
        throw py::type_error(std::string(name) + " must be a str, not " + TypeName(value));
    return value.cast<std::string>();
}

void ArrayToRaster(py::handle picture, CRaster& raster, py::handle palette)
{
    // ensure gives null, with the Python error cleared, when numpy can make no array. A list of
    // Python integers does convert, but to a wider type, which the dtype test below refuses.
    py::array array = py::array::ensure(picture);
    if (!array)
        throw py::type_error("picture must be a numpy array, not " + TypeName(picture));
    if (array.dtype().kind() != 'u' || array.itemsize() != 1)
        throw py::type_error("picture must be a uint8 array, not " + Text(py::str(array.dtype())));
    const bool grey = array.ndim() == 2;
    if (!(grey || (array.ndim() == 3 && array.shape(2) == 3)) || array.shape(0) == 0 || array.shape(1) == 0)
        throw py::value_error("picture must be an H×W×3 (RGB) or H×W array with H and W above 0, not of shape " +
                              ShapeText(array));
    if (!palette.is_none() && !grey)
        throw py::value_error("a palette goes with an H×W array of indices");
    if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX)
        throw py::value_error("picture too large: " + ShapeText(array));
    RGBQUAD colors[256] = {};
    int count = 256;
    if (!palette.is_none()) {
        py::array p = py::array::ensure(palette);
        if (!p || p.dtype().kind() != 'u' || p.itemsize() != 1 || p.ndim() != 2 || p.shape(1) != 3 || p.shape(0) < 1 ||
            p.shape(0) > 256)
            throw py::value_error("palette must be an N×3 uint8 array of RGB colours, N from 1 to 256");
        // Entries past count stay zero, hence black: a palette of 3 colours gives m_nColors 3 and
        // 253 black entries.
        count = int(p.shape(0));
        for (int i = 0; i < count; ++i) {
            const BYTE* e = static_cast<const BYTE*>(p.data(i, 0));
            const py::ssize_t step = p.strides(1);
            colors[i] = RGBQUAD{e[2 * step], e[step], e[0], 0};
        }
    } else {
        for (int i = 0; i < 256; ++i)
            colors[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }
    const View v{static_cast<const BYTE*>(array.data()),
                 array.shape(0),
                 array.shape(1),
                 grey ? 1 : 3,
                 array.strides(0),
                 array.strides(1),
                 grey ? 0 : array.strides(2)};
    bool sized;
    {
        // Pointers and sizes were gathered in v beforehand, and the local array keeps the pixels
        // alive while the GIL is away.
        py::gil_scoped_release release;
        sized = raster.SetDimensions(LONG(v.width), LONG(v.height), grey ? 8 : 24, 1) != 0;
        if (sized && grey) {
            std::memcpy(raster.m_Palette, colors, sizeof colors);
            raster.m_nColors = count;
            for (py::ssize_t y = 0; y < v.height; ++y) {
                BYTE* o = raster.GetRow(LONG(y));
                for (py::ssize_t x = 0; x < v.width; ++x)
                    o[x] = v.At(y, x, 0);
            }
        } else if (sized) {
            // Packed rows have no gaps between pixels or channels, whatever the row step. A crop
            // of columns is packed; every second column (colStep 6) or a reversed channel axis
            // (channelStep -1) takes the bytewise loop.
            const bool packed = v.colStep == 3 && v.channelStep == 1;
            for (py::ssize_t y = 0; y < v.height; ++y) {
                BYTE* o = raster.GetRow(LONG(y));
                if (packed) {
                    // Red and blue change places, so the shuffle that reads
                    // a raster's row as RGB also writes one from RGB.
                    pixfmt::DirectRowToRgb(v.data + y * v.rowStep, 24, size_t(v.width), o);
                    continue;
                }
                for (py::ssize_t x = 0; x < v.width; ++x, o += 3) {
                    o[0] = v.At(y, x, 2);
                    o[1] = v.At(y, x, 1);
                    o[2] = v.At(y, x, 0);
                }
            }
        }
    }
    if (!sized)
        throw py::value_error("picture too large to hold: " + ShapeText(array));
}

void RgbRows(const CRaster& raster, BYTE* out)
{
    const size_t w = size_t(raster.m_nWidth);
    for (LONG y = 0; y < raster.m_nHeight; ++y, out += 3 * w) {
        const BYTE* row = raster.GetRow(y);
        if (raster.m_nBitCount <= 8)
            pixfmt::PaletteRow(row, raster.m_nBitCount, w, raster.m_Palette, out, true);
        else
            pixfmt::DirectRowToRgb(row, raster.m_nBitCount, w, out);
    }
}

py::array_t<uint8_t> RasterToRgb(const CRaster& raster)
{
    py::array_t<uint8_t> out({py::ssize_t(raster.m_nHeight), py::ssize_t(raster.m_nWidth), py::ssize_t(3)});
    BYTE* o = out.mutable_data();
    {
        py::gil_scoped_release release;
        RgbRows(raster, o);
    }
    return out;
}

py::array_t<uint8_t> RasterToIndices(const CRaster& raster)
{
    const py::ssize_t h = raster.m_nHeight, w = raster.m_nWidth;
    py::array_t<uint8_t> out({h, w});
    BYTE* o = out.mutable_data();
    {
        py::gil_scoped_release release;
        for (LONG y = 0; y < raster.m_nHeight; ++y, o += w)
            pixfmt::IndexRow(raster.GetRow(y), raster.m_nBitCount, size_t(w), o);
    }
    return out;
}

py::array_t<uint8_t> RasterPalette(const CRaster& raster)
{
    // The row count follows the depth, not m_nColors: a 4-bit raster gives 16 rows even when fewer
    // colours are in use, so each index it can hold has a row.
    const py::ssize_t n = py::ssize_t(1) << raster.m_nBitCount;
    py::array_t<uint8_t> out({n, py::ssize_t(3)});
    BYTE* o = out.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i, o += 3) {
        const RGBQUAD& q = raster.m_Palette[i];
        o[0] = q.rgbRed;
        o[1] = q.rgbGreen;
        o[2] = q.rgbBlue;
    }
    return out;
}

} // namespace binding
