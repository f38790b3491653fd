// The framework's gui_basics module, compiled here in place of its own unit so that its
// accessibility layer has a platform: on Linux the framework compiles empty stand-ins for these
// functions unless told that they are given elsewhere.
#define JUCE_NATIVE_ACCESSIBILITY_INCLUDED 1
#include <juce_gui_basics/juce_gui_basics.cpp>

#include "AtspiBridge.h"

namespace juce
{
    // Nothing per element: the bridge names elements by their handlers.
    class AccessibilityHandler::AccessibilityNativeImpl
    {
    public:
        explicit AccessibilityNativeImpl (AccessibilityHandler&) {}
    };

    void AccessibilityHandler::notifyAccessibilityEvent (AccessibilityEvent event) const
    {
        AtspiBridge::frameworkEvent (*this, event);
    }

    void AccessibilityHandler::postAnnouncement (const String& text, AnnouncementPriority)
    {
        AtspiBridge::announce (text);
    }

    AccessibilityNativeHandle* AccessibilityHandler::getNativeImplementation() const
    {
        return nullptr;
    }

    void notifyAccessibilityEventInternal (const AccessibilityHandler& handler, InternalAccessibilityEvent event)
    {
        using E = AtspiBridge::ElementEvent;

        switch (event)
        {
            case InternalAccessibilityEvent::elementCreated:        AtspiBridge::elementEvent (handler, E::created); break;
            case InternalAccessibilityEvent::elementDestroyed:      AtspiBridge::elementEvent (handler, E::destroyed); break;
            case InternalAccessibilityEvent::elementMovedOrResized: AtspiBridge::elementEvent (handler, E::movedOrResized); break;
            case InternalAccessibilityEvent::focusChanged:          AtspiBridge::elementEvent (handler, E::focusChanged); break;
            case InternalAccessibilityEvent::windowOpened:          AtspiBridge::elementEvent (handler, E::windowOpened); break;
            case InternalAccessibilityEvent::windowClosed:          AtspiBridge::elementEvent (handler, E::windowClosed); break;
        }
    }
}
