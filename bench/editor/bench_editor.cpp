// One click on a 4000 x 3000 picture with 2000 points placed: triangulation,
// fill and repaint of the real view, beside a plain copy of the picture.
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include "TrimosaicApp.h"
#include "TrimosaicDoc.h"
#include "TrimosaicView.h"

namespace {
constexpr int kWidth = 4000, kHeight = 3000, kPoints = 2000;

struct Editor {
    CTrimosaicApp app;
    CTrimosaicView* view = nullptr;
    CTrimosaicDoc* doc = nullptr;
    std::vector<MosaicPoint> placed;
    std::mt19937 random{12345};

    Editor()
    {
        app.InitInstance();
        view = static_cast<CTrimosaicView*>(app.m_pMainWnd->GetActiveView());
        doc = view->GetDocument();
        QWidget* window = app.m_pMainWnd->GetWidget();
        window->resize(1280, 1024);
        // Until the window is exposed a repaint draws nothing.
        for (int i = 0; i < 50 && !window->windowHandle()->isExposed(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        CRaster picture;
        picture.SetDimensions(kWidth, kHeight, 24, 1);
        for (int y = 0; y < kHeight; ++y) {
            BYTE* row = picture.GetRow(y);
            for (int x = 0; x < kWidth; ++x) {
                row[3 * x] = BYTE(x * 255 / kWidth);
                row[3 * x + 1] = BYTE(y * 255 / kHeight);
                row[3 * x + 2] = BYTE((x ^ y) & 0xFF);
            }
        }
        doc->m_Source = picture;
        doc->m_Display = picture;
        for (int i = 0; i < kPoints; ++i)
            placed.push_back({int32_t(random() % kWidth), int32_t(random() % kHeight)});
        view->m_Model.SetPoints(placed);
        view->GetWidget()->repaint();
        placed = view->Points();
    }
    ~Editor() { app.ShutDown(); }
};

Editor& TheEditor()
{
    static Editor editor;
    return editor;
}

// With the argument 0 the click goes without its repaint, to show what the
// repaint adds.
void BM_ClickFillRepaint(benchmark::State& state)
{
    Editor& e = TheEditor();
    bool repaint = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.view->m_Model.SetPoints(e.placed);
        CPoint click(int(e.random() % kWidth), int(e.random() % kHeight));
        state.ResumeTiming();
        e.view->OnLButtonDown(MK_LBUTTON, click);
        if (repaint)
            e.view->GetWidget()->repaint();
    }
    e.view->GetWidget()->repaint();
    state.SetLabel(repaint ? "2000 points on 4000x3000" : "2000 points on 4000x3000, no repaint");
}
BENCHMARK(BM_ClickFillRepaint)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a repaint costs when nothing changed (an expose, a move of the window).
void BM_RepaintUnchanged(benchmark::State& state)
{
    Editor& e = TheEditor();
    for (auto _ : state)
        e.view->GetWidget()->repaint();
    state.SetLabel("view of 1280x1024 or less");
}
BENCHMARK(BM_RepaintUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: one plain copy of the picture's bytes.
void BM_CopyPicture(benchmark::State& state)
{
    Editor& e = TheEditor();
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
} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TheEditor().app.ShutDown();
    return 0;
}
