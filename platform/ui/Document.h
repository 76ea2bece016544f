#pragma once
// The document: what the application keeps, where it is stored, whether it
// changed since, and the views that show it.
#include <string>
#include <vector>

#include "CmdTarget.h"
#include "PxUiExport.h"

class CArchive;
class CView;
class CSingleDocTemplate;

class PXUI_API CDocument : public CCmdTarget {
public:
    CDocument();
    ~CDocument() override;

    const std::string& GetTitle() const { return m_strTitle; }
    virtual void SetTitle(const std::string& title);
    const std::string& GetPathName() const { return m_strPathName; }
    // Names the document after the file and adds the file to the recent list.
    virtual void SetPathName(const std::string& path, BOOL bAddToMRU = TRUE);
    BOOL IsModified() const { return m_bModified; }
    // A change retitles the frames, whose caption may mark unsaved work.
    void SetModifiedFlag(BOOL bModified = TRUE);

    virtual BOOL OnNewDocument();
    virtual BOOL OnOpenDocument(const char* pathName);
    virtual BOOL OnSaveDocument(const char* pathName);
    virtual void OnCloseDocument();
    virtual void DeleteContents();
    virtual void Serialize(CArchive& ar);
    // Asks whether to save a modified document; TRUE when it may go.
    virtual BOOL SaveModified();
    // Saves under path, or asks for a name when path is empty.
    virtual BOOL DoSave(const std::string& path, BOOL bReplace = TRUE);
    virtual BOOL DoFileSave();
    // The file types the save dialog lists, in filter syntax; empty for all files.
    virtual std::string GetSaveFilter() const;
    // The name the save dialog proposes: the document's file, else its title.
    virtual std::string GetSaveProposal() const;

    void AddView(CView* view);
    void RemoveView(CView* view);
    CView* GetFirstView() const { return m_viewList.empty() ? nullptr : m_viewList.front(); }
    const std::vector<CView*>& GetViews() const { return m_viewList; }
    void UpdateAllViews(CView* sender, LPARAM hint = 0, CObject* hintObject = nullptr);
    void SetDefaultTitle();

    void OnFileClose();
    void OnFileSave();
    void OnFileSaveAs();
    BOOL OnCmdMsg(UINT nID, bool bProbe = false) override;

    CSingleDocTemplate* m_pDocTemplate = nullptr;

protected:
    std::string m_strTitle;
    std::string m_strPathName;
    BOOL m_bModified = FALSE;
    // The file type picked in the last save dialog (1-based); 0 before any.
    int m_nSaveFilterIndex = 0;
    std::vector<CView*> m_viewList;
};
