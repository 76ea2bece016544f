#pragma once
// What the command line asks the application to do at start.
#include <string>

#include "PxUiExport.h"

class PXUI_API CCommandLineInfo {
public:
    enum { FileNew, FileOpen, FilePrint, FileNothing } m_nShellCommand = FileNew;
    std::string m_strFileName;
    virtual ~CCommandLineInfo();
    virtual void ParseParam(const char* param, bool bFlag, bool bLast);
};
