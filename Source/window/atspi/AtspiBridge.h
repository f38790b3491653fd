#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** What the framework's accessibility layer tells the platform, for the AT-SPI2 bridge: the
    framework's unit (FrameworkUnit.cpp) calls these on the message thread. The bridge starts,
    after the first window has had time to draw, only where an accessibility bus can be there
    (AT_SPI_BUS_ADDRESS, or a session bus), and not with NO_AT_BRIDGE=1; everything else returns
    at once.
*/
namespace AtspiBridge
{
    enum class ElementEvent { created, destroyed, movedOrResized, focusChanged, windowOpened, windowClosed };

    void elementEvent (const juce::AccessibilityHandler&, ElementEvent);
    void frameworkEvent (const juce::AccessibilityHandler&, juce::AccessibilityEvent);
    void announce (const juce::String&);

    /** Whether the environment names a bus the bridge may ask for the accessibility bus, and
        which: AT_SPI_BUS_ADDRESS itself, else the session bus's address ("accessibility:" or
        "session:" before it); empty when there is none, or NO_AT_BRIDGE is 1. Reads only the
        environment and whether $XDG_RUNTIME_DIR/bus exists.
    */
    juce::String findBus();
}
