#pragma once
// A point set as a small text file: one "x y" pair of integers per line, as
// trimosaic --render --points reads it and the editor's 파일 menu stores it.
#include <string>
#include <vector>

#include "Mosaic.h"

// Blank lines and a UTF-8 byte order mark are skipped; anything else that is
// not "x y" fails, with the file and line in error, and so does a folder.
bool ReadPointFile(const std::string& path, std::vector<MosaicPoint>& points, std::string& error);
// Through WriteFileAtomically: a failure leaves an old file as it was.
bool WritePointFile(const std::string& path, const std::vector<MosaicPoint>& points);
// Writes text as the whole file through WriteFileAtomically.
bool WriteTextFile(const std::string& path, const std::string& text);
// A name ending in ".txt", any case: a point file, not a picture.
bool IsPointFileName(const std::string& name);
