/*
 * Folds the start parameters, one per call, into a shell command and the first file name.
 */
#include "CommandLineInfo.h"

CCommandLineInfo::~CCommandLineInfo() = default;

void CCommandLineInfo::ParseParam(const char* param, bool bFlag, bool)
{
    if (bFlag) {
        if (std::string(param) == "p")
            m_nShellCommand = FilePrint;
        return;
    }
    if (m_strFileName.empty()) {
        m_strFileName = param;
        // An earlier p flag stays in force.
        if (m_nShellCommand == FileNew)
            m_nShellCommand = FileOpen;
    }
}
