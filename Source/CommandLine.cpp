/*
 * Runs the installer from its arguments alone. parse turns the arguments into a Request and throws
 * a UsageError on any bad word or combination. run then carries out exactly one of help, version,
 * status, verify or an install/uninstall pass. Status and verify take their folders from
 * InstallSettings::peek and change nothing on disk. A pass takes its folders from
 * InstallSettings::resolve, first repairs what an interrupted pass left, and then hands the work
 * to runInstallPass or runUninstallEverywhere. Every per-format array is indexed in PluginFormat
 * order. The returned value becomes the exit status.
 */
#include "CommandLine.h"

#include "Constants.h"
#include "Core/BundleCheck.h"
#include "Core/BundleInstaller.h"
#include "Core/BundleStatus.h"
#include "Core/HostFolders.h"
#include "Core/InstallPass.h"
#include "Core/InstallRecord.h"
#include "Core/InstallSettings.h"
#include "EmbeddedProduct.h"

#include <JuceHeader.h>

#include <climits>
#include <iostream>
#include <optional>

namespace
{
    // Printed by --help once run has replaced every %PRODUCT% with the embedded product's name.
    const char* const usage =
        "Usage:\n"
        "  vk_installer                        open the installer's window\n"
        "  vk_installer --help | -h            show this text\n"
        "  vk_installer --version              show the installer's and the product's versions\n"
        "  vk_installer --status [--json]      show what is installed, per format, whether it is whole,\n"
        "                                      and other copies hosts may load instead\n"
        "  vk_installer --verify [FORMATS]     compare the installed FORMATS (default all) file by file\n"
        "                                      with what this installer carries, and list what differs\n"
        "  vk_installer --install FORMATS      install FORMATS: a comma-separated list of vst3, clap, lv2, or all\n"
        "  vk_installer --uninstall FORMATS    remove FORMATS\n"
        "  vk_installer --uninstall FORMATS --everywhere\n"
        "                                      remove FORMATS from the folder in use and from every\n"
        "                                      folder this installer put them in before; copies it\n"
        "                                      did not place are left alone\n"
        "\n"
        "Options for --status, --verify, --install and --uninstall:\n"
        "  --vst3-dir DIR  --clap-dir DIR  --lv2-dir DIR\n"
        "                                      use DIR (absolute) for that format in this run only;\n"
        "                                      the settings file is not changed\n"
        "  --quiet                             print nothing but errors\n"
        "\n"
        "The folders are otherwise those of ~/Music/Vornak/PluginManagerSettings.txt, as in the window\n"
        "(by default ~/.vst3, ~/.clap and ~/.lv2). Installing over an installed bundle replaces it.\n"
        "--status and --verify change nothing on disk. What each pass placed where is kept in\n"
        "${XDG_STATE_HOME:-~/.local/state}/vk_installer/%PRODUCT%.json, with a log of passes in %PRODUCT%.log.\n"
        "\n"
        "Exit status: 0 when every format asked for succeeded, 1 when one failed (the others are still\n"
        "done), 2 for a usage error (nothing is changed). --verify: 0 when every installed format asked\n"
        "for is whole, 1 when one is damaged or outdated.\n"
        "\n"
        "Hosts also look in /usr/lib and /usr/local/lib (vst3, clap, lv2) and in the folders of LV2_PATH\n"
        "and CLAP_PATH; --status names every other copy found there. Remove a copy in a system folder\n"
        "with the tool that put it there (your package manager), or as root.\n"
        "\n"
        "Example, setting up many machines:\n"
        "  for host in studio1 studio2; do ssh \"$host\" vk_installer --install all --quiet; done\n";

    // Everything one command line asks for; parse fills it and refuses it unless exactly one
    // command is set, or help is.
    struct Request
    {
        // version, status and verify count toward the one-command rule together with uninstall;
        // json, quiet and everywhere are modifiers whose pairing parse checks after the loop.
        bool help = false, version = false, status = false, verify = false, json = false, quiet = false, everywhere = false;
        // Empty when no pass was asked for; true for --uninstall, false for --install. Its
        // presence counts as the pass command, and runPass dereferences it.
        std::optional<bool> uninstall; // set by --install or --uninstall
        // One flag per format in PluginFormat order, filled by --install, --uninstall or --verify;
        // printStatus ignores it.
        std::array<bool, 3> formats {};
        // Per-format folder overrides; a default-constructed File means none, leaving that format
        // to the settings file when InstallSettings peeks or resolves.
        std::array<juce::File, 3> folders;
    };

    // Thrown by parse and parseFormats and caught in run, which prints the message and returns 2
    // before anything reads or writes a folder.
    struct UsageError
    {
        juce::String message;
    };

    // Position matches PluginFormat, so indexOf gives the index into Request::folders directly:
    // "--clap-dir" is 1, CLAP.
    const juce::StringArray folderOptions { "--vst3-dir", "--clap-dir", "--lv2-dir" };

    // Trims and lowercases each comma-separated item and sets its flag; "all" sets every flag and
    // repeats are harmless. "VST3, all" gives all three, " Lv2 " only LV2, and an unknown item
    // throws with its trimmed original spelling.
    std::array<bool, 3> parseFormats (const juce::String& list)
    {
        std::array<bool, 3> formats {};

        for (const auto& item : juce::StringArray::fromTokens (list, ",", {}))
        {
            const auto name = item.trim().toLowerCase();

            if (name == "all")
                formats.fill (true);
            else if (const auto format = format_names.indexOf (name, true); format >= 0)
                formats[(size_t) format] = true;
            else
                throw UsageError { "unknown format \"" + item.trim() + "\" (use vst3, clap, lv2 or all)" };
        }

        return formats;
    }

    // Takes the option name as the text before any '=', so "--install=vst3" and "--install vst3"
    // mean the same, and records each name in seen. The arguments are read from left to right.
    // After the loop, the combination is checked: there must be one command, and each modifier may
    // appear only with its command. Any problem throws UsageError.
    Request parse (const juce::ArgumentList& arguments)
    {
        Request request;
        juce::StringArray seen;

        for (int i = 0; i < arguments.size(); ++i)
        {
            const auto argument = arguments[i];
            const auto name = argument.text.upToFirstOccurrenceOf ("=", false, false);

            // A plain word is accepted only where the option before it consumes it as its value.
            if (! argument.isOption())
                throw UsageError { "unexpected argument \"" + argument.text + "\"" };

            // Checked on the name, so "--install=vst3 --install clap" is refused too; "-h" and
            // "--help" are different names and may both appear.
            if (seen.contains (name))
                throw UsageError { name + " given twice" };

            seen.add (name);

            // --verify takes an optional value and is handled on its own just below.
            const auto takesValue = name == "--install" || name == "--uninstall" || folderOptions.contains (name);

            // Its format list is optional: all when none follows.
            if (name == "--verify")
            {
                request.verify = true;
                request.formats.fill (true);

                // "--verify=clap" and "--verify clap" check only CLAP; "--verify --quiet" keeps
                // all formats because an option is never taken as the list.
                if (argument.text.containsChar ('='))
                    request.formats = parseFormats (argument.text.fromFirstOccurrenceOf ("=", false, false));
                else if (i + 1 < arguments.size() && ! arguments[i + 1].isOption())
                    request.formats = parseFormats (arguments[++i].text);

                continue;
            }

            // So "--status=x" is a usage error rather than an ignored value.
            if (! takesValue && argument.text.containsChar ('='))
                throw UsageError { name + " takes no value" };

            juce::String value;

            if (takesValue)
            {
                // The value comes after '=' or from the next argument if that is no option, in
                // which case i skips it. "--install --quiet" therefore fails as needing a value
                // instead of naming a format "--quiet".
                if (argument.text.containsChar ('='))
                    value = argument.text.fromFirstOccurrenceOf ("=", false, false);
                else if (i + 1 < arguments.size() && ! arguments[i + 1].isOption())
                    value = arguments[++i].text;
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
            else if (name == "--everywhere")
                request.everywhere = true;
            else if (name == "--install" || name == "--uninstall")
            {
                // Repeats of one name were refused above, so this fires only for the pair
                // --install and --uninstall.
                if (request.uninstall.has_value())
                    throw UsageError { "--install and --uninstall cannot go together" };

                request.uninstall = name == "--uninstall";
                request.formats = parseFormats (value);
            }
            else if (const auto format = folderOptions.indexOf (name); format >= 0)
            {
                // An empty File from toFolder is read as a refusal: with a leading '/' the value
                // is reported as too long, PATH_MAX - 1 leaving room for the terminating null
                // byte, otherwise as not absolute.
                const auto folder = InstallSettings::toFolder (value);

                if (folder == juce::File() && value.startsWithChar ('/'))
                    throw UsageError { name + " is too long to be a folder (" + juce::String (value.getNumBytesAsUTF8())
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

        // Skips every combination check below, so "--help --install vst3" only prints the usage;
        // unknown options and repeats were still refused in the loop.
        if (request.help)
            return request;

        // "--status --verify" counts 2 and is refused; a lone "--quiet" counts 0.
        const auto commands = (int) request.version + (int) request.status + (int) request.verify + (int) request.uninstall.has_value();

        if (commands == 0)
            throw UsageError { "no command given" };

        if (commands > 1)
            throw UsageError { "give one command at a time" };

        if (request.json && ! request.status)
            throw UsageError { "--json goes with --status" };

        // Holds only with --uninstall: both an empty optional and --install compare unequal to
        // true.
        if (request.everywhere && request.uninstall != std::optional<bool> (true))
            throw UsageError { "--everywhere goes with --uninstall" };

        const auto hasFolders = std::any_of (request.folders.begin(), request.folders.end(), [] (const juce::File& f) { return f != juce::File(); });

        // --json and --everywhere were already refused without their own commands, so quiet and
        // folder overrides are what is left to refuse here.
        if (request.version && (request.quiet || hasFolders))
            throw UsageError { "--version takes no options" };

        return request;
    }

    //==============================================================================
    int printStatus (const std::array<juce::File, 3>& folders, bool json)
    {
        const auto name = EmbeddedProduct::getName(), version = EmbeddedProduct::getVersion();
        juce::Array<juce::var> formats;
        int status = 0;

        for (int format = 0; format < numPluginFormats; ++format)
        {
            const auto& folder = folders[(size_t) format];
            // The bundle's file name: the product name followed by the format's extension, such as
            // ".vst3".
            const auto bundleName = name + format_extensions[format];

            // A folder no pass could use (no usable home folder, a path too long) has no state.
            if (const auto usable = BundleInstaller::checkInstallFolder (folder, bundleName); usable.failed())
            {
                std::cerr << format_names[format] << " failed: " << usable.getErrorMessage() << "\n";
                status = 1;
                continue;
            }

            const auto archive = EmbeddedProduct::getArchives()[(size_t) format];
            // Given the embedded archive here, whereas printVerification asks for the state
            // without it and runs its own full check.
            const auto state = BundleStatus::getFormatState (format, folder, name, version, archive.data, archive.size);
            const auto bundle = BundleStatus::getBundle (folder, bundleName);
            const auto setAside = BundleInstaller::findSetAsideBundle (folder, bundleName);
            const auto otherCopies = HostFolders::findOtherCopies (name, format, folder);
            const auto visible = HostFolders::isVisibleToHosts (format, folder);

            if (! json)
            {
                // Fixed columns: the format name padded to 6 characters, the label to 22, then the
                // bundle path.
                std::cout << format_names[format].paddedRight (' ', 6) << state.getLabel().paddedRight (' ', 22)
                          << bundle.getFullPathName() << "\n";

                if (state.isDamaged())
                    std::cout << "      " << state.problems[0] << "; --install " << format_names[format].toLowerCase() << " repairs it\n";

                // Described and left: putting it back is for a pass, not for a question.
                if (setAside != juce::File())
                    std::cout << "      an interrupted pass left " << bundleName
                              << " set aside; the next install or window start puts it back\n";

                if (state.installed && ! visible)
                    std::cout << "      " << HostFolders::describeInvisibility (format, folder, bundleName) << "\n";

                // A known version is shown as "(v...)". An origin of "earlierInstall" gets the
                // --everywhere hint; any other origin is described as a copy hosts may load
                // instead.
                for (const auto& copy : otherCopies)
                    std::cout << "      also in " << copy.bundle.getFullPathName()
                              << (copy.version.isNotEmpty() ? " (v" + copy.version + ")" : juce::String())
                              << (copy.origin == "earlierInstall" ? ": left by an earlier install; --uninstall " + format_names[format].toLowerCase()
                                                                        + " --everywhere removes it"
                                                                  : juce::String (": hosts may load it instead"))
                              << "\n";

                continue;
            }

            juce::Array<juce::var> copies, problems;

            for (const auto& copy : otherCopies)
            {
                // The var takes the DynamicObject and counts references to it, so no delete is
                // needed.
                auto* item = new juce::DynamicObject();
                item->setProperty ("bundle", copy.bundle.getFullPathName());
                // An empty version becomes a void var, which the JSON writer emits as null rather
                // than "".
                item->setProperty ("version", copy.version.isNotEmpty() ? juce::var (copy.version) : juce::var());
                item->setProperty ("origin", copy.origin);
                copies.add (juce::var (item));
            }

            for (const auto& problem : state.problems)
                problems.add (problem);

            auto* entry = new juce::DynamicObject();
            entry->setProperty ("format", format_names[format]);
            entry->setProperty ("folder", folder.getFullPathName());
            entry->setProperty ("bundle", bundle.getFullPathName());
            entry->setProperty ("installed", state.installed);
            entry->setProperty ("installedVersion", state.installedVersion.isNotEmpty() ? juce::var (state.installedVersion) : juce::var());
            entry->setProperty ("needsUpdate", state.needsUpdate);
            // null unless the bundle is installed and was checked, so false only ever means a
            // check found it not whole.
            entry->setProperty ("whole", state.installed && state.checked ? juce::var (state.whole) : juce::var());
            entry->setProperty ("problems", problems);
            entry->setProperty ("visibleToHosts", visible);
            entry->setProperty ("setAside", setAside != juce::File() ? juce::var (setAside.getFullPathName()) : juce::var());
            entry->setProperty ("otherCopies", copies);
            formats.add (juce::var (entry));
        }

        if (json)
        {
            auto* root = new juce::DynamicObject();
            root->setProperty ("product", name);
            root->setProperty ("version", version);
            root->setProperty ("formats", formats);
            // The true asks for the whole document on one line.
            std::cout << juce::JSON::toString (juce::var (root), true) << "\n";
        }

        return status;
    }

    // For each format asked for: the folder must be usable, then the state is read, then a
    // file-by-file comparison with the embedded archive runs when the installed version is the
    // current one. Returns 1 for an unusable folder, or for an installed bundle whose report is
    // not whole. A format that is not installed only prints its label.
    int printVerification (const std::array<bool, 3>& formats, const std::array<juce::File, 3>& folders)
    {
        const auto name = EmbeddedProduct::getName(), version = EmbeddedProduct::getVersion();
        int status = 0;

        for (int format = 0; format < numPluginFormats; ++format)
        {
            if (! formats[(size_t) format])
                continue;

            const auto& folder = folders[(size_t) format];
            const auto bundleName = name + format_extensions[format];

            if (const auto usable = BundleInstaller::checkInstallFolder (folder, bundleName); usable.failed())
            {
                std::cerr << format_names[format] << " failed: " << usable.getErrorMessage() << "\n";
                status = 1;
                continue;
            }

            const auto archive = EmbeddedProduct::getArchives()[(size_t) format];
            const auto state = BundleStatus::getFormatState (format, folder, name, version);
            const auto bundle = BundleStatus::getBundle (folder, bundleName);
            // The state's own label, replaced by WHOLE or DAMAGED only when the full comparison
            // ran.
            juce::String label = state.getLabel();
            BundleCheck::Report report;

            // Another version is not compared file by file: it is simply not this one.
            if (state.installed && ! state.needsUpdate)
            {
                report = BundleCheck::check (archive.data, archive.size, bundle, BundleCheck::Depth::full);
                label = report.whole ? "WHOLE" : "DAMAGED";
            }

            if (state.installed && ! report.whole)
                status = 1;

            std::cout << format_names[format].paddedRight (' ', 6) << label.paddedRight (' ', 22) << bundle.getFullPathName() << "\n";

            for (const auto& problem : report.problems)
                std::cout << "      " << problem << "\n";
        }

        return status;
    }

    // Runs the pass and prints one line per outcome. request.uninstall must hold a value, which
    // parse ensures when no other command is set. Failures go to stderr even with --quiet;
    // successes and notes go to stdout unless --quiet. Returns 1 when any outcome failed.
    int runPass (const Request& request, const std::array<juce::File, 3>& folders)
    {
        const auto uninstall = *request.uninstall;
        PassControl control;

        // One write per line: the formats wait on threads of their own.
        if (! request.quiet)
            control.onWait = [] (const juce::String& line) { std::cerr << (line + "\n"); };

        std::vector<FolderOutcome> results;

        if (request.everywhere)
        {
            // The outcomes arrive already paired with format and folder and are used as they are.
            results = runUninstallEverywhere (request.formats, folders, EmbeddedProduct::getName(), EmbeddedProduct::getVersion(), &control);
        }
        else
        {
            const auto outcomes = runInstallPass (request.formats, folders, EmbeddedProduct::getName(), EmbeddedProduct::getVersion(),
                                                  uninstall, EmbeddedProduct::getArchives(), &control);

            // runInstallPass gives one outcome per format; only processed ones are reported.
            for (int format = 0; format < numPluginFormats; ++format)
                if (outcomes[(size_t) format].processed)
                    results.push_back ({ format, folders[(size_t) format], outcomes[(size_t) format] });
        }

        int status = 0;

        for (const auto& [format, folder, outcome] : results)
        {
            const auto line = describeOutcome (format, outcome, uninstall, folder);

            if (outcome.result.failed())
            {
                std::cerr << line << "\n";
                status = 1;
            }
            else if (! request.quiet)
            {
                std::cout << line << "\n";
            }

            if (outcome.note.isNotEmpty() && ! request.quiet)
                std::cout << format_names[format] << " note: " << outcome.note << "\n";
        }

        return status;
    }
}

const char* const CommandLine::noDisplayMessage = "no display to open the window on; see vk_installer --help for the command line";

// Returns 2 for a UsageError, 0 for help and version, otherwise what the chosen printer or pass
// returns. Commands are tried in the order help, version, status, verify, pass; parse leaves at
// most one besides help set.
int CommandLine::run (const juce::ArgumentList& arguments)
{
    Request request;

    try
    {
        request = parse (arguments);
    }
    catch (const UsageError& error)
    {
        std::cerr << "vk_installer: " << error.message << "\n"
                  << "see vk_installer --help for the usage\n";
        return 2;
    }

    if (request.help)
    {
        std::cout << juce::String (usage).replace ("%PRODUCT%", EmbeddedProduct::getName());
        return 0;
    }

    if (request.version)
    {
        // The installer's own version from the generated ProjectInfo, next to the version of the
        // product it carries.
        std::cout << "vk_installer " << ProjectInfo::versionString << " (" << EmbeddedProduct::getName() << " "
                  << EmbeddedProduct::getVersion() << ")\n";
        return 0;
    }

    // A question changes nothing on disk: the folders are read, not made, and what a killed pass
    // left is described, not put right.
    if (request.status)
        return printStatus (InstallSettings::peek (request.folders).installDirs, request.json);

    // peek reads the same folders as resolve below without making them.
    if (request.verify)
        return printVerification (request.formats, InstallSettings::peek (request.folders).installDirs);

    // The folders the window would use, then this run's own; a pass killed half-way is put right
    // before anything is looked at.
    const auto folders = InstallSettings::resolve (request.folders).installDirs;
    // Runs before the pass, so a bundle set aside by a killed pass is back in place when the pass
    // looks at the folder.
    repairInterruptedPasses (folders, EmbeddedProduct::getName());

    return runPass (request, folders);
}
