/*
 * Numbers the dialog, icons, menus, texts and commands that the resource tables refer to. Command
 * and pane numbers are also keys of the string table, beside the IDS_ rows, so a new one must not
 * repeat a number in use there.
 */
#pragma once
// Resource and command numbers of Trimosaic.
#include "Resources.h"

constexpr UINT IDD_ABOUTBOX = 100;
// Names a row in several tables at once: menu, accelerators, toolbar, icon and title string.
constexpr UINT IDR_MAINFRAME = 128;
constexpr UINT IDR_TRIMOSTYPE = 129;
// String rows of the editor's own messages.
constexpr UINT IDS_CANNOT_OPEN = 130;
constexpr UINT IDS_CANNOT_SAVE = 131;
constexpr UINT IDS_CANNOT_PASTE = 132;
constexpr UINT IDS_AUTO_PLACE = 133;
constexpr UINT IDS_AUTO_PLACE_COUNT = 134;
constexpr UINT IDS_AUTO_PLACE_PROGRESS = 135;
constexpr UINT IDS_OK = 136;
constexpr UINT IDS_CANCEL = 137;
constexpr UINT IDS_TOOLBAR = 138;
constexpr UINT IDS_CLOSE_WHILE_PLACING = 139;
constexpr UINT IDS_READ_WARNING = 140;
constexpr UINT IDS_SAVED = 141;
constexpr UINT IDS_HISTORY_DROPPED = 142;
constexpr UINT IDS_COUNTS = 143;
constexpr UINT IDS_AUTO_PLACE_REPLACE = 144;
constexpr UINT IDS_POINT_FILTER = 145;
constexpr UINT IDS_CANNOT_OPEN_POINTS = 146;
constexpr UINT IDS_CANNOT_SAVE_POINTS = 147;
constexpr UINT ID_CLEAR_ALL = 32771;
constexpr UINT ID_VIEW_POINTS = 32772;
constexpr UINT ID_VIEW_EDGES = 32773;
constexpr UINT ID_VIEW_ZOOM_IN = 32774;
constexpr UINT ID_VIEW_ZOOM_OUT = 32775;
// The menu row and Ctrl+1 both carry this number, which is what ties them to one command.
constexpr UINT ID_VIEW_ACTUAL_SIZE = 32776;
constexpr UINT ID_VIEW_FIT = 32777;
constexpr UINT ID_EDIT_AUTO_PLACE = 32778;
// Status bar panes after the lock indicators; their string rows size them.
constexpr UINT ID_INDICATOR_ZOOM = 32779;
constexpr UINT ID_INDICATOR_SIZE = 32780;
constexpr UINT ID_INDICATOR_COUNTS = 32781;
constexpr UINT ID_FILE_OPEN_POINTS = 32782;
constexpr UINT ID_FILE_SAVE_POINTS = 32783;
