// Every row kernel the processor runs, the portable one among them, against
// the pixel-by-pixel rule, at every width a shuffle's tail can leave.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PixelFormat.h"

namespace {

std::vector<const pixfmt::CPixelKernel*> Kernels()
{
    // UsablePixelKernels sets n through its reference, so the call has to come before k + n is
    // formed.
    size_t n = 0;
    const pixfmt::CPixelKernel* const* k = pixfmt::UsablePixelKernels(n);
    return {k, k + n};
}

class PixelKernelTest : public ::testing::TestWithParam<const pixfmt::CPixelKernel*> {
protected:
    // The row function takes no kernel argument, so the parameter is put in force here, and
    // TearDown withdraws it lest it reach into other tests.
    void SetUp() override { pixfmt::SetPixelKernel(GetParam()); }
    void TearDown() override { pixfmt::SetPixelKernel(nullptr); }
};

} // namespace

TEST_P(PixelKernelTest, DirectRowsBecomeRedGreenBlueAndNothingPastTheRow)
{
    // Without this check a selection that did not take hold would pass by testing another kernel.
    EXPECT_STREQ(GetParam()->name, pixfmt::CurrentPixelKernel().name);
    std::mt19937 rng(7);
    for (int bits : {16, 24, 32})
        for (size_t width = 0; width <= 40; ++width) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + " pixels");
            const size_t step = size_t(bits / 8);
            std::vector<BYTE> row(step * width);
            for (BYTE& b : row)
                b = BYTE(rng());
            // The last 16 bytes are a guard that must keep 0xA5, so a vector store running past
            // the row is noticed. At width 0 the whole buffer is guard.
            std::vector<BYTE> out(3 * width + 16, 0xA5);
            pixfmt::DirectRowToRgb(row.data(), bits, width, out.data());
            for (size_t x = 0; x < width; ++x) {
                const BYTE* p = row.data() + step * x;
                BYTE want[3];
                if (bits == 16) {
                    const pixfmt::Rgb c = pixfmt::Expand565(WORD(p[0] | p[1] << 8));
                    // The low byte comes first: 0x1F, 0xF8 make 0xF81F, which is full red and blue
                    // without green.
                    want[0] = c.red, want[1] = c.green, want[2] = c.blue;
                } else {
                    want[0] = p[2], want[1] = p[1], want[2] = p[0];
                }
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(want[c], out[3 * x + size_t(c)]) << "pixel " << x << ", channel " << c;
            }
            for (size_t i = 3 * width; i < out.size(); ++i)
                ASSERT_EQ(0xA5, out[i]) << "byte " << i << " written";
        }
}

// The kernel's name becomes part of the test's name, so it has to be unique and made of characters
// that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Kernels, PixelKernelTest, ::testing::ValuesIn(Kernels()),
                         [](const auto& info) { return std::string(info.param->name); });

TEST(PixelKernel, PortableIsAlwaysThereAndNamesPickOnlyUsableKernels)
{
    ASSERT_NE(nullptr, pixfmt::FindPixelKernel("portable"));
    EXPECT_STREQ("portable", Kernels().front()->name);
    EXPECT_EQ(nullptr, pixfmt::FindPixelKernel("avx9"));
    EXPECT_EQ(nullptr, pixfmt::FindPixelKernel(nullptr));
    // Comparing pointers, not names, shows that the lookup returns the very objects of the list.
    for (const pixfmt::CPixelKernel* k : Kernels())
        EXPECT_EQ(k, pixfmt::FindPixelKernel(k->name));
}
