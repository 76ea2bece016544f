#include "TrimosaicApp.h"

#include <cstdio>
#include <malloc.h>

#include "AboutBox.h"
#include "MainFrm.h"
#include "TrimosaicDoc.h"
#include "TrimosaicView.h"
#include "PointFile.h"
#include "resource.h"
#include "resources/TrimosaicResources.h"

namespace {
// clang-format off
const CCommandEntry<CTrimosaicApp> kAppCommands[] = {
    {ID_APP_ABOUT, &CTrimosaicApp::OnShowAbout},
    {ID_FILE_NEW, &CWinApp::OnFileNew},
    {ID_FILE_OPEN, &CWinApp::OnFileOpen},
    {ID_FILE_PRINT_SETUP, &CWinApp::OnFilePrintSetup},
    {ID_APP_EXIT, &CWinApp::OnAppExit},
};
// clang-format on
} // namespace

CTrimosaicApp::CTrimosaicApp() : CWinApp(nullptr, &TrimosaicResources()) {}

// The application's own table is tried first; commands it does not handle go on to CWinApp.
BOOL CTrimosaicApp::OnCmdMsg(UINT nID, bool bProbe)
{
    return DispatchCommand(this, kAppCommands, nID, bProbe) || CWinApp::OnCmdMsg(nID, bProbe);
}

BOOL CTrimosaicApp::InitInstance()
{
    // Each thread of a placement would get a heap arena of its own, which the
    // C library keeps after the thread is done: a placement undone or
    // cancelled left its hundreds of megabytes behind. Two arenas let the
    // memory go back.
    mallopt(M_ARENA_MAX, 2);
    SetRegistryKey("Local AppWizard-Generated Applications");
    LoadStdProfileSettings(4);
    AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CTrimosaicDoc), RUNTIME_CLASS(CMainFrame),
                                          RUNTIME_CLASS(CTrimosaicView)));
    CCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo);
    if (!ProcessShellCommand(cmdInfo)) {
        // A picture that would not open has been reported; start without one.
        if (cmdInfo.m_nShellCommand != CCommandLineInfo::FileOpen)
            return FALSE;
        cmdInfo.m_nShellCommand = CCommandLineInfo::FileNew;
        cmdInfo.m_strFileName.clear();
        if (!ProcessShellCommand(cmdInfo))
            return FALSE;
    }
    m_pMainWnd->ShowWindow(SW_SHOW);
    m_pMainWnd->UpdateWindow();
    return TRUE;
}

void CTrimosaicApp::OnShowAbout()
{
    CAboutBox about;
    about.DoModal();
}

CDocument* CTrimosaicApp::OpenDocumentFile(const char* pathName)
{
    CSingleDocTemplate* tmpl = GetDocTemplate();
    if (!tmpl)
        return nullptr;
    if (!pathName)
        return tmpl->OpenDocumentFile(nullptr);
    // The first picture needs the window it will show in.
    CDocument* doc = tmpl->GetDocument() ? tmpl->GetDocument() : tmpl->OpenDocumentFile(nullptr);
    auto* picture = dynamic_cast<CTrimosaicDoc*>(doc);
    // A point file opens as the points of the picture shown.
    if (picture && IsPointFileName(pathName)) {
        auto* view = dynamic_cast<CTrimosaicView*>(picture->GetFirstView());
        return view && view->OpenPointFile(pathName) ? doc : nullptr;
    }
    return picture && picture->OpenPicture(pathName) ? doc : nullptr;
}

// Uses standard error, as no message box can appear without a display.
void CTrimosaicApp::ReportNoDisplay(const std::string&)
{
    std::fputs(
        "trimosaic: 창을 띄울 디스플레이가 없습니다 (DISPLAY); 화면 없이 그리려면 "
        "trimosaic --render OUT.bmp --random 400 PICTURE (옵션은 trimosaic --help)\n",
        stderr);
}
