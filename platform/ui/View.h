#pragma once
// A view: a child window of the frame that draws its document through a CDC,
// takes the mouse, and prints.
#include "DC.h"
#include "PxUiExport.h"
#include "Wnd.h"

class CDocument;
class CFrameWnd;
class QPainter;
class QPrinter;
class QRect;

// Mouse message flags.
constexpr UINT MK_LBUTTON = 0x0001;
constexpr UINT MK_RBUTTON = 0x0002;
constexpr UINT MK_SHIFT = 0x0004;
constexpr UINT MK_CONTROL = 0x0008;
constexpr UINT MK_MBUTTON = 0x0010;

struct PXUI_API CPrintInfo {
    BOOL m_bPreview = FALSE;
    BOOL m_bDirect = FALSE;
    BOOL m_bContinuePrinting = TRUE;
    UINT m_nCurPage = 1;
    UINT m_nMinPage = 1;
    UINT m_nMaxPage = 0xFFFF; // not known: one page is printed
    CRect m_rectDraw;         // the page's printable area in device units
    QPrinter* m_pPrinter = nullptr;
    void SetMaxPage(UINT n) { m_nMaxPage = n; }
    UINT GetMaxPage() const { return m_nMaxPage; }
    UINT GetMinPage() const { return m_nMinPage; }
};

class PXUI_API CView : public CWnd {
public:
    CView();
    ~CView() override;

    CDocument* GetDocument() const { return m_pDocument; }
    CFrameWnd* GetParentFrame() const { return m_pFrame; }

    virtual BOOL Create(CFrameWnd* frame, CCreateContext* context);
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    virtual void OnDraw(CDC* pDC) = 0;
    virtual void OnInitialUpdate();
    virtual void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject);
    // Mouse messages, in client coordinates; nFlags holds the MK_ bits of
    // the buttons and keys held as the message happens.
    virtual void OnLButtonDown(UINT nFlags, CPoint point);
    // The second press of a double-click comes to these instead of the
    // press handlers; by default it does nothing.
    virtual void OnLButtonDblClk(UINT nFlags, CPoint point);
    virtual void OnRButtonDblClk(UINT nFlags, CPoint point);
    virtual void OnLButtonUp(UINT nFlags, CPoint point);
    virtual void OnRButtonDown(UINT nFlags, CPoint point);
    virtual void OnMouseMove(UINT nFlags, CPoint point);
    // zDelta in eighths of a degree (120 a notch); TRUE when handled.
    virtual BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint point);
    virtual void OnMButtonDown(UINT nFlags, CPoint point);
    virtual void OnMButtonUp(UINT nFlags, CPoint point);
    // A key pressed or let go while the view has the focus: nChar is a
    // virtual key (VK_*, 'A'..'Z'); bRepeat for the repeats of a held key.
    // FALSE passes it on.
    virtual BOOL OnKeyDown(UINT nChar, bool bRepeat);
    virtual BOOL OnKeyUp(UINT nChar, bool bRepeat);
    virtual void OnSize(UINT nType, int cx, int cy);
    // What the frame holds as its client: the view's window, or what wraps it.
    virtual QWidget* GetFrameChild() const { return m_pWidget; }

    // Printing.
    virtual BOOL OnPreparePrinting(CPrintInfo* pInfo);
    // Shows the print dialog unless the print is direct or a preview; FALSE
    // when the user cancels.
    BOOL DoPreparePrinting(CPrintInfo* pInfo);
    virtual void OnBeginPrinting(CDC* pDC, CPrintInfo* pInfo);
    virtual void OnPrepareDC(CDC* pDC, CPrintInfo* pInfo);
    virtual void OnPrint(CDC* pDC, CPrintInfo* pInfo);
    virtual void OnEndPrinting(CDC* pDC, CPrintInfo* pInfo);
    // Print (57607) and print without dialog (57608).
    void OnFilePrint();
    void OnFilePrintPreview();
    // Draws every page of the print onto printer; FALSE when it could not be started.
    BOOL PrintPages(QPrinter* printer, CPrintInfo* pInfo);

    BOOL OnCmdMsg(UINT nID, bool bProbe = false) override;
    BOOL OnUpdateCmdUI(CCmdUI* pCmdUI) override;

    // Called by the window: paints the area, clearing it first when asked.
    void PaintWindow(QPainter& painter, const QRect& area, bool erase);

    CDocument* m_pDocument = nullptr;
    CFrameWnd* m_pFrame = nullptr;
};
