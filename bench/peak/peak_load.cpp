// Loads one file through the library's C++ interface, as a program would,
// so that bench/peak-memory can read the process's peak resident memory
// beside the peers'. Usage: peak_load raster|masked|collection FILE
// Prints the result and the last error; the exit status is 0 either way
// (a refusal is what some inputs should get).
#include <cstdio>
#include <cstring>

#include "MaskedImage.h"
#include "RasterIO.h"
#include "RasterLimits.h"
#include "ThumbnailVec.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: peak_load raster|masked|collection FILE\n");
        return 2;
    }
    CRasterQuietScope quiet;
    int result = 0;
    if (std::strcmp(argv[1], "raster") == 0) {
        CRaster raster;
        result = LoadRaster(raster, argv[2]);
    } else if (std::strcmp(argv[1], "masked") == 0) {
        CRaster image, mask;
        result = LoadMaskedImage(argv[2], image, mask);
    } else if (std::strcmp(argv[1], "collection") == 0) {
        CThumbnailVec vec;
        result = vec.Load(argv[2]);
    } else {
        std::fprintf(stderr, "peak_load: unknown kind %s\n", argv[1]);
        return 2;
    }
    std::printf("%d %s\n", result, GetRasterLastError());
    return 0;
}
