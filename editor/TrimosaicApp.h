#pragma once
// The application object: one document template over the picture document,
// the main frame and the mosaic view.
#include "WinApp.h"

class CTrimosaicApp : public CWinApp {
public:
    CTrimosaicApp();

    BOOL InitInstance() override;
    // Pictures named on the command line (or anywhere else) open as
    // pictures of the one document, never as the file it is saved to.
    CDocument* OpenDocumentFile(const char* pathName) override;
    void ReportNoDisplay(const std::string& reason) override;
    void OnShowAbout();
    BOOL OnCmdMsg(UINT nID, bool bProbe = false) override;
};
