#pragma once
// Message boxes that show nothing, so a fuzzing run's output stays readable.
#include "UiServices.h"

inline void InstallQuietUi()
{
    struct Quiet : CHeadlessUiServices {
        int MessageBox(const char*, const char*, UINT) override { return IDOK; }
    };
    static Quiet quiet;
    static bool installed = (SetUiServices(&quiet), true);
    (void)installed;
}
