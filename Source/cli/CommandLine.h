#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The installer without its window: status, install and uninstall for scripts and remote shells.
    Parses with the framework's ArgumentList, runs the same operations as the window, prints one
    line per fact and chooses the exit status: 0 all done, 1 a format failed, 2 a usage error.
*/
namespace CommandLine
{
    /** Runs the command the arguments give; the process's exit status. */
    int run (const juce::ArgumentList& arguments);

    /** The same for main's own arguments, each taken exactly as given. notUtf8 marks the
        arguments whose bytes are not UTF-8: none may be used as a name.
    */
    int run (int argc, char* argv[]);
    int run (const juce::ArgumentList& arguments, const std::vector<bool>& notUtf8);

    /** Said when there are no arguments and no display to open the window on. */
    extern const char* const noDisplayMessage;
}
