#pragma once
// A modal dialog built from a dialog resource.
#include "PxUiExport.h"
#include "Resources.h"
#include "UiServices.h"
#include "Wnd.h"

class QDialog;
class QRect;

class PXUI_API CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* parent = nullptr);
    ~CDialog() override;

    virtual int DoModal();
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int result);
    // Builds the dialog window from its template without running it.
    QDialog* CreateDialogWindow();
    QDialog* GetDialog() const;
    // Dialog units to pixels for the template's font.
    static QRect MapDialogRect(const CDialogRes& res, int x, int y, int cx, int cy);

    UINT m_nIDTemplate;

private:
    CWnd* m_pParent;
    int m_nResult = IDCANCEL;
};
