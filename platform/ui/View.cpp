/*
 * Takes a document's drawing to the screen, the printer and the preview. Screen paints arrive
 * through PaintWindow and printed pages through PrintPages; both wrap a QPainter in a CQtDC and by
 * default end in the derived class's OnDraw. Before a print, OnPreparePrinting settles the printer
 * in a CPrintInfo, which then carries the page range and the continue flag. Commands the view gets
 * go on to its document.
 */
#include "View.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>

#include "Document.h"
#include "FrameWnd.h"
#include "QtDC.h"
#include "Resources.h"
#include "UiServices.h"
#include "ViewWidget.h"
#include "WinApp.h"

CView::CView() = default;

CView::~CView()
{
    // The derived part is already destroyed here, so a virtual call back on this view reaches
    // CView's own versions.
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

BOOL CView::PreCreateWindow(CREATESTRUCT&) { return TRUE; }

BOOL CView::Create(CFrameWnd* frame, CCreateContext* context)
{
    CREATESTRUCT cs;
    cs.style = WS_CHILD | WS_VISIBLE;
    // A derived class can refuse here, before a widget exists or the document knows the view.
    if (!PreCreateWindow(cs))
        return FALSE;
    m_pFrame = frame;
    m_pWidget = new CViewWidget(this, frame ? frame->GetWidget() : nullptr);
    QPalette palette = m_pWidget->palette();
    // PaintWindow erases with the Window colour, so this gives the view the background of text
    // fields.
    palette.setColor(QPalette::Window, palette.color(QPalette::Base));
    m_pWidget->setPalette(palette);
    // Attached last, so that the document finds the frame and widget pointers already set.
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

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

// Ignores the hint and repaints with erase; an override can use it to repaint less.
void CView::OnUpdate(CView*, LPARAM, CObject*) { Invalidate(TRUE); }

void CView::OnLButtonDown(UINT, CPoint) {}

void CView::OnLButtonDblClk(UINT, CPoint) {}

void CView::OnRButtonDblClk(UINT, CPoint) {}

void CView::OnLButtonUp(UINT, CPoint) {}

void CView::OnRButtonDown(UINT, CPoint) {}

void CView::OnMouseMove(UINT, CPoint) {}

BOOL CView::OnMouseWheel(UINT, short, CPoint) { return FALSE; }
void CView::OnMButtonDown(UINT, CPoint) {}
void CView::OnMButtonUp(UINT, CPoint) {}
BOOL CView::OnKeyDown(UINT, bool) { return FALSE; }
BOOL CView::OnKeyUp(UINT, bool) { return FALSE; }

void CView::OnSize(UINT, int, int) {}

BOOL CView::OnPreparePrinting(CPrintInfo* pInfo) { return DoPreparePrinting(pInfo); }

BOOL CView::DoPreparePrinting(CPrintInfo* pInfo)
{
    // A printer set by the caller is kept; otherwise the shared one brings its page setup along.
    if (!pInfo->m_pPrinter)
        pInfo->m_pPrinter = AfxGetApp() ? AfxGetApp()->GetPrinter() : nullptr;
    if (!pInfo->m_pPrinter)
        return FALSE;
    if (pInfo->m_bPreview || pInfo->m_bDirect)
        return TRUE;
    QPrintDialog dialog(pInfo->m_pPrinter, m_pWidget ? m_pWidget->window() : nullptr);
    // An unknown count of 0xFFFF would offer 65535 pages, so the minimum is given twice: 1 to 1.
    dialog.setMinMax(int(pInfo->m_nMinPage), int(pInfo->m_nMaxPage == 0xFFFF ? pInfo->m_nMinPage : pInfo->m_nMaxPage));
    return dialog.exec() == QDialog::Accepted;
}

// Runs before the page loop first reads m_nMaxPage, so an override can still call SetMaxPage here.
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
        // Set again for each page, so an override of OnPrepareDC needs to touch it only to stop.
        pInfo->m_bContinuePrinting = TRUE;
        OnPrepareDC(&dc, pInfo);
        if (!pInfo->m_bContinuePrinting)
            break;
        // The painter starts on a fresh page, so pages 1 to 3 need two calls. Coming after the
        // continue test, it leaves no blank sheet at the end.
        if (pInfo->m_nCurPage > pInfo->m_nMinPage)
            printer->newPage();
        QRect page = printer->pageLayout().paintRectPixels(printer->resolution());
        pInfo->m_rectDraw = CRect(0, 0, page.width(), page.height());
        // Keeps a page's clipping, transform and pens from reaching the next page.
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
    info.m_bDirect = AfxGetCurrentCommand() == ID_FILE_PRINT_DIRECT;
    if (!OnPreparePrinting(&info))
        return;
    if (!PrintPages(info.m_pPrinter, &info))
        AfxMessageBox(AfxLoadString(AFX_IDP_FAILED_TO_START_PRINT).c_str());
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
    // The dialog can ask again, as after a change of orientation, so each request starts from a
    // fresh CPrintInfo.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, [this](QPrinter* printer) {
        CPrintInfo page;
        page.m_bPreview = TRUE;
        page.m_pPrinter = printer;
        PrintPages(printer, &page);
    });
    dialog.exec();
    // Any mode but single page is kept as 2, so the all-pages view returns as facing pages.
    if (preview && app)
        app->m_nNumPreviewPages = preview->viewMode() == QPrintPreviewWidget::SinglePageView ? 1 : 2;
}

BOOL CView::OnCmdMsg(UINT nID, bool bProbe) { return m_pDocument ? m_pDocument->OnCmdMsg(nID, bProbe) : FALSE; }

BOOL CView::OnUpdateCmdUI(CCmdUI* pCmdUI) { return m_pDocument ? m_pDocument->OnUpdateCmdUI(pCmdUI) : FALSE; }
