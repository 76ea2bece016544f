#pragma once
// trimosaic --render OUT (--points FILE | --random N [--seed S] | --auto N
// [--seed S]) [--replay] PICTURE: opens PICTURE as File Open does, makes the
// mosaic of the points, and writes the picture as shown to OUT in the format
// of its extension. By default the mosaic of all points is painted once over
// the picture; --replay clicks them one after another as the editor does.
// --auto places N points to make the mosaic close to the picture. An OUT
// ending in .svg gets the triangles as vector polygons instead.
#include <string>
#include <vector>

// args are the words after the program name. Returns the exit status; on
// failure one line has gone to standard error.
int RenderMosaic(const std::vector<std::string>& args);

// The lines of trimosaic --help for --render's options.
std::string RenderOptionHelp();
