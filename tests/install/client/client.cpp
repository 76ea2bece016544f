// Saves a small picture through the class interface and loads it back.
#include <Pixcodec.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::string name = std::string(argv[1]) + "/cxx.bmp";
    CRaster raster;
    if (!raster.SetDimensions(5, 3, 24))
        return 1;
    // Pixels are packed with red on top, then green, then blue: x = 4, y = 2 gives red 160, green
    // 160, blue 7, so no channel overflows into the next.
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 5; ++x)
            raster.SetPixelIndex(x, y, DWORD(x * 40) << 16 | DWORD(y * 80) << 8 | 7);
    if (!SaveRaster(raster, name.c_str()))
        return 1;
    CRaster back;
    // The size is checked first, so the loop below compares matching positions.
    if (!LoadRaster(back, name.c_str()) || back.m_nWidth != 5 || back.m_nHeight != 3)
        return 1;
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 5; ++x)
            if (back.GetPixelIndex(x, y) != raster.GetPixelIndex(x, y))
                return 1;
    std::puts("c++ client: ok");
    return 0;
}
