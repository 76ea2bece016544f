#pragma once
// A small single-document framework over Qt Widgets: application object,
// document template, document, view, main frame with toolbar and status bar,
// modal dialogs, printing and settings. Command numbers travel from the
// frame to the active view, its document, the frame itself and then the
// application. This header brings in every part; each part has its own.
#include "CmdTarget.h"
#include "CommandLineInfo.h"
#include "DC.h"
#include "Dialog.h"
#include "Document.h"
#include "FrameWnd.h"
#include "QtUiServices.h"
#include "Resources.h"
#include "ScrollView.h"
#include "SingleDocTemplate.h"
#include "StatusBar.h"
#include "ToolBar.h"
#include "View.h"
#include "WinApp.h"
#include "Wnd.h"
