#pragma once
// The template of the one document: it makes the document, its frame and its
// view from their run-time classes, and opens files into them.
#include <memory>
#include <string>

#include "CmdTarget.h"
#include "PxUiExport.h"

class CDocument;
class CFrameWnd;

class PXUI_API CSingleDocTemplate : public CCmdTarget {
public:
    enum DocStringIndex { windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName };

    CSingleDocTemplate(UINT nIDResource, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                       const CRuntimeClass* viewClass);
    ~CSingleDocTemplate() override;

    std::string GetDocString(DocStringIndex index) const;
    // The one document: created with its frame and view on first use. A null
    // path starts a new document. Null when the document could not be made
    // or opened.
    CDocument* OpenDocumentFile(const char* pathName, BOOL bMakeVisible = TRUE);
    CDocument* GetDocument() const { return m_pOnlyDoc.get(); }
    CFrameWnd* GetFrame() const { return m_pFrame.get(); }
    void CloseAllDocuments();

    UINT m_nIDResource;
    const CRuntimeClass* m_pDocClass;
    const CRuntimeClass* m_pFrameClass;
    const CRuntimeClass* m_pViewClass;

private:
    std::unique_ptr<CFrameWnd> m_pFrame;
    std::unique_ptr<CDocument> m_pOnlyDoc;
};
