#pragma once

#include <juce_core/juce_core.h>

#include "core/formats/PluginFormats.h"

#include <optional>
#include <vector>

/** The command line's words, read into what they ask for. Pure: it reads no disk and prints
    nothing, so that every option and every usage error can be checked on its own.
*/
namespace Arguments
{
    /** What one run is asked to do. */
    struct Request
    {
        bool help = false, version = false, status = false, verify = false, json = false, quiet = false, ifNeeded = false,
             system = false, everywhere = false, dryRun = false, noRecord = false;
        std::optional<bool> uninstall; // set by --install or --uninstall
        PerFormat<bool> formats {};
        PerFormat<bool> named {}; // the formats given by name, not by "all"
        PerFormat<juce::File> folders;
    };

    /** The request, or the usage error that stops it (error not empty; nothing is then done). */
    struct Parsed
    {
        Request request;
        juce::String error; // e.g. "unknown format \"vst4\" (use vst3, clap, lv2 or all)"

        bool failed() const { return error.isNotEmpty(); }
    };

    /** Reads the arguments after the program's name. notUtf8 marks those whose bytes are not
        UTF-8: none may be used as a name.
    */
    Parsed parse (const juce::ArgumentList& arguments, const std::vector<bool>& notUtf8 = {});

    /** What standard error says of a usage error: the error, then where the usage is. */
    juce::String describeUsageError (const juce::String& error);

    /** main's arguments taken as given: decoded as UTF-8 (every desktop's file-name encoding),
        neither trimmed nor unquoted, which the framework's own char* reading would do. notUtf8
        gets one flag per argument after the program's name.
    */
    juce::ArgumentList fromMain (int argc, char* argv[], std::vector<bool>& notUtf8);
}
