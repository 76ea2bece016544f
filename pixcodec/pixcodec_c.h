/* Handle-based access to the picture codec library for programs written in C
   or any language that can call C functions. A handle names a picture loaded
   by RasterLoad; every call checks it against the handles given out, so a
   stale or foreign value is refused (0) instead of being used. Errors raised
   inside the library never reach the caller: they give the failure result.
   The calls are meant for one thread at a time. */
#ifndef PIXCODEC_C_H
#define PIXCODEC_C_H

#include <stdint.h>

#ifdef __cplusplus
#include "Geometry.h"
#include "WinTypes.h"
extern "C" {
#else
typedef void* HDC;
typedef struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} RECT;
#endif

#if defined(__GNUC__)
#define PIXCODEC_C_API __attribute__((visibility("default")))
#else
#define PIXCODEC_C_API
#endif

typedef void* HRASTER;

/* Loads an image file (null: asks the user); 0 when it cannot be loaded. */
PIXCODEC_C_API HRASTER RasterLoad(const char* name);
/* Saves as the name's extension says (null: asks the user); 0 on failure. */
PIXCODEC_C_API int RasterSave(HRASTER raster, const char* name);
/* Draws the picture part src (rows from the top) into dest of the device
   context; nonzero when something was drawn. */
PIXCODEC_C_API int RasterPaint(HRASTER raster, HDC dc, const RECT* dest, const RECT* src);
/* The low 16 bits of the width. */
PIXCODEC_C_API uint16_t RasterWidth(HRASTER raster);
PIXCODEC_C_API int32_t RasterHeight(HRASTER raster);
PIXCODEC_C_API uint16_t RasterBPP(HRASTER raster);
/* Releases the picture; unknown handles are ignored. */
PIXCODEC_C_API void RasterFree(HRASTER raster);

#ifdef __cplusplus
}
#endif

#endif
