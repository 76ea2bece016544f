/*
 * Carries a document through its life: new, opened, modified, saved and closed, keeping its views
 * and their frames' titles in step. Menu commands arrive at OnCmdMsg; both save commands end in
 * DoSave, which settles the name, lets OnSaveDocument write the file through Serialize, and only
 * then takes over the new path. The modified flag drives SaveModified, which decides whether a
 * close may go on. Views are held as plain pointers with a pointer back, and both sides must be
 * kept in agreement.
 */
#include "Document.h"

#include <QApplication>
#include <QFileInfo>

#include "Archive.h"
#include "AtomicWrite.h"
#include "File.h"
#include "FrameWnd.h"
#include "Resources.h"
#include "SingleDocTemplate.h"
#include "UiServices.h"
#include "View.h"
#include "WinApp.h"

CDocument::CDocument() = default;

// The views are not deleted here; they only lose their pointer back, so that none keeps the
// address of a destroyed document.
CDocument::~CDocument()
{
    for (CView* view : m_viewList)
        view->m_pDocument = nullptr;
}

void CDocument::SetTitle(const std::string& title)
{
    m_strTitle = title;
    for (CView* view : m_viewList)
        if (view->GetParentFrame())
            view->GetParentFrame()->OnUpdateFrameTitle();
}

void CDocument::SetPathName(const std::string& path, BOOL bAddToMRU)
{
    // A relative path is resolved against the current directory: "pics/a.bmp" under /tmp is kept
    // as "/tmp/pics/a.bmp", with "a.bmp" as the title.
    QFileInfo info(QString::fromStdString(path));
    m_strPathName = info.absoluteFilePath().toStdString();
    SetTitle(info.fileName().toStdString());
    if (bAddToMRU && AfxGetApp())
        AfxGetApp()->AddToRecentFileList(m_strPathName);
}

void CDocument::SetModifiedFlag(BOOL bModified)
{
    // BOOL is an int, so both sides are reduced to bool first; going from 1 to 2 is no change and
    // leaves the frame titles alone.
    bool changed = bool(m_bModified) != bool(bModified);
    m_bModified = bModified;
    if (changed)
        for (CView* view : m_viewList)
            if (view->GetParentFrame())
                view->GetParentFrame()->OnUpdateFrameTitle();
}

void CDocument::SetDefaultTitle()
{
    std::string title;
    if (m_pDocTemplate)
        title = m_pDocTemplate->GetDocString(CSingleDocTemplate::docName);
    if (title.empty())
        title = AfxLoadString(AFX_IDS_UNTITLED);
    SetTitle(title);
}

// With the path cleared, the next plain save finds no name and asks for one.
BOOL CDocument::OnNewDocument()
{
    DeleteContents();
    m_strPathName.clear();
    SetModifiedFlag(FALSE);
    return TRUE;
}

// The document's own files hold what Serialize writes through an archive.
BOOL CDocument::OnOpenDocument(const char* pathName)
{
    CFile file;
    CFileException error;
    if (!pathName || !file.Open(pathName, CFile::modeRead | CFile::shareDenyWrite, &error)) {
        AfxMessageBox(AfxLoadString(AFX_IDP_FAILED_TO_OPEN_DOC).c_str());
        return FALSE;
    }
    // The old contents go only once the file is open, so a failed open leaves the document as it
    // was.
    DeleteContents();
    try {
        CArchive archive(&file, CArchive::load | CArchive::bNoFlushOnDelete);
        Serialize(archive);
        archive.Close();
    } catch (...) {
        // Serialize may have thrown halfway, so whatever it had loaded is dropped.
        DeleteContents();
        AfxMessageBox(AfxLoadString(AFX_IDP_FAILED_TO_OPEN_DOC).c_str());
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CDocument::OnSaveDocument(const char* pathName)
{
    // Written beside the file and put in its place only when complete.
    bool saved = false;
    try {
        // A null path gives false without writing. The lambda must write to the path it is handed,
        // not to pathName, and an exception from it ends in the same message as a false return.
        saved = pathName && WriteFileAtomically(pathName, [&](const std::string& path) {
                    CFile file;
                    if (!file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive))
                        return false;
                    CArchive archive(&file, CArchive::store | CArchive::bNoFlushOnDelete);
                    Serialize(archive);
                    // The archive is closed before the file because closing it can still write
                    // buffered data.
                    archive.Close();
                    file.Close();
                    return true;
                });
    } catch (...) {
        saved = false;
    }
    if (!saved) {
        AfxMessageBox(AfxLoadString(AFX_IDP_FAILED_TO_SAVE_DOC).c_str());
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    return TRUE;
}

void CDocument::OnCloseDocument()
{
    // Frames are hidden before the contents go, so no visible window shows the emptied document.
    // Quitting needs an application object, a main window and a running QApplication.
    for (CView* view : m_viewList)
        if (CFrameWnd* frame = view->GetParentFrame())
            frame->ShowWindow(SW_HIDE);
    DeleteContents();
    if (AfxGetApp() && AfxGetApp()->m_pMainWnd && QApplication::instance())
        QApplication::quit();
}

void CDocument::DeleteContents() {}

void CDocument::Serialize(CArchive&) {}

// TRUE means the caller may discard the contents: nothing was modified, the save succeeded, or the
// user declined it.
BOOL CDocument::SaveModified()
{
    if (!IsModified())
        return TRUE;
    std::string prompt = AfxFormatString1(AFX_IDP_ASK_TO_SAVE, m_strTitle);
    switch (AfxMessageBox(prompt.c_str(), MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
        // A save that was cancelled or failed keeps the document.
        return DoFileSave();
    case IDNO: return TRUE;
    default: return FALSE;
    }
}

std::string CDocument::GetSaveFilter() const { return std::string(); }

std::string CDocument::GetSaveProposal() const { return m_strPathName.empty() ? m_strTitle : m_strPathName; }

namespace {
// The 1-based filter entry whose "*.ext" pattern matches the name's extension; 1 when none does.
int FilterIndexFor(const std::string& filter, const std::string& name)
{
    // A dot followed by a slash belongs to a folder, as in "dir.v2/name", and counts as no
    // extension. For "BMP|*.BMP|JPEG|*.JPG;*.JPE||" and "photo.jpe", the second entry matches and
    // 2 is returned.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos)
        return 1;
    QString ext = QString::fromStdString(name.substr(dot + 1));
    auto entries = CFileDialog::ParseFilter(filter);
    for (size_t i = 0; i < entries.size(); ++i)
        for (const std::string& pattern : entries[i].patterns)
            if (pattern.rfind("*.", 0) == 0 &&
                QString::fromStdString(pattern.substr(2)).compare(ext, Qt::CaseInsensitive) == 0)
                return int(i + 1);
    return 1;
}
} // namespace

// An empty path asks the user for a name, and cancelling returns FALSE with nothing written. With
// bReplace false the document keeps its own path and title, as for saving a copy.
BOOL CDocument::DoSave(const std::string& path, BOOL bReplace)
{
    std::string name = path;
    if (name.empty()) {
        std::string proposal = GetSaveProposal();
        std::string filter = GetSaveFilter();
        CFileDialog dialog(false, nullptr, proposal.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter.c_str());
        // The file type of the proposed name is the one selected.
        dialog.m_nFilterIndex = FilterIndexFor(filter, proposal);
        if (dialog.DoModal() != IDOK)
            return FALSE;
        name = dialog.GetPathName();
        // Stored before OnSaveDocument runs, so the chosen file type is already known while
        // saving.
        m_nSaveFilterIndex = dialog.m_nFilterIndex;
    }
    if (!OnSaveDocument(name.c_str()))
        return FALSE;
    if (bReplace)
        SetPathName(name);
    return TRUE;
}

// A document without a path passes an empty name, which turns a plain save into one that asks.
BOOL CDocument::DoFileSave() { return DoSave(m_strPathName); }

void CDocument::OnFileSave() { DoFileSave(); }

void CDocument::OnFileSaveAs() { DoSave(std::string()); }

void CDocument::OnFileClose()
{
    if (SaveModified())
        OnCloseDocument();
}

namespace {
// clang-format off
const CCommandEntry<CDocument> kDocumentCommands[] = {
    {ID_FILE_CLOSE, &CDocument::OnFileClose},
    {ID_FILE_SAVE, &CDocument::OnFileSave},
    {ID_FILE_SAVE_AS, &CDocument::OnFileSaveAs},
};
// clang-format on
} // namespace

// Commands outside the table return FALSE, and a probe finds the entry without running its
// handler.
BOOL CDocument::OnCmdMsg(UINT nID, bool bProbe) { return DispatchCommand(this, kDocumentCommands, nID, bProbe); }

void CDocument::AddView(CView* view)
{
    m_viewList.push_back(view);
    view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view)
{
    std::erase(m_viewList, view);
    // A view that meanwhile points to another document keeps that pointer.
    if (view->m_pDocument == this)
        view->m_pDocument = nullptr;
}

// The sender is skipped, since it made the change; a null sender updates every view. OnUpdate must
// not add or remove views, because the loop walks the list itself.
void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject)
{
    for (CView* view : m_viewList)
        if (view != sender)
            view->OnUpdate(sender, hint, hintObject);
}
