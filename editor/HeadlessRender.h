#pragma once
// trimosaic --render OUT (--points FILE | --random N [--seed S] |
// --auto N [--seed S]) PICTURE: opens PICTURE as File Open does, clicks the
// points through the view (--auto: places N points to make the mosaic close
// to the picture and paints their mosaic once over it), and writes the
// picture as shown to OUT in the format of its extension. An OUT ending in
// .svg gets the triangles as vector polygons instead.
#include <string>
#include <vector>

// args are the words after the program name. Returns the exit status; on
// failure one line has gone to standard error.
int RenderMosaic(const std::vector<std::string>& args);
