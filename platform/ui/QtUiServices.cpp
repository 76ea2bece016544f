/*
 * Shows message boxes and file dialogs and reaches the clipboard through Qt while a QApplication
 * exists, and passes the same call to the headless base class otherwise. The test is made anew on
 * each service call, so one object can serve before and after the application object is created. A
 * file dialog takes its start state from the CFileDialog, and only an accepted run writes the
 * filter index, path and directory back, which is where the next run of that object begins. Text
 * crosses between the two sides as UTF-8.
 */
#include "QtUiServices.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>

#include "QtClipboard.h"

namespace {
// A plain QCoreApplication, or no application object at all, makes the cast give null; widgets may
// be created only when this is true.
bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }
} // namespace

int CQtUiServices::MessageBox(const char* text, const char* caption, UINT type)
{
    if (!HaveWidgets())
        return CHeadlessUiServices::MessageBox(text, caption, type);
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromUtf8(caption ? caption : ""));
    box.setText(QString::fromUtf8(text ? text : ""));
    // The icon is a number in the second hex digit and the button set a number in the first, so
    // each digit is masked out and compared whole: a type of 0x24 splits into icon 0x20 and
    // buttons 4.
    switch (type & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    switch (type & 0xF) {
    case MB_YESNOCANCEL: {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Yes);
        // Escape and closing the window count as Cancel, so a dismissed box never reads as a yes
        // or a no.
        box.setEscapeButton(QMessageBox::Cancel);
        int answer = box.exec();
        return answer == QMessageBox::Yes ? IDYES : answer == QMessageBox::No ? IDNO : IDCANCEL;
    }
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    // Every other button set gets a single OK button and answers IDOK, however the box was closed.
    default:
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return IDOK;
    }
}

std::vector<std::string> CQtUiServices::ToQtFilters(const std::string& filter)
{
    std::vector<std::string> out;
    // Matches one parenthesised group at the very end, with no parentheses inside it: "Scans (new)
    // (*.A)" loses only "(*.A)". The loop then adds the patterns back, joined by spaces.
    static const QRegularExpression trailingGroup(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    // Qt reads the patterns from the label's last parentheses, so those must
    // be the entry's own; a label that already ends in them stays as written.
    // The dialog matches them regardless of case.
    for (const auto& f : CFileDialog::ParseFilter(filter)) {
        QString name = QString::fromUtf8(f.description).remove(trailingGroup);
        QStringList patterns;
        for (const auto& p : f.patterns)
            patterns << QString::fromUtf8(p);
        out.push_back((name + " (" + patterns.join(' ') + ")").toStdString());
    }
    return out;
}

int CQtUiServices::RunFileDialog(CFileDialog& dialog)
{
    if (!HaveWidgets())
        return CHeadlessUiServices::RunFileDialog(dialog);
    QFileDialog box(QApplication::activeWindow());
    box.setAcceptMode(dialog.m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    box.setFileMode(dialog.m_bOpenFileDialog ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Qt's option is the reverse of the flag: it switches the question off, so it is set when
    // OFN_OVERWRITEPROMPT is absent.
    box.setOption(QFileDialog::DontConfirmOverwrite, !(dialog.m_dwFlags & OFN_OVERWRITEPROMPT));
    // Qt's own dialog everywhere: it speaks the translation the application
    // loaded and matches the file types' patterns in either case.
    box.setOption(QFileDialog::DontUseNativeDialog);
    std::vector<std::string> filters = ToQtFilters(dialog.m_strFilter);
    QStringList names;
    for (const auto& f : filters)
        names << QString::fromUtf8(f);
    if (!names.isEmpty()) {
        box.setNameFilters(names);
        // The filter index counts from 1. With three filters, 0 or 4 falls back to 1, which keeps
        // the subscript below in range.
        int index = dialog.m_nFilterIndex >= 1 && dialog.m_nFilterIndex <= int(names.size()) ? dialog.m_nFilterIndex
                                                                                             : 1;
        box.selectNameFilter(names[index - 1]);
    }
    if (!dialog.m_strDefExt.empty())
        box.setDefaultSuffix(QString::fromUtf8(dialog.m_strDefExt));
    // Start where the user left this dialog, with the file chosen last time
    // offered again; before its first run, at the initial file name.
    if (!dialog.m_strDirectory.empty())
        box.setDirectory(QString::fromUtf8(dialog.m_strDirectory));
    if (!dialog.m_strPath.empty()) {
        QFileInfo last(QString::fromUtf8(dialog.m_strPath));
        // The remembered directory wins. Without one, an absolute path supplies it, while a bare
        // name such as "a.bmp" leaves Qt's own starting directory.
        if (dialog.m_strDirectory.empty() && last.isAbsolute())
            box.setDirectory(last.absolutePath());
        box.selectFile(last.fileName());
    }
    // Nothing has been written to the dialog object up to here, so cancelling leaves its state as
    // it was.
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return IDCANCEL;
    QString chosen = box.selectedFiles().first();
    if (!names.isEmpty()) {
        // indexOf gives -1 for a name not in the list, which becomes 0 here and is then raised to
        // 1.
        dialog.m_nFilterIndex = int(names.indexOf(box.selectedNameFilter())) + 1;
        if (dialog.m_nFilterIndex < 1)
            dialog.m_nFilterIndex = 1;
        // A name typed without an extension takes the chosen file type's.
        const auto parsed = CFileDialog::ParseFilter(dialog.m_strFilter);
        // ToQtFilters makes exactly one name for each parsed entry, in the same order, so an index
        // into the names also fits here. Dropping entries there would break this.
        const auto& pats = parsed[size_t(dialog.m_nFilterIndex - 1)].patterns;
        // Only a plain "*.ext" pattern supplies an extension: "*.BMP" turns "plan" into
        // "plan.BMP", while "*.*" has a wildcard after the dot and adds nothing. Opening never
        // alters the name.
        if (!dialog.m_bOpenFileDialog && QFileInfo(chosen).suffix().isEmpty() && !pats.empty() &&
            pats[0].rfind("*.", 0) == 0 && pats[0].find_first_of("*?", 2) == std::string::npos)
            chosen += QString::fromUtf8(pats[0].substr(1));
    }
    dialog.m_strPath = chosen.toStdString();
    dialog.m_strDirectory = QFileInfo(chosen).absolutePath().toStdString();
    return IDOK;
}

bool CQtUiServices::SetClipboardDib(const BYTE* data, size_t size)
{
    return HaveWidgets() ? QtClipboardSetDib(data, size) : CHeadlessUiServices::SetClipboardDib(data, size);
}
bool CQtUiServices::GetClipboardDib(std::vector<BYTE>& data)
{
    return HaveWidgets() ? QtClipboardGetDib(data) : CHeadlessUiServices::GetClipboardDib(data);
}
bool CQtUiServices::IsClipboardDibAvailable()
{
    return HaveWidgets() ? QtClipboardIsDibAvailable() : CHeadlessUiServices::IsClipboardDibAvailable();
}
bool CQtUiServices::TakeClipboardFile(const std::function<bool(const BYTE*, size_t)>& take)
{
    return HaveWidgets() ? QtClipboardTakeFile(take) : CHeadlessUiServices::TakeClipboardFile(take);
}
