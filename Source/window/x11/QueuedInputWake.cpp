// The framework declares its display connection and lock only with the X headers asked for,
// and only in the first inclusion of its module header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "QueuedInputWake.h"

namespace
{
    Display* frameworkDisplay()
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    }
}

QueuedInputWake::QueuedInputWake (juce::Component& w)
    : window (w),
      frames (&w, [this] { wakeIfEventsAreQueued(); })
{
    if (auto* display = frameworkDisplay())
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // A type the framework does not know, so the message itself does nothing.
        wakeAtom = XInternAtom (display, "_VK_INSTALLER_WAKE", False);
    }
}

void QueuedInputWake::wakeIfEventsAreQueued()
{
    auto* display = frameworkDisplay();
    auto* peer = window.getPeer();

    if (display == nullptr || peer == nullptr || wakeAtom == 0)
        return;

    juce::XWindowSystemUtilities::ScopedXLock lock;

    // Counts what has been read already; reads nothing from the connection.
    if (XEventsQueued (display, QueuedAlready) == 0)
        return;

    XEvent message {};
    message.xclient.type = ClientMessage;
    message.xclient.window = (::Window) peer->getNativeHandle();
    message.xclient.message_type = wakeAtom;
    message.xclient.format = 32;

    // With no event mask, the display sends it to the window's creator: this program.
    XSendEvent (display, message.xclient.window, False, NoEventMask, &message);
    XFlush (display);
}
