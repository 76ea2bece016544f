#pragma once
// Objects that take command numbers, and the run-time class records the
// document template creates its document, frame and view from.
#include <cstddef>
#include <cstdint>

#include "PxUiExport.h"
#include "WinTypes.h"

class CObject;

// A message's extra word, as an update hint travels.
typedef intptr_t LPARAM;

struct PXUI_API CRuntimeClass {
    const char* m_lpszClassName;
    CObject* (*m_pfnCreateObject)();
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
};

class PXUI_API CObject {
public:
    virtual ~CObject();
    virtual const CRuntimeClass* GetRuntimeClass() const { return nullptr; }
};

#define DECLARE_DYNCREATE(cls)             \
public:                                    \
    static const CRuntimeClass class##cls; \
    static CObject* CreateObject();        \
    const CRuntimeClass* GetRuntimeClass() const override { return &class##cls; }

#define IMPLEMENT_DYNCREATE(cls)                     \
    CObject* cls::CreateObject() { return new cls; } \
    const CRuntimeClass cls::class##cls = {#cls, &cls::CreateObject};

#define RUNTIME_CLASS(cls) (&cls::class##cls)

// What a command handler table entry calls.
template <class T>
struct CCommandEntry {
    UINT nID;
    void (T::*pfn)();
};

// How a menu item or button of one command shows: enabled, and checked for
// the items that toggle something.
struct PXUI_API CCmdUI {
    UINT m_nID = 0;
    bool m_bEnable = true;
    int m_nCheck = -1; // -1: not a check item; else 0 or 1
    void Enable(bool bOn = true) { m_bEnable = bOn; }
    void SetCheck(int nCheck = 1) { m_nCheck = nCheck; }
};

class PXUI_API CCmdTarget : public CObject {
public:
    // Runs the handler of nID along this target's route. With bProbe only
    // tells whether some target on the route has one. FALSE when none has.
    virtual BOOL OnCmdMsg(UINT nID, bool bProbe = false);
    // Lets the first target on the route that knows the command say how it
    // shows; FALSE when none does (then it shows enabled, unchecked).
    virtual BOOL OnUpdateCmdUI(CCmdUI* pCmdUI);
};

// The command being carried out, 0 outside of one; a handler bound to
// several commands tells them apart by it.
PXUI_API UINT AfxGetCurrentCommand();

// Looks nID up in a class's own command table.
template <class T, size_t N>
BOOL DispatchCommand(T* target, const CCommandEntry<T> (&table)[N], UINT nID, bool bProbe)
{
    for (const auto& entry : table) {
        if (entry.nID == nID) {
            if (!bProbe)
                (target->*entry.pfn)();
            return TRUE;
        }
    }
    return FALSE;
}
