#pragma once

/** Whether there is a display to open the window on, asked without a connection of its own.

    Before the framework starts: the environment must name a display (without one the framework
    would try ":0.0", where Xlib itself gives up). Then, in the application's initialise(), the
    framework's own connection must have opened: the framework would crash making the window
    without one, and opening a second connection only to ask costs a round of the X protocol.
*/
namespace DisplayCheck
{
    /** True when DISPLAY names a display. */
    bool isDisplayNamed();

    /** True when the framework's connection to the display is open; it is opened here, on the
        message thread, should nothing have asked for it yet.
    */
    bool hasFrameworkDisplay();
}
