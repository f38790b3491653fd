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

    /** What the window manager's frame adds on each side, in the screen's pixels. */
    struct Frame
    {
        int left = 0, right = 0, top = 0, bottom = 0;
    };

    /** The scale at which a square window of baseSize pixels at scale 1, with its frame, fits into
        a work area of workWidth by workHeight screen pixels: the scale asked for when it fits;
        else the largest whole number of hundreds of pixels that fits (so that the layout's unit
        stays a whole number of pixels), never below baseSize nor above the scale asked for.
    */
    double capToWorkArea (double scale, int baseSize, int workWidth, int workHeight, Frame frame);
}
