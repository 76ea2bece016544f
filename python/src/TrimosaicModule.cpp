// trimosaic._trimosaic: the mosaic engine on numpy arrays. Every
// triangulation, fill and placement runs with the GIL released.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "AutoPlace.h"
#include "Binding.h"
#include "Mosaic.h"
#include "MosaicModel.h"
#include "SvgWriter.h"

namespace py = pybind11;
using namespace binding;

namespace {
// Python arguments are turned into plain C++ values first, while the GIL is held; the engine then
// works on those values with the GIL released, and the results are copied into new numpy arrays
// once it is held again. The free functions keep nothing between calls. The model class instead
// owns a picture, a display and a point model for its whole life, with a mutex around edits and
// reads of changing state. Module initialisation at the end binds both kinds to Python names and
// creates the result type that edits return.
bool IsFileName(py::handle picture)
{
    // The __fspath__ test takes in pathlib paths; whatever fails all three tests is treated as an
    // array.
    return py::isinstance<py::str>(picture) || py::isinstance<py::bytes>(picture) || py::hasattr(picture, "__fspath__");
}

// The picture a mosaic is made of, 24 bits: an H×W×3 uint8 RGB array, or a
// file name, read as pixcodec.load reads it.
void SourceOf(py::handle picture, CRaster& raster)
{
    // This takes a reference of its own, so the variable can hold either the caller's object or
    // the array loaded in its place.
    py::object array = py::reinterpret_borrow<py::object>(picture);
    if (IsFileName(picture))
        array = py::module_::import("pixcodec").attr("load")(picture);
    ArrayToRaster(array, raster);
    // Tested after the conversion, so a file that loads as an H×W array is refused just like such
    // an array passed directly.
    if (raster.m_nBitCount != 24)
        throw py::value_error("the mosaic is made of an H×W×3 (RGB) picture, not of an H×W one");
}

// Points as an N×2 array of integers (or anything numpy makes one of): x, y
// in picture pixels, row 0 at the top.
std::vector<MosaicPoint> PointsOf(py::handle points)
{
    // ensure() gives back a null object and clears numpy's error instead of throwing, so the
    // failure has to be raised here.
    py::array a = py::array::ensure(points);
    if (!a)
        throw py::type_error("points must be an N×2 array of integers");
    std::vector<MosaicPoint> out;
    // An empty list must be accepted before the type test below: numpy makes it a float64 array of
    // shape (0,), which would be refused as not integer. A 0×2 array passes here too, while a 0×3
    // one goes on to the shape error.
    if (a.size() == 0 && (a.ndim() == 1 || (a.ndim() == 2 && a.shape(1) == 2)))
        return out;
    if (a.ndim() != 2 || a.shape(1) != 2)
        throw py::value_error("points must be an N×2 array of x, y pairs");
    // The kind is looked at before the cast, because forcecast would quietly cut 1.7 down to 1.
    // Booleans have kind 'b' and are refused as well.
    const char kind = a.dtype().kind();
    if (kind != 'i' && kind != 'u')
        throw py::type_error("points must be integers, not " + std::string(py::str(a.dtype())));
    // Widening to one element type lets a single loop serve the different integer widths numpy may
    // hand in.
    auto wide = py::array_t<int64_t, py::array::forcecast>::ensure(a);
    if (!wide)
        throw py::error_already_set();
    auto v = wide.unchecked<2>();
    out.reserve(size_t(v.shape(0)));
    for (py::ssize_t i = 0; i < v.shape(0); ++i) {
        const int64_t x = v(i, 0), y = v(i, 1);
        // Checked while still 64 bits wide: 2147483648 narrowed first would wrap to -2147483648
        // and look like a valid coordinate.
        if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
            throw py::value_error("point " + std::to_string(i) + " lies outside 32-bit coordinates");
        out.push_back(MosaicPoint{int32_t(x), int32_t(y)});
    }
    return out;
}

// A point given as two integers, x and y.
MosaicPoint PointArg(py::handle x, py::handle y, const char* xName = "x", const char* yName = "y")
{
    // The bounds handed to IntArg are exactly those of int32_t, which the narrowing casts rely on.
    // The names let a caller with two points tell IntArg which argument is meant.
    return {int32_t(IntArg(x, xName, INT32_MIN, INT32_MAX)), int32_t(IntArg(y, yName, INT32_MIN, INT32_MAX))};
}

// Copies points into a new N×2 array, so the GIL must be held. The new array is contiguous in row
// order, so one running pointer fills it: (3, 4), (5, 6) is written as 3 4 5 6. No points give a
// 0×2 array, which PointsOf accepts again.
py::array_t<int32_t> PointArray(const std::vector<MosaicPoint>& points)
{
    py::array_t<int32_t> out({py::ssize_t(points.size()), py::ssize_t(2)});
    int32_t* o = out.mutable_data();
    for (const MosaicPoint& p : points) {
        *o++ = p.x;
        *o++ = p.y;
    }
    return out;
}

// Works like PointArray with three columns. The corners keep their order p1, p2, p3, so the
// winding of each triangle reaches Python unchanged.
py::array_t<int32_t> TriangleArray(const std::vector<Triangle>& triangles)
{
    py::array_t<int32_t> out({py::ssize_t(triangles.size()), py::ssize_t(3)});
    int32_t* o = out.mutable_data();
    for (const Triangle& t : triangles) {
        *o++ = t.p1;
        *o++ = t.p2;
        *o++ = t.p3;
    }
    return out;
}

// The picture as shown once the points are clicked, as trimosaic --render
// makes it: all at once (one triangulation, one fill) or one click after
// another.
py::array_t<uint8_t> Mosaic(py::handle picture, py::handle pointList, bool replay)
{
    CRaster source;
    SourceOf(picture, source);
    const std::vector<MosaicPoint> points = PointsOf(pointList);
    CRaster display;
    {
        // From here to the end of the block no Python object may be touched. The GIL is back
        // before the result array is made below.
        py::gil_scoped_release release;
        display = source;
        CMosaicModel model;
        model.SetHistoryLimit(0); // nothing here is undone
        // The model is given the addresses of both rasters. It is declared inside this block, so
        // it is destroyed before they are.
        model.Attach(&source, &display);
        if (replay) {
            for (const MosaicPoint& p : points)
                model.AddPoint(p);
        } else {
            model.SetPoints(points);
        }
    }
    // A display whose width differs from the source's is taken for a copy that found no memory;
    // pybind11 turns bad_alloc into MemoryError.
    if (display.m_nWidth != source.m_nWidth)
        throw std::bad_alloc();
    return RasterToRgb(display);
}

py::array_t<uint8_t> Render(py::handle picture, py::handle points) { return Mosaic(picture, points, false); }
py::array_t<uint8_t> Replay(py::handle picture, py::handle points) { return Mosaic(picture, points, true); }

// Checks the arguments, runs the search without the GIL, and lets the search call back into Python
// through a lambda that takes the GIL for each call. An exception from the callback is not thrown
// through the engine: it is stored, the search is told to stop, and it is rethrown here
// afterwards.
py::array_t<int32_t> AutoPlace(py::handle picture, py::handle n, py::handle seed, py::object progress,
                               py::handle threads)
{
    const auto count = size_t(IntArg(n, "n", 4, INT64_MAX));
    AutoPlaceOptions options;
    options.seed = uint32_t(IntArg(seed, "seed", 0, UINT32_MAX));
    options.threads = unsigned(IntArg(threads, "threads", 0, UINT32_MAX));
    // Tested before the picture is loaded, so a wrong argument fails at once and not in the middle
    // of a search.
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be a function or None, not " + TypeName(progress));
    CRaster source;
    SourceOf(picture, source);
    // The callback runs with the GIL taken back; what it raises, and a
    // Ctrl+C meanwhile, stop the search and are raised once it has ended.
    std::optional<py::error_already_set> raised;
    options.progress = [&](double done) {
        py::gil_scoped_acquire hold;
        // Once an exception is stored, further calls just answer "stop", so Python code is not run
        // again and the first exception is kept.
        if (raised)
            return false;
        try {
            // Python notes a Ctrl+C but acts on it only when its interpreter runs or is asked, so
            // a long search without a callback has to ask here. Signal handlers run on Python's
            // main thread only.
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
            if (progress.is_none())
                return true;
            py::object answer = progress(done);
            // A callback without a return statement yields None, which must mean "go on"; taken as
            // a truth value it would stop the search.
            if (answer.is_none())
                return true;
            // Other falsy answers, such as 0, stop the search as False does. The test itself can
            // raise, as for a numpy array of several elements, and then gives -1.
            const int truth = PyObject_IsTrue(answer.ptr());
            if (truth < 0)
                throw py::error_already_set();
            return truth != 0;
        } catch (py::error_already_set& e) {
            // The GIL is still held here, since hold lives until the lambda returns; moving a
            // Python exception about needs that.
            raised.emplace(std::move(e));
            return false;
        }
    };
    std::vector<MosaicPoint> points;
    bool placed;
    {
        py::gil_scoped_release release;
        placed = AutoPlacePoints(source, count, points, options);
    }
    // Looked at before placed, so the caller sees the callback's own exception even when the
    // stopped search also reports that it placed nothing.
    if (raised)
        throw std::move(*raised);
    if (!placed)
        throw py::value_error("no points can be placed on this picture");
    return PointArray(points);
}

// Triangulates a copy of the points, then translates each corner from the engine's numbering back
// to the caller's. The translation goes by coordinates, in two steps: coordinates to the caller's
// index, then engine index to caller's index.
py::array_t<int32_t> Triangulate(py::handle pointList)
{
    const std::vector<MosaicPoint> given = PointsOf(pointList);
    std::vector<Triangle> triangles;
    std::vector<int32_t> index;
    {
        py::gil_scoped_release release;
        std::vector<MosaicPoint> sorted = given;
        BuildTriangulation(sorted, triangles);
        // The triangulation names the points in its own order; the caller's
        // order names them back, a repeated point by its first copy.
        std::unordered_map<uint64_t, int32_t> first;
        // Packs both coordinates into one key, x in the upper half: (1, 2) gives
        // 0x0000000100000002. Going through uint32_t keeps a negative y from spreading its sign
        // bits over x, so (1, -1) gives 0x00000001FFFFFFFF.
        auto key = [](const MosaicPoint& p) { return uint64_t(uint32_t(p.x)) << 32 | uint32_t(p.y); };
        // Runs backwards so that the lowest index is written last and stays. For points A, B, A,
        // the entry for A is first 2 and then 0. The test before the decrement also ends the loop
        // at once for an empty list, though i is unsigned.
        for (size_t i = given.size(); i-- > 0;)
            first[key(given[i])] = int32_t(i);
        // After this loop index[k] is the caller's index of the point the engine calls k.
        index.reserve(sorted.size());
        for (const MosaicPoint& p : sorted)
            index.push_back(first[key(p)]);
        for (Triangle& t : triangles)
            t = Triangle{index[size_t(t.p1)], index[size_t(t.p2)], index[size_t(t.p3)]};
    }
    return TriangleArray(triangles);
}

void SaveSvg(py::handle path, py::handle picture, py::handle pointList)
{
    // Carries two forms of the name: text for the error message, bytes for opening the file.
    const FileName name = FileNameOf(path);
    CRaster source;
    SourceOf(picture, source);
    const std::vector<MosaicPoint> points = PointsOf(pointList);
    Failure failure;
    {
        py::gil_scoped_release release;
        // The outcome is kept as a value and raised only after the block, because raising a Python
        // exception needs the GIL.
        failure = Guarded("cannot write " + name.text,
                          [&] { return SaveMosaicSvg(name.bytes.c_str(), points, source) ? 1 : 0; });
    }
    RaiseIfFailed(failure, path);
}

// The headless point model over a picture of its own. Calls on one model
// from several threads take turns; the GIL is free meanwhile.
class CPyModel {
public:
    // Attach comes last, once the display is known to be a full copy. It stores the addresses of
    // members, so the object must stay where it is; the mutex member already rules out copying and
    // moving.
    explicit CPyModel(py::handle picture)
    {
        SourceOf(picture, m_source);
        m_display = m_source;
        if (m_display.m_nWidth != m_source.m_nWidth)
            throw std::bad_alloc();
        m_model.Attach(&m_source, &m_display);
    }

    // Runs one edit on the model and returns its outcome as a Python Change. The edit runs without
    // the GIL, so it may use only C++ values converted beforehand; the tuple is built after the
    // block, with the GIL held again.
    template <class Edit>
    py::object Change(Edit edit)
    {
        MosaicChange change;
        {
            // The GIL must go before the lock is awaited. Otherwise one thread could wait for the
            // lock holding the GIL, while the lock's owner waits for the GIL. At the end of the
            // block the lock is released first, for the same reason.
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> hold(m_lock);
            change = edit(m_model);
        }
        const CRect& r = change.dirty;
        return ChangeType()(change.done, py::make_tuple(r.left, r.top, r.right, r.bottom));
    }

    // The counterpart of Change for reads and settings, with the same order of GIL and lock. The
    // result is returned by value, so a list of points or triangles is copied while the lock still
    // keeps edits out.
    template <class Read>
    auto Locked(Read read)
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> hold(m_lock);
        return read(m_model);
    }

    // The array is made while the GIL is held, then filled inside Locked without it. Its size is
    // read before the lock is taken, which relies on edits leaving the display's dimensions alone.
    py::array_t<uint8_t> Display()
    {
        py::array_t<uint8_t> out({py::ssize_t(m_display.m_nHeight), py::ssize_t(m_display.m_nWidth), py::ssize_t(3)});
        BYTE* o = out.mutable_data();
        Locked([&](CMosaicModel&) {
            RgbRows(m_display, o);
            return 0;
        });
        return out;
    }
    // The picture never changes, so it is read without the lock.
    py::array_t<uint8_t> Picture() const { return RasterToRgb(m_source); }

    // Looks the type up at each call, so it needs the GIL and relies on the module being
    // importable under this full name with Change set on it.
    static py::object ChangeType() { return py::module_::import("trimosaic._trimosaic").attr("Change"); }

private:
    // Guards m_model and the pixels of m_display, which edits repaint.
    std::mutex m_lock;
    CRaster m_source;
    CRaster m_display;
    // Declared after the rasters it points to, so it is destroyed before them.
    CMosaicModel m_model;
};

const char* const kRenderDoc = R"(render(picture, points)

The mosaic of points over picture, as trimosaic --render makes it: the
Delaunay triangulation of all points, each triangle painted once with the
average colour of the picture under it; what no triangle covers keeps the
picture. picture is an H×W×3 uint8 RGB array or a picture file's name
(read as pixcodec.load reads it); points an N×2 array of integer x, y
pixel positions, row 0 at the top (points outside the picture are left
out). Returns a new H×W×3 uint8 array.)";

const char* const kReplayDoc = R"(replay(picture, points)

The mosaic as the editor shows it after clicking the points one after
another (trimosaic --render --replay): each click repaints the triangles it
changed. It differs from render() only where a final triangle covers a
single pixel, too small to paint: the replay keeps the colour an earlier
mosaic left there.)";

const char* const kAutoPlaceDoc = R"(auto_place(picture, n, seed=1, progress=None, threads=0)

Places n points (at least 4) whose mosaic comes as close to the picture as
the search finds: the picture's corners and points along its sides among
them, so that the mosaic covers it. Returns an n×2 int32 array of x, y
(fewer rows when the picture has fewer pixels than n). The same picture,
n and seed give the same points, on any number of threads (0: one per
processor).

progress, when given, is called between rounds with the share done (0 to
1); when it returns False the search stops and the best points so far come
back. What it raises, or a KeyboardInterrupt, stops the search and is
raised. The GIL is released while the search runs.)";

const char* const kTriangulateDoc = R"(triangulate(points)

The Delaunay triangulation of the distinct points: an M×3 int32 array of
indices into points (a repeated point is named by its first copy), each
triangle counter-clockwise on the screen (y grows downward), covering the
convex hull exactly. Fewer than three distinct points, or all on one line,
give no triangle.)";

const char* const kSaveSvgDoc = R"(save_svg(path, picture, points)

Writes the mosaic of points over picture to path as SVG: one filled
polygon per painted triangle, in picture coordinates and the colour
render() paints it. The file is replaced only once complete. Raises
pixcodec.Error when it cannot be written.)";

const char* const kModelDoc = R"(Model(picture)

The editor's point model over a picture (an H×W×3 uint8 RGB array or a
file name): points, their triangulation, the mosaic shown, and an undo
history. Each edit returns a Change(done, dirty): done is False for a
refused click, a point that is not there or nothing to undo; dirty is the
(left, top, right, bottom) rectangle of the display that may have changed.
A click gives what rendering all points afresh over the previous display
gives; undo and redo give back the exact points and display of before and
after an edit.)";
} // namespace

PYBIND11_MODULE(_trimosaic, m)
{
    m.doc() = "The mosaic engine on numpy arrays; import trimosaic instead.";
    // Made once at import, so results of different models share one type and can be unpacked as
    // done, dirty.
    py::object change = py::module_::import("collections").attr("namedtuple")("Change", "done dirty");
    // Makes the type present itself as trimosaic.Change; pickle looks a class up by this module
    // name.
    change.attr("__module__") = "trimosaic";
    change.attr("__doc__") = "What an edit did: done (bool) and the dirty (left, top, right, bottom) rectangle.";
    m.attr("Change") = change;

    m.def("render", &Render, py::arg("picture"), py::arg("points"), kRenderDoc);
    m.def("replay", &Replay, py::arg("picture"), py::arg("points"), kReplayDoc);
    m.def("auto_place", &AutoPlace, py::arg("picture"), py::arg("n"), py::arg("seed") = 1,
          py::arg("progress") = py::none(), py::arg("threads") = 0, kAutoPlaceDoc);
    m.def("triangulate", &Triangulate, py::arg("points"), kTriangulateDoc);
    m.def("save_svg", &SaveSvg, py::arg("path"), py::arg("picture"), py::arg("points"), kSaveSvgDoc);

    // The edits below follow one pattern: arguments are converted while the GIL is held, then a
    // lambda over plain C++ values goes to Change. An argument that cannot be converted therefore
    // raises before the lock is taken and leaves the model as it was.
    py::class_<CPyModel>(m, "Model", kModelDoc)
        .def(py::init<py::handle>(), py::arg("picture"))
        .def(
            "add",
            [](CPyModel& self, py::handle x, py::handle y) {
                const MosaicPoint p = PointArg(x, y);
                return self.Change([&](CMosaicModel& model) { return model.AddPoint(p); });
            },
            py::arg("x"), py::arg("y"), "add(x, y): a click at x, y; refused (done False) outside the picture.")
        .def(
            "remove",
            [](CPyModel& self, py::handle x, py::handle y) {
                const MosaicPoint p = PointArg(x, y);
                return self.Change([&](CMosaicModel& model) { return model.RemovePoint(p); });
            },
            py::arg("x"), py::arg("y"), "remove(x, y): takes away one copy of the point at x, y.")
        .def(
            "move",
            [](CPyModel& self, py::handle x, py::handle y, py::handle toX, py::handle toY) {
                // The target's own names are passed on, so a complaint about it speaks of to_x or
                // to_y and not of x or y.
                const MosaicPoint from = PointArg(x, y), to = PointArg(toX, toY, "to_x", "to_y");
                return self.Change([&](CMosaicModel& model) { return model.MovePoint(from, to); });
            },
            py::arg("x"), py::arg("y"), py::arg("to_x"), py::arg("to_y"),
            "move(x, y, to_x, to_y): moves one copy of the point at x, y; the new place must lie inside the "
            "picture.")
        .def(
            "clear", [](CPyModel& self) { return self.Change([](CMosaicModel& model) { return model.Clear(); }); },
            "clear(): no points, and the picture as loaded on the display (\"clear all\").")
        .def(
            "set_points",
            [](CPyModel& self, py::handle points) {
                // The whole list is converted before the edit begins, so one bad point means that
                // none are replaced.
                const std::vector<MosaicPoint> list = PointsOf(points);
                return self.Change([&](CMosaicModel& model) { return model.SetPoints(list); });
            },
            py::arg("points"),
            "set_points(points): replaces every point at once (those outside the picture are left out) and "
            "paints their mosaic over the picture; one undo step.")
        .def(
            "undo", [](CPyModel& self) { return self.Change([](CMosaicModel& model) { return model.Undo(); }); },
            "undo(): takes back the last edit.")
        .def(
            "redo", [](CPyModel& self) { return self.Change([](CMosaicModel& model) { return model.Redo(); }); },
            "redo(): makes the last undone edit again.")
        .def_property_readonly(
            "can_undo", [](CPyModel& self) { return self.Locked([](CMosaicModel& model) { return model.CanUndo(); }); },
            "True when there is an edit to undo.")
        .def_property_readonly(
            "can_redo", [](CPyModel& self) { return self.Locked([](CMosaicModel& model) { return model.CanRedo(); }); },
            "True when there is an undone edit to redo.")
        .def_property_readonly(
            "points",
            [](CPyModel& self) { return PointArray(self.Locked([](CMosaicModel& model) { return model.Points(); })); },
            "The points as an N×2 int32 array: in click order while there are fewer than three, then sorted by x, "
            "then y; a point clicked twice appears twice.")
        .def_property_readonly(
            "triangles",
            [](CPyModel& self) {
                // Points and triangles are read under separate locks. The indices fit a points
                // array only if no other thread edits the model between the two reads.
                return TriangleArray(self.Locked([](CMosaicModel& model) { return model.Triangles(); }));
            },
            "The triangulation as an M×3 int32 array of indices into points, counter-clockwise on the screen.")
        .def_property_readonly("display", &CPyModel::Display,
                               "The picture as shown, mosaic and all: a new H×W×3 uint8 RGB array.")
        .def_property_readonly("picture", &CPyModel::Picture, "The picture the mosaic is made of, as an array.")
        .def_property(
            "history_limit",
            [](CPyModel& self) { return self.Locked([](CMosaicModel& model) { return model.HistoryLimit(); }); },
            [](CPyModel& self, py::handle value) {
                const auto bytes = size_t(IntArg(value, "history_limit", 0, INT64_MAX));
                self.Locked([&](CMosaicModel& model) {
                    model.SetHistoryLimit(bytes);
                    return 0;
                });
            },
            "The bytes the undo history may keep (256 MB unless set); older steps are dropped.")
        .def(
            "nearest",
            [](CPyModel& self, py::handle x, py::handle y, py::handle distance) -> py::object {
                const MosaicPoint at = PointArg(x, y);
                const int64_t maxDistance = IntArg(distance, "max_distance", INT64_MIN, INT64_MAX);
                // Has to come before the squaring below: -3 squared is 9, which would search as if
                // the distance were 3.
                if (maxDistance < 0)
                    return py::none();
                // Beyond this the square leaves 64 bits; it is farther than
                // any two 32-bit points lie apart in either axis anyway.
                const int64_t d = std::min<int64_t>(maxDistance, 3037000499);
                MosaicPoint found{};
                // The search compares squared distances, so a max_distance of 5 is passed as 25.
                // The point is copied out to found under the lock, and is used only when have is
                // true.
                const bool have = self.Locked(
                    [&](CMosaicModel& model) { return model.FindNearestPoint(at, d * d, found); });
                // Both sides are made py::object because the conditional operator needs one common
                // type for the tuple and None.
                return have ? py::object(py::make_tuple(found.x, found.y)) : py::object(py::none());
            },
            py::arg("x"), py::arg("y"), py::arg("max_distance"),
            "nearest(x, y, max_distance): the point nearest to x, y no further than max_distance, as (x, y); None "
            "when there is none.")
        .def("__len__",
             [](CPyModel& self) { return self.Locked([](CMosaicModel& model) { return model.PointCount(); }); });
}
