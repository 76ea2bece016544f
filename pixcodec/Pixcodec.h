#pragma once
// Everything a client of the codec library needs.
#include "Raster.h"
#include "RasterApi.h"
#include "RasterArchive.h"
#include "RasterFile.h"
#include "RasterFormat.h"
#include "RasterIO.h"
#include "BmpFormat.h"
#include "TifFormat.h"
#include "Clipboard.h"
#include "MaskedImage.h"
#include "Thumbnail.h"
#include "ThumbnailVec.h"
