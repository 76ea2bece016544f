#pragma once
// The user-interface services of a running Qt application: message boxes,
// file dialogs whose state lives in the CFileDialog object, the system clipboard.
#include <string>

#include "PxUiExport.h"
#include "UiServices.h"

class PXUI_API CQtUiServices : public CHeadlessUiServices {
public:
    int MessageBox(const char* text, const char* caption, UINT type) override;
    int RunFileDialog(CFileDialog& dialog) override;
    bool SetClipboardDib(const BYTE* data, size_t size) override;
    bool GetClipboardDib(std::vector<BYTE>& data) override;
    bool IsClipboardDibAvailable() override;
    bool TakeClipboardFile(const std::function<bool(const BYTE* data, size_t size)>& take) override;

    // The filter text "Desc (*.A)|*.A|...||" as Qt's name filters.
    static std::vector<std::string> ToQtFilters(const std::string& filter);
};
