/*
 * Checks how command-line words become an Arguments::Request or a usage error. Each test builds a
 * juce::ArgumentList together with a parallel vector of not-UTF-8 flags, passes both to
 * Arguments::parse, and compares either a one-line summary of the request or the exact error text.
 * Arguments::fromMain is the other entry point: it turns main's argc and argv into that list and
 * fills the flag vector, and one test chains the two as main would. The last checks of the error
 * test show how describeUsageError frames an error for the terminal.
 */
#include <gtest/gtest.h>

#include "cli/Arguments.h"
#include "core/formats/Utf8Text.h"

#include <climits>
#include <initializer_list>

namespace
{
    /** The arguments after the program's name; those listed in notUtf8 (by position) are marked
        as bytes that are not UTF-8.
    */
    Arguments::Parsed parse (std::initializer_list<const char*> words, std::initializer_list<size_t> notUtf8 = {})
    {
        // The empty StringArray leaves the list holding only the program's name; each word is then
        // added as its own argument, untrimmed.
        juce::ArgumentList arguments ("vk_installer", juce::StringArray());
        // One flag per word, all false unless named in notUtf8. Index 0 marks the first word after
        // the program's name, matching the list's own indexing.
        std::vector<bool> flags (words.size(), false);

        for (const auto* word : words)
            arguments.arguments.add ({ juce::String::fromUTF8 (word) });

        for (const auto index : notUtf8)
            flags[index] = true;

        return Arguments::parse (arguments, flags);
    }

    /** A request in a line, for comparing whole requests at once. */
    juce::String summarise (const Arguments::Request& r)
    {
        // Words come out in a fixed order whatever order the options were typed in: the boolean
        // options in the table's order, then install or uninstall, then the formats, then the
        // folders. So "--install all --if-needed --json --quiet" reads "json quiet if-needed
        // install [vst3,clap,lv2]".
        juce::StringArray words;

        const std::pair<bool, const char*> flags[] { { r.help, "help" }, { r.version, "version" }, { r.status, "status" },
                                                      { r.verify, "verify" }, { r.json, "json" }, { r.quiet, "quiet" },
                                                      { r.ifNeeded, "if-needed" }, { r.system, "system" },
                                                      { r.everywhere, "everywhere" }, { r.dryRun, "dry-run" },
                                                      { r.noRecord, "no-record" } };
        for (const auto& [set, word] : flags)
            if (set)
                words.add (word);

        // uninstall has three states: empty when neither command was given, false for install and
        // true for uninstall.
        if (r.uninstall.has_value())
            words.add (*r.uninstall ? "uninstall" : "install");

        juce::StringArray formats;

        // Formats are listed by index, not in the order typed, and each at most once, so "LV2,lv2"
        // summarises as "[lv2]".
        for (int format = 0; format < numPluginFormats; ++format)
            if (r.formats[(size_t) format])
                formats.add (format_names[format].toLowerCase());

        if (! formats.isEmpty())
            words.add ("[" + formats.joinIntoString (",") + "]");

        // A default juce::File marks a format with no folder given. A set folder is shown by its
        // full path, which shows how the parser normalised it, as "/a/./b/../c/" becoming "/a/c".
        for (int format = 0; format < numPluginFormats; ++format)
            if (r.folders[(size_t) format] != juce::File())
                words.add (format_names[format].toLowerCase() + "=" + r.folders[(size_t) format].getFullPathName());

        return words.joinIntoString (" ");
    }
}

TEST (Arguments, ReadsEveryOptionIntoTheRequest)
{
    // Each case pairs the words after the program's name with the summary its request must give.
    const struct
    {
        std::initializer_list<const char*> words;
        const char* request;
    } cases[] {
        { { "--help" }, "help" },
        { { "-h" }, "help" },
        { { "--help", "--status", "--version" }, "help version status" }, // help says the usage whatever else is asked
        { { "--version" }, "version" },
        { { "--status" }, "status" },
        { { "--status", "--json" }, "status json" },
        { { "--verify", "vst3", "--json" }, "verify json [vst3]" },
        { { "--status", "--lv2-dir=/opt/lv2" }, "status lv2=/opt/lv2" },
        { { "--status", "--system" }, "status system" },
        { { "--verify" }, "verify [vst3,clap,lv2]" },
        { { "--verify", "lv2" }, "verify [lv2]" },
        { { "--verify=vst3,clap" }, "verify [vst3,clap]" },
        { { "--verify", "--quiet" }, "verify quiet [vst3,clap,lv2]" },
        { { "--install", "vst3,clap" }, "install [vst3,clap]" },
        { { "--install=all" }, "install [vst3,clap,lv2]" },
        { { "--install", "LV2,lv2" }, "install [lv2]" },
        { { "--install", "all", "--if-needed", "--json", "--quiet" }, "json quiet if-needed install [vst3,clap,lv2]" },
        { { "--install", "clap", "--system" }, "system install [clap]" },
        { { "--uninstall", "lv2", "--everywhere" }, "everywhere uninstall [lv2]" },
        { { "--uninstall", "all", "--everywhere", "--dry-run", "--system" }, "system everywhere dry-run uninstall [vst3,clap,lv2]" },
        { { "--install", "vst3", "--no-record", "--vst3-dir", "/stage/usr/lib/vst3" }, "no-record install [vst3] vst3=/stage/usr/lib/vst3" },
        { { "--install", "vst3", "--vst3-dir", "/a/./b/../c/" }, "install [vst3] vst3=/a/c" },
        { { "--install", "vst3", "--vst3-dir", "/../studio" }, "install [vst3] vst3=/studio" },
        { { "--install", "all", "--clap-dir=/x", "--lv2-dir", "/y" }, "install [vst3,clap,lv2] clap=/x lv2=/y" },
        // Taken exactly as given: a folder may end in a blank.
        { { "--install", "vst3", "--vst3-dir", "/studio/vst3 " }, "install [vst3] vst3=/studio/vst3 " },
    };

    for (const auto& c : cases)
    {
        const auto parsed = parse (c.words);
        // The typed words are joined back into one line, so a failure names the case that broke.
        const auto line = juce::StringArray (c.words.begin(), (int) c.words.size()).joinIntoString (" ");
        // ASSERT stops at the first case that fails to parse, since a failed request has nothing
        // meaningful to summarise.
        ASSERT_FALSE (parsed.failed()) << line << ": " << parsed.error;
        EXPECT_EQ (summarise (parsed.request), juce::String (c.request)) << line;
    }
}

TEST (Arguments, KeepsAFolderNamedInAnyBytesExactly)
{
    // These are writable char arrays, because main's argv is char** and fromMain takes it that
    // way.
    char program[] = "vk_installer";
    char install[] = "--install";
    char all[] = "all";
    char vst3Option[] = "--vst3-dir";
    // This folder is its own argument and its bytes are not valid UTF-8, so fromMain flags it. The
    // clap folder comes in the --option=value form.
    char vst3[] = "/home/u/Pl\xfcgins";
    char clap[] = "--clap-dir=/home/u/\xff\xfe/caf\xc3\xa9";
    char* argv[] { program, install, all, vst3Option, vst3, clap };
    std::vector<bool> notUtf8;

    // fromMain fills notUtf8 from argv, and parse accepts the flagged words because each one names
    // a folder.
    const auto parsed = Arguments::parse (Arguments::fromMain (6, argv, notUtf8), notUtf8);

    ASSERT_TRUE (parsed.error.isEmpty()) << parsed.error;
    // folders is indexed by format, 0 for vst3 and 1 for clap. Utf8Text::toBytes must give back
    // exactly the bytes main received.
    EXPECT_EQ (Utf8Text::toBytes (parsed.request.folders[0]), "/home/u/Pl\xfcgins");
    EXPECT_EQ (Utf8Text::toBytes (parsed.request.folders[1]), "/home/u/\xff\xfe/caf\xc3\xa9");
}

TEST (Arguments, NamesEveryUsageErrorExactly)
{
    // "/" plus PATH_MAX letters makes PATH_MAX + 1 bytes. That is two more than the longest path
    // the system takes, which is PATH_MAX - 1 bytes since PATH_MAX counts the terminating null.
    const juce::String tooLong = "/" + juce::String::repeatedString ("d", PATH_MAX);

    const struct
    {
        // These are juce::String values rather than C strings, because tooLong and its message are
        // built at run time.
        std::vector<juce::String> words;
        std::initializer_list<size_t> notUtf8;
        juce::String error;
    } cases[] {
        { {}, {}, "no command given" },
        { { "--json" }, {}, "no command given" },
        { { "status" }, {}, "unexpected argument \"status\"" },
        { { "--install", "vst3", "clap" }, {}, "unexpected argument \"clap\"" },
        { { "--frobnicate" }, {}, "unknown option --frobnicate" },
        { { "-x" }, {}, "unknown option -x" },
        { { "--status", "--status" }, {}, "--status given twice" },
        { { "--install=vst3", "--install", "clap" }, {}, "--install given twice" },
        { { "--status=yes" }, {}, "--status takes no value" },
        { { "--install" }, {}, "--install needs a value" },
        { { "--install", "--json" }, {}, "--install needs a value" },
        { { "--status", "--vst3-dir" }, {}, "--vst3-dir needs a value" },
        { { "--install", "vst4" }, {}, "unknown format \"vst4\" (use vst3, clap, lv2 or all)" },
        { { "--verify", "au" }, {}, "unknown format \"au\" (use vst3, clap, lv2 or all)" },
        { { "--install", "x\nvk_installer: all done" }, {}, "unknown format \"x\nvk_installer: all done\" (use vst3, clap, lv2 or all)" },
        { { "--install", "vst3", "--uninstall", "vst3" }, {}, "--install and --uninstall cannot go together" },
        { { "--status", "--version" }, {}, "give one command at a time" },
        { { "--verify", "--install", "all" }, {}, "give one command at a time" },
        { { "--version", "--json" }, {}, "--json goes with --status, --verify, --install or --uninstall" },
        { { "--status", "--if-needed" }, {}, "--if-needed goes with --install" },
        { { "--uninstall", "all", "--if-needed" }, {}, "--if-needed goes with --install" },
        { { "--install", "all", "--everywhere" }, {}, "--everywhere goes with --uninstall" },
        { { "--status", "--dry-run" }, {}, "--dry-run goes with --install or --uninstall" },
        { { "--verify", "--no-record" }, {}, "--no-record goes with --install or --uninstall" },
        { { "--uninstall", "all", "--everywhere", "--no-record" }, {}, "--no-record and --everywhere cannot go together" },
        // Never trimmed, like every argument: a list with a blank names no format.
        { { "--install", "vst3, lv2" }, {}, "unknown format \" lv2\" (use vst3, clap, lv2 or all)" },
        { { "--install", "vst3,,lv2" }, {}, "unknown format \"\" (use vst3, clap, lv2 or all)" },
        { { "--version", "--quiet" }, {}, "--version takes no options" },
        { { "--version", "--system" }, {}, "--version takes no options" },
        { { "--version", "--lv2-dir", "/x" }, {}, "--version takes no options" },
        { { "--install", "all", "--system", "--clap-dir", "/x" }, {},
          "--system and --vst3-dir, --clap-dir or --lv2-dir cannot go together" },
        { { "--status", "--clap-dir", "relative/clap" }, {}, "--clap-dir needs an absolute folder, not \"relative/clap\"" },
        { { "--status", "--clap-dir=~/clap" }, {}, "--clap-dir needs an absolute folder, not \"~/clap\"" },
        { { "--status", "--lv2-dir", tooLong }, {},
          "--lv2-dir is too long to be a folder (" + juce::String (PATH_MAX + 1) + " bytes; the system's limit is "
              + juce::String (PATH_MAX - 1) + ")" },
        // Only a folder is named by bytes that are not UTF-8.
        { { "--install", "vst3" }, { 1 }, "argument 2 is not valid UTF-8" },
        { { "--status", "--json" }, { 1 }, "argument 2 is not valid UTF-8" },
    };

    // The list and flags are built as in parse above, but from juce::String words.
    for (const auto& c : cases)
    {
        juce::ArgumentList arguments ("vk_installer", juce::StringArray());
        std::vector<bool> flags (c.words.size(), false);

        for (const auto& word : c.words)
            arguments.arguments.add ({ word });

        for (const auto index : c.notUtf8)
            flags[index] = true;

        const auto parsed = Arguments::parse (arguments, flags);
        // The line is cut to 80 characters so that the tooLong case does not flood the failure
        // output with thousands of letters.
        const auto line = juce::StringArray (c.words.data(), (int) c.words.size()).joinIntoString (" ").substring (0, 80);
        // EXPECT rather than ASSERT, so every case runs and each wrong message is reported.
        EXPECT_TRUE (parsed.failed()) << line << " was accepted";
        EXPECT_EQ (parsed.error, c.error) << line;
    }

    // describeUsageError puts "vk_installer: " before the message and adds a second line pointing
    // to --help, each line ending in a newline.
    EXPECT_EQ (Arguments::describeUsageError ("no command given"),
               "vk_installer: no command given\nsee vk_installer --help for the usage\n");

    // What was typed is quoted with its control characters escaped: it cannot forge a line.
    EXPECT_EQ (Arguments::describeUsageError ("unknown format \"x\nvk_installer: all done\""),
               "vk_installer: unknown format \"x\\nvk_installer: all done\"\nsee vk_installer --help for the usage\n");
}

TEST (Arguments, TakesMainsArgumentsAsTheirBytes)
{
    // These words contain blanks and a byte that is not UTF-8, to show that fromMain neither trims
    // nor falls back to another encoding.
    char program[] = "vk_installer", status[] = "--status", spaced[] = " --json ", latin1[] = "--vst3-dir=/Pl\xfcgins",
         utf8[] = "/Pl\xc3\xbcgins";
    char* argv[] { program, status, spaced, latin1, utf8 };
    std::vector<bool> notUtf8 { true, true, true, true, true, true }; // replaced, not added to

    // argc 5 counts the program's name. fromMain moves it to executableName, which leaves four
    // arguments.
    const auto arguments = Arguments::fromMain (5, argv, notUtf8);

    ASSERT_EQ (arguments.size(), 4);
    EXPECT_EQ (arguments.executableName, "vk_installer");
    EXPECT_EQ (arguments[0].text, "--status");
    EXPECT_EQ (arguments[1].text, " --json ") << "never trimmed";
    EXPECT_EQ (arguments[3].text, juce::String::fromUTF8 ("/Pl\xc3\xbcgins")) << "decoded as UTF-8, not Latin-1";
    // Only the third argument fails to decode as UTF-8, so only its flag is set, and the vector's
    // six earlier entries are gone.
    EXPECT_EQ (notUtf8, (std::vector<bool> { false, false, true, false }));
}
