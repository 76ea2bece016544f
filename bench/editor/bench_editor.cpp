// The real view on the offscreen platform: repaints of a 24 MP picture at
// fit-to-window and at 100%, the repaint after a click and a drag step at
// 10^4 points, beside a plain copy of the window's pixels; and one click on a
// 4000 x 3000 picture with 2000 points beside a copy of the picture.
// Repetitions run interleaved; each line of the summary takes the fastest.
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <chrono>

#include <QApplication>
#include <QInputDialog>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "../BenchSupport.h"
#include "FrameWnd.h"
#include "TrimosaicApp.h"
#include "TrimosaicDoc.h"
#include "TrimosaicView.h"
#include "UiServices.h"
#include "resource.h"

namespace {
constexpr int kViewW = 1280, kViewH = 1024;

struct Editor {
    CTrimosaicApp app;
    CTrimosaicView* view = nullptr;
    CTrimosaicDoc* doc = nullptr;
    int width = 0, height = 0;
    size_t count = 0;
    std::vector<MosaicPoint> placed;
    std::mt19937 random{12345};

    Editor()
    {
        app.InitInstance();
        view = static_cast<CTrimosaicView*>(app.m_pMainWnd->GetActiveView());
        doc = view->GetDocument();
        QWidget* window = app.m_pMainWnd->GetWidget();
        // Grown until the view itself is the size asked for.
        window->resize(kViewW, kViewH);
        for (int i = 0; i < 50 && !window->windowHandle()->isExposed(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        QSize outer = view->GetFrameChild()->size();
        window->resize(window->width() + kViewW - outer.width(), window->height() + kViewH - outer.height());
        QApplication::processEvents();
    }
    ~Editor() { app.ShutDown(); }

    // The picture and points for the next benchmarks, when they are not there yet.
    void Scene(int w, int h, size_t points)
    {
        if (w == width && h == height && points == count)
            return;
        CRaster picture = benchsupport::PhotoLike(w, h, 4);
        doc->m_Source = picture;
        doc->m_Display = picture;
        doc->UpdateAllViews(nullptr);
        placed.clear();
        for (size_t i = 0; i < points; ++i)
            placed.push_back({int32_t(random() % uint32_t(w)), int32_t(random() % uint32_t(h))});
        view->m_Model.SetPoints(placed);
        view->m_Model.ClearHistory();
        placed = view->Points();
        width = w, height = h, count = points;
        view->OnActualSize();
        Settle();
    }
    void Settle()
    {
        view->GetWidget()->repaint();
        QApplication::processEvents();
    }
    QWidget* Widget() { return view->GetWidget(); }
    // A client position over the picture, at the current zoom and scroll.
    CPoint SomewhereShown()
    {
        QSize s = Widget()->size();
        for (;;) {
            CPoint c(int(random() % uint32_t(s.width())), int(random() % uint32_t(s.height())));
            CPoint p = view->ClientToPicture(c);
            if (p.x >= 0 && p.y >= 0 && p.x < width && p.y < height)
                return c;
        }
    }
};

Editor& TheEditor()
{
    static Editor editor;
    return editor;
}

enum Zoom { kFit, kActual };

void ZoomTo(Editor& e, Zoom zoom)
{
    if (zoom == kFit) {
        e.view->OnFitWindow();
    } else {
        e.view->OnActualSize();
        // Somewhere in the middle, where the picture fills the view.
        e.view->ScrollToPosition(CPoint(e.width / 2 - kViewW / 2, e.height / 2 - kViewH / 2));
    }
    e.Settle();
}

// The floor of any repaint: the window's pixels copied once.
void BM_CopyWindowPixels(benchmark::State& state)
{
    QSize s = TheEditor().Widget()->size();
    std::vector<uint32_t> from(size_t(s.width()) * s.height(), 0x00808080), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(s.width()) + "x" + std::to_string(s.height()));
}
BENCHMARK(BM_CopyWindowPixels)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole window painted again with nothing changed: an expose.
void BM_RepaintWhole(benchmark::State& state)
{
    Editor& e = TheEditor();
    e.Scene(6000, 4000, 10000);
    ZoomTo(e, Zoom(state.range(0)));
    for (auto _ : state)
        e.Widget()->repaint();
    state.SetLabel(state.range(0) == kFit ? "6000x4000 fitted" : "6000x4000 at 100%");
}
BENCHMARK(BM_RepaintWhole)->Arg(kFit)->Arg(kActual)->Unit(benchmark::kMillisecond)->UseRealTime();

// Clicks somewhere shown and takes the click back, again and again; the undo
// and its repaint are untimed, and so is the click itself unless timeClick.
void ClickAndUndo(benchmark::State& state, bool timeClick)
{
    Editor& e = TheEditor();
    e.Scene(6000, 4000, 10000);
    ZoomTo(e, Zoom(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        CPoint c = e.SomewhereShown();
        if (timeClick)
            state.ResumeTiming();
        e.view->OnLButtonDown(MK_LBUTTON, c);
        if (!timeClick)
            state.ResumeTiming();
        QApplication::processEvents();
        state.PauseTiming();
        e.view->OnEditUndo();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetLabel("10^4 points, " + std::string(state.range(0) == kFit ? "fitted" : "at 100%"));
}

// What a click's repaint costs: the window system's repaint of what the
// click changed.
void BM_RepaintAfterClick(benchmark::State& state) { ClickAndUndo(state, false); }
BENCHMARK(BM_RepaintAfterClick)->Arg(kFit)->Arg(kActual)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window system's own cost of a repaint: one pixel asked for.
void BM_RepaintOnePixel(benchmark::State& state)
{
    Editor& e = TheEditor();
    e.Scene(6000, 4000, 10000);
    ZoomTo(e, kFit);
    for (auto _ : state) {
        e.Widget()->update(QRect(10, 10, 1, 1));
        QApplication::processEvents();
    }
}
BENCHMARK(BM_RepaintOnePixel)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole click: the model's edit and the repaint.
void BM_ClickAndRepaint(benchmark::State& state) { ClickAndUndo(state, true); }
BENCHMARK(BM_ClickAndRepaint)->Arg(kFit)->Arg(kActual)->Unit(benchmark::kMillisecond)->UseRealTime();

// One step of a Ctrl+drag: the point moves a few pixels, the mosaic follows,
// the window repaints.
void BM_DragStep(benchmark::State& state)
{
    Editor& e = TheEditor();
    e.Scene(6000, 4000, 10000);
    ZoomTo(e, Zoom(state.range(0)));
    // A point in view with room to move.
    CPoint at;
    for (const MosaicPoint& p : e.view->Points()) {
        at = e.view->PictureToClient(p);
        if (at.x > 40 && at.y > 40 && at.x < e.Widget()->width() - 40 && at.y < e.Widget()->height() - 40)
            break;
    }
    e.view->OnLButtonDown(MK_LBUTTON | MK_CONTROL, at);
    int step = 0;
    for (auto _ : state) {
        ++step;
        CPoint to(at.x + (step % 2 ? 5 : -5), at.y + (step % 4 < 2 ? 3 : -3));
        e.view->OnMouseMove(MK_LBUTTON | MK_CONTROL, to);
        QApplication::processEvents();
    }
    e.view->OnLButtonUp(MK_CONTROL, at);
    e.view->OnEditUndo();
    e.Settle();
    state.SetLabel("10^4 points, " + std::string(state.range(0) == kFit ? "fitted" : "at 100%"));
}
BENCHMARK(BM_DragStep)->Arg(kFit)->Arg(kActual)->Unit(benchmark::kMillisecond)->UseRealTime();

// One click on 4000 x 3000 with 2000 points placed; with the argument 0
// without its repaint, to show what the repaint adds.
void BM_ClickFillRepaint(benchmark::State& state)
{
    Editor& e = TheEditor();
    e.Scene(4000, 3000, 2000);
    e.view->OnActualSize();
    bool repaint = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        CPoint click(int(e.random() % kViewW), int(e.random() % kViewH));
        state.ResumeTiming();
        e.view->OnLButtonDown(MK_LBUTTON, click);
        if (repaint)
            QApplication::processEvents();
        state.PauseTiming();
        e.view->OnEditUndo();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetLabel(repaint ? "2000 points on 4000x3000" : "2000 points on 4000x3000, no repaint");
}
BENCHMARK(BM_ClickFillRepaint)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline of a click: one plain copy of the picture's bytes.
void BM_CopyPicture(benchmark::State& state)
{
    Editor& e = TheEditor();
    e.Scene(4000, 3000, 2000);
    const CRaster& picture = e.doc->m_Source;
    std::vector<BYTE> copy(picture.m_nImageSize);
    for (auto _ : state) {
        std::memcpy(copy.data(), picture.m_pBits, picture.m_nImageSize);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * picture.m_nImageSize);
}
BENCHMARK(BM_CopyPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

// 자동 배치 of a million points on 24 MP, cancelled after range(0) ms: the time
// from 취소 to the command's return with the points as they were. Beside it,
// a plain copy of the picture, which the placement takes before it starts.
struct YesUi : CHeadlessUiServices {
    int MessageBox(const char*, const char*, UINT type) override { return (type & 0xF) == MB_OK ? IDOK : IDYES; }
};

void BM_CancelPlacement(benchmark::State& state)
{
    Editor& e = TheEditor();
    e.Scene(6000, 4000, 10000);
    YesUi yes;
    IUiServices* previous = SetUiServices(&yes);
    const int after = int(state.range(0));
    for (auto _ : state) {
        std::chrono::steady_clock::time_point cancelled;
        auto* timer = new QTimer;
        bool answered = false;
        QObject::connect(timer, &QTimer::timeout, [&, timer] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QInputDialog*>(w); d && d->isVisible() && !answered) {
                    d->setIntValue(1000000);
                    d->accept();
                    answered = true;
                    QTimer::singleShot(after, [&] {
                        for (QWidget* v : QApplication::topLevelWidgets())
                            if (auto* p = qobject_cast<QProgressDialog*>(v); p && p->isVisible()) {
                                cancelled = std::chrono::steady_clock::now();
                                p->cancel();
                            }
                    });
                    timer->stop();
                    timer->deleteLater();
                    return;
                }
            }
        });
        timer->start(2);
        e.app.m_pMainWnd->RunCommand(ID_EDIT_AUTO_PLACE);
        auto done = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(done - cancelled).count());
        if (e.view->m_Model.PointCount() != 10000)
            state.SkipWithError("the cancelled placement changed the points");
    }
    SetUiServices(previous);
    state.SetLabel("1000000 points on 6000x4000, cancelled after " + std::to_string(after) + " ms");
}
BENCHMARK(BM_CancelPlacement)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(4000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CopyPicture24(benchmark::State& state)
{
    Editor& e = TheEditor();
    e.Scene(6000, 4000, 10000);
    const CRaster& picture = e.doc->m_Source;
    for (auto _ : state) {
        CRaster copy(picture);
        benchmark::DoNotOptimize(copy.m_pBits);
    }
}
BENCHMARK(BM_CopyPicture24)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the fastest repetition of each benchmark.
class CFastestReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
                double t = r.GetAdjustedRealTime();
                auto [it, added] = m_times.emplace(r.benchmark_name(), t);
                if (!added)
                    it->second = std::min(it->second, t);
            }
        ConsoleReporter::ReportRuns(runs);
    }
    void Ratio(const char* label, const std::string& ours, const std::string& base) const
    {
        auto a = m_times.find(ours), b = m_times.find(base);
        if (a != m_times.end() && b != m_times.end() && b->second > 0)
            std::printf("%-44s %9.3f ms vs %9.3f ms  ratio %.3f\n", label, a->second, b->second, a->second / b->second);
    }

private:
    std::map<std::string, double> m_times;
};
} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    // Interleaved repetitions, so the machine's load falls on ours and the
    // baselines alike; an explicit option on the command line wins.
    std::vector<char*> args(argv, argv + argc);
    char reps[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char brief[] = "--benchmark_report_aggregates_only=false";
    args.insert(args.begin() + 1, {reps, interleave, brief});
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    CFastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nfastest repetition of each, ours / baseline:\n");
    const std::string copy = "BM_CopyWindowPixels/real_time";
    reporter.Ratio("whole repaint, fitted / window copy", "BM_RepaintWhole/0/real_time", copy);
    reporter.Ratio("whole repaint, 100% / window copy", "BM_RepaintWhole/1/real_time", copy);
    reporter.Ratio("repaint after click, fitted / whole", "BM_RepaintAfterClick/0/real_time",
                   "BM_RepaintWhole/0/real_time");
    reporter.Ratio("repaint after click, 100% / whole", "BM_RepaintAfterClick/1/real_time",
                   "BM_RepaintWhole/1/real_time");
    reporter.Ratio("repaint of one pixel / whole, fitted", "BM_RepaintOnePixel/real_time",
                   "BM_RepaintWhole/0/real_time");
    reporter.Ratio("click and repaint, fitted / whole repaint", "BM_ClickAndRepaint/0/real_time",
                   "BM_RepaintWhole/0/real_time");
    reporter.Ratio("drag step, fitted / window copy", "BM_DragStep/0/real_time", copy);
    reporter.Ratio("drag step, 100% / window copy", "BM_DragStep/1/real_time", copy);
    reporter.Ratio("click 2000 pts 12 MP / picture copy", "BM_ClickFillRepaint/1/real_time",
                   "BM_CopyPicture/real_time");
    for (const char* after : {"100", "1000", "4000"})
        reporter.Ratio((std::string("cancel 1M after ") + after + " ms / 24 MP copy").c_str(),
                       std::string("BM_CancelPlacement/") + after + "/iterations:1/manual_time",
                       "BM_CopyPicture24/real_time");
    benchmark::Shutdown();
    TheEditor().app.ShutDown();
    return 0;
}
