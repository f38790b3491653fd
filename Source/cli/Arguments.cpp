/*
 * Turns the command line's words into a Request, or into the first usage error met. parseRequest
 * walks the words once, recording each option's name in seen so that a repeat is refused. It takes
 * a value from after '=' or from the next word that is not an option, and then checks which
 * options may go together. Each helper throws UsageError, which parse turns into the Parsed error
 * text. fromMain builds the word list from main's bytes and flags each word that is not UTF-8, by
 * the same index the parser uses.
 */
#include "Arguments.h"

#include "core/formats/Utf8Text.h"
#include "core/state/InstallSettings.h"
#include "core/text/PlainText.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{
    // Thrown to leave at the first error met; only parse catches it.
    struct UsageError
    {
        juce::String message;
    };

    /** "--vst3-dir", "--clap-dir", "--lv2-dir": one per format, in the table's order. */
    const juce::StringArray folderOptions = []
    {
        juce::StringArray options;

        // Built in format_names' order, so an option's index here is also its format's index into
        // every PerFormat array, which the folder option's branch relies on.
        for (const auto& name : format_names)
            options.add ("--" + name.toLowerCase() + "-dir");

        return options;
    }();

    // Items are lowercased, so "VST3" is vst3. "vst3,all" gives every format true but named only
    // vst3. named is reset first, so only the last list parsed counts. An unknown item is quoted
    // as typed.
    PerFormat<bool> parseFormats (const juce::String& list, PerFormat<bool>& named)
    {
        PerFormat<bool> formats {};
        named = {};

        for (const auto& item : juce::StringArray::fromTokens (list, ",", {}))
        {
            // Taken as given, like every argument: "vst3, lv2" names no format " lv2".
            const auto name = item.toLowerCase();

            if (name == "all")
                formats.fill (true);
            else if (const auto format = format_names.indexOf (name, true); format >= 0)
                formats[(size_t) format] = named[(size_t) format] = true;
            else
                throw UsageError { "unknown format \"" + item + "\" (use vst3, clap, lv2 or all)" };
        }

        return formats;
    }

    /** Why the argument at index cannot be used: it is not UTF-8, and only a folder may be any bytes. */
    UsageError notUtf8Error (int index)
    {
        return { "argument " + juce::String (index + 1) + " is not valid UTF-8" };
    }

    Arguments::Request parseRequest (const juce::ArgumentList& arguments, const std::vector<bool>& notUtf8)
    {
        // A word past the end of notUtf8 counts as UTF-8, so the default empty vector accepts
        // every word.
        const auto isUtf8 = [&notUtf8] (int index) { return (size_t) index >= notUtf8.size() || ! notUtf8[(size_t) index]; };

        Arguments::Request request;
        juce::StringArray seen;

        for (int i = 0; i < arguments.size(); ++i)
        {
            const auto argument = arguments[i];
            // The name is the text before any '=', so "--install=lv2" and "--install lv2" are both
            // "--install" for the repeat check.
            const auto name = argument.text.upToFirstOccurrenceOf ("=", false, false);

            if (! argument.isOption())
                throw UsageError { "unexpected argument \"" + argument.text + "\"" };

            // "--json --json" fails here. "-h --help" does not, since the names differ.
            if (seen.contains (name))
                throw UsageError { name + " given twice" };

            seen.add (name);

            // A folder is named by its bytes, whatever they are; no other word may hold such a byte.
            if (! isUtf8 (i) && ! folderOptions.contains (name))
                throw notUtf8Error (i);

            const auto takesValue = name == "--install" || name == "--uninstall" || folderOptions.contains (name);

            // Its format list is optional: all when none follows.
            if (name == "--verify")
            {
                request.verify = true;
                request.formats.fill (true);

                if (argument.text.containsChar ('='))
                    request.formats = parseFormats (argument.text.fromFirstOccurrenceOf ("=", false, false), request.named);
                else if (i + 1 < arguments.size() && ! arguments[i + 1].isOption())
                    request.formats = parseFormats (arguments[++i].text, request.named);

                continue;
            }

            if (! takesValue && argument.text.containsChar ('='))
                throw UsageError { name + " takes no value" };

            juce::String value;

            if (takesValue)
            {
                if (argument.text.containsChar ('='))
                    value = argument.text.fromFirstOccurrenceOf ("=", false, false);
                else if (i + 1 < arguments.size() && ! arguments[i + 1].isOption())
                {
                    // The check made above covered the option's own word; this one covers the word
                    // taken as its value.
                    if (! isUtf8 (i + 1) && ! folderOptions.contains (name))
                        throw notUtf8Error (i + 1);

                    value = arguments[++i].text;
                }
                else
                    throw UsageError { name + " needs a value" };
            }

            if (name == "--help" || name == "-h")
                request.help = true;
            else if (name == "--version")
                request.version = true;
            else if (name == "--status")
                request.status = true;
            else if (name == "--json")
                request.json = true;
            else if (name == "--quiet")
                request.quiet = true;
            else if (name == "--if-needed")
                request.ifNeeded = true;
            else if (name == "--system")
                request.system = true;
            else if (name == "--everywhere")
                request.everywhere = true;
            else if (name == "--dry-run")
                request.dryRun = true;
            else if (name == "--no-record")
                request.noRecord = true;
            else if (name == "--install" || name == "--uninstall")
            {
                // seen already refuses the same name twice, so only one of each reaches this.
                if (request.uninstall.has_value())
                    throw UsageError { "--install and --uninstall cannot go together" };

                request.uninstall = name == "--uninstall";
                request.formats = parseFormats (value, request.named);
            }
            else if (const auto format = folderOptions.indexOf (name); format >= 0)
            {
                const auto folder = InstallSettings::toFolder (value);

                // An empty File from a value starting with '/' is reported as too long. The count
                // is of the value's UTF-8 bytes, and the limit is PATH_MAX less one for the
                // terminating NUL.
                if (folder == juce::File() && value.startsWithChar ('/'))
                    throw UsageError { name + " is too long to be a folder (" + juce::String ((int) Utf8Text::toBytes (value).size())
                                       + " bytes; the system's limit is " + juce::String (PATH_MAX - 1) + ")" };

                if (folder == juce::File())
                    throw UsageError { name + " needs an absolute folder, not \"" + value + "\"" };

                request.folders[(size_t) format] = folder;
            }
            else
            {
                throw UsageError { "unknown option " + name };
            }
        }

        // Help skips every check below: "--help --status" only prints the help.
        if (request.help)
            return request;

        // --install and --uninstall count as one command through uninstall. "--status --verify"
        // counts 2 and is refused.
        const auto commands = (int) request.version + (int) request.status + (int) request.verify + (int) request.uninstall.has_value();

        if (commands == 0)
            throw UsageError { "no command given" };

        if (commands > 1)
            throw UsageError { "give one command at a time" };

        if (request.json && request.version)
            throw UsageError { "--json goes with --status, --verify, --install or --uninstall" };

        // Met only when uninstall is set and false, that is with --install.
        if (request.ifNeeded && request.uninstall != std::optional<bool> (false))
            throw UsageError { "--if-needed goes with --install" };

        if (request.everywhere && request.uninstall != std::optional<bool> (true))
            throw UsageError { "--everywhere goes with --uninstall" };

        if (request.dryRun && ! request.uninstall.has_value())
            throw UsageError { "--dry-run goes with --install or --uninstall" };

        if (request.noRecord && ! request.uninstall.has_value())
            throw UsageError { "--no-record goes with --install or --uninstall" };

        // An uninstall everywhere goes where the record says, and must then forget those copies.
        if (request.noRecord && request.everywhere)
            throw UsageError { "--no-record and --everywhere cannot go together" };

        const auto hasFolders = std::any_of (request.folders.begin(), request.folders.end(), [] (const juce::File& f) { return f != juce::File(); });

        if (request.version && (request.quiet || hasFolders || request.system))
            throw UsageError { "--version takes no options" };

        if (request.system && hasFolders)
            throw UsageError { "--system and --vst3-dir, --clap-dir or --lv2-dir cannot go together" };

        return request;
    }
}

// On success error is empty; on a usage error the request is left default and must not be used.
Arguments::Parsed Arguments::parse (const juce::ArgumentList& arguments, const std::vector<bool>& notUtf8)
{
    try
    {
        return { parseRequest (arguments, notUtf8), {} };
    }
    catch (const UsageError& error)
    {
        return { {}, error.message };
    }
}

// For example "--json given twice" becomes "vk_installer: --json given twice", then the line
// pointing to --help.
juce::String Arguments::describeUsageError (const juce::String& error)
{
    // The error quotes what was typed, which may hold any character.
    return "vk_installer: " + PlainText::escapeControls (error) + "\nsee vk_installer --help for the usage\n";
}

juce::ArgumentList Arguments::fromMain (int argc, char* argv[], std::vector<bool>& notUtf8)
{
    // The program's name is decoded the same way but gets no flag. With argc 0 the name is empty.
    juce::ArgumentList arguments (argc > 0 ? Utf8Text::fromBytes (argv[0]) : juce::String(), juce::StringArray());
    notUtf8.clear();

    for (int i = 1; i < argc; ++i)
    {
        arguments.arguments.add ({ Utf8Text::fromBytes (argv[i]) });
        // notUtf8[i - 1] belongs to the word at index i - 1 of arguments, the index parseRequest
        // checks it by.
        notUtf8.push_back (! Utf8Text::isValid (argv[i], std::strlen (argv[i])));
    }

    return arguments;
}
