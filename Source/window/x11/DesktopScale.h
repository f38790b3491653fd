#pragma once

#include <juce_graphics/juce_graphics.h>

/** Scales the whole program with the desktop. The framework reads only the XSETTINGS scale
    (GNOME's); where that is missing, this takes GDK_SCALE, QT_SCALE_FACTOR or the X resources'
    Xft.dpi (what KDE, Xfce and most window managers set) and makes it the framework's global
    scale. Either is then capped so that the window and the window manager's frame around it fit
    the work area (_NET_WORKAREA) of the main screen. Called once at start, before any window is
    made.
*/
namespace DesktopScale
{
    /** Sets the scale, and returns where a square window of baseSize pixels at scale 1 stands
        centred in the work area, frame included, in the framework's coordinates; empty when the
        screen gives no work area (the window then centres itself on the screen).
    */
    juce::Rectangle<int> apply (int baseSize);
}
