#pragma once
// trimosaic --render OUT (--points FILE | --random N [--seed S]) PICTURE:
// opens PICTURE as File Open does, clicks the points through the view, and
// writes the picture as shown to OUT in the format of its extension.
#include <string>
#include <vector>

// args are the words after the program name. Returns the exit status; on
// failure one line has gone to standard error.
int RenderMosaic(const std::vector<std::string>& args);
