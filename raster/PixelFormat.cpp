/*
 * Converts 16-, 24- and 32-bit raster rows to red, green, blue bytes and picks at run time the
 * routine for the last two depths. DirectRowToRgb expands 5-6-5 words itself and sends other rows
 * through CurrentPixelKernel, which returns the kernel stored in g_kernel or, when that is null,
 * the default. The list of usable kernels is built once, on first demand; the default and the
 * lookup by name both draw on it.
 */
#include "PixelFormat.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pixfmt {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// Five 3-byte or four 4-byte pixels per shuffle; every load and store stays
// inside the width pixels of the row.
__attribute__((target("ssse3"))) void BgrToRgbRowSsse3(const BYTE* row, size_t step, size_t width, BYTE* out)
{
    size_t x = 0;
    if (step == 3) {
        const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
        // Five pixels fill 15 bytes but 16 are stored, so a sixth pixel must exist; the next round
        // or the tail overwrites that stray byte.
        for (; x + 6 <= width; x += 5) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(v, order));
        }
    } else {
        const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
        // The store also sets the limit here: 12 colour bytes and 4 zeros need 16 bytes of out,
        // and five pixels offer only 15.
        for (; x + 6 <= width; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(v, order));
        }
    }
    // Finishes what the loops left: with step 3 and width 10, one round converts five pixels and
    // five remain.
    BgrToRgbRow(row + step * x, step, width - x, out + 3 * x);
}

const CPixelKernel kSsse3{"ssse3", BgrToRgbRowSsse3};
#endif

const CPixelKernel kPortable{"portable", BgrToRgbRow};

struct Usable {
    const CPixelKernel* kernels[2];
    size_t count = 0;
};

const Usable& UsableKernels()
{
    static const Usable usable = [] {
        Usable u;
        u.kernels[u.count++] = &kPortable;
#if defined(__x86_64__) || defined(__i386__)
        // The row function is compiled for SSSE3 whatever the build's baseline, so it may be
        // listed only after this check.
        if (__builtin_cpu_supports("ssse3"))
            u.kernels[u.count++] = &kSsse3;
#endif
        return u;
    }();
    return usable;
}

const CPixelKernel* DefaultKernel()
{
    static const CPixelKernel* const chosen = [] {
        const Usable& u = UsableKernels();
        if (const char* name = std::getenv("PIXCODEC_PIXEL_KERNEL"))
            if (const CPixelKernel* k = FindPixelKernel(name))
                return k;
        // An unknown or unusable name ends here too; the last entry is the widest.
        return u.kernels[u.count - 1];
    }();
    return chosen;
}

std::atomic<const CPixelKernel*> g_kernel{nullptr};

} // namespace

const CPixelKernel* const* UsablePixelKernels(size_t& count)
{
    const Usable& u = UsableKernels();
    count = u.count;
    return u.kernels;
}

const CPixelKernel* FindPixelKernel(const char* name)
{
    const Usable& u = UsableKernels();
    for (size_t i = 0; name && i < u.count; ++i)
        if (std::strcmp(u.kernels[i]->name, name) == 0)
            return u.kernels[i];
    return nullptr;
}

void SetPixelKernel(const CPixelKernel* kernel) { g_kernel.store(kernel, std::memory_order_relaxed); }

const CPixelKernel& CurrentPixelKernel()
{
    // Loaded once, so a concurrent SetPixelKernel(nullptr) cannot slip between the test and the
    // use.
    const CPixelKernel* k = g_kernel.load(std::memory_order_relaxed);
    return k ? *k : *DefaultKernel();
}

void DirectRowToRgb(const BYTE* row, int bitCount, size_t width, BYTE* out)
{
    if (bitCount == 16) {
        for (size_t x = 0; x < width; ++x, out += 3) {
            const Rgb c = Expand565(WORD(row[2 * x] | row[2 * x + 1] << 8));
            out[0] = c.red;
            out[1] = c.green;
            out[2] = c.blue;
        }
        return;
    }
    CurrentPixelKernel().bgrToRgb(row, size_t(bitCount / 8), width, out);
}

} // namespace pixfmt
