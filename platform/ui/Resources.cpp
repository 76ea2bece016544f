#include "Resources.h"

namespace {
const CResourceTables* g_tables = nullptr;

template <class T>
const T* FindById(const std::vector<T>& list, UINT nID)
{
    for (const T& item : list)
        if (item.nID == nID)
            return &item;
    return nullptr;
}
} // namespace

void AfxSetResourceTables(const CResourceTables* tables) { g_tables = tables; }

const CResourceTables& AfxGetResources()
{
    static const CResourceTables empty{};
    return g_tables ? *g_tables : empty;
}

const CMenuRes* AfxFindMenu(UINT nID) { return FindById(AfxGetResources().menus, nID); }
const CAccelTableRes* AfxFindAccelerators(UINT nID) { return FindById(AfxGetResources().accelerators, nID); }
const CToolBarRes* AfxFindToolBar(UINT nID) { return FindById(AfxGetResources().toolbars, nID); }
const CIconRes* AfxFindIcon(UINT nID) { return FindById(AfxGetResources().icons, nID); }
const CDialogRes* AfxFindDialog(UINT nID) { return FindById(AfxGetResources().dialogs, nID); }

std::string AfxLoadString(UINT nID)
{
    const auto& strings = AfxGetResources().strings;
    auto it = strings.find(nID);
    return it == strings.end() || !it->second ? std::string() : std::string(it->second);
}

std::string AfxExtractSubString(const std::string& text, int n, char sep)
{
    size_t start = 0;
    for (int i = 0; i < n; ++i) {
        size_t next = text.find(sep, start);
        if (next == std::string::npos)
            return std::string();
        start = next + 1;
    }
    size_t end = text.find(sep, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
