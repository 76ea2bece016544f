#pragma once
#include "Framework.h"

// The about box, on dialog 100.
class CAboutBox : public CDialog {
public:
    CAboutBox();
};
