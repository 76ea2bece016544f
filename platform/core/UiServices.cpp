/*
 * Routes message boxes, file dialogs and the clipboard to the services installed for the process,
 * or to a headless set when none is installed. AfxMessageBox and CFileDialog::DoModal fetch the
 * services through UiServices at each call, so an exchange by SetUiServices affects the next call.
 * The headless clipboard is a byte vector and a flag. ParseFilter works on text alone and needs no
 * services.
 */
#include "UiServices.h"

#include <atomic>
#include <cstdio>

IUiServices::~IUiServices() = default;

int CHeadlessUiServices::MessageBox(const char* text, const char* caption, UINT type)
{
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
    // Nobody is there to agree: the answer that changes least.
    switch (type & 0xF) {
    // The icon bits lie above the mask: MB_YESNO | MB_ICONQUESTION is 0x24, which leaves 4 and
    // answers IDNO.
    case MB_YESNO: return IDNO;
    case MB_OKCANCEL:
    case MB_YESNOCANCEL: return IDCANCEL;
    default: return IDOK;
    }
}

bool IUiServices::TakeClipboardFile(const std::function<bool(const BYTE*, size_t)>&) { return false; }

int CHeadlessUiServices::RunFileDialog(CFileDialog&)
{
    // Nobody is there to choose a file.
    return IDCANCEL;
}

bool CHeadlessUiServices::SetClipboardDib(const BYTE* data, size_t size)
{
    m_dib.assign(data, data + size);
    m_bHasDib = true;
    return true;
}

bool CHeadlessUiServices::GetClipboardDib(std::vector<BYTE>& data)
{
    // The flag, not the vector's size, tells whether a bitmap is held; without one, data stays
    // untouched.
    if (!m_bHasDib)
        return false;
    data = m_dib;
    return true;
}

bool CHeadlessUiServices::IsClipboardDibAvailable() { return m_bHasDib; }

void CHeadlessUiServices::SetClipboardText(const std::string&)
{
    m_dib.clear();
    m_bHasDib = false;
}

namespace {
CHeadlessUiServices& Headless()
{
    static CHeadlessUiServices services;
    return services;
}
// Installed and read from any thread.
std::atomic<IUiServices*> g_services{nullptr};
std::string& AppTitle()
{
    static std::string title;
    return title;
}
} // namespace

IUiServices& UiServices()
{
    // The acquire load pairs with the exchange in SetUiServices, so a thread that sees the pointer
    // also sees the object as set up before it was installed.
    IUiServices* services = g_services.load(std::memory_order_acquire);
    return services ? *services : Headless();
}

// Ownership stays with the caller, who must keep services alive while installed. The result is
// never null, so it can be passed back to restore what was in force.
IUiServices* SetUiServices(IUiServices* services)
{
    IUiServices* old = g_services.exchange(services, std::memory_order_acq_rel);
    return old ? old : &Headless();
}

void SetAppTitle(const std::string& title) { AppTitle() = title; }
const std::string& GetAppTitle() { return AppTitle(); }

int AfxMessageBox(const char* text, UINT type) { return UiServices().MessageBox(text, AppTitle().c_str(), type); }

CFileDialog::CFileDialog(bool openFileDialog, const char* defExt, const char* fileName, DWORD flags, const char* filter)
    : m_bOpenFileDialog(openFileDialog), m_strDefExt(defExt ? defExt : ""), m_strFilter(filter ? filter : ""),
      m_dwFlags(flags), m_strPath(fileName ? fileName : "")
{}

CFileDialog::~CFileDialog() = default;

int CFileDialog::DoModal() { return UiServices().RunFileDialog(*this); }

// Pairs up the parts between bars. "JPEG|*.JPG;*.JPE||" splits into "JPEG", "*.JPG;*.JPE" and an
// empty part, giving one entry with two patterns; a last part without a partner is dropped.
std::vector<CFileDialog::Filter> CFileDialog::ParseFilter(const std::string& text)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        if (c == '|') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    std::vector<Filter> out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty() && parts[i + 1].empty())
            break;
        Filter f{parts[i], {}};
        std::string pat;
        // The added semicolon makes the loop store the last pattern too.
        for (char c : parts[i + 1] + ";") {
            if (c == ';') {
                if (!pat.empty())
                    f.patterns.push_back(pat);
                pat.clear();
            } else {
                pat += c;
            }
        }
        out.push_back(f);
    }
    return out;
}
