/*
 * Tests the default X display by opening and closing a connection.
 */
#include "DisplayCheck.h"

#include <X11/Xlib.h>

bool canOpenDisplay()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    XCloseDisplay (display);
    return true;
}
