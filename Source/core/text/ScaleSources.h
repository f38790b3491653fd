#pragma once

#include <juce_core/juce_core.h>

/** The window's scale as the rest of the desktop asks for it, where the desktop's own XSETTINGS
    scale is missing: read from the environment and the X resources, without a display.
*/
namespace ScaleSources
{
    /** GDK_SCALE (a whole number), else QT_SCALE_FACTOR, else Xft.dpi / 96; the first usable one,
        to the nearest quarter and kept between 1 and 4. 1 when none is usable.
    */
    double choose (const juce::String& gdkScale, const juce::String& qtScaleFactor, const juce::String& xResources);

    /** The value of Xft.dpi in an X resource string (the root window's RESOURCE_MANAGER), or 0. */
    double findXftDpi (const juce::String& xResources);
}
