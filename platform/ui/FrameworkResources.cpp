#include "Resources.h"

// The texts the framework itself shows: the name of a document before it has
// a file, and what its documents and views say when something fails.
const std::map<UINT, const char*>& AfxGetFrameworkStrings()
{
    static const std::map<UINT, const char*> strings = {
        {AFX_IDS_UNTITLED, "제목없음"},
        {AFX_IDP_FAILED_TO_OPEN_DOC, "파일을 열 수 없음"},
        {AFX_IDP_FAILED_TO_SAVE_DOC, "파일을 저장할 수 없음"},
        {AFX_IDP_ASK_TO_SAVE, "변경 내용을 %1에 저장하시겠습니까?"},
        {AFX_IDP_FAILED_TO_START_PRINT, "인쇄할 수 없습니다"},
    };
    return strings;
}
