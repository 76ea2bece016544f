/*
 * Qt widgets stand behind a document/view application framework: a document loads, saves and
 * closes its data, and views draw it and take input. CViewWidget turns Qt paint, mouse, wheel and
 * resize events into calls on its view, and the erase and paint flags set by the invalidation
 * calls decide how the next paint starts. Commands fall from the view to its document, whose table
 * picks the handler. Documents and views point at each other, so each side clears the link when it
 * goes away. Printing and preview share one page loop, and a scrolling view keeps a clamped
 * position that bars, wheel and layout go through.
 */
#include "Framework.h"

#include "AtomicWrite.h"

#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>

#include "Archive.h"
#include "File.h"
#include "FrameworkWidgets.h"
#include "QtDC.h"

namespace {
// One value for the whole process, 0 until a command is set. A handler that serves several
// commands reads it to tell which one is running, as CView::OnFilePrint does.
UINT g_nCurrentCommand = 0;
} // namespace

UINT AfxGetCurrentCommand() { return g_nCurrentCommand; }

namespace afx_detail {
void SetCurrentCommand(UINT nID) { g_nCurrentCommand = nID; }
} // namespace afx_detail

CObject::~CObject() = default;

// The end of the command route: FALSE tells the caller that nobody here took the command.
BOOL CCmdTarget::OnCmdMsg(UINT, bool) { return FALSE; }

BOOL CCmdTarget::OnUpdateCmdUI(CCmdUI*) { return FALSE; }

// ----------------------------------------------------------------------- CWnd

CWnd::CWnd() = default;

// The widget belongs to this object. Deleting a null pointer does nothing, so an object whose
// widget was never created can be destroyed too.
CWnd::~CWnd() { delete m_pWidget; }

// Requests add up until the next paint: a call with bErase FALSE does not take back an erase asked
// for earlier. The flags are set before update(), which only schedules the paint, and
// CViewWidget::paintEvent reads and clears them.
void CWnd::Invalidate(BOOL bErase)
{
    if (!m_pWidget)
        return;
    if (bErase)
        m_bEraseRequested = true;
    m_bPaintRequested = true;
    m_pWidget->update();
}

void CWnd::InvalidateRect(const CRect* rect, BOOL bErase)
{
    // A null rectangle means the whole window, while an empty one asks for nothing.
    if (!rect) {
        Invalidate(bErase);
        return;
    }
    if (!m_pWidget || rect->IsRectEmpty())
        return;
    // The flag holds for the whole widget, not for this rectangle, so areas that Qt joins into one
    // paint are erased together if one of them asked for it.
    if (bErase)
        m_bEraseRequested = true;
    m_bPaintRequested = true;
    m_pWidget->update(QRect(rect->left, rect->top, rect->Width(), rect->Height()));
}

void CWnd::DragAcceptFiles(BOOL bAccept)
{
    if (m_pWidget)
        m_pWidget->setAcceptDrops(bAccept);
}

void CWnd::UpdateWindow()
{
    // repaint() paints at once instead of waiting for the event loop; a hidden window is left
    // alone.
    if (m_pWidget && m_pWidget->isVisible())
        m_pWidget->repaint();
}

BOOL CWnd::ShowWindow(int nCmdShow)
{
    if (!m_pWidget)
        return FALSE;
    // The result is the visibility before the call, not success, so FALSE also comes back when a
    // hidden window has just been shown. SW_HIDE is the one value of nCmdShow that hides; the
    // others simply show.
    bool was = m_pWidget->isVisible();
    m_pWidget->setVisible(nCmdShow != SW_HIDE);
    return was;
}

void CWnd::SetWindowText(const std::string& text)
{
    if (m_pWidget)
        m_pWidget->setWindowTitle(QString::fromStdString(text));
}

std::string CWnd::GetWindowText() const { return m_pWidget ? m_pWidget->windowTitle().toStdString() : std::string(); }

CRect CWnd::GetClientRect() const
{
    return m_pWidget ? CRect(0, 0, m_pWidget->width(), m_pWidget->height()) : CRect();
}

// ------------------------------------------------------------------ CDocument

CDocument::CDocument() = default;

CDocument::~CDocument()
{
    // Views may outlive the document. With the pointer cleared, ~CView does not call RemoveView on
    // a destroyed document.
    for (CView* view : m_viewList)
        view->m_pDocument = nullptr;
}

void CDocument::SetTitle(const std::string& title)
{
    // Stored before the loop, since the frames are told at once and must find the new title. Views
    // without a parent frame are passed over.
    m_strTitle = title;
    for (CView* view : m_viewList)
        if (view->GetParentFrame())
            view->GetParentFrame()->OnUpdateFrameTitle();
}

void CDocument::SetPathName(const std::string& path, BOOL bAddToMRU)
{
    // The path is made absolute, so it stays valid if the working directory changes later. The
    // title takes only the last part: "a/b.txt" gives the title "b.txt".
    QFileInfo info(QString::fromStdString(path));
    m_strPathName = info.absoluteFilePath().toStdString();
    SetTitle(info.fileName().toStdString());
    if (bAddToMRU && AfxGetApp())
        AfxGetApp()->AddToRecentFileList(m_strPathName);
}

void CDocument::SetDefaultTitle()
{
    std::string title;
    if (m_pDocTemplate)
        title = m_pDocTemplate->GetDocString(CSingleDocTemplate::docName);
    // Covers both a document without a template and a template whose name string is empty.
    if (title.empty())
        title = "제목없음";
    SetTitle(title);
}

BOOL CDocument::OnNewDocument()
{
    DeleteContents();
    // An empty path marks a document that has no file yet, which makes the next DoFileSave ask for
    // a name.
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
        AfxMessageBox("파일을 열 수 없음");
        return FALSE;
    }
    // The old contents go only once the file is open, so a path that cannot be opened leaves the
    // current document as it was.
    DeleteContents();
    try {
        CArchive archive(&file, CArchive::load | CArchive::bNoFlushOnDelete);
        Serialize(archive);
        archive.Close();
    } catch (...) {
        // Serialize may have stopped halfway; dropping what it read keeps a partly loaded document
        // from being shown or saved.
        DeleteContents();
        AfxMessageBox("파일을 열 수 없음");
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
        // A null path ends the expression before anything is written. Inside the callback, a false
        // result and an exception both mean failure, and the catch below brings them to the same
        // message.
        saved = pathName && WriteFileAtomically(pathName, [&](const std::string& path) {
                    CFile file;
                    if (!file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive))
                        return false;
                    CArchive archive(&file, CArchive::store | CArchive::bNoFlushOnDelete);
                    Serialize(archive);
                    // The archive is closed before the file because it may still hold buffered
                    // data to write. Both are closed explicitly so that a late write error
                    // surfaces before the callback reports success.
                    archive.Close();
                    file.Close();
                    return true;
                });
    } catch (...) {
        saved = false;
    }
    if (!saved) {
        AfxMessageBox("파일을 저장할 수 없음");
        return FALSE;
    }
    // Reached only after a complete save; a failed one leaves the document modified, so
    // SaveModified will still ask.
    SetModifiedFlag(FALSE);
    return TRUE;
}

void CDocument::OnCloseDocument()
{
    // Frames are hidden while the contents still exist; DeleteContents runs only after that.
    for (CView* view : m_viewList)
        if (CFrameWnd* frame = view->GetParentFrame())
            frame->ShowWindow(SW_HIDE);
    DeleteContents();
    if (AfxGetApp() && AfxGetApp()->m_pMainWnd && QApplication::instance())
        QApplication::quit();
}

// The base class has no contents of its own. An override has to leave an empty but usable
// document, as it runs for a new document, before a load, after a failed load and on closing.
void CDocument::DeleteContents() {}

// One function serves both directions; the archive's mode tells an override whether to read or
// write. An exception thrown here is caught by the open or save that called it.
void CDocument::Serialize(CArchive&) {}

BOOL CDocument::SaveModified()
{
    // TRUE means the caller may go on and discard the contents: nothing was changed, the save
    // succeeded, or the user chose not to save. Cancel gives FALSE.
    if (!IsModified())
        return TRUE;
    std::string prompt = "변경 내용을 " + m_strTitle + "에 저장하시겠습니까?";
    switch (AfxMessageBox(prompt.c_str(), MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
        // A save that was cancelled or failed keeps the document.
        return DoFileSave();
    case IDNO: return TRUE;
    default: return FALSE;
    }
}

std::string CDocument::GetSaveFilter() const { return std::string(); }

// The proposal also selects the dialog's file type through its extension, so an override should
// return a name with the extension it wants.
std::string CDocument::GetSaveProposal() const { return m_strPathName.empty() ? m_strTitle : m_strPathName; }

namespace {
// The 1-based filter entry whose "*.ext" pattern matches the name's extension; 1 when none does.
int FilterIndexFor(const std::string& filter, const std::string& name)
{
    // The last dot counts only if no slash follows it: in "dir.x/name" the dot belongs to the
    // directory, and the result is 1.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos)
        return 1;
    QString ext = QString::fromStdString(name.substr(dot + 1));
    auto entries = CFileDialog::ParseFilter(filter);
    // The first match wins, whatever the case of the letters. With entries for "*.png" and
    // "*.bmp", "a.BMP" matches at i = 1 and gives 2. A pattern "*.*" leaves "*" to compare, which
    // is not equal to "bmp".
    for (size_t i = 0; i < entries.size(); ++i)
        for (const std::string& pattern : entries[i].patterns)
            if (pattern.rfind("*.", 0) == 0 && QString::fromStdString(pattern.substr(2)).compare(ext, Qt::CaseInsensitive) == 0)
                return int(i + 1);
    return 1;
}
} // namespace

// An empty path asks the user for a name; a given one is written without a dialog. FALSE covers a
// cancelled dialog as well as a failed write, and SaveModified relies on that to keep the document
// open.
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
    }
    if (!OnSaveDocument(name.c_str()))
        return FALSE;
    // The document takes the new name only after the write succeeded, so a failed save under
    // another name keeps the old path and title.
    if (bReplace)
        SetPathName(name);
    return TRUE;
}

BOOL CDocument::DoFileSave() { return DoSave(m_strPathName); }

void CDocument::OnFileSave() { DoFileSave(); }

// The empty path forces the dialog even when the document already has a file.
void CDocument::OnFileSaveAs() { DoSave(std::string()); }

void CDocument::OnFileClose()
{
    if (SaveModified())
        OnCloseDocument();
}

namespace {
const CCommandEntry<CDocument> kDocumentCommands[] = {
    {ID_FILE_CLOSE, &CDocument::OnFileClose},
    {ID_FILE_SAVE, &CDocument::OnFileSave},
    {ID_FILE_SAVE_AS, &CDocument::OnFileSaveAs},
};
} // namespace

BOOL CDocument::OnCmdMsg(UINT nID, bool bProbe) { return DispatchCommand(this, kDocumentCommands, nID, bProbe); }

void CDocument::AddView(CView* view)
{
    m_viewList.push_back(view);
    view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view)
{
    std::erase(m_viewList, view);
    // The back pointer is cleared only if it still points here, so a view that now belongs to
    // another document keeps that link.
    if (view->m_pDocument == this)
        view->m_pDocument = nullptr;
}

void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject)
{
    // The sender is skipped because it has already shown its own change; a null sender updates the
    // whole list. OnUpdate must not change m_viewList, which this loop is walking.
    for (CView* view : m_viewList)
        if (view != sender)
            view->OnUpdate(sender, hint, hintObject);
}

// ---------------------------------------------------------------------- CView

CViewWidget::CViewWidget(CView* view, QWidget* parent) : QWidget(parent), m_pView(view)
{
    // The view paints every pixel itself; a repaint asked for without erasing
    // draws over what is there.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
}

void CViewWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Exposed by the window system rather than invalidated: erase as well.
    bool erase = m_pView->m_bEraseRequested || !m_pView->m_bPaintRequested;
    // Cleared before drawing, so an invalidation made while the view draws is kept for the next
    // paint instead of being wiped out afterwards.
    m_pView->m_bEraseRequested = m_pView->m_bPaintRequested = false;
    m_pView->PaintWindow(painter, event->rect(), erase);
}

namespace {
UINT MouseFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    UINT flags = 0;
    if (buttons & Qt::LeftButton)
        flags |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        flags |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        flags |= MK_MBUTTON;
    if (mods & Qt::ShiftModifier)
        flags |= MK_SHIFT;
    if (mods & Qt::ControlModifier)
        flags |= MK_CONTROL;
    return flags;
}

// Positions are whole pixels: the one whose square holds the mouse.
CPoint PixelOf(const QPointF& p) { return CPoint(LONG(std::floor(p.x())), LONG(std::floor(p.y()))); }
} // namespace

void CViewWidget::mousePressEvent(QMouseEvent* event)
{
    UINT flags = MouseFlags(event->buttons(), event->modifiers());
    // Rounding goes down, not towards zero: a drag to x = -0.5 gives -1, outside the view, where a
    // plain cast would give 0.
    CPoint p = PixelOf(event->position());
    if (event->button() == Qt::LeftButton)
        m_pView->OnLButtonDown(flags, p);
    else if (event->button() == Qt::RightButton)
        m_pView->OnRButtonDown(flags, p);
    else
        QWidget::mousePressEvent(event);
}

// The second press of a double-click, which Qt's default would take for
// another first one.
void CViewWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    UINT flags = MouseFlags(event->buttons(), event->modifiers());
    CPoint p = PixelOf(event->position());
    if (event->button() == Qt::LeftButton)
        m_pView->OnLButtonDblClk(flags, p);
    else if (event->button() == Qt::RightButton)
        m_pView->OnRButtonDblClk(flags, p);
    else
        QWidget::mouseDoubleClickEvent(event);
}

void CViewWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Qt's buttons() no longer holds the button just released, so MK_LBUTTON is not set in these
    // flags.
    m_pView->OnLButtonUp(MouseFlags(event->buttons(), event->modifiers()), PixelOf(event->position()));
}

void CViewWidget::mouseMoveEvent(QMouseEvent* event)
{
    m_pView->OnMouseMove(MouseFlags(event->buttons(), event->modifiers()), PixelOf(event->position()));
}

void CViewWidget::wheelEvent(QWheelEvent* event)
{
    QPoint angle = event->angleDelta();
    // A sideways wheel turns like Shift and the up-down wheel.
    Qt::KeyboardModifiers mods = event->modifiers();
    // The sideways value counts only when there is no vertical one; a diagonal turn scrolls up or
    // down.
    int delta = angle.y();
    if (delta == 0 && angle.x() != 0) {
        delta = angle.x();
        mods |= Qt::ShiftModifier;
    }
    UINT flags = MouseFlags(event->buttons(), mods);
    // The view takes a short, so larger sums are limited rather than wrapped: 40000 becomes 32767,
    // not a negative number. An ignored event goes on to the parent widget.
    if (delta != 0 && m_pView->OnMouseWheel(flags, short(std::clamp(delta, -32768, 32767)), PixelOf(event->position())))
        event->accept();
    else
        event->ignore();
}

void CViewWidget::resizeEvent(QResizeEvent* event)
{
    // Set apart from m_bPaintRequested, so the next paint erases even if OnSize asks for a repaint
    // without erasing.
    m_pView->m_bEraseRequested = true;
    QWidget::resizeEvent(event);
    m_pView->OnSize(0, width(), height());
}

CView::CView() = default;

CView::~CView()
{
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

BOOL CView::PreCreateWindow(CREATESTRUCT&) { return TRUE; }

BOOL CView::Create(CFrameWnd* frame, CCreateContext* context)
{
    CREATESTRUCT cs;
    cs.style = WS_CHILD | WS_VISIBLE;
    // Asked first, so a refusal leaves no widget and no link to the document behind.
    if (!PreCreateWindow(cs))
        return FALSE;
    m_pFrame = frame;
    m_pWidget = new CViewWidget(this, frame ? frame->GetWidget() : nullptr);
    QPalette palette = m_pWidget->palette();
    // PaintWindow erases with the Window colour; giving it the Base colour makes views look like
    // an edit area rather than a dialog.
    palette.setColor(QPalette::Window, palette.color(QPalette::Base));
    m_pWidget->setPalette(palette);
    // The view joins the document once its widget exists, so an update that follows has something
    // to invalidate.
    if (context && context->m_pCurrentDoc)
        context->m_pCurrentDoc->AddView(this);
    return TRUE;
}

void CView::PaintWindow(QPainter& painter, const QRect& area, bool erase)
{
    if (erase)
        painter.fillRect(area, m_pWidget ? m_pWidget->palette().color(QPalette::Window) : QColor(Qt::white));
    CQtDC dc(&painter, false, area);
    OnDraw(&dc);
}

// No sender and no hint means that everything may have changed.
void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

void CView::OnUpdate(CView*, LPARAM, CObject*) { Invalidate(TRUE); }

void CView::OnLButtonDown(UINT, CPoint) {}

void CView::OnLButtonDblClk(UINT, CPoint) {}

void CView::OnRButtonDblClk(UINT, CPoint) {}

void CView::OnLButtonUp(UINT, CPoint) {}

void CView::OnRButtonDown(UINT, CPoint) {}

void CView::OnMouseMove(UINT, CPoint) {}

BOOL CView::OnMouseWheel(UINT, short, CPoint) { return FALSE; }

void CView::OnSize(UINT, int, int) {}

BOOL CView::OnPreparePrinting(CPrintInfo* pInfo) { return DoPreparePrinting(pInfo); }

BOOL CView::DoPreparePrinting(CPrintInfo* pInfo)
{
    // A printer already set by the caller is kept; otherwise the application's own is used.
    // Preview and direct printing then go ahead without a dialog.
    if (!pInfo->m_pPrinter)
        pInfo->m_pPrinter = AfxGetApp() ? AfxGetApp()->GetPrinter() : nullptr;
    if (!pInfo->m_pPrinter)
        return FALSE;
    if (pInfo->m_bPreview || pInfo->m_bDirect)
        return TRUE;
    QPrintDialog dialog(pInfo->m_pPrinter, m_pWidget ? m_pWidget->window() : nullptr);
    // A last page of 0xFFFF stands for an unknown count, so the dialog offers just the first page
    // instead of a range up to 65535.
    dialog.setMinMax(int(pInfo->m_nMinPage), int(pInfo->m_nMaxPage == 0xFFFF ? pInfo->m_nMinPage : pInfo->m_nMaxPage));
    return dialog.exec() == QDialog::Accepted;
}

void CView::OnBeginPrinting(CDC*, CPrintInfo*) {}

void CView::OnEndPrinting(CDC*, CPrintInfo*) {}

void CView::OnPrepareDC(CDC*, CPrintInfo* pInfo)
{
    // Without a known page count the print is one page long.
    if (pInfo && pInfo->m_nMaxPage == 0xFFFF)
        pInfo->m_bContinuePrinting = pInfo->m_nCurPage == 1;
}

void CView::OnPrint(CDC* pDC, CPrintInfo*) { OnDraw(pDC); }

BOOL CView::PrintPages(QPrinter* printer, CPrintInfo* pInfo)
{
    QPainter painter;
    if (!printer || !painter.begin(printer))
        return FALSE;
    CQtDC dc(&painter, true);
    OnBeginPrinting(&dc, pInfo);
    for (pInfo->m_nCurPage = pInfo->m_nMinPage; pInfo->m_nCurPage <= pInfo->m_nMaxPage; ++pInfo->m_nCurPage) {
        // Set again for each page, before OnPrepareDC, which is where a view can end the job by
        // clearing it.
        pInfo->m_bContinuePrinting = TRUE;
        OnPrepareDC(&dc, pInfo);
        if (!pInfo->m_bContinuePrinting)
            break;
        // Comes after the check above, so a job that ends there leaves no blank sheet. From page 1
        // with the count unknown, page 1 prints, OnPrepareDC clears the flag for page 2, and the
        // loop stops with one page.
        if (pInfo->m_nCurPage > pInfo->m_nMinPage)
            printer->newPage();
        QRect page = printer->pageLayout().paintRectPixels(printer->resolution());
        pInfo->m_rectDraw = CRect(0, 0, page.width(), page.height());
        // Transformations, pens and clipping set by one page are undone before the next.
        painter.save();
        OnPrint(&dc, pInfo);
        painter.restore();
    }
    OnEndPrinting(&dc, pInfo);
    return painter.end();
}

void CView::OnFilePrint()
{
    CPrintInfo info;
    // Works only if the current command was set before this handler runs.
    info.m_bDirect = AfxGetCurrentCommand() == ID_FILE_PRINT_DIRECT;
    if (!OnPreparePrinting(&info))
        return;
    if (!PrintPages(info.m_pPrinter, &info))
        AfxMessageBox("인쇄할 수 없습니다");
}

void CView::OnFilePrintPreview()
{
    CPrintInfo info;
    info.m_bPreview = TRUE;
    if (!OnPreparePrinting(&info))
        return;
    QPrintPreviewDialog dialog(info.m_pPrinter, m_pWidget ? m_pWidget->window() : nullptr);
    auto* preview = dialog.findChild<QPrintPreviewWidget*>();
    CWinApp* app = AfxGetApp();
    if (preview && app && app->m_nNumPreviewPages == 2)
        preview->setViewMode(QPrintPreviewWidget::FacingPagesView);
    // The dialog emits this whenever it has to build its pages again, for example after a change
    // of paper, so PrintPages may run several times before exec() returns.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, [this](QPrinter* printer) {
        CPrintInfo page;
        page.m_bPreview = TRUE;
        page.m_pPrinter = printer;
        PrintPages(printer, &page);
    });
    dialog.exec();
    // Two pages are remembered for any mode other than the single page, and the next preview
    // starts from that.
    if (preview && app)
        app->m_nNumPreviewPages = preview->viewMode() == QPrintPreviewWidget::SinglePageView ? 1 : 2;
}

BOOL CView::OnCmdMsg(UINT nID, bool bProbe) { return m_pDocument ? m_pDocument->OnCmdMsg(nID, bProbe) : FALSE; }

BOOL CView::OnUpdateCmdUI(CCmdUI* pCmdUI) { return m_pDocument ? m_pDocument->OnUpdateCmdUI(pCmdUI) : FALSE; }

// ---------------------------------------------------------------- CScrollView

CScrollFrame::CScrollFrame(CScrollView* view, QWidget* parent)
    : QWidget(parent), m_pHorz(new QScrollBar(Qt::Horizontal, this)), m_pVert(new QScrollBar(Qt::Vertical, this)),
      m_pView(view)
{
    m_pHorz->hide();
    m_pVert->hide();
    // Each bar changes its own axis and takes the other from the current position.
    // ScrollToPosition blocks the bars' signals when it sets them, so this does not call itself
    // again.
    QObject::connect(m_pHorz, &QScrollBar::valueChanged, this,
                     [this](int v) { m_pView->ScrollToPosition(CPoint(v, m_pView->GetScrollPosition().y)); });
    QObject::connect(m_pVert, &QScrollBar::valueChanged, this,
                     [this](int v) { m_pView->ScrollToPosition(CPoint(m_pView->GetScrollPosition().x, v)); });
}

void CScrollFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_pView->LayoutScrollBars();
}

BOOL CScrollView::Create(CFrameWnd* frame, CCreateContext* context)
{
    if (!CView::Create(frame, context))
        return FALSE;
    auto* outer = new CScrollFrame(this, frame ? frame->GetWidget() : nullptr);
    // The view's widget moves from the frame into the outer widget. Qt hides a widget when its
    // parent changes, so show() has to follow.
    m_pWidget->setParent(outer);
    m_pWidget->show();
    // Must be set before LayoutScrollBars, which returns at once without it.
    m_pFrameChild = outer;
    LayoutScrollBars();
    return TRUE;
}

QWidget* CScrollView::GetFrameChild() const { return m_pFrameChild ? m_pFrameChild.data() : m_pWidget.data(); }

CSize CScrollView::GetClientSizeFor(CSize total) const
{
    if (!m_pFrameChild)
        return m_pWidget ? CSize(m_pWidget->width(), m_pWidget->height()) : CSize();
    auto* outer = static_cast<CScrollFrame*>(m_pFrameChild.data());
    int w = outer->width(), h = outer->height();
    int bar = outer->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, outer);
    // A bar along one side can make the other side too short in turn.
    bool horz = total.cx > w, vert = total.cy > h;
    // Example: 200 x 100 with bars of 16 and content of 190 x 150. The height needs a vertical
    // bar, which leaves 184 of width, less than 190, so a horizontal one is needed too and the
    // client is 184 x 84. One check each way is enough, since a bar added by the second line
    // implies that the other is already there.
    vert = vert || (horz && total.cy > h - bar);
    horz = horz || (vert && total.cx > w - bar);
    return CSize(std::max(0, w - (vert ? bar : 0)), std::max(0, h - (horz ? bar : 0)));
}

void CScrollView::LayoutScrollBars()
{
    auto* outer = static_cast<CScrollFrame*>(m_pFrameChild.data());
    if (!outer || !m_pWidget)
        return;
    // The view may change its content as its size changes (a fitted
    // picture): lay out again until it settles.
    if (m_bInLayout) {
        // Resizing the view's widget can lead through OnSize back to SetScrollSizes. The inner
        // call only leaves a note, and the loop below does the work.
        m_bRelayout = true;
        return;
    }
    // The limit stops content whose size flips back and forth with the client size from looping
    // for ever.
    for (int pass = 0; pass < 4; ++pass) {
        m_bRelayout = false;
        LayoutOnce(outer);
        if (!m_bRelayout)
            break;
    }
}

void CScrollView::LayoutOnce(CScrollFrame* outer)
{
    m_bInLayout = true;
    CSize client = GetClientSizeFor(m_totalSize);
    bool horz = client.cx < outer->width(), vert = client.cy < outer->height();
    m_pWidget->setGeometry(0, 0, client.cx, client.cy);
    outer->m_pHorz->setVisible(horz);
    outer->m_pVert->setVisible(vert);
    if (horz)
        outer->m_pHorz->setGeometry(0, client.cy, client.cx, outer->height() - client.cy);
    if (vert)
        outer->m_pVert->setGeometry(client.cx, 0, outer->width() - client.cx, client.cy);
    const std::pair<QScrollBar*, std::pair<LONG, LONG>> bars[] = {{outer->m_pHorz, {m_totalSize.cx, client.cx}},
                                                                   {outer->m_pVert, {m_totalSize.cy, client.cy}}};
    for (const auto& [bar, sizes] : bars) {
        // Changing the range can move the bar's value; without the blocker that would scroll in
        // the middle of the layout. With content of 1000 and a client of 300 the range is 0 to
        // 700, the page 300 and the step 15.
        QSignalBlocker quiet(bar);
        bar->setRange(0, std::max<LONG>(0, sizes.first - sizes.second));
        bar->setPageStep(std::max<LONG>(1, sizes.second));
        bar->setSingleStep(std::max<LONG>(1, sizes.second / 20));
    }
    m_bInLayout = false;
    // Brings the old position within the new limits: at 700, with content now 500 long and a
    // client of 300, it becomes 200.
    ScrollToPosition(m_scrollPos);
}

void CScrollView::SetScrollSizes(CSize total)
{
    // Negative sizes count as 0. Before Create the size is only stored, and Create lays out with
    // it.
    m_totalSize = CSize(std::max<LONG>(0, total.cx), std::max<LONG>(0, total.cy));
    LayoutScrollBars();
}

void CScrollView::ScrollToPosition(CPoint pt)
{
    CSize client = GetClientSizeFor(m_totalSize);
    // The inner maximum keeps the upper limit from falling below 0 when the content is smaller
    // than the client; the position is then 0.
    CPoint clamped(std::clamp<LONG>(pt.x, 0, std::max<LONG>(0, m_totalSize.cx - client.cx)),
                   std::clamp<LONG>(pt.y, 0, std::max<LONG>(0, m_totalSize.cy - client.cy)));
    if (auto* outer = static_cast<CScrollFrame*>(m_pFrameChild.data())) {
        QSignalBlocker h(outer->m_pHorz), v(outer->m_pVert);
        // The bars are set even when the position stays the same, since a bar may have been
        // dragged or its range changed.
        outer->m_pHorz->setValue(clamped.x);
        outer->m_pVert->setValue(clamped.y);
    }
    if (clamped == m_scrollPos)
        return;
    CPoint old = m_scrollPos;
    // Stored before the call, because OnScrollChanged works out the distance from the old and the
    // new position.
    m_scrollPos = clamped;
    OnScrollChanged(old);
}

void CScrollView::OnScrollChanged(CPoint oldPos)
{
    if (!m_pWidget)
        return;
    int dx = oldPos.x - m_scrollPos.x, dy = oldPos.y - m_scrollPos.y;
    // What stays in view moves; only what comes in is painted.
    if (std::abs(dx) < m_pWidget->width() && std::abs(dy) < m_pWidget->height()) {
        // Marks the coming paint as asked for; otherwise paintEvent would take the uncovered strip
        // for one exposed by the window system and erase it. Going from y = 100 to 130 gives dy =
        // -30: the picture moves up and the bottom 30 rows are painted.
        m_bPaintRequested = true;
        m_pWidget->scroll(dx, dy);
    } else {
        Invalidate(FALSE);
    }
}

BOOL CScrollView::OnMouseWheel(UINT nFlags, short zDelta, CPoint)
{
    // Left unhandled, as is a wheel turn without a visible bar, so the event can go on to the
    // parent.
    if (nFlags & MK_CONTROL)
        return FALSE;
    auto* outer = static_cast<CScrollFrame*>(m_pFrameChild.data());
    if (!outer)
        return FALSE;
    QScrollBar* bar = (nFlags & MK_SHIFT) ? outer->m_pHorz : outer->m_pVert;
    if (!bar->isVisible())
        return FALSE;
    // A notch is 120 and moves three steps; turning away from the user is positive and scrolls
    // back. With a step of 15, a delta of 120 gives -45. Multiplying before dividing lets part of
    // a notch count: 60 gives -22.
    int step = bar->singleStep() * 3 * -zDelta / 120;
    ScrollToPosition((nFlags & MK_SHIFT) ? CPoint(m_scrollPos.x + step, m_scrollPos.y)
                                         : CPoint(m_scrollPos.x, m_scrollPos.y + step));
    return TRUE;
}
