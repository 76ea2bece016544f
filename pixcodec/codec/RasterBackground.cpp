/*
 * Keeps the background colour packed in one atomic word, so a thread reading it gets its three
 * channels from the same store.
 */
#include "RasterBackground.h"

#include <atomic>

namespace {
// 0x00RRGGBB.
std::atomic<uint32_t> g_nBackground{0xFFFFFF};
} // namespace

void SetRasterBackground(RasterBackground c)
{
    g_nBackground.store(uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue, std::memory_order_relaxed);
}

RasterBackground GetRasterBackground()
{
    const uint32_t v = g_nBackground.load(std::memory_order_relaxed);
    return RasterBackground{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
