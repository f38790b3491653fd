#include "DisplayCheck.h"

// The framework's X connection is reached through its window system, declared with its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

bool DisplayCheck::isDisplayNamed()
{
    const auto* name = std::getenv ("DISPLAY");
    return name != nullptr && *name != '\0';
}

bool DisplayCheck::hasFrameworkDisplay()
{
    return juce::XWindowSystem::getInstance()->isX11Available();
}
