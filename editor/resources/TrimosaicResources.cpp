/*
 * Holds the program's menus, keys, toolbar, icons, about box, texts and version block as tables in
 * code. Build fills one CResourceTables from literals and from the small picture functions above
 * it, and TrimosaicResources keeps the single result for the life of the program. The tables refer
 * to each other by number: a menu row, a key and a prompt belong together because they carry the
 * same command number. VersionText prints the version block of those same tables, so the text and
 * the block cannot differ.
 */
#include "TrimosaicResources.h"

#include <cstdio>

#include "UiServices.h"
#include "resource.h"

namespace {
// Two steps are needed because # does not expand its argument. TRIMOSAIC_TEXT expands the version
// macro first and passes on its value, which TRIMOSAIC_TEXT_ then quotes. With # applied directly
// the text would hold the macro's name instead of its number.
#define TRIMOSAIC_TEXT_(x) #x
#define TRIMOSAIC_TEXT(x) TRIMOSAIC_TEXT_(x)
// The pieces are adjacent literals that the compiler joins, so parts 1, 2, 3 and 4 become "1, 2,
// 3, 4". The macros have to be bare numbers: a suffix or parentheses would still work in kVersion
// but would show up in this text.
constexpr const char* kVersionText = TRIMOSAIC_TEXT(TRIMOSAIC_VERSION_MAJOR) ", " TRIMOSAIC_TEXT(
    TRIMOSAIC_VERSION_MINOR) ", " TRIMOSAIC_TEXT(TRIMOSAIC_VERSION_PATCH) ", " TRIMOSAIC_TEXT(TRIMOSAIC_VERSION_TWEAK);

// Pictures (made when the tables are, not at load time): one character per pixel in the standard 16 colours ('0' black,
// '3' olive, '9' red, 'b' yellow, 'c' blue, 'f' white, ...), ' ' transparent.

// clang-format off
// Application icon: a picture broken into flat triangles.
CPixmapRes AppIcon32()
{
    // Width and height come first, then one string per row from the top, so an edit must keep 32
    // rows of 32 characters. The first row and the first column are blank, which leaves a drawing
    // of 31 by 31 pixels with a transparent margin at the top and left.
    return {32, 32, {
         "                                ",
         " 0000000000000000000000000000000",
         " 00999999999999000bbbbbbbbbbbbb0",
         " 0d0999999999990000bbbbbbbbbbbb0",
         " 0dd0999999999033010bbbbbbbbbbb0",
         " 0dd00999999990330110bbbbbbbbbb0",
         " 0ddd00999999903300110bbbbbbbbb0",
         " 0dddd00999990333301110bbbbbbbb0",
         " 0ddddd00999903333011110bbbbbbb0",
         " 0dddddd09999033330011110bbbbbb0",
         " 0ddddddd09903333330111110bbbbb0",
         " 0dddddddd09033333301111110bbbb0",
         " 0ddddddddd00333333001111110bbb0",
         " 0dddddd000000333333011111110bb0",
         " 0dd000005000c0033330111111110b0",
         " 000055555040ccc0033001111111100",
         " 055555550440ccccc00301111000000",
         " 0555555504400cccccc000000066660",
         " 0555555044440ccccccc00666666660",
         " 0555550044440ccccccc0e066666660",
         " 0555550444440cccccc0ee006666660",
         " 0555504444440cccccc0eee06666660",
         " 05555044444440cccc00eeee0666660",
         " 05550444444440cccc0eeeee0066660",
         " 05500444444440ccc00eeeeee066660",
         " 05504444444440ccc0eeeeeeee06660",
         " 050444444444400cc0eeeeeeee00660",
         " 050444444444440c0eeeeeeeeee0660",
         " 004444444444440c0eeeeeeeeeee060",
         " 0044444444444400eeeeeeeeeeee000",
         " 0444444444444400eeeeeeeeeeeee00",
         " 0000000000000000000000000000000"}};
}
CPixmapRes AppIcon16()
{
    // A drawing of its own rather than the large one scaled down, so a change to the icon has to
    // be made in both. It fills the whole 16 by 16 square and has no transparent pixel.
    return {16, 16, {
         "0000000000000000",
         "0099999000bbbbb0",
         "0d099990000bbbb0",
         "0dd099000000bbb0",
         "0dd0090330100bb0",
         "0ddd0003301100b0",
         "0ddd000330011000",
         "0000000003011100",
         "0555040cc0000000",
         "0550040ccc006660",
         "0550440ccc000660",
         "05004440c00e0660",
         "05044440c0eee060",
         "0044444000eee000",
         "004444400eeeee00",
         "0000000000000000"}};
}

// Document icon: a page with a mosaic on it.
CPixmapRes DocIcon32()
{
    // The page is 22 pixels wide between blank margins of 5 on each side, and 30 high between one
    // blank row above and one below. The folded corner comes from the right edge stepping out one
    // pixel a row until it reaches the full width.
    return {32, 32, {
         "                                ",
         "     000000000000000            ",
         "     0fffffffffffff00           ",
         "     0fffffffffffff0f0          ",
         "     0fffffffffffff0ff0         ",
         "     0fffffffffffff0fff0        ",
         "     0fffffffffffff0ffff0       ",
         "     0fffffffffffff0fffff0      ",
         "     0fffffffffffff00000000     ",
         "     0ffffffffffffffffffff0     ",
         "     0ffffffffffffffffffff0     ",
         "     0fffffffffccfffffffff0     ",
         "     0ffffffff99ccccccffff0     ",
         "     0ffffffff99ccccccccff0     ",
         "     0fffffff9999cccccccff0     ",
         "     0fffffff9999cccccccff0     ",
         "     0ffffff999999ccccccff0     ",
         "     0ffffff999999ccccccff0     ",
         "     0fffff99999999cccccff0     ",
         "     0fffff99999999cccccff0     ",
         "     0fffff999999999ccccff0     ",
         "     0ffff99999999999cccff0     ",
         "     0ffff99999999999cccff0     ",
         "     0fff9999999999999ccff0     ",
         "     0fff9999999999999ccff0     ",
         "     0ff999999999999999cff0     ",
         "     0ff999999999999999cff0     ",
         "     0f99999999999999999ff0     ",
         "     0ffffffffffffffffffff0     ",
         "     0ffffffffffffffffffff0     ",
         "     0000000000000000000000     ",
         "                                "}};
}
CPixmapRes DocIcon16()
{
    // The page here is 12 pixels wide with margins of 2, and uses all 16 rows. Only 'f', '9', 'c'
    // and the black outline appear, as in the large icon.
    return {16, 16, {
         "  000000000     ",
         "  0fffffff00    ",
         "  0fffffff0f0   ",
         "  0fffffff0000  ",
         "  0ffffffffff0  ",
         "  0ffffcccfff0  ",
         "  0fff99ccccf0  ",
         "  0fff99ccccf0  ",
         "  0ff9999cccf0  ",
         "  0ff9999cccf0  ",
         "  0ff99999ccf0  ",
         "  0f9999999cf0  ",
         "  0f9999999cf0  ",
         "  0999999999f0  ",
         "  0ffffffffff0  ",
         "  000000000000  "}};
}

// The open button: a folder opening.
CPixmapRes OpenButton()
{
    // 16 wide but only 15 high, the button picture size that the toolbar row in Build states; the
    // two must change together. The blanks around the folder are transparent, so the toolbar's own
    // background shows there.
    return {16, 15, {
         "                ",
         "         000    ",
         "        0   0 0 ",
         "             00 ",
         " 000        000 ",
         "0bbb0000000     ",
         "0bbbbbbbbb0     ",
         "0bbbbbbbbb0     ",
         "0bbb00000000000 ",
         "0bb03333333330  ",
         "0b03333333330   ",
         "0003333333330   ",
         "003333333330    ",
         "00000000000     ",
         "                "}};
}
// clang-format on

CResourceTables Build()
{
    CResourceTables t;
    // Number 0 with no text and no children is a separator. The top-level menus also have number
    // 0, but they carry a text and a list of rows, so the number alone does not tell the two
    // apart.
    const CMenuItemRes separator{0, nullptr, {}};
    // Each row is a command number, its text and its child rows. In a text, & marks the letter
    // that picks the row from the keyboard, and what follows \t is the key shown at the right.
    // That key is only a label: the binding itself is in the accelerator table below, so changing
    // a shortcut means changing both. For example "Ctrl+0" here goes with the '0' row for
    // ID_VIEW_FIT there.
    t.menus = {{IDR_MAINFRAME,
                {{0,
                  "파일(&F)",
                  {{ID_FILE_OPEN, "열기(&O)...\tCtrl+O", {}},
                   separator,
                   {ID_FILE_SAVE, "저장(&S)\tCtrl+S", {}},
                   {ID_FILE_SAVE_AS, "다른 이름으로 저장(&A)...", {}},
                   {ID_FILE_OPEN_POINTS, "점 열기...", {}},
                   {ID_FILE_SAVE_POINTS, "점 저장...", {}},
                   {ID_FILE_PRINT, "인쇄(&P)...\tCtrl+P", {}},
                   {ID_FILE_PRINT_PREVIEW, "인쇄 미리 보기(&V)", {}},
                   // Stands for the recent files, greyed while there are none.
                   {ID_FILE_MRU_FILE1, "최근 파일", {}},
                   separator,
                   {ID_APP_EXIT, "종료(&X)", {}}}},
                 {0,
                  "편집",
                  {{ID_CLEAR_ALL, "clear all", {}},
                   {ID_EDIT_UNDO, "실행 취소\tCtrl+Z", {}},
                   {ID_EDIT_REDO, "다시 실행\tCtrl+Y", {}},
                   {ID_EDIT_COPY, "복사\tCtrl+C", {}},
                   {ID_EDIT_PASTE, "붙여넣기\tCtrl+V", {}},
                   separator,
                   {ID_EDIT_AUTO_PLACE, "자동 배치...", {}}}},
                 {0,
                  "보기(&V)",
                  {{ID_VIEW_POINTS, "점 표시", {}},
                   {ID_VIEW_EDGES, "삼각형 테두리 표시", {}},
                   separator,
                   {ID_VIEW_ZOOM_IN, "확대\tCtrl+=", {}},
                   {ID_VIEW_ZOOM_OUT, "축소\tCtrl+-", {}},
                   {ID_VIEW_ACTUAL_SIZE, "실제 크기\tCtrl+1", {}},
                   {ID_VIEW_FIT, "창에 맞춤\tCtrl+0", {}}}},
                 {0, "도움말(&H)", {{ID_APP_ABOUT, "Trimosaic 정보(&A)...", {}}}}}}};

    // FVIRTKEY makes the second value a key rather than a character, so 'Z' matches with or
    // without Caps Lock. The modifier flags are part of the match: Ctrl+Z undoes, while
    // Ctrl+Shift+Z has a row of its own and redoes. Several rows may lead to one command, as the
    // main and the numeric keypad's plus keys both zoom in. VK_OEM_PLUS is listed without FSHIFT,
    // which is why the menu shows it as Ctrl+=.
    t.accelerators = {{IDR_MAINFRAME,
                       {{FVIRTKEY | FCONTROL, 'N', ID_FILE_NEW},
                        {FVIRTKEY | FCONTROL, 'O', ID_FILE_OPEN},
                        {FVIRTKEY | FCONTROL, 'S', ID_FILE_SAVE},
                        {FVIRTKEY | FCONTROL, 'P', ID_FILE_PRINT},
                        {FVIRTKEY | FCONTROL, 'Z', ID_EDIT_UNDO},
                        {FVIRTKEY | FCONTROL, 'X', ID_EDIT_CUT},
                        {FVIRTKEY | FCONTROL, 'C', ID_EDIT_COPY},
                        {FVIRTKEY | FCONTROL, 'V', ID_EDIT_PASTE},
                        {FVIRTKEY | FALT, VK_BACK, ID_EDIT_UNDO},
                        {FVIRTKEY | FSHIFT, VK_DELETE, ID_EDIT_CUT},
                        {FVIRTKEY | FCONTROL, VK_INSERT, ID_EDIT_COPY},
                        {FVIRTKEY | FSHIFT, VK_INSERT, ID_EDIT_PASTE},
                        {FVIRTKEY, VK_F6, ID_NEXT_PANE},
                        {FVIRTKEY | FSHIFT, VK_F6, ID_PREV_PANE},
                        {FVIRTKEY | FCONTROL, 'Y', ID_EDIT_REDO},
                        {FVIRTKEY | FCONTROL | FSHIFT, 'Z', ID_EDIT_REDO},
                        {FVIRTKEY | FCONTROL, VK_OEM_PLUS, ID_VIEW_ZOOM_IN},
                        {FVIRTKEY | FCONTROL, VK_ADD, ID_VIEW_ZOOM_IN},
                        {FVIRTKEY | FCONTROL, VK_OEM_MINUS, ID_VIEW_ZOOM_OUT},
                        {FVIRTKEY | FCONTROL, '1', ID_VIEW_ACTUAL_SIZE},
                        {FVIRTKEY | FCONTROL, '0', ID_VIEW_FIT}}}};

    // The button's command number also finds its prompt and tool tip in the string table.
    t.toolbars = {{IDR_MAINFRAME, 16, 15, {ID_FILE_OPEN}, OpenButton()}};

    // Each icon number has its large drawing first and its small one second. The about box shows
    // the IDR_MAINFRAME icon by naming that number in its icon control.
    t.icons = {{IDR_MAINFRAME, {AppIcon32(), AppIcon16()}}, {IDR_TRIMOSTYPE, {DocIcon32(), DocIcon16()}}};

    // After the title come the font and its size, then the box's position and its size of 235 by
    // 55, in dialog units, which scale with the font. Each control row ends in x, y, width and
    // height. The button starts at 178 and is 50 wide, so it ends at 228 and leaves a margin of 7,
    // the same as above it. IDOK is the number by which the button closes the box. The font name
    // is looked up in fontSubstitutes below.
    t.dialogs = {{IDD_ABOUTBOX,
                  "Trimosaic 정보",
                  "굴림",
                  9,
                  0,
                  0,
                  235,
                  55,
                  {{CControlKind::Icon, nullptr, IDR_MAINFRAME, 11, 17, 20, 20},
                   {CControlKind::LText, "Trimosaic 버전 1.0", 0xFFFF, 40, 10, 119, 8},
                   {CControlKind::LText, "들로네 삼각형 모자이크 편집기", 0xFFFF, 40, 25, 119, 8},
                   {CControlKind::DefPushButton, "확인", IDOK, 178, 7, 50, 14}}}};

    // The layout of a text depends on its use. The IDR_MAINFRAME row is MFC's document template
    // string, seven fields parted by \n, where an empty field must keep its newline or the later
    // ones shift. A command's row is the status bar prompt, then \n, then the tool tip. The
    // indicator rows are samples as wide as the pane must be, such as "3200%" for the zoom. %1 and
    // %2 stand for values put in later, and the point filter pairs a label with a pattern between
    // bars and ends in two.
    t.strings = {
        {IDR_MAINFRAME, "Trimosaic\n\nMeshwork\n\n\nTrimosaic.Document\nMeshwork Document"},
        {AFX_IDS_APP_TITLE, "Trimosaic"},
        {AFX_IDS_IDLEMESSAGE, "준비"},
        {ID_FILE_NEW, "새 문서를 만듭니다\n새 파일"},
        {ID_FILE_OPEN, "기존 문서를 엽니다\n열기"},
        {ID_FILE_CLOSE, "활성 문서를 닫습니다\n닫기"},
        {ID_FILE_SAVE, "활성 문서를 저장합니다\n저장"},
        {ID_FILE_SAVE_AS, "활성 문서를 새 이름으로 저장합니다\n다른 이름으로 저장"},
        {ID_FILE_PAGE_SETUP, "인쇄 옵션을 변경합니다\n페이지 설정"},
        {ID_FILE_PRINT_SETUP, "프린터와 인쇄 옵션을 변경합니다\n인쇄 설정"},
        {ID_FILE_PRINT, "활성 문서를 인쇄합니다\n인쇄"},
        {ID_FILE_PRINT_PREVIEW, "전체 페이지를 표시합니다\n인쇄 미리 보기"},
        {ID_EDIT_CLEAR, "선택 영역을 지웁니다\n지우기"},
        {ID_EDIT_CLEAR_ALL, "모두 지웁니다\n모두 지우기"},
        {ID_EDIT_COPY, "선택 영역을 복사하여 클립보드에 넣습니다\n복사"},
        {ID_EDIT_CUT, "선택 영역을 잘라내어 클립보드에 넣습니다\n잘라내기"},
        {ID_EDIT_FIND, "지정한 텍스트를 찾습니다\n찾기"},
        {ID_EDIT_PASTE, "클립보드의 내용을 삽입합니다\n붙여넣기"},
        {ID_EDIT_REPEAT, "마지막 작업을 반복합니다\n반복"},
        {ID_EDIT_REPLACE, "특정 텍스트를 다른 텍스트로 바꿉니다\n바꾸기"},
        {ID_EDIT_SELECT_ALL, "문서 전체를 선택합니다\n모두 선택"},
        {ID_EDIT_UNDO, "마지막 작업을 취소합니다\n실행 취소"},
        {ID_EDIT_REDO, "이전에 취소한 작업을 다시 실행합니다\n다시 실행"},
        {ID_WINDOW_SPLIT, "활성 창을 여러 개의 창으로 나눕니다\n분할"},
        {ID_APP_ABOUT, "프로그램 정보와 버전 번호, 저작권을 표시합니다\n정보"},
        {ID_APP_EXIT, "응용 프로그램을 종료하기 위해 문서를 저장할 것인지 묻습니다\n종료"},
        {ID_NEXT_PANE, "다음 창으로 전환합니다\n다음 창"},
        {ID_PREV_PANE, "이전 창으로 전환합니다\n이전 창"},
        {ID_EDIT_AUTO_PLACE, "그림에 맞게 점을 자동으로 배치합니다\n자동 배치"},
        {ID_VIEW_POINTS, "모든 점의 위치를 표시하거나 숨깁니다\n점 표시"},
        {ID_VIEW_EDGES, "화면에서 삼각형의 테두리를 표시하거나 숨깁니다\n삼각형 테두리 표시"},
        {ID_VIEW_ZOOM_IN, "그림을 확대합니다\n확대"},
        {ID_VIEW_ZOOM_OUT, "그림을 축소합니다\n축소"},
        {ID_VIEW_ACTUAL_SIZE, "그림을 실제 크기로 표시합니다\n실제 크기"},
        {ID_VIEW_FIT, "그림 전체가 창에 들어오도록 표시합니다\n창에 맞춤"},
        {AFX_IDW_TOOLBAR, "도구 모음을 표시하거나 숨깁니다\n도구 모음 설정/해제"},
        {AFX_IDW_STATUS_BAR, "상태 표시줄을 표시하거나 숨깁니다\n상태 표시줄 설정/해제"},
        {ID_INDICATOR_EXT, "EXT"},
        {ID_INDICATOR_CAPS, "CAP"},
        {ID_INDICATOR_NUM, "NUM"},
        {ID_INDICATOR_SCRL, "SCRL"},
        {ID_INDICATOR_OVR, "OVR"},
        {ID_INDICATOR_REC, "REC"},
        {IDS_CANNOT_OPEN, "파일을 열 수 없음"},
        {IDS_CANNOT_SAVE, "파일을 저장할 수 없음"},
        {IDS_CANNOT_PASTE, "클립보드의 그림을 붙여넣을 수 없음"},
        {IDS_AUTO_PLACE, "자동 배치"},
        {IDS_AUTO_PLACE_COUNT, "배치할 점의 개수 (모서리와 가장자리 점 포함):"},
        {IDS_AUTO_PLACE_PROGRESS, "점을 배치하는 중..."},
        {IDS_OK, "확인"},
        {IDS_CANCEL, "취소"},
        {IDS_TOOLBAR, "도구 모음"},
        {ID_INDICATOR_ZOOM, "3200%"},
        {ID_INDICATOR_SIZE, "00000 × 00000"},
        {ID_INDICATOR_COUNTS, "점 0000000개, 삼각형 00000000개"},
        {IDS_COUNTS, "점 %1개, 삼각형 %2개"},
        {ID_FILE_OPEN_POINTS, "한 줄에 \"x y\" 하나씩 적은 점 파일을 엽니다\n점 열기"},
        {ID_FILE_SAVE_POINTS, "점들을 한 줄에 \"x y\" 하나씩 텍스트 파일로 저장합니다\n점 저장"},
        {IDS_POINT_FILTER, "점 파일 (*.txt)|*.txt|All Files (*.*)|*.*||"},
        {IDS_CANNOT_OPEN_POINTS, "점 파일을 열 수 없음"},
        {IDS_CANNOT_SAVE_POINTS, "점 파일을 저장할 수 없음"},
        {IDS_AUTO_PLACE_REPLACE,
         "찍어 둔 점이 있습니다. 자동 배치한 점으로 바꾸시겠습니까?\n\n"
         "예: 바꾸기\n아니요: 내 점 유지 (내 점은 그대로 두고 점을 더합니다)"},
        {IDS_READ_WARNING, "%1: 그림의 일부만 읽었습니다 (%2)"},
        {IDS_SAVED, "%1에 저장했습니다"},
        {IDS_HISTORY_DROPPED, "오래된 실행 취소 단계를 지웠습니다"},
        {IDS_CLOSE_WHILE_PLACING, "자동 배치가 진행 중입니다. 배치를 취소하고 닫으시겠습니까?"},
    };
    // The recent-file commands share one prompt.
    for (UINT id = ID_FILE_MRU_FILE1; id < ID_FILE_MRU_FILE1 + 16; ++id)
        t.strings[id] = "이 문서를 엽니다";

    // The build's one version number (the project's), in the block's four parts.
    constexpr WORD kVersion[4] = {TRIMOSAIC_VERSION_MAJOR, TRIMOSAIC_VERSION_MINOR, TRIMOSAIC_VERSION_PATCH,
                                  TRIMOSAIC_VERSION_TWEAK};
    // File and product version are the same four numbers. ProductVersion repeats them as text,
    // built from the same macros, so a new version is set in the build alone.
    t.version = {{kVersion[0], kVersion[1], kVersion[2], kVersion[3]},
                 {kVersion[0], kVersion[1], kVersion[2], kVersion[3]},
                 1042,
                 {{"FileDescription", "Trimosaic MFC 응용 프로그램"},
                  {"InternalName", "Trimosaic"},
                  {"ProductName", "Trimosaic 응용 프로그램"},
                  {"ProductVersion", kVersionText}}};

    // Gulim is not installed here; Nanum Gothic is the Hangul face closest to it.
    t.fontSubstitutes = {{"굴림", {"NanumGothic", "Nanum Gothic", "NanumBarunGothic", "Noto Sans CJK KR"}}};
    return t;
}
} // namespace

// Builds the tables on the first call and returns the same object from then on, so references into
// it stay valid while the program runs. Being a local static, it can also be asked for while
// globals of other source files are still being constructed, and the language makes the first call
// happen once even with several threads.
const CResourceTables& TrimosaicResources()
{
    static const CResourceTables tables = Build();
    return tables;
}

// Lists the version block as text for --version, without needing a window: two lines of numbers,
// then one "key: value" line for each string of the block.
std::string VersionText()
{
    const CVersionRes& v = TrimosaicResources().version;
    char line[128];
    // Each part comes from a WORD and has at most 5 digits, so the longest result is 12 + 23 + 1 +
    // 15 + 23 + 1 = 75 characters and fits the 128 bytes with its terminator.
    std::snprintf(line, sizeof line, "FILEVERSION %u,%u,%u,%u\nPRODUCTVERSION %u,%u,%u,%u\n", v.fileVersion[0],
                  v.fileVersion[1], v.fileVersion[2], v.fileVersion[3], v.productVersion[0], v.productVersion[1],
                  v.productVersion[2], v.productVersion[3]);
    std::string text = line;
    for (const auto& [key, value] : v.strings)
        text += std::string(key) + ": " + value + "\n";
    return text;
}
