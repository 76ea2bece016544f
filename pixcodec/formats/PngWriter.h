#pragma once
// The PNG writer. Rows are filtered and deflated in bands of a fixed number
// of rows, each band on whatever thread of the shared pool takes it, into one
// zlib stream: libdeflate compresses each band (zlib too where the band
// compresses poorly, the smaller kept), every band but the last ends on a
// byte boundary as a sync flush ends it, and the bands' Adler-32 sums are
// combined. The bands depend on the picture's width only, so a file
// is the same bytes whatever the number of threads.
//
// Layouts as the PNG codec's header describes them; colour and grey rows
// get the filter whose bytes look cheapest to deflate (small values, runs of
// repeated pixels), palette rows none.
#include <string>
#include <vector>

#include "RasterFile.h"
#include "Raster.h"

class CPngWriter {
public:
    // level: zlib's 1-9.
    CPngWriter(const CRaster& raster, int level);

    // A chunk written after IHDR, before PLTE and the image data: every
    // ancillary chunk of the picture's metadata may stand there.
    void AddChunk(const char type[4], std::vector<BYTE> data);

    // The picture goes out as grey samples (an 8-bit raster whose palette is
    // the grey ramp), not as palette indices or colour.
    bool WritesGrey() const;

    // Writes the file on up to threads threads. 1 or 0 with the reason as
    // the last error; exceptions of the stream reach the caller.
    int Write(CRasterFileBase* file, int threads);

private:
    struct Chunk {
        char type[4];
        std::vector<BYTE> data;
    };
    const CRaster& m_raster;
    int m_nLevel;
    std::vector<Chunk> m_chunks;
};
