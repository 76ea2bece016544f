/* Writes a 3 x 2 24-bit bitmap file by hand, then loads, queries and frees it
   through the C interface. */
#include <pixcodec_c.h>

#include <stdio.h>
#include <string.h>

/* BMP fields are little-endian; storing single bytes makes the result independent of the host's
   byte order and of alignment. */
static void le32(unsigned char* p, unsigned v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

int main(int argc, char** argv)
{
    /* Headers take 14 + 40 = 54 bytes. A row of three pixels has 9 bytes and is padded to 12, so
       the file is 78 bytes long. */
    unsigned char file[54 + 2 * 12];
    char name[4096];
    FILE* f;
    HRASTER h;
    if (argc < 2)
        return 2;
    memset(file, 0, sizeof file);
    file[0] = 'B';
    file[1] = 'M';
    le32(file + 2, sizeof file);
    le32(file + 10, 54);
    le32(file + 14, 40);
    le32(file + 18, 3);
    le32(file + 22, 2);
    file[26] = 1;
    file[28] = 24;
    memset(file + 54, 0x80, 2 * 12);
    snprintf(name, sizeof name, "%s/c.bmp", argv[1]);
    f = fopen(name, "wb");
    /* Exit code 2 means the setup failed, 1 that the library did. */
    if (!f || fwrite(file, 1, sizeof file, f) != sizeof file || fclose(f) != 0)
        return 2;

    h = RasterLoad(name);
    if (!h || RasterWidth(h) != 3 || RasterHeight(h) != 2 || RasterBPP(h) != 24)
        return 1;
    RasterFree(h);
    /* A freed handle must report width 0. */
    if (RasterWidth(h) != 0 || RasterLoad("/nonexistent/none.bmp") != 0)
        return 1;
    puts("c client: ok");
    return 0;
}
