/*
 * Makes the one document with its frame and view on first use and opens later files into the same
 * objects. OpenDocumentFile first settles the document, creating it or offering to save it, then
 * loads the frame, then fills the document, and updates the views last. If the first opening
 * fails, what it created is taken down again; a later failure keeps the frame and document.
 */
#include "SingleDocTemplate.h"

#include "Document.h"
#include "FrameWnd.h"
#include "View.h"
#include "WinApp.h"

CSingleDocTemplate::CSingleDocTemplate(UINT nIDResource, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                                       const CRuntimeClass* viewClass)
    : m_nIDResource(nIDResource), m_pDocClass(docClass), m_pFrameClass(frameClass), m_pViewClass(viewClass)
{}

CSingleDocTemplate::~CSingleDocTemplate() { CloseAllDocuments(); }

// The application's main window pointer is cleared before the frame is deleted so that it isn't
// left dangling. Repeated calls find empty pointers and delete nothing more.
void CSingleDocTemplate::CloseAllDocuments()
{
    // Views go with the frame, before the document they show.
    if (AfxGetApp() && AfxGetApp()->m_pMainWnd == m_pFrame.get())
        AfxGetApp()->m_pMainWnd = nullptr;
    m_pFrame.reset();
    m_pOnlyDoc.reset();
}

std::string CSingleDocTemplate::GetDocString(DocStringIndex index) const
{
    // The enum value is the field number in the newline-separated row: docName reads field 1,
    // filterExt field 4.
    return AfxExtractSubString(AfxLoadString(m_nIDResource), int(index));
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const char* pathName, BOOL bMakeVisible)
{
    bool docCreated = false;
    if (!m_pOnlyDoc) {
        std::unique_ptr<CObject> object(m_pDocClass ? m_pDocClass->CreateObject() : nullptr);
        auto* doc = dynamic_cast<CDocument*>(object.get());
        if (!doc)
            return nullptr;
        // Ownership passes to m_pOnlyDoc only once the cast has succeeded; until then object
        // deletes an instance of the wrong class.
        object.release();
        m_pOnlyDoc.reset(doc);
        doc->m_pDocTemplate = this;
        docCreated = true;
    } else if (!m_pOnlyDoc->SaveModified()) {
        return nullptr;
    }
    CDocument* doc = m_pOnlyDoc.get();

    bool frameCreated = false;
    if (!m_pFrame) {
        std::unique_ptr<CObject> object(m_pFrameClass ? m_pFrameClass->CreateObject() : nullptr);
        auto* frame = dynamic_cast<CFrameWnd*>(object.get());
        CCreateContext context{m_pViewClass, doc, this};
        if (!frame || !frame->LoadFrame(m_nIDResource, &context)) {
            // Only a document made in this call is dropped; one that existed before stays.
            if (docCreated)
                m_pOnlyDoc.reset();
            return nullptr;
        }
        object.release();
        m_pFrame.reset(frame);
        frameCreated = true;
        if (AfxGetApp() && !AfxGetApp()->m_pMainWnd)
            AfxGetApp()->m_pMainWnd = frame;
    }

    if (!pathName) {
        doc->SetDefaultTitle();
        if (!doc->OnNewDocument()) {
            if (frameCreated)
                CloseAllDocuments();
            return nullptr;
        }
    } else {
        BOOL wasModified = doc->IsModified();
        // Cleared so that the flag can tell after a failure whether loading touched the contents.
        // If it is still clear, the old contents are kept and their flag is restored; if it is
        // set, a new document replaces them.
        doc->SetModifiedFlag(FALSE);
        if (!doc->OnOpenDocument(pathName)) {
            // The user has been told what failed.
            if (frameCreated) {
                CloseAllDocuments();
            } else if (!doc->IsModified()) {
                doc->SetModifiedFlag(wasModified);
            } else {
                doc->SetDefaultTitle();
                doc->OnNewDocument();
            }
            return nullptr;
        }
        doc->SetPathName(pathName);
    }
    // Runs after the document is filled, for reused views as well, so they start from the new
    // contents.
    for (CView* view : doc->GetViews())
        view->OnInitialUpdate();
    if (bMakeVisible && frameCreated)
        m_pFrame->ShowWindow(SW_SHOW);
    return doc;
}
