// Must not compile for the core or the command line: they may not reach the window's modules.
#include <juce_gui_basics/juce_gui_basics.h>
