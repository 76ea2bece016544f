// The fuzz seeds and every input that once crashed or hung a reader, fed to
// every reader: each gives 0 or 1 and a raster that can be walked, under a
// small budget as the fuzzers run.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RasterCodecs.h"
#include "RasterFormat.h"
#include "RasterLimits.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {
std::vector<fs::path> RegressionFiles()
{
    std::vector<fs::path> files;
    for (const char* folder : {"fuzz/corpus", "tests/data/regress"}) {
        const fs::path root = fs::path(testsupport::SourceDir()) / folder;
        if (!fs::is_directory(root))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}
} // namespace

TEST(RegressionFiles, EveryReaderGivesACleanResult)
{
    const std::vector<fs::path> files = RegressionFiles();
    ASSERT_FALSE(files.empty());
    SetRasterPixelLimit(uint64_t(1) << 22);
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.string());
        const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path.string());
        for (const RasterCodecEntry& row : GetRasterCodecs()) {
            SCOPED_TRACE(row.name);
            std::unique_ptr<CRasterFormat> codec(row.create());
            ASSERT_TRUE(codec);
            CRaster r;
            int result = -1;
            try {
                result = codec->Read(r, bytes.data(), DWORD(bytes.size()));
            } catch (const CRasterError&) {
                result = 0; // the JPEG codec passes stream errors on
            }
            ASSERT_TRUE(result == 0 || result == 1);
            if (result && r.m_pBits) {
                ASSERT_GT(r.m_nWidth, 0);
                ASSERT_GT(r.m_nHeight, 0);
                ASSERT_LE(uint64_t(r.m_nWidth) * uint64_t(r.m_nHeight), uint64_t(1) << 22);
                // Every row is there to be read.
                unsigned sum = 0;
                for (LONG y = 0; y < r.m_nHeight; ++y)
                    sum += r.GetRow(y)[r.m_nBytesPerRow - 1];
                (void)sum;
            }
        }
    }
    SetRasterPixelLimit(0);
}

// Inputs of the cross-format harness (the first byte picks the reader, a row
// of the codec table): what any writer accepts of the picture read must read
// back at its size.
TEST(RegressionFiles, WhatIsWrittenReadsBack)
{
    const auto rows = GetRasterCodecs();
    SetRasterPixelLimit(uint64_t(1) << 22);
    for (const fs::path& path : RegressionFiles()) {
        if (path.parent_path().filename() != "any")
            continue;
        SCOPED_TRACE(path.string());
        const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path.string());
        if (bytes.empty())
            continue;
        std::unique_ptr<CRasterFormat> reader(rows[bytes[0] % rows.size()].create());
        CRaster r;
        if (!reader->Read(r, bytes.data() + 1, DWORD(bytes.size() - 1)) || !r.m_pBits)
            continue;
        for (const RasterCodecEntry& row : rows) {
            SCOPED_TRACE(row.name);
            std::unique_ptr<CRasterFormat> codec(row.create());
            BYTE* data = nullptr;
            DWORD size = 0;
            if (!codec->Write(r, data, size))
                continue;
            CRaster back;
            EXPECT_EQ(1, codec->Read(back, data, size));
            EXPECT_EQ(r.m_nWidth, back.m_nWidth);
            EXPECT_EQ(r.m_nHeight, back.m_nHeight);
            std::free(data);
        }
    }
    SetRasterPixelLimit(0);
}
