#include "DesktopScale.h"

#include "core/text/ScaleSources.h"

// The framework's X connection is reached through its window system, declared with its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace
{
    juce::String readXResources()
    {
        juce::String resources;

        // The framework's own connection, which holds the resources as read when it opened: a
        // connection of our own would cost a second one before the first frame.
        if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;

            if (const auto* text = XResourceManagerString (display))
                resources = juce::String::fromUTF8 (text);
        }

        return resources;
    }
}

void DesktopScale::apply()
{
    auto& desktop = juce::Desktop::getInstance();

    // A scale the desktop gives through XSETTINGS is in the display's already, and wins.
    if (const auto* display = desktop.getDisplays().getPrimaryDisplay())
        if (! juce::approximatelyEqual (display->scale, (double) desktop.getGlobalScaleFactor()))
            return;

    const auto scale = ScaleSources::choose (juce::SystemStats::getEnvironmentVariable ("GDK_SCALE", {}),
                                             juce::SystemStats::getEnvironmentVariable ("QT_SCALE_FACTOR", {}),
                                             readXResources());

    if (scale != 1.0)
        desktop.setGlobalScaleFactor ((float) scale);
}
