#pragma once
// What the pixcodec and trimosaic modules share: numpy arrays to rasters and
// back, file names from Python objects, and the library's failures raised as
// pixcodec.Error. Library calls run with the GIL released, so other Python
// threads go on meanwhile; nothing here may touch a Python object then.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "codec/RasterLimits.h"
#include "raster/Raster.h"

namespace binding {
namespace py = pybind11;

// A failure of a library call: what was tried ("cannot read x.png"), the
// library's text of why (empty when it gave none) and its reason code.
struct Failure {
    std::string what;
    std::string text;
    ERasterReason reason = ERasterReason::None;
    bool failed() const { return !what.empty(); }
    // A text that names the file already says what was tried.
    std::string Message() const { return text.empty() ? what : text.rfind(what, 0) == 0 ? text : what + ": " + text; }
};

// Runs one library call (step returns nonzero for success) on this thread with
// a fresh last error and no message boxes. Whatever the call
// raises becomes the failure's reason, so nothing crosses back into Python as
// a C++ exception. Call it with the GIL released.
Failure Guarded(const std::string& what, const std::function<int()>& step);

// Raises pixcodec.Error with the failure's message; path (None for memory)
// and the reason code (a pixcodec.Reason) become its attributes.
[[noreturn]] void Raise(const Failure& failure, py::handle path = py::none());
inline void RaiseIfFailed(const Failure& failure, py::handle path = py::none())
{
    if (failure.failed())
        Raise(failure, path);
}
// Warns pixcodec.ReadWarning("NAME: warning") when a read gave less than the
// whole picture (warning: the read's GetRasterReadWarning, taken without the GIL).
void WarnIfCut(const std::string& name, const std::string& warning);

// The bytes of a file name given as str, bytes or os.PathLike (the file
// system's encoding, as open() takes them), and its text for messages.
struct FileName {
    std::string bytes;
    std::string text;
};
FileName FileNameOf(py::handle path);

// Scalar arguments, taken as Python objects so that a wrong one raises an
// error that names it; pybind11's own lists every argument given, a whole
// picture array among them. An integer is anything with __index__ (numpy's
// integers too): TypeError for other types, ValueError outside lo..hi, with
// range as its text when given ("NAME must be from LO to HI" otherwise).
int64_t IntArg(py::handle value, const char* name, int64_t lo, int64_t hi, const char* range = nullptr);
// None gives no value.
std::optional<int64_t> OptionalIntArg(py::handle value, const char* name, int64_t lo, int64_t hi,
                                      const char* range = nullptr);
// True or False (numpy's booleans too, and the integers 0 and 1).
bool BoolArg(py::handle value, const char* name);
std::string StrArg(py::handle value, const char* name);
// The type's name of a value, for messages.
std::string TypeName(py::handle value);

// A picture array (or anything numpy makes one of) as a raster: H×W×3 uint8 RGB becomes 24 bits, H×W uint8 8
// bits with the grey ramp, or with palette (an N×3 uint8 RGB array, N at most
// 256) when it is given. Any strides are taken; other types and shapes raise
// TypeError or ValueError naming what was expected.
void ArrayToRaster(py::handle picture, CRaster& raster, py::handle palette = py::none());

// The raster as a new H×W×3 uint8 RGB array, top row first, whatever its
// depth; RgbRows writes the same bytes into out, and needs no GIL.
py::array_t<uint8_t> RasterToRgb(const CRaster& raster);
void RgbRows(const CRaster& raster, BYTE* out);
// The palette indices of a raster of 8 bits or fewer as an H×W uint8 array,
// and its palette as a (2^bits)×3 RGB array.
py::array_t<uint8_t> RasterToIndices(const CRaster& raster);
py::array_t<uint8_t> RasterPalette(const CRaster& raster);

} // namespace binding
