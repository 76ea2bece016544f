#pragma once
// The window behind every framework object that shows (frame, view, bars,
// dialogs), the window and bar styles, and what a frame hands the view it
// creates.
#include <string>

#include <QPointer>
#include <QWidget>

#include "CmdTarget.h"
#include "Geometry.h"
#include "PxUiExport.h"

class CDocument;
class CSingleDocTemplate;

// Window styles and control-bar styles.
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD FWS_ADDTOTITLE = 0x00008000;
constexpr DWORD TBSTYLE_FLAT = 0x0800;
constexpr DWORD CBRS_ALIGN_LEFT = 0x1000;
constexpr DWORD CBRS_ALIGN_TOP = 0x2000;
constexpr DWORD CBRS_ALIGN_RIGHT = 0x4000;
constexpr DWORD CBRS_ALIGN_BOTTOM = 0x8000;
constexpr DWORD CBRS_ALIGN_ANY = 0xF000;
constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP;
constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM;
constexpr DWORD CBRS_TOOLTIPS = 0x0010;
constexpr DWORD CBRS_FLYBY = 0x0020;
constexpr DWORD CBRS_SIZE_DYNAMIC = 0x0040;
constexpr DWORD CBRS_GRIPPER = 0x00400000;

// Show commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

struct CCreateContext {
    const CRuntimeClass* m_pNewViewClass = nullptr;
    CDocument* m_pCurrentDoc = nullptr;
    CSingleDocTemplate* m_pNewDocTemplate = nullptr;
};

struct CREATESTRUCT {
    void* lpCreateParams = nullptr; // the CCreateContext
    int x = 0, y = 0, cx = 0, cy = 0;
    DWORD style = 0;
    std::string lpszName;
};

class PXUI_API CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    QWidget* GetWidget() const { return m_pWidget; }
    // Schedules a repaint of the whole client area; with bErase the
    // background is cleared first.
    void Invalidate(BOOL bErase = TRUE);
    // Schedules a repaint of rect only (client coordinates); null is the whole area.
    void InvalidateRect(const CRect* rect, BOOL bErase = TRUE);
    // Files dropped on the window reach OnDropFiles.
    void DragAcceptFiles(BOOL bAccept = TRUE);
    // Carries out a pending repaint now.
    void UpdateWindow();
    BOOL ShowWindow(int nCmdShow);
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    CRect GetClientRect() const;

    // What the next paint was asked for: erasing, or painting over.
    bool m_bEraseRequested = false;
    bool m_bPaintRequested = false;

protected:
    // Guarded: a child window goes when its parent goes.
    QPointer<QWidget> m_pWidget;
};
