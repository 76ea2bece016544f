/*
 * Holds one pointer to the application's resource tables and finds rows in them by number. Lookups
 * go through AfxGetResources, which answers with empty tables while none are set, so they find
 * nothing rather than follow a null pointer. The format functions build on the string lookup.
 */
#include "Resources.h"

namespace {
const CResourceTables* g_tables = nullptr;

// Searches in order, so the first of two rows with the same number wins. The result points into
// the table itself and lasts only as long as that does.
template <class T>
const T* FindById(const std::vector<T>& list, UINT nID)
{
    for (const T& item : list)
        if (item.nID == nID)
            return &item;
    return nullptr;
}
} // namespace

// Only the pointer is kept: the tables must outlive their use here.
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
    for (const auto* strings : {&AfxGetResources().strings, &AfxGetFrameworkStrings()}) {
        auto it = strings->find(nID);
        // A row with null text still ends the search, giving an empty string instead of the
        // framework's text.
        if (it != strings->end())
            return it->second ? std::string(it->second) : std::string();
    }
    return std::string();
}

// Passing "%2" as the second argument puts any %2 in the row back unchanged.
std::string AfxFormatString1(UINT nID, const std::string& arg) { return AfxFormatString2(nID, arg, "%2"); }

std::string AfxFormatString2(UINT nID, const std::string& arg1, const std::string& arg2)
{
    // Only the row is searched: a %1 or %2 in the arguments stays as it is.
    std::string row = AfxLoadString(nID), text;
    for (size_t i = 0; i < row.size(); ++i) {
        if (row.compare(i, 2, "%1") == 0) {
            text += arg1;
            ++i;
        } else if (row.compare(i, 2, "%2") == 0) {
            text += arg2;
            ++i;
        } else {
            text += row[i];
        }
    }
    return text;
}

// Gives an empty string when there are fewer than n separators: "a\nb" has "b" as field 1 and
// nothing as field 2.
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
