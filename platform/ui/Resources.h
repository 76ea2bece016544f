#pragma once
// Resources as data: the tables an application hands to the framework, which
// builds its menus, shortcuts, toolbars, dialogs and texts from them.
#include <map>
#include <string>
#include <vector>

#include "PxUiExport.h"
#include "WinTypes.h"

// Menu item: a command (nID and text), a separator (nID 0, no text, no
// children) or a popup (text and children).
struct CMenuItemRes {
    UINT nID;
    const char* text;
    std::vector<CMenuItemRes> popup;
    bool IsSeparator() const { return nID == 0 && !text; }
    bool IsPopup() const { return !popup.empty(); }
};

struct CMenuRes {
    UINT nID;
    std::vector<CMenuItemRes> items;
};

// Accelerator flags and the virtual keys the tables use.
constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;
constexpr WORD VK_BACK = 0x08;
constexpr WORD VK_INSERT = 0x2D;
constexpr WORD VK_DELETE = 0x2E;
constexpr WORD VK_F1 = 0x70;
constexpr WORD VK_F6 = 0x75;
constexpr WORD VK_ADD = 0x6B;       // + on the keypad
constexpr WORD VK_OEM_PLUS = 0xBB;  // the = and + key
constexpr WORD VK_OEM_MINUS = 0xBD; // the - and _ key
constexpr WORD VK_SPACE = 0x20;
constexpr WORD VK_PRIOR = 0x21; // Page Up
constexpr WORD VK_NEXT = 0x22;  // Page Down
constexpr WORD VK_END = 0x23;
constexpr WORD VK_HOME = 0x24;
constexpr WORD VK_LEFT = 0x25;
constexpr WORD VK_UP = 0x26;
constexpr WORD VK_RIGHT = 0x27;
constexpr WORD VK_DOWN = 0x28;

struct CAccelRes {
    BYTE fVirt;
    WORD key; // a virtual key: 'A'..'Z', '0'..'9' or VK_*
    WORD cmd;
};

struct CAccelTableRes {
    UINT nID;
    std::vector<CAccelRes> entries;
};

// A 16-colour picture: one character per pixel, '0'..'9' and 'a'..'f' index
// the standard 16-colour palette; ' ' is transparent.
struct CPixmapRes {
    int width;
    int height;
    std::vector<const char*> rows;
};

struct CToolBarRes {
    UINT nID;
    int buttonWidth;
    int buttonHeight;
    std::vector<UINT> buttons; // 0 for a separator
    CPixmapRes bitmap;         // the buttons' images side by side
};

struct CIconRes {
    UINT nID;
    std::vector<CPixmapRes> images; // one per size
};

// Dialog controls.
enum class CControlKind { Icon, LText, PushButton, DefPushButton };

struct CDialogItemRes {
    CControlKind kind;
    const char* text; // for icons, unused
    UINT nID;         // command or control number; for icons the icon resource
    int x, y, cx, cy; // dialog units
};

struct CDialogRes {
    UINT nID;
    const char* caption;
    const char* fontFace;
    int pointSize;
    int x, y, cx, cy; // dialog units
    std::vector<CDialogItemRes> items;
};

struct CVersionRes {
    WORD fileVersion[4];
    WORD productVersion[4];
    WORD language;
    std::vector<std::pair<const char*, const char*>> strings;
};

struct CResourceTables {
    std::vector<CMenuRes> menus;
    std::vector<CAccelTableRes> accelerators;
    std::vector<CToolBarRes> toolbars;
    std::vector<CIconRes> icons;
    std::vector<CDialogRes> dialogs;
    std::map<UINT, const char*> strings;
    CVersionRes version;
    // Fonts that the dialogs name, and the installed fonts that stand in for them.
    std::vector<std::pair<const char*, std::vector<const char*>>> fontSubstitutes;
};

// The tables of the running application (none until one is set).
PXUI_API void AfxSetResourceTables(const CResourceTables* tables);
PXUI_API const CResourceTables& AfxGetResources();

PXUI_API const CMenuRes* AfxFindMenu(UINT nID);
PXUI_API const CAccelTableRes* AfxFindAccelerators(UINT nID);
PXUI_API const CToolBarRes* AfxFindToolBar(UINT nID);
PXUI_API const CIconRes* AfxFindIcon(UINT nID);
PXUI_API const CDialogRes* AfxFindDialog(UINT nID);
// A string table row: the application's, else the framework's own; empty
// when neither has it.
PXUI_API std::string AfxLoadString(UINT nID);
// The framework's own rows, which an application's table may word its own way.
PXUI_API const std::map<UINT, const char*>& AfxGetFrameworkStrings();
// Row nID with every %1 in it replaced by arg.
PXUI_API std::string AfxFormatString1(UINT nID, const std::string& arg);
PXUI_API std::string AfxFormatString2(UINT nID, const std::string& arg1, const std::string& arg2);
// Field n (0-based) of a newline-separated row: a prompt's tooltip is field 1.
PXUI_API std::string AfxExtractSubString(const std::string& text, int n, char sep = '\n');

// Standard command and string numbers the framework knows.
constexpr UINT ID_SEPARATOR = 0;
constexpr UINT ID_FILE_NEW = 57600;
constexpr UINT ID_FILE_OPEN = 57601;
constexpr UINT ID_FILE_CLOSE = 57602;
constexpr UINT ID_FILE_SAVE = 57603;
constexpr UINT ID_FILE_SAVE_AS = 57604;
constexpr UINT ID_FILE_PAGE_SETUP = 57605;
constexpr UINT ID_FILE_PRINT_SETUP = 57606;
constexpr UINT ID_FILE_PRINT = 57607;
constexpr UINT ID_FILE_PRINT_DIRECT = 57608;
constexpr UINT ID_FILE_PRINT_PREVIEW = 57609;
constexpr UINT ID_FILE_MRU_FILE1 = 57616;
constexpr UINT ID_EDIT_CLEAR = 57632;
constexpr UINT ID_EDIT_CLEAR_ALL = 57633;
constexpr UINT ID_EDIT_COPY = 57634;
constexpr UINT ID_EDIT_CUT = 57635;
constexpr UINT ID_EDIT_FIND = 57636;
constexpr UINT ID_EDIT_PASTE = 57637;
constexpr UINT ID_EDIT_REPEAT = 57640;
constexpr UINT ID_EDIT_REPLACE = 57641;
constexpr UINT ID_EDIT_SELECT_ALL = 57642;
constexpr UINT ID_EDIT_UNDO = 57643;
constexpr UINT ID_EDIT_REDO = 57644;
constexpr UINT ID_WINDOW_SPLIT = 57653;
constexpr UINT ID_APP_ABOUT = 57664;
constexpr UINT ID_APP_EXIT = 57665;
constexpr UINT ID_NEXT_PANE = 57680;
constexpr UINT ID_PREV_PANE = 57681;
constexpr UINT AFX_IDS_APP_TITLE = 57344;
constexpr UINT AFX_IDS_IDLEMESSAGE = 57345;
constexpr UINT ID_INDICATOR_EXT = 59136;
constexpr UINT ID_INDICATOR_CAPS = 59137;
constexpr UINT ID_INDICATOR_NUM = 59138;
constexpr UINT ID_INDICATOR_SCRL = 59139;
constexpr UINT ID_INDICATOR_OVR = 59140;
constexpr UINT ID_INDICATOR_REC = 59141;
constexpr UINT AFX_IDW_TOOLBAR = 59392;
constexpr UINT AFX_IDW_STATUS_BAR = 59393;
// The framework's own texts.
constexpr UINT AFX_IDS_UNTITLED = 61440;
constexpr UINT AFX_IDP_FAILED_TO_OPEN_DOC = 61441;
constexpr UINT AFX_IDP_FAILED_TO_SAVE_DOC = 61442;
constexpr UINT AFX_IDP_ASK_TO_SAVE = 61443; // %1: the document's title
constexpr UINT AFX_IDP_FAILED_TO_START_PRINT = 61444;
