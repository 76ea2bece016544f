#pragma once
// The application object: one document template over the picture document,
// the main frame and the mosaic view.
#include "Framework.h"

class CTrimosaicApp : public CWinApp {
public:
    CTrimosaicApp();

    BOOL InitInstance() override;
    void OnShowAbout();
    BOOL OnCmdMsg(UINT nID, bool bProbe = false) override;
};
