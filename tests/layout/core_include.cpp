// The same flags and a module they may use: this one compiles.
#include <juce_core/juce_core.h>
