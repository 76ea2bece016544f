#include "KeyLocks.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "Resources.h"

namespace {
Display* LockDisplay()
{
    // The lock states live in the X server's keyboard; other window systems
    // (and the offscreen platform) have none to ask.
    static Display* display = QGuiApplication::platformName() == QLatin1String("xcb") ? XOpenDisplay(nullptr) : nullptr;
    return display;
}
} // namespace

bool AfxIsKeyLockOn(UINT indicator)
{
    const char* name = indicator == ID_INDICATOR_CAPS   ? "Caps Lock"
                       : indicator == ID_INDICATOR_NUM  ? "Num Lock"
                       : indicator == ID_INDICATOR_SCRL ? "Scroll Lock"
                                                        : nullptr;
    Display* display = name ? LockDisplay() : nullptr;
    if (!display)
        return false;
    Bool on = False;
    Atom atom = XInternAtom(display, name, True);
    if (atom == None || !XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr))
        return false;
    return on;
}
