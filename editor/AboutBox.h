#pragma once
#include "Dialog.h"

// The about box, on dialog 100.
class CAboutBox : public CDialog {
public:
    CAboutBox();
};
