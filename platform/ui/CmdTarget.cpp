/*
 * Keeps the number of the running command in one global, and gives command targets defaults that
 * handle nothing.
 */
#include "CmdTarget.h"

namespace {
UINT g_nCurrentCommand = 0;
} // namespace

UINT AfxGetCurrentCommand() { return g_nCurrentCommand; }

namespace afx_detail {
void SetCurrentCommand(UINT nID) { g_nCurrentCommand = nID; }
} // namespace afx_detail

CObject::~CObject() = default;

BOOL CCmdTarget::OnCmdMsg(UINT, bool) { return FALSE; }

BOOL CCmdTarget::OnUpdateCmdUI(CCmdUI*) { return FALSE; }
