#pragma once

/** Scales the whole program with the desktop. The framework reads only the XSETTINGS scale
    (GNOME's); where that is missing, this takes GDK_SCALE, QT_SCALE_FACTOR or the X resources'
    Xft.dpi (what KDE, Xfce and most window managers set) and makes it the framework's global
    scale. Called once at start, before any window is made.
*/
namespace DesktopScale
{
    void apply();
}
