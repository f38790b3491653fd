#pragma once

#include <juce_core/juce_core.h>

/** The installer without its window: status, install and uninstall for scripts and remote shells.
    Parses with the framework's ArgumentList, runs the same operations as the window, prints one
    line per fact and chooses the exit status: 0 all done, 1 a format failed, 2 a usage error.
*/
namespace CommandLine
{
    /** Runs the command the arguments give; the process's exit status. */
    int run (const juce::ArgumentList& arguments);

    /** Said when there are no arguments and no display to open the window on. */
    extern const char* const noDisplayMessage;
}
