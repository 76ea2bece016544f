// The C functions, the global memory blocks, the pixel budget and the UI
// services called from several threads at once. Run under ThreadSanitizer
// (-DPIX_TSAN=ON) this also shows that none of them races.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GlobalMemory.h"
#include "RasterApi.h"
#include "RasterIO.h"
#include "RasterLimits.h"
#include "TestSupport.h"
#include "UiServices.h"

using namespace testsupport;

namespace {
// Thread numbers run from 0 to 7 and are built into widths, block sizes and file names, so a value
// that strays from one thread to another shows up as a wrong number.
constexpr int kThreads = 8;

// False when the raster cannot be set up or the save does not return 1.
bool SavePattern(const std::string& name, LONG width, LONG height, int bits)
{
    CRaster r;
    if (!r.SetDimensions(width, height, bits, 1))
        return false;
    FillPattern(r, [](LONG x, LONG y) { return DWORD(x * 3 + y * 5); });
    return SaveRaster(r, name.c_str()) == 1;
}

// Each thread gets its own copy of body, but a lambda that captures by reference still shares the
// caller's locals. Joining all threads before returning keeps those locals alive for as long as
// they are used.
template <class Body>
void OnThreads(Body body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(body, t);
    for (auto& th : threads)
        th.join();
}
} // namespace

TEST(Threads, HandlesLoadSaveQueryAndFreeSideBySide)
{
    TempDir dir;
    const char* exts[] = {"bmp", "tif", "jpg", "pcx", "pgm", "gif"};
    // Filled before the threads start and only read by them, so it needs no lock.
    std::vector<int> depth(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        const std::string in = dir.File("in" + std::to_string(t) + "." + exts[t % 6]);
        ASSERT_TRUE(SavePattern(in, 20 + t, 10, 8));
        CRaster r;
        ASSERT_EQ(1, LoadRaster(r, in.c_str()));
        depth[t] = r.m_nBitCount; // JPEG comes back in colour
    }
    std::atomic<int> wrong{0};
    // The slots start out zero, which the threads read as nothing published yet.
    std::vector<std::atomic<HRASTER>> shared(kThreads);
    OnThreads([&](int t) {
        const std::string in = dir.File("in" + std::to_string(t) + "." + exts[t % 6]);
        for (int round = 0; round < 25; ++round) {
            HRASTER h = RasterLoad(in.c_str());
            if (!h || RasterWidth(h) != 20 + t || RasterHeight(h) != 10 || RasterBPP(h) != depth[t]) {
                ADD_FAILURE() << "load of " << in;
                ++wrong;
                continue;
            }
            // Every format but GIF, which takes no colour picture.
            const std::string out = dir.File("out" + std::to_string(t) + "." + exts[(t + round) % 4]);
            // The thread number is part of the name, so no two threads write the same file; thread
            // 2 goes through jpg, pcx, bmp, tif and round again.
            if (RasterSave(h, out.c_str()) != 1) {
                ADD_FAILURE() << "save to " << out << ": " << GetRasterLastError();
                ++wrong;
            }
            // Someone else's handle, which may be freed under our feet: a
            // query gives its width or 0, never anything else.
            HRASTER other = shared[(t + 1) % kThreads].load();
            if (other) {
                uint16_t w = RasterWidth(other);
                // Thread 7 looks at slot 0, so there the width must be 20, or 0 once the handle is
                // freed.
                if (w != 0 && w != 20 + (t + 1) % kThreads) {
                    ADD_FAILURE() << "width " << w;
                    ++wrong;
                }
            }
            // The exchange publishes the new handle and returns the one from the round before, so
            // no handle is freed twice even while a neighbour still holds its value.
            RasterFree(shared[t].exchange(h));
        }
    });
    EXPECT_EQ(0, wrong.load());
    // The last handle of each thread is still in its slot; with the threads joined, nobody else
    // uses it.
    for (auto& h : shared)
        RasterFree(h.load());
}

TEST(Threads, GlobalBlocksComeAndGo)
{
    std::atomic<int> wrong{0};
    OnThreads([&](int t) {
        for (int i = 0; i < 2000; ++i) {
            HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size_t(16 + t));
            auto* p = static_cast<BYTE*>(GlobalLock(h));
            if (!p || GlobalSize(h) != size_t(16 + t)) {
                ++wrong;
                continue;
            }
            // 16 bytes fit even the smallest block, that of thread 0.
            std::memset(p, t, 16);
            GlobalUnlock(h);
            if (GlobalFree(h) != nullptr)
                ++wrong;
        }
    });
    EXPECT_EQ(0, wrong.load());
}

TEST(Threads, BudgetLastErrorAndServicesFromAnyThread)
{
    CHeadlessUiServices first, second;
    IUiServices* before = &UiServices();
    std::atomic<int> wrong{0};
    OnThreads([&](int t) {
        for (int i = 0; i < 500; ++i) {
            // Thread 0 is the only writer: odd rounds set 1000 and first, even rounds 2000 and
            // second.
            if (t == 0) {
                SetRasterPixelLimit(i % 2 ? 1000 : 2000);
                SetUiServices(i % 2 ? &first : &second);
                continue;
            }
            uint64_t limit = GetRasterPixelLimit();
            // The default is accepted too, since a reader may get here before thread 0 has set
            // anything.
            if (limit != 1000 && limit != 2000 && limit != kDefaultRasterPixelLimit)
                ++wrong;
            // Without this, the message left by the round before could satisfy the check below.
            ClearRasterLastError();
            // 100 pixels fit both limits set here, while ten thousand million must be refused
            // under the default as well; that refusal comes last and leaves the message looked for
            // next.
            if (!CheckRasterPixels(10, 10) || CheckRasterPixels(100000, 100000))
                ++wrong;
            // Each thread's reason is its own.
            if (std::strstr(GetRasterLastError(), "100000") == nullptr)
                ++wrong;
            IUiServices& ui = UiServices();
            if (&ui != &first && &ui != &second && &ui != before)
                ++wrong;
        }
    });
    SetRasterPixelLimit(0);
    // Must happen before first and second go out of scope, or the global services would point at a
    // dead object.
    SetUiServices(before);
    EXPECT_EQ(0, wrong.load());
}
