/*
 * Runs the application from start to shutdown and keeps what its parts share: the document
 * templates, the printer, the recent files and the settings. The application object must exist
 * before AfxWinMain, because its constructor registers it for AfxGetApp. AfxWinMain then creates
 * the QApplication, hands over the arguments and calls InitInstance and, if that succeeds, Run.
 * Menu commands, recent files and the command line all open documents through the first template.
 * Settings live in a store named by m_pszRegistryKey and m_pszAppName, so both must be set before
 * the first read. ShutDown has to come while the QApplication still exists.
 */
#include "WinApp.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QFileInfo>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QSettings>

#include "FrameWnd.h"
#include "QtResources.h"

namespace {
CWinApp* g_pApp = nullptr;
constexpr const char* kRecentSection = "Recent File List";
constexpr const char* kPreviewSection = "Settings";
constexpr const char* kPreviewEntry = "PreviewPages";
} // namespace

CWinApp* AfxGetApp() { return g_pApp; }

CWinApp::CWinApp(const char* appName, const CResourceTables* resources)
{
    g_pApp = this;
    // The tables go in before the title is loaded, since an application without a name takes it
    // from them.
    if (resources)
        AfxSetResourceTables(resources);
    m_pszAppName = appName ? appName : AfxLoadString(AFX_IDS_APP_TITLE);
    SetAppTitle(m_pszAppName);
    m_pPrevServices = SetUiServices(&m_uiServices);
}

void CWinApp::ShutDown()
{
    // The templates own the frames and documents, so these go first, while the printer still
    // exists.
    m_templates.clear();
    m_pPrinter.reset();
    // A plain pointer that owns nothing, cleared so that it cannot lead to a frame destroyed with
    // its template.
    m_pMainWnd = nullptr;
}

CWinApp::~CWinApp()
{
    // Does the work for an application that never reached ShutDown; after ShutDown both are
    // already empty.
    m_templates.clear();
    m_pPrinter.reset();
    // The services installed by the constructor are a member of this object, so the earlier ones
    // must be back before it is gone.
    SetUiServices(m_pPrevServices);
    if (g_pApp == this)
        g_pApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance()
{
    // Without a call to LoadStdProfileSettings the limit is 0 and nothing is saved, so an unread
    // list is not replaced by an empty one.
    if (m_nMaxMRU > 0)
        SaveStdProfileSettings();
    return 0;
}

int CWinApp::Run()
{
    int code = QApplication::instance() ? QApplication::exec() : 0;
    int exit = ExitInstance();
    // A nonzero code from the loop wins: 2 and 3 return 2, while 0 and 3 return 3.
    return code ? code : exit;
}

void CWinApp::SetRegistryKey(const char* key) { m_pszRegistryKey = key ? key : ""; }

namespace {
// The registry's Software\<key>\<application> as the host's settings store.
std::unique_ptr<QSettings> OpenSettings(const CWinApp& app)
{
    return std::make_unique<QSettings>(QString::fromStdString(app.m_pszRegistryKey),
                                       QString::fromStdString(app.m_pszAppName));
}

// The slash makes the section a group in QSettings, as in "Recent File List/File1", so a whole
// section can be removed by its name.
QString Key(const char* section, const char* entry)
{
    return QString::fromUtf8(section) + '/' + QString::fromUtf8(entry);
}
} // namespace

std::string CWinApp::GetProfileString(const char* section, const char* entry, const char* def) const
{
    return OpenSettings(*this)->value(Key(section, entry), QString::fromUtf8(def ? def : "")).toString().toStdString();
}

BOOL CWinApp::WriteProfileString(const char* section, const char* entry, const std::string& value)
{
    auto settings = OpenSettings(*this);
    settings->setValue(Key(section, entry), QString::fromStdString(value));
    // Written out at once, so that the status covers the write itself and not just the cached
    // value.
    settings->sync();
    return settings->status() == QSettings::NoError;
}

int CWinApp::GetProfileInt(const char* section, const char* entry, int def) const
{
    bool ok = false;
    int value = OpenSettings(*this)->value(Key(section, entry), def).toInt(&ok);
    // A stored value that does not convert to a number gives def, as a missing one does.
    return ok ? value : def;
}

BOOL CWinApp::WriteProfileInt(const char* section, const char* entry, int value)
{
    auto settings = OpenSettings(*this);
    settings->setValue(Key(section, entry), value);
    settings->sync();
    return settings->status() == QSettings::NoError;
}

std::vector<BYTE> CWinApp::GetProfileBinary(const char* section, const char* entry) const
{
    // A missing entry gives an empty vector, the same as one stored empty.
    QByteArray value = OpenSettings(*this)->value(Key(section, entry)).toByteArray();
    return std::vector<BYTE>(value.begin(), value.end());
}

BOOL CWinApp::WriteProfileBinary(const char* section, const char* entry, const std::vector<BYTE>& value)
{
    auto settings = OpenSettings(*this);
    settings->setValue(Key(section, entry),
                       QByteArray(reinterpret_cast<const char*>(value.data()), qsizetype(value.size())));
    settings->sync();
    return settings->status() == QSettings::NoError;
}

void CWinApp::LoadStdProfileSettings(UINT nMaxMRU)
{
    m_nMaxMRU = nMaxMRU;
    m_RecentFiles.clear();
    for (UINT i = 1; i <= nMaxMRU; ++i) {
        std::string entry = "File" + std::to_string(i);
        std::string path = GetProfileString(kRecentSection, entry.c_str());
        // Gaps are closed up: with File2 empty, File1 and File3 become the first two entries.
        if (!path.empty())
            m_RecentFiles.push_back(path);
    }
    m_nNumPreviewPages = GetProfileInt(kPreviewSection, kPreviewEntry, 0);
}

void CWinApp::SaveStdProfileSettings()
{
    auto settings = OpenSettings(*this);
    // Removed as a whole first; otherwise a list that shrank from four files to two would leave
    // File3 and File4 behind.
    settings->remove(QString::fromUtf8(kRecentSection));
    for (size_t i = 0; i < m_RecentFiles.size(); ++i)
        settings->setValue(Key(kRecentSection, ("File" + std::to_string(i + 1)).c_str()),
                           QString::fromStdString(m_RecentFiles[i]));
    // 0 means that no preview mode has been recorded, so no entry is made for it.
    if (m_nNumPreviewPages != 0)
        settings->setValue(Key(kPreviewSection, kPreviewEntry), m_nNumPreviewPages);
    settings->sync();
}

void CWinApp::AddToRecentFileList(const std::string& pathName)
{
    if (m_nMaxMRU == 0 || pathName.empty())
        return;
    // A file opened again moves to the front instead of appearing twice: A, B, C with C added
    // becomes C, A, B. Paths are compared as exact text, so two spellings of one path are two
    // entries.
    std::erase(m_RecentFiles, pathName);
    m_RecentFiles.insert(m_RecentFiles.begin(), pathName);
    if (m_RecentFiles.size() > m_nMaxMRU)
        m_RecentFiles.resize(m_nMaxMRU);
}

void CWinApp::RemoveFromRecentFileList(const std::string& pathName) { std::erase(m_RecentFiles, pathName); }

// Takes ownership, so tmpl must come from new and must not be deleted by the caller.
void CWinApp::AddDocTemplate(CSingleDocTemplate* tmpl) { m_templates.emplace_back(tmpl); }

void CWinApp::ParseCommandLine(CCommandLineInfo& info)
{
    bool names = false;
    for (size_t i = 0; i < m_args.size(); ++i) {
        const std::string& arg = m_args[i];
        // After "--" every argument is a name, "-x.png" too.
        if (!names && arg == "--") {
            names = true;
            continue;
        }
        // A lone "-" is a name. A flag loses one dash only, so "--x" is passed on as "-x".
        bool flag = !names && arg.size() > 1 && arg[0] == '-';
        info.ParseParam(flag ? arg.c_str() + 1 : arg.c_str(), flag, i + 1 == m_args.size());
    }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info)
{
    switch (info.m_nShellCommand) {
    // OnFileNew returns nothing, so success is judged by whether there is a main window.
    case CCommandLineInfo::FileNew: OnFileNew(); return m_pMainWnd != nullptr;
    case CCommandLineInfo::FileOpen: return OpenDocumentFile(info.m_strFileName.c_str()) != nullptr;
    case CCommandLineInfo::FilePrint:
        // Prints the named document without asking, then ends.
        if (!info.m_strFileName.empty() && OpenDocumentFile(info.m_strFileName.c_str()) && m_pMainWnd)
            m_pMainWnd->RunCommand(ID_FILE_PRINT_DIRECT);
        // FALSE whether or not anything was printed.
        return FALSE;
    case CCommandLineInfo::FileNothing: return TRUE;
    }
    return FALSE;
}

CDocument* CWinApp::OpenDocumentFile(const char* pathName)
{
    CSingleDocTemplate* tmpl = GetDocTemplate();
    return tmpl ? tmpl->OpenDocumentFile(pathName) : nullptr;
}

void CWinApp::OnFileNew()
{
    // Goes straight to the template, so an override of OpenDocumentFile does not see new
    // documents.
    if (CSingleDocTemplate* tmpl = GetDocTemplate())
        tmpl->OpenDocumentFile(nullptr);
}

void CWinApp::OnFileOpen()
{
    CFileDialog dialog(true, nullptr, nullptr, OFN_HIDEREADONLY, nullptr);
    if (dialog.DoModal() == IDOK)
        OpenDocumentFile(dialog.GetPathName().c_str());
}

void CWinApp::OnFilePrintSetup()
{
    // Works on the shared printer, so the next print or preview uses what is chosen here.
    QPageSetupDialog dialog(GetPrinter(), m_pMainWnd ? m_pMainWnd->GetWidget() : nullptr);
    dialog.exec();
}

void CWinApp::OnAppExit()
{
    if (m_pMainWnd)
        m_pMainWnd->OnClose();
}

BOOL CWinApp::OnCmdMsg(UINT nID, bool bProbe)
{
    // The lower bound is tested first, since the unsigned subtraction would wrap below it. With
    // three recent files, ID_FILE_MRU_FILE1 + 2 is handled and + 3 is not. A probe gets the answer
    // without opening the file.
    if (nID >= ID_FILE_MRU_FILE1 && nID < ID_FILE_MRU_FILE1 + 16 && nID - ID_FILE_MRU_FILE1 < m_RecentFiles.size()) {
        if (!bProbe)
            OnOpenRecentFile(nID);
        return TRUE;
    }
    return FALSE;
}

void CWinApp::OnOpenRecentFile(UINT nID)
{
    size_t index = nID - ID_FILE_MRU_FILE1;
    if (index >= m_RecentFiles.size())
        return;
    // A copy, because opening a document may reorder the list through AddToRecentFileList and
    // change what this entry holds.
    std::string path = m_RecentFiles[index];
    if (OpenDocumentFile(path.c_str()))
        return;
    // Kept when the user only chose not to leave the open document.
    if (!QFileInfo(QString::fromStdString(path)).isReadable())
        std::erase(m_RecentFiles, path);
}

QPrinter* CWinApp::GetPrinter()
{
    // Made on first use and not in the constructor, because a QPrinter needs the QApplication,
    // which is created later.
    if (!m_pPrinter) {
        m_pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
        // The origin is the printable area's top-left corner, as close to the
        // paper's corner as the printer can go.
        m_pPrinter->setFullPage(false);
        m_pPrinter->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        m_pPrinter->setDocName(QString::fromStdString(m_pszAppName));
    }
    return m_pPrinter.get();
}

void CWinApp::ReportNoDisplay(const std::string& reason)
{
    // Without a line break, find returns npos and substr takes the whole text.
    std::string line = reason.substr(0, reason.find('\n'));
    std::fprintf(stderr, "%s: %s\n", m_pszAppName.c_str(), line.c_str());
}

namespace {
// What the toolkit says while it starts, held back: when it cannot start, the
// application's one line replaces all of it.
std::vector<QString> g_startMessages;

void HoldStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt aborts the process once a fatal message's handler returns, so it ends here with code 1
    // instead. _Exit runs no destructors, which suits a QApplication that is only half built, but
    // need not flush streams, hence the fflush.
    if (type == QtFatalMsg) {
        if (CWinApp* app = AfxGetApp())
            app->ReportNoDisplay(message.toStdString());
        std::fflush(stderr);
        std::_Exit(1);
    }
    g_startMessages.push_back(qFormatLogMessage(type, context, message));
}
} // namespace

int AfxWinMain(int argc, char** argv)
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return 1;
    // Messages are held only while the QApplication is constructed. If that succeeds, the earlier
    // handler returns and the held messages are printed in their order.
    QtMessageHandler previous = qInstallMessageHandler(HoldStartMessage);
    QApplication qapp(argc, argv);
    qInstallMessageHandler(previous);
    for (const QString& message : g_startMessages)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    g_startMessages.clear();
    AfxInstallToolkitTranslation();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    app->SetCommandLine(args);
    AfxInstallFontSubstitutes();
    int code;
    if (!app->InitInstance()) {
        // Run would have called ExitInstance, but it is skipped here. The exit code is 1 whatever
        // ExitInstance returns.
        app->ExitInstance();
        code = 1;
    } else
        code = app->Run();
    // Windows and printers go before the Qt application does.
    app->ShutDown();
    return code;
}
