/*
 * Checks the pixel budget and the last-error text. CheckRasterPixels weighs width times height
 * against an adjustable limit, and a refusal leaves its reason for GetRasterLastError, whose text
 * belongs to the calling thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "RasterLimits.h"

TEST(RasterLimits, BudgetRefusesAboveTheLimitWithItsReason)
{
    SetRasterPixelLimit(0);
    EXPECT_EQ(GetRasterPixelLimit(), kDefaultRasterPixelLimit);
    // 16384 * 16384 is exactly 268435456, so the limit itself is still allowed.
    EXPECT_TRUE(CheckRasterPixels(16384, 16384));
    EXPECT_TRUE(CheckRasterPixels(0, 1LL << 40));

    ClearRasterLastError();
    EXPECT_FALSE(CheckRasterPixels(16384, 16385));
    EXPECT_STREQ(GetRasterLastError(), "picture too large: 16384 \xC3\x97 16385 exceeds the limit of 268435456 pixels");

    SetRasterPixelLimit(100);
    EXPECT_TRUE(CheckRasterPixels(10, 10));
    EXPECT_FALSE(CheckRasterPixels(11, 10));
    // The product -10 lies below the limit, so the sign needs its own check.
    EXPECT_FALSE(CheckRasterPixels(-1, 10));
    // The true product is 2^124, which wraps to 0 in 64 bits and would slip under the limit.
    EXPECT_FALSE(CheckRasterPixels(1LL << 62, 1LL << 62));
    SetRasterPixelLimit(0);
    EXPECT_EQ(GetRasterPixelLimit(), kDefaultRasterPixelLimit);
}

TEST(RasterLimits, LastErrorIsKeptPerThread)
{
    SetRasterLastError("here");
    std::string seen;
    std::thread([&] { seen = GetRasterLastError(); }).join();
    EXPECT_EQ(seen, "");
    EXPECT_STREQ(GetRasterLastError(), "here");
    ClearRasterLastError();
    EXPECT_STREQ(GetRasterLastError(), "");
}
