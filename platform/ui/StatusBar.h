#pragma once
// The frame's status bar: the message pane and the lock-key indicators.
#include <string>
#include <vector>

#include "PxUiExport.h"
#include "Resources.h"
#include "Wnd.h"

class CFrameWnd;
class QLabel;

class PXUI_API CStatusBar : public CWnd {
public:
    BOOL Create(CFrameWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, UINT nID = AFX_IDW_STATUS_BAR);
    // ID_SEPARATOR makes the stretching message pane; other numbers are
    // indicators whose string row is their text.
    BOOL SetIndicators(const UINT* ids, int count);
    void SetPaneText(int index, const std::string& text);
    std::string GetPaneText(int index) const;
    int GetCount() const { return int(m_panes.size()); }
    UINT GetItemID(int index) const { return m_ids[size_t(index)]; }
    // Shows or blanks the lock indicators.
    void UpdateIndicators();

    UINT m_nID = 0;

private:
    std::vector<UINT> m_ids;
    std::vector<QLabel*> m_panes;
};
