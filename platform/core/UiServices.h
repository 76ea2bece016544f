#pragma once
// What the headless libraries ask of a user interface: message boxes, file
// dialogs and the clipboard. A table of services is installed per process;
// without a toolkit the headless defaults apply (messages go to standard
// error, dialogs are cancelled, the clipboard lives in this process).
#include <functional>
#include <string>
#include <vector>

#include "PxCoreExport.h"
#include "WinTypes.h"

// Message box styles and results.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// File dialog flags.
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;

class CFileDialog;

class PXCORE_API IUiServices {
public:
    virtual ~IUiServices();
    // Shows text under caption; returns the button pressed (IDOK, ...).
    virtual int MessageBox(const char* text, const char* caption, UINT type) = 0;
    // Runs the dialog modally; on IDOK the dialog's path holds the choice.
    virtual int RunFileDialog(CFileDialog& dialog) = 0;
    // The clipboard holds at most one packed device-independent bitmap
    // (BITMAPINFOHEADER, colour table, rows) among its formats.
    virtual bool SetClipboardDib(const BYTE* data, size_t size) = 0;
    // False when no bitmap can be had from the clipboard.
    virtual bool GetClipboardDib(std::vector<BYTE>& data) = 0;
    virtual bool IsClipboardDibAvailable() = 0;
    // Hands take the picture files the clipboard holds under their own types
    // (image/png, image/jpeg, ...), one at a time in the order offered, until
    // take accepts one; true when one was taken. What the bytes are is for
    // take to find out. A clipboard that holds no files has none to offer.
    virtual bool TakeClipboardFile(const std::function<bool(const BYTE* data, size_t size)>& take);
};

// The headless services: the defaults, and a base for test recorders.
class PXCORE_API CHeadlessUiServices : public IUiServices {
public:
    int MessageBox(const char* text, const char* caption, UINT type) override;
    int RunFileDialog(CFileDialog& dialog) override;
    bool SetClipboardDib(const BYTE* data, size_t size) override;
    bool GetClipboardDib(std::vector<BYTE>& data) override;
    bool IsClipboardDibAvailable() override;
    // Puts something other than a bitmap on the in-process clipboard.
    void SetClipboardText(const std::string& text);

private:
    std::vector<BYTE> m_dib;
    bool m_bHasDib = false;
};

// The services in force; never null.
PXCORE_API IUiServices& UiServices();
// Installs services (null restores the headless defaults); returns the previous ones.
PXCORE_API IUiServices* SetUiServices(IUiServices* services);

// The application title used as the caption of application message boxes.
PXCORE_API void SetAppTitle(const std::string& title);
PXCORE_API const std::string& GetAppTitle();
// A message box captioned with the application title.
PXCORE_API int AfxMessageBox(const char* text, UINT type = MB_OK | MB_ICONEXCLAMATION);

// A file dialog that remembers the last file and file type chosen in it, so a
// dialog object kept alive starts where the user left it.
class PXCORE_API CFileDialog {
public:
    // filter: "Desc|*.EXT|Desc2|*.E2||"; defExt without the dot.
    CFileDialog(bool openFileDialog, const char* defExt = nullptr, const char* fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr);
    virtual ~CFileDialog();

    int DoModal();
    std::string GetPathName() const { return m_strPath; }

    struct Filter {
        std::string description;
        std::vector<std::string> patterns; // "*.JPG"
    };
    // The filter text split into its entries.
    static std::vector<Filter> ParseFilter(const std::string& text);

    bool m_bOpenFileDialog;
    std::string m_strDefExt;
    std::string m_strFilter;
    DWORD m_dwFlags;
    std::string m_strPath;      // chosen file; initial file name before the first run
    int m_nFilterIndex = 1;     // 1-based, as the filter text counts its entries
    std::string m_strDirectory; // folder of the last choice
};
