/*
 * Builds a fixed-size Qt dialog from a dialog resource and runs it modally. CreateDialogWindow
 * looks up the template, scales its dialog units to pixels and wires the buttons to OnOK, OnCancel
 * or EndDialog; DoModal then calls OnInitDialog, runs the event loop and deletes the window. The
 * answer travels in m_nResult rather than in Qt's own result code, so that buttons with other
 * numbers can be told apart.
 */
#include "Dialog.h"

#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include "FrameWnd.h"
#include "QtResources.h"
#include "WinApp.h"

namespace {
QFont DialogFont(const CDialogRes& res)
{
    QFont font(QString::fromUtf8(res.fontFace));
    font.setPointSize(res.pointSize);
    return font;
}

// Dialog base units of a font: the average width of the Latin letters and
// the height of a line.
QSize BaseUnits(const QFont& font)
{
    QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The 52 letters average width / 52, rounded here to the nearest pixel: a width of 390 gives
    // 390 / 26 = 15, then (15 + 1) / 2 = 8.
    return QSize((width / 26 + 1) / 2, metrics.height());
}
} // namespace

CDialog::CDialog(UINT nIDTemplate, CWnd* parent) : m_nIDTemplate(nIDTemplate), m_pParent(parent) {}

CDialog::~CDialog() = default;

QRect CDialog::MapDialogRect(const CDialogRes& res, int x, int y, int cx, int cy)
{
    QSize base = BaseUnits(DialogFont(res));
    // A horizontal unit is a quarter of the base width, a vertical one an eighth of the base
    // height; the added 2 and 4 round to nearest. With a base width of 7, 50 units give (350 + 2)
    // / 4 = 88 pixels.
    auto mx = [&](int v) { return (v * base.width() + 2) / 4; };
    auto my = [&](int v) { return (v * base.height() + 4) / 8; };
    return QRect(mx(x), my(y), mx(cx), my(cy));
}

QDialog* CDialog::GetDialog() const { return static_cast<QDialog*>(m_pWidget.data()); }

QDialog* CDialog::CreateDialogWindow()
{
    const CDialogRes* res = AfxFindDialog(m_nIDTemplate);
    if (!res)
        return nullptr;
    QWidget* owner = m_pParent
                         ? m_pParent->GetWidget()
                         : (AfxGetApp() && AfxGetApp()->m_pMainWnd ? AfxGetApp()->m_pMainWnd->GetWidget() : nullptr);
    auto* dialog = new QDialog(owner,
                               Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    delete m_pWidget;
    m_pWidget = dialog;
    dialog->setWindowTitle(QString::fromUtf8(res->caption));
    dialog->setFont(DialogFont(*res));
    dialog->setFixedSize(MapDialogRect(*res, 0, 0, res->cx, res->cy).size());
    for (const CDialogItemRes& item : res->items) {
        QRect rect = MapDialogRect(*res, item.x, item.y, item.cx, item.cy);
        switch (item.kind) {
        case CControlKind::Icon: {
            auto* label = new QLabel(dialog);
            // An icon control takes the icon's own size.
            QPixmap pixmap = AfxLoadIcon(item.nID).pixmap(32, 32);
            label->setPixmap(pixmap);
            label->setGeometry(QRect(rect.topLeft(), pixmap.size()));
            break;
        }
        case CControlKind::LText: {
            auto* label = new QLabel(QString::fromUtf8(item.text), dialog);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
            label->setGeometry(rect);
            break;
        }
        case CControlKind::PushButton:
        case CControlKind::DefPushButton: {
            auto* button = new QPushButton(QString::fromUtf8(item.text), dialog);
            button->setGeometry(rect);
            button->setDefault(item.kind == CControlKind::DefPushButton);
            // Buttons inside a QDialog are auto-default unless told otherwise, and a focused one
            // would then take the Enter key from the default button.
            button->setAutoDefault(item.kind == CControlKind::DefPushButton);
            UINT id = item.nID;
            QObject::connect(button, &QPushButton::clicked, dialog, [this, id] {
                if (id == IDOK)
                    OnOK();
                else if (id == IDCANCEL)
                    OnCancel();
                else
                    EndDialog(int(id));
            });
            break;
        }
        }
    }
    // Escape and the title bar's close button bypass the push buttons; they count as cancel.
    QObject::connect(dialog, &QDialog::rejected, dialog, [this] { m_nResult = IDCANCEL; });
    return dialog;
}

int CDialog::DoModal()
{
    QDialog* dialog = CreateDialogWindow();
    if (!dialog)
        return -1;
    m_nResult = IDCANCEL;
    if (!OnInitDialog())
        return -1;
    dialog->exec();
    int result = m_nResult;
    // The controls go with the window, so what they hold must be read before this, for instance in
    // OnOK.
    delete m_pWidget;
    return result;
}

BOOL CDialog::OnInitDialog() { return TRUE; }

void CDialog::OnOK() { EndDialog(IDOK); }

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int result)
{
    m_nResult = result;
    if (QDialog* dialog = GetDialog())
        dialog->done(result == IDOK ? QDialog::Accepted : QDialog::Rejected);
    // done() with Rejected emits rejected, whose handler above stores IDCANCEL; storing the result
    // again brings back a value such as IDNO.
    m_nResult = result;
}
