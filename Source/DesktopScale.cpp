#include "DesktopScale.h"

#include "Core/ScaleSources.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace
{
    juce::String readXResources()
    {
        juce::String resources;

        // The framework's own connection is not reachable from outside it.
        if (auto* display = XOpenDisplay (nullptr))
        {
            if (const auto* text = XResourceManagerString (display))
                resources = juce::String::fromUTF8 (text);

            XCloseDisplay (display);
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
