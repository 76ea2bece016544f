/* Handle-based access to the picture codec library for programs written in C
   or any language that can call C functions. A handle names a picture loaded
   by RasterLoad; every call checks it against the handles given out, so a
   stale or foreign value is refused (0) instead of being used. Handles are
   numbers that are never given out twice while the process runs, so a freed
   handle never comes to name a later picture. Errors raised inside the
   library never reach the caller: they give the failure result.

   Threads. Every function here may be called from several threads at once:
   - the handle registry is locked for each look-up, insertion and removal;
   - calls on one handle take turns (each holds that picture's own lock for
     its whole length); calls on different handles run side by side;
   - RasterFree while another thread's call on the same handle is running
     takes the handle away at once, and the picture is destroyed when that
     call ends; later calls with the handle are refused;
   - the pixel budget, the per-thread last error, the UI-service table and
     the global memory blocks that the clipboard uses are guarded the same
     way, and RasterLoad and RasterSave with a null name take turns with the
     one file dialog of their direction.
   Not covered: two threads writing the same file name at once (the last
   complete file wins), and device contexts, which belong to whoever made
   them (a device context must not be painted on from two threads at once). */
#ifndef PIXCODEC_C_H
#define PIXCODEC_C_H

#include <stdint.h>

#ifdef __cplusplus
#include "core/Geometry.h"
#include "core/WinTypes.h"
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

/* Why the calling thread's last failure happened: its text ("" when none is
   recorded; a success does not clear it) and its reason, a value of
   ERasterReason in codec/RasterLimits.h (0: none, 1 not found, 2 permission,
   3 not a regular file, 4 a folder, 5 no space, 6 read-only, 7 over the
   pixel budget, 8 bad data, 9 unsupported, 10 truncated, 11 out of memory,
   12 another system error). */
PIXCODEC_C_API const char* RasterLastError(void);
PIXCODEC_C_API int RasterLastReason(void);
/* What the thread's last RasterLoad has to say about a picture it loaded
   with less than the whole file ("" when nothing). */
PIXCODEC_C_API const char* RasterReadWarning(void);

#ifdef __cplusplus
}
#endif

#endif
