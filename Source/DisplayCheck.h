#pragma once

/** True when the X display the environment names can be opened. The framework would crash
    making the window without one, so the program asks first.
*/
bool canOpenDisplay();
