#pragma once
// The application object: start and message loop, the document template,
// the recent-file list, settings and the shared printer.
#include <memory>
#include <string>
#include <vector>

#include "CmdTarget.h"
#include "CommandLineInfo.h"
#include "PxUiExport.h"
#include "QtUiServices.h"
#include "Resources.h"
#include "SingleDocTemplate.h"

class CDocument;
class CFrameWnd;
class QPrinter;

class PXUI_API CWinApp : public CCmdTarget {
public:
    // Without a name the application is named by its title string (57344).
    explicit CWinApp(const char* appName = nullptr, const CResourceTables* resources = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // The toolkit could not start, for want of a display: says so on
    // standard error in one line. reason is the toolkit's own account.
    virtual void ReportNoDisplay(const std::string& reason);
    // The message loop, then ExitInstance; returns the exit code.
    virtual int Run();
    // Destroys documents, windows and the printer.
    void ShutDown();

    void SetRegistryKey(const char* key);
    // Reads the recent-file list (nMaxMRU entries) and the preview settings.
    void LoadStdProfileSettings(UINT nMaxMRU = 4);
    void SaveStdProfileSettings();
    void AddDocTemplate(CSingleDocTemplate* tmpl);
    CSingleDocTemplate* GetDocTemplate() const { return m_templates.empty() ? nullptr : m_templates.front().get(); }
    void SetCommandLine(const std::vector<std::string>& args) { m_args = args; }
    void ParseCommandLine(CCommandLineInfo& info);
    BOOL ProcessShellCommand(CCommandLineInfo& info);
    virtual CDocument* OpenDocumentFile(const char* pathName);
    virtual void AddToRecentFileList(const std::string& pathName);
    void RemoveFromRecentFileList(const std::string& pathName);
    const std::vector<std::string>& GetRecentFiles() const { return m_RecentFiles; }

    void OnFileNew();
    void OnFileOpen();
    void OnFilePrintSetup();
    void OnAppExit();
    BOOL OnCmdMsg(UINT nID, bool bProbe = false) override;

    // Settings under the registry key and the application name.
    std::string GetProfileString(const char* section, const char* entry, const char* def = "") const;
    BOOL WriteProfileString(const char* section, const char* entry, const std::string& value);
    int GetProfileInt(const char* section, const char* entry, int def) const;
    BOOL WriteProfileInt(const char* section, const char* entry, int value);
    std::vector<BYTE> GetProfileBinary(const char* section, const char* entry) const;
    BOOL WriteProfileBinary(const char* section, const char* entry, const std::vector<BYTE>& value);
    // A recent-file command (57616 on): opens that entry; one that can no
    // longer be read leaves the list.
    void OnOpenRecentFile(UINT nID);

    // The printer that print setup, print and preview share.
    QPrinter* GetPrinter();

    CFrameWnd* m_pMainWnd = nullptr;
    std::string m_pszAppName;
    std::string m_pszRegistryKey;
    int m_nNumPreviewPages = 0;
    UINT m_nMaxMRU = 0;

protected:
    std::vector<std::string> m_args;
    std::vector<std::string> m_RecentFiles;
    std::vector<std::unique_ptr<CSingleDocTemplate>> m_templates;
    std::unique_ptr<QPrinter> m_pPrinter;
    CQtUiServices m_uiServices;
    IUiServices* m_pPrevServices = nullptr;
};

PXUI_API CWinApp* AfxGetApp();
// Starts the Qt application, runs InitInstance, the message loop and ExitInstance.
PXUI_API int AfxWinMain(int argc, char** argv);
