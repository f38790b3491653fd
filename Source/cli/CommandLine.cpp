/*
 * Runs one command without a window and returns the process's exit status. runCommand parses the
 * words, drops formats the product does not ship, answers --help and --version, and picks the
 * folders: the system's, or the settings file's with this run's own folders over them. --status
 * and --verify then only read. A dry run previews the pass. Otherwise interrupted passes are
 * repaired and a BackgroundPass works off this thread while this one polls the signal pipe every
 * 100 ms, prints each format as it ends, says waits and draws the progress line. Notes the install
 * record adds after the last format are said at the end, and a signal makes the status 128 plus
 * its number.
 */
#include "CommandLine.h"

#include "Arguments.h"
#include "Console.h"
#include "ProgressLine.h"
#include "SignalHandover.h"
#include "core/formats/EmbeddedProduct.h"
#include "core/formats/Utf8Text.h"
#include "core/install/BundleInstaller.h"
#include "core/state/HomeGuard.h"
#include "core/install/InstallPass.h"
#include "core/inventory/Inventory.h"
#include "core/state/InstallRecord.h"
#include "core/state/InstallSettings.h"
#include "core/status/BundleStatus.h"
#include "core/text/JsonText.h"

#include <InstallerVersion.h>

#include <optional>
#include <set>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Declared ahead because CommandLine::run calls it while its body comes after the public
    // functions.
    int runCommand (const juce::ArgumentList& arguments, const std::vector<bool>& notUtf8);

    // %PRODUCT% is replaced with the embedded product's name before the text is printed.
    const char* const usage =
        "Usage:\n"
        "  vk_installer                        open the installer's window\n"
        "  vk_installer --help | -h            show this text\n"
        "  vk_installer --version              show the installer's and the product's versions\n"
        "  vk_installer --status [--json]      show what is installed, per format, whether it is whole,\n"
        "                                      every other copy hosts can find, and which one they load\n"
        "  vk_installer --verify [FORMATS] [--json]\n"
        "                                      compare the installed FORMATS (default all) file by file\n"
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
        "  --system                            use /usr/local/lib/vst3, /usr/lib/clap and\n"
        "                                      /usr/local/lib/lv2, for every user (root to change\n"
        "                                      them); a copy a package placed is left to the package\n"
        "                                      manager\n"
        "  --json                              print one JSON document for tools (for --install and\n"
        "                                      --uninstall: each format's action and \"changed\")\n"
        "  --quiet                             print nothing but errors\n"
        "  --if-needed                         with --install: leave alone a format whose installed\n"
        "                                      copy is whole and current\n"
        "  --dry-run                           with --install or --uninstall: say what the pass would\n"
        "                                      do (\"would install ...\"), changing nothing\n"
        "  --no-record                         with --install or --uninstall: keep no record, log,\n"
        "                                      settings file or state folder (for staging a package)\n"
        "\n"
        "The folders are otherwise those of ~/Music/Vornak/PluginManagerSettings.txt, as in the window\n"
        "(by default ~/.vst3, ~/.clap and ~/.lv2). Installing over an installed bundle replaces it.\n"
        "--status and --verify change nothing on disk. What each pass placed where is kept in\n"
        "${XDG_STATE_HOME:-~/.local/state}/vk_installer/%PRODUCT%.json, with a log of passes in %PRODUCT%.log.\n"
        "Each format's line is printed when it ends. Ctrl-C, SIGTERM or a hang-up stops the pass where\n"
        "no bundle is half-changed: each format keeps its old bundle or has its new one.\n"
        "\n"
        "Exit status: 0 when every format asked for succeeded, 1 when one failed (the others are still\n"
        "done) or the output could not be written, 2 for a usage error (nothing is changed),\n"
        "128 + the signal's number when a signal stopped the pass (130, 143, 129).\n"
        "--verify: 0 when every installed format asked for is whole or of another version (not checked),\n"
        "1 when one is damaged.\n"
        "\n"
        "Hosts also look in the system's folders (/usr/lib/vst3, /usr/lib/clap, /usr/lib/lv2 and others)\n"
        "and in those of LV2_PATH and CLAP_PATH; --status names every copy of the product found there,\n"
        "by what it says of itself (an LV2 plug-in's URI, a VST3 module's classes), and the one hosts\n"
        "load. Remove a copy in a system folder with the tool that put it there (your package manager),\n"
        "or as root.\n"
        "\n"
        "Example, setting up many machines (ssh's commands do not see ~/.local/bin: give the full path):\n"
        "  for host in studio1 studio2; do ssh \"$host\" '~/.local/bin/vk_installer --install all --quiet'; done\n"
        "  ansible-playbook -i hosts ansible/vk_installer.yml   (the release's example, for studios)\n";

    //==============================================================================
    juce::var versionOrNull (const juce::String& version)
    {
        // An unknown version goes into the JSON as null rather than an empty string.
        return version.isNotEmpty() ? juce::var (version) : juce::var();
    }

    /** "problems", and when a name in one is not UTF-8 (which reads as U+FFFD there),
        "problemsHex": each problem's bytes in hexadecimal, or null for one that is UTF-8.
    */
    void setProblems (juce::DynamicObject& entry, const Inventory::FormatState& state)
    {
        // hex runs parallel to problems, one entry each. When problems hold "a" and a name with a
        // stray byte, problemsHex is [null, that name's hex]. problemsHex is left out entirely
        // when no problem has a stray byte.
        juce::Array<juce::var> problems, hex;
        auto anyHex = false;

        for (const auto& problem : state.problems)
        {
            const auto exact = ! Utf8Text::holdsStrayBytes (problem);
            anyHex = anyHex || ! exact;
            problems.add (problem);
            hex.add (exact ? juce::var() : juce::var (Utf8Text::toHex (problem)));
        }

        entry.setProperty ("problems", problems);

        if (anyHex)
            entry.setProperty ("problemsHex", hex);
    }

    /** The one JSON document of a command; a pass's also says whether it changed the disk and
        its notes.
    */
    void printDocument (const juce::Array<juce::var>& formats, std::optional<bool> changed = {}, const juce::Array<juce::var>& notes = {})
    {
        const auto& product = Inventory::Product::getEmbedded();
        // Owned by the juce::var it is wrapped in below, which counts references to DynamicObject.
        auto* root = new juce::DynamicObject();
        root->setProperty ("product", product.name);
        root->setProperty ("version", product.version);

        // "changed" and "notes" are written only for a pass, so --status and --verify print
        // neither. A dry run passes changed but no notes, so its "notes" is an empty array.
        if (changed.has_value())
            root->setProperty ("changed", *changed);

        root->setProperty ("formats", formats);

        if (changed.has_value())
            root->setProperty ("notes", notes);

        Console::out (JsonText::write (juce::var (root)));
    }

    /** What a pass did to one format in one folder, for tools. */
    juce::var describeAction (int format, PassAction action, const juce::File& folder, const juce::String& reason)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("format", format_names[format]);
        entry->setProperty ("action", getActionName (action));
        Utf8Text::setPath (*entry, "bundle", BundleStatus::getBundle (folder, Inventory::Product::getEmbedded().getBundleName (format)));
        // An empty reason is written as null, so a tool can test for its absence.
        entry->setProperty ("reason", reason.isNotEmpty() ? juce::var (reason) : juce::var());
        return juce::var (entry);
    }

    /** A format's line as it ends: a failure on stderr unless the JSON says it, anything else on
        stdout unless quiet, then its note. True for a failure.
    */
    bool sayEnded (int format, const FormatOutcome& outcome, const juce::String& line, bool json, bool printLines)
    {
        // A format stopped by a signal is not counted as a failure: its line goes to stdout like a
        // success, and the status comes from the signal instead.
        const auto failed = outcome.result.failed() && ! outcome.stopped;

        // A failure reaches stderr even with --quiet; only --json holds it back, because the
        // document carries it.
        if (failed && ! json)
            Console::errLine (line);
        else if (! failed && printLines)
            Console::outLine (line);

        if (outcome.note.isNotEmpty() && printLines)
            Console::outLine (format_names[format] + " note: " + outcome.note);

        return failed;
    }

    /** Says once, on stderr, each bundle the pass waits for because another installer holds it. */
    void sayWaits (const BackgroundPass& pass, juce::StringArray& waitsSaid, bool quiet, ProgressLine& progress)
    {
        // waits maps each bundle to its message. A bundle is added to waitsSaid even when quiet,
        // so one waited on over many polls is said at most once.
        const auto waits = pass.getWaits();

        for (const auto& bundle : waits.getAllKeys())
        {
            if (! waitsSaid.contains (bundle) && ! quiet)
            {
                // Clears the progress line first so the message does not land in the middle of it.
                progress.clear();
                Console::errLine (waits[bundle]);
            }

            waitsSaid.addIfNotAlreadyThere (bundle);
        }
    }

    /** The reason a tool is given: why a format failed, stopped or was left. */
    juce::String reasonFor (PassAction action, const FormatOutcome& outcome, const juce::String& left = {})
    {
        // Anything other than a failure, a stop or a format left alone gets an empty reason, which
        // becomes null in the JSON.
        if (action == PassAction::failed || action == PassAction::stopped)
            return outcome.result.getErrorMessage();

        return action == PassAction::left ? left : juce::String();
    }

    /** A format's line: its name, its label, its bundle. */
    void printLine (int format, const juce::String& label, const juce::File& bundle)
    {
        // The name is padded to 6 columns and the label to 22, so "vst3" starts a line with two
        // spaces after it and every bundle path starts in column 29.
        Console::outLine (format_names[format].paddedRight (' ', 6) + label.paddedRight (' ', 22) + bundle.getFullPathName());
    }

    /** The formats asked for, read; a folder no pass could use is said, worded as the pass words a
        format that failed, and counts as a failure.
    */
    std::vector<Inventory::FormatState> readFormats (const PerFormat<bool>& selected, const PerFormat<juce::File>& folders, int& status)
    {
        std::vector<Inventory::FormatState> states;

        for (int format = 0; format < numPluginFormats; ++format)
        {
            if (! selected[(size_t) format])
                continue;

            // A format left unselected is not read at all, so it appears in neither the lines nor
            // the JSON.
            auto state = Inventory::read (Inventory::Product::getEmbedded(), format, folders[(size_t) format]);

            if (state.usable.failed())
            {
                FormatOutcome unusable;
                unusable.processed = true;
                unusable.result = state.usable;
                // Worded as an install that failed, with uninstall false. The format is left out
                // of the returned states, so its JSON has no entry for it, while the status
                // becomes 1.
                Console::errLine (describeOutcome (format, unusable, false, folders[(size_t) format]));
                status = 1;
                continue;
            }

            states.push_back (std::move (state));
        }

        return states;
    }

    int printStatus (const PerFormat<juce::File>& folders, bool json)
    {
        const auto& product = Inventory::Product::getEmbedded();
        // --status always reads every format; --status takes no format list.
        PerFormat<bool> all;
        all.fill (true);
        int status = 0;
        juce::Array<juce::var> formats;

        for (const auto& state : readFormats (all, folders, status))
        {
            if (! json)
            {
                printLine (state.format, state.getLabel(), state.bundle);

                // Indented six spaces, the width of the name column.
                for (const auto& line : state.describe (product))
                    Console::outLine ("      " + line);

                continue;
            }

            juce::Array<juce::var> copies;

            for (const auto& copy : state.otherCopies)
            {
                auto* item = new juce::DynamicObject();
                Utf8Text::setPath (*item, "bundle", copy.bundle);
                item->setProperty ("version", versionOrNull (copy.version));
                item->setProperty ("origin", copy.origin);
                copies.add (juce::var (item));
            }

            auto* entry = new juce::DynamicObject();
            entry->setProperty ("format", format_names[state.format]);
            entry->setProperty ("offered", state.offered);
            Utf8Text::setPath (*entry, "folder", state.folder);
            Utf8Text::setPath (*entry, "bundle", state.bundle);
            entry->setProperty ("installed", state.installed);
            entry->setProperty ("installedVersion", versionOrNull (state.installedVersion));
            entry->setProperty ("needsUpdate", state.needsUpdate());
            // An unchecked bundle has no whole value and is written as null, unlike true or false.
            entry->setProperty ("whole", state.whole.has_value() ? juce::var (*state.whole) : juce::var());
            setProblems (*entry, state);
            entry->setProperty ("visibleToHosts", state.visibleToHosts);

            // An empty File means nothing is set aside, written as null.
            if (state.setAside != juce::File())
                Utf8Text::setPath (*entry, "setAside", state.setAside);
            else
                entry->setProperty ("setAside", juce::var());

            if (state.hostLoads != juce::File())
                Utf8Text::setPath (*entry, "hostLoads", state.hostLoads);
            else
                entry->setProperty ("hostLoads", juce::var());

            entry->setProperty ("otherCopies", copies);

            juce::Array<juce::var> notes;

            for (const auto& note : state.notes)
                notes.add (note);

            entry->setProperty ("notes", notes);
            formats.add (juce::var (entry));
        }

        if (json)
            printDocument (formats);

        return status;
    }

    int printVerification (const PerFormat<bool>& selected, const PerFormat<juce::File>& folders, bool json)
    {
        const auto& product = Inventory::Product::getEmbedded();
        int status = 0;
        juce::Array<juce::var> formats;

        // status may already be 1 from a folder readFormats could not use.
        for (const auto& state : readFormats (selected, folders, status))
        {
            // Another version is not compared file by file: it is simply not this one.
            if (state.isDamaged())
                status = 1;

            if (json)
            {
                auto* entry = new juce::DynamicObject();
                entry->setProperty ("format", format_names[state.format]);
                Utf8Text::setPath (*entry, "bundle", state.bundle);
                entry->setProperty ("installedVersion", versionOrNull (state.installedVersion));
                entry->setProperty ("whole", state.whole.has_value() ? juce::var (*state.whole) : juce::var());
                setProblems (*entry, state);
                formats.add (juce::var (entry));
                continue;
            }

            // A format that is not installed, or is of another version, gets its own state's
            // label. Only the same version with whole set to true is "WHOLE". The same version
            // whose whole is false or unset is "DAMAGED".
            const auto label = ! state.installed                 ? state.getLabel()
                               : state.versionOrder != 0         ? state.getLabel()
                               : state.whole == std::optional<bool> (true) ? juce::String ("WHOLE")
                                                                           : juce::String ("DAMAGED");
            printLine (state.format, label, state.bundle);

            // versionOrder is nonzero when the installed version differs from the carried one.
            // Such a bundle has no problems to list, so this line says why.
            if (state.versionOrder != 0)
                Console::outLine ("      v" + state.installedVersion + " installed; this installer carries " + product.version + "; not checked");

            for (const auto& problem : state.problems)
                Console::outLine ("      " + problem);
        }

        if (json)
            printDocument (formats);

        return status;
    }

    juce::String describeProgress (BackgroundPass& pass, const PerFormat<bool>& selected, bool uninstall)
    {
        juce::StringArray atWork;

        // Lists only the selected formats that have not ended. With vst3 done and clap and lv2
        // still at work: "installing 40% (clap, lv2)".
        for (size_t format = 0; format < selected.size(); ++format)
            if (selected[format] && ! pass.hasFormatEnded (format))
                atWork.add (format_names[(int) format]);

        return juce::String (uninstall ? "uninstalling " : "installing ") + juce::String (pass.getShownPercent()) + "%"
               + (atWork.isEmpty() ? juce::String() : " (" + atWork.joinIntoString (", ") + ")");
    }

    /** --uninstall --everywhere: one pass over the folders in use and every folder the record
        names, each folder's line printed as it ends, as runPass prints a format's.
    */
    int runEverywhere (const Arguments::Request& request, const PerFormat<juce::File>& folders)
    {
        const auto name = EmbeddedProduct::getName();
        const auto version = EmbeddedProduct::getVersion();
        const auto printLines = ! request.quiet && ! request.json;
        // The targets are the folders in use plus those the record names for the selected formats.
        const auto targets = getUninstallTargets (request.formats, folders, name);

        SignalHandover signals;
        ProgressLine progress (! request.quiet && Console::errIsTerminal());
        juce::Array<juce::var> results, notes;
        std::set<juce::String> notesSaid, linesSaid;
        std::vector<juce::String> notesPrinted;
        bool changed = false;
        int status = 0;

        // Each note as first printed is kept in notesPrinted, so the note's final text can be
        // compared with it by position below.
        auto print = [&] (const FolderOutcome& ended)
        {
            const auto& outcome = ended.outcome;
            progress.clear();

            if (sayEnded (ended.format, outcome, describeFolderOutcome (ended, name), request.json, printLines))
                status = 1;

            notesPrinted.push_back (outcome.note);
        };

        BackgroundPass pass (targets, name, version);
        juce::StringArray waitsSaid;

        while (! pass.isFinished())
        {
            // Waits up to 100 ms for a signal on the pipe. With no pipe it polls no descriptor and
            // only sleeps, so the loop still checks the pass ten times a second.
            pollfd wake { signals.getReadFd(), POLLIN, 0 };
            ::poll (&wake, signals.getReadFd() >= 0 ? 1 : 0, 100);

            // The pass is asked to stop but runs on to a point where no bundle is half-changed;
            // the loop keeps going until it reports finished.
            if (signals.take() != 0)
                pass.requestStop();

            for (const auto& ended : pass.takeEndedFolders())
                print (ended);

            sayWaits (pass, waitsSaid, request.quiet, progress);

            progress.show ("uninstalling " + juce::String (pass.getShownPercent()) + "%");
        }

        const auto& ended = pass.getFolderOutcomes();

        // Folders that ended between the last poll and the finish are printed here, or they would
        // never get a line.
        for (const auto& last : pass.takeEndedFolders())
            print (last);

        progress.clear();

        for (size_t i = 0; i < ended.size(); ++i)
        {
            // The record is written after the last folder: what it adds to a note is said once.
            const auto& folder = ended[i];
            const auto& outcome = folder.outcome;
            const auto said = i < notesPrinted.size() ? notesPrinted[i] : juce::String();
            // Only the part the record added is printed. Printed "kept old copy" and final "kept
            // old copy; record not written" give "record not written". A final note that does not
            // start with the printed one is printed whole.
            const auto added = outcome.note.startsWith (said) ? outcome.note.substring (said.length()).trimCharactersAtStart ("; ")
                                                              : outcome.note;
            const auto line = format_names[folder.format] + " note: " + added;

            // linesSaid and notesSaid keep a line or note that is the same for several folders of
            // one format from being said twice.
            if (added.isNotEmpty() && printLines && linesSaid.insert (line).second)
                Console::outLine (line);

            if (const auto note = format_names[folder.format] + ": " + outcome.note; outcome.note.isNotEmpty() && notesSaid.insert (note).second)
                notes.add (note);

            if (! request.json)
                continue;

            // A folder left alone has its own reason in left; any other is judged as an uninstall
            // that found nothing before.
            const auto action = folder.left.isNotEmpty() ? PassAction::left : getAction (outcome, true, BundleCheck::Found::nothing);
            changed = changed || changedDisk (action);

            results.add (describeAction (folder.format, action, folder.folder, reasonFor (action, outcome, folder.left)));
        }

        if (request.json)
            printDocument (results, changed, notes);

        // SIGINT gives 130, SIGTERM 143 and SIGHUP 129. This overrides a failure status.
        if (const auto signal = signals.getFirst(); signal != 0)
            return 128 + signal;

        return status;
    }

    /** What an install finds in each selected format's folder before it starts, for its action
        and for --if-needed: left alone only when whole by the same check --verify makes.
    */
    PerFormat<BundleCheck::Found> readBefore (const PerFormat<bool>& selected, const PerFormat<juce::File>& folders, bool uninstall)
    {
        PerFormat<BundleCheck::Found> before {};
        before.fill (BundleCheck::Found::nothing);

        // An uninstall reads nothing; every format then counts as having found nothing.
        if (! uninstall)
            for (int format = 0; format < numPluginFormats; ++format)
                if (selected[(size_t) format])
                    before[(size_t) format] = Inventory::readInstalled (Inventory::Product::getEmbedded(), format, folders[(size_t) format]).getFound();

        return before;
    }

    /** What the pass would do, in the pass's own words for tools and with "would" for people;
        reads what the pass reads and changes nothing. 1 when a format would fail.
    */
    int runDryRun (const Arguments::Request& request, const PerFormat<juce::File>& folders)
    {
        // request.uninstall is set here: parse lets --dry-run through only with --install or
        // --uninstall.
        const auto uninstall = *request.uninstall;
        const auto name = EmbeddedProduct::getName();
        const auto printLines = ! request.quiet && ! request.json;
        juce::Array<juce::var> results;
        bool changed = false;
        int status = 0;

        auto say = [&] (int format, PassAction action, const FormatOutcome& outcome, const juce::File& folder, const juce::String& left)
        {
            changed = changed || changedDisk (action);
            // A failure sets the status to 1 and nothing lowers it again.
            status = action == PassAction::failed ? 1 : status;

            if (printLines)
                Console::outLine (describePlanned (format, action, outcome, folder, name, left));

            if (request.json)
                results.add (describeAction (format, action, folder, reasonFor (action, outcome, left)));
        };

        if (request.everywhere)
        {
            for (const auto& planned : previewUninstallEverywhere (getUninstallTargets (request.formats, folders, name), name))
                say (planned.format, planned.left.isNotEmpty() ? PassAction::left : getAction (planned.outcome, true, BundleCheck::Found::nothing),
                     planned.outcome, planned.folder, planned.left);
        }
        else
        {
            const auto before = readBefore (request.formats, folders, uninstall);
            // With --if-needed a format whose installed copy is whole and current drops out of
            // toRun. It is still reported below, as unchanged.
            const auto toRun = request.ifNeeded ? getFormatsNeedingInstall (request.formats, before) : request.formats;
            const auto planned = previewInstallPass (toRun, folders, name, uninstall);

            for (size_t format = 0; format < toRun.size(); ++format)
                if (request.formats[format])
                    say ((int) format, toRun[format] ? getAction (planned[format], uninstall, before[format]) : PassAction::unchanged,
                         planned[format], folders[format], {});
        }

        if (request.json)
            printDocument (results, changed);

        return status;
    }

    /** Runs the pass off this thread, so that this one can print each format as it ends, say
        when a format waits for another installer, draw the progress line and take signals.
    */
    int runPass (const Arguments::Request& request, const PerFormat<juce::File>& folders)
    {
        // Set here as in runDryRun: the parser allows a pass only with --install or --uninstall.
        const auto uninstall = *request.uninstall;
        const auto name = EmbeddedProduct::getName();
        const auto version = EmbeddedProduct::getVersion();
        const auto archives = EmbeddedProduct::getArchives();
        const auto printLines = ! request.quiet && ! request.json;

        if (request.everywhere)
            return runEverywhere (request, folders);

        // A single round of the request's formats and folders.
        const auto rounds = std::vector<PassRound> { { request.formats, folders } };

        SignalHandover signals;
        ProgressLine progress (! request.quiet && Console::errIsTerminal());
        juce::Array<juce::var> results, notes;
        bool changed = false;
        int status = 0;

        for (const auto& round : rounds)
        {
            // A signal ends the rounds too: what is left is for another run.
            if (signals.getFirst() != 0)
                break;

            const auto& dirs = round.installDirs;
            // Read before the pass starts, since the action reported afterwards depends on what
            // the folder held.
            const auto before = readBefore (round.selected, dirs, uninstall);

            const auto toRun = request.ifNeeded ? getFormatsNeedingInstall (round.selected, before) : round.selected;
            juce::StringArray waitsSaid;
            // printed stops a format being said again on a later poll or on the final call.
            PerFormat<bool> printed {};
            PerFormat<FormatOutcome> outcomes;

            auto printEnded = [&] (BackgroundPass& pass)
            {
                for (size_t format = 0; format < toRun.size(); ++format)
                {
                    if (! toRun[format] || printed[format] || ! pass.hasFormatEnded (format))
                        continue;

                    printed[format] = true;
                    outcomes[format] = pass.getEndedOutcome (format);
                    const auto& outcome = outcomes[format];
                    progress.clear();

                    if (sayEnded ((int) format, outcome, describeOutcome ((int) format, outcome, uninstall, dirs[format]), request.json, printLines))
                        status = 1;
                }
            };

            // Formats --if-needed leaves alone are said before the pass starts, not as it ends.
            for (size_t format = 0; format < toRun.size(); ++format)
                if (round.selected[format] && ! toRun[format] && printLines)
                    Console::outLine (describeLeftAlone ((int) format, dirs[format]));

            {
                // The pass lives only in this block. What is needed after it, outcomes and notes,
                // is copied out before the block ends.
                BackgroundPass pass (toRun, dirs, name, version, uninstall, archives);

                while (! pass.isFinished())
                {
                    pollfd wake { signals.getReadFd(), POLLIN, 0 };
                    ::poll (&wake, signals.getReadFd() >= 0 ? 1 : 0, 100);

                    if (signals.take() != 0)
                        pass.requestStop();

                    printEnded (pass);

                    sayWaits (pass, waitsSaid, request.quiet, progress);

                    progress.show (describeProgress (pass, toRun, uninstall));
                }

                // A reference into the pass, used only inside this block where the pass still
                // exists.
                const auto& ended = pass.getOutcomes();
                // Says formats that ended between the last poll and the finish.
                printEnded (pass);
                progress.clear();

                // The record is written after the last format ends: what it adds to a note is said now.
                for (size_t format = 0; format < toRun.size(); ++format)
                {
                    if (! toRun[format])
                        continue;

                    // said is the note as printed when the format ended. outcomes then takes the
                    // final outcome, which the JSON below reports.
                    const auto said = outcomes[format].note;
                    outcomes[format] = ended[format];
                    const auto added = ended[format].note.startsWith (said) ? ended[format].note.substring (said.length()).trimCharactersAtStart ("; ")
                                                                           : ended[format].note;

                    if (added.isNotEmpty() && printLines)
                        Console::outLine (format_names[(int) format] + " note: " + added);

                    // The JSON's notes carry the note whole, not only the added part.
                    if (ended[format].note.isNotEmpty())
                        notes.add (format_names[(int) format] + ": " + ended[format].note);
                }
            }

            // A selected format that was not run is reported as unchanged, with no reason.
            for (size_t format = 0; format < toRun.size() && request.json; ++format)
            {
                if (! round.selected[format])
                    continue;

                const auto& outcome = outcomes[format];
                const auto action = toRun[format] ? getAction (outcome, uninstall, before[format]) : PassAction::unchanged;
                changed = changed || changedDisk (action);

                results.add (describeAction ((int) format, action, dirs[format], reasonFor (action, outcome)));
            }
        }

        if (request.json)
            printDocument (results, changed, notes);

        // What each format ended as is said; the status tells a script which signal stopped it.
        if (const auto signal = signals.getFirst(); signal != 0)
            return 128 + signal;

        return status;
    }
}

// Printed when the window cannot open for lack of a display, pointing to the commands that need
// none.
const char* const CommandLine::noDisplayMessage = "no display to open the window on; see vk_installer --help for the command line";

int CommandLine::run (const juce::ArgumentList& arguments)
{
    // With no flags, every word counts as UTF-8.
    return run (arguments, {});
}

int CommandLine::run (int argc, char* argv[])
{
    std::vector<bool> notUtf8;
    const auto arguments = Arguments::fromMain (argc, argv, notUtf8);
    return run (arguments, notUtf8);
}

int CommandLine::run (const juce::ArgumentList& arguments, const std::vector<bool>& notUtf8)
{
    Console::prepare();
    // Every command's status, including a usage error's, passes through Console::finish before it
    // becomes the exit status.
    return Console::finish (runCommand (arguments, notUtf8));
}

namespace
{
    int runCommand (const juce::ArgumentList& arguments, const std::vector<bool>& notUtf8)
    {
        const auto parsed = Arguments::parse (arguments, notUtf8);

        if (parsed.failed())
        {
            Console::err (Arguments::describeUsageError (parsed.error));
            // 2 marks a usage error; nothing has been read or changed.
            return 2;
        }

        auto request = parsed.request;

        // A format the product does not come in can only be removed (a copy of an earlier
        // release); "all" means the formats it comes in.
        if (request.verify || request.uninstall == std::optional<bool> (false))
        {
            const auto& product = Inventory::Product::getEmbedded();

            for (int format = 0; format < numPluginFormats; ++format)
            {
                // Only --verify and --install reach this; --status and --uninstall keep every
                // format.
                if (product.ships (format))
                    continue;

                // A format named outright is refused with status 2; one reached only through "all"
                // is quietly dropped.
                if (request.named[(size_t) format])
                {
                    Console::errLine ("vk_installer: " + product.describeNotShipped (format));
                    return 2;
                }

                request.formats[(size_t) format] = false;
            }
        }

        if (request.help)
        {
            Console::out (juce::String (usage).replace ("%PRODUCT%", EmbeddedProduct::getName()));
            return 0;
        }

        if (request.version)
        {
            Console::out ("vk_installer " + juce::String (Installer::version) + " (" + EmbeddedProduct::getName() + " "
                          + EmbeddedProduct::getVersion() + ")\n");
            return 0;
        }

        PerFormat<juce::File> folders;
        // --status and --verify only read, and several checks below are skipped for them.
        const auto isQuestion = request.status || request.verify;

        // Set before any folder is resolved or any pass runs, so nothing below writes the record,
        // settings or state folder.
        if (request.noRecord)
            InstallRecord::keepNoRecord();

        if (request.system)
        {
            // Only a command that changes the disk needs root; any user may ask --status or
            // --verify of the system folders.
            if (! isQuestion && ::geteuid() != 0)
            {
                Console::err (std::string ("vk_installer: --system needs root (run it with sudo)\n"));
                return 2;
            }

            // Every user's host must read what is put here, whatever the caller's umask: folders
            // become 0755, and files keep the archive's modes.
            ::umask (022);
            folders = InstallSettings::getSystemInstallDirs();
            InstallRecord::useSystemFolder();
        }
        else
        {
            // The folders the window would use, then this run's own. A question changes nothing
            // on disk: its folders are read, not made.
            folders = InstallSettings::peek (request.folders).installDirs;

            // A refusal stops the run with status 2 before anything is made or changed.
            if (! isQuestion)
            {
                if (const auto why = HomeGuard::whyRefused (request.formats, folders); why.isNotEmpty())
                {
                    Console::errLine ("vk_installer: " + why);
                    return 2;
                }

                // The first start's settings file and folders are made for an install that is
                // noted; a dry run makes nothing, and an uninstall has nothing to put in them.
                if (InstallRecord::isKept() && ! request.dryRun && request.uninstall == std::optional<bool> (false))
                    folders = InstallSettings::resolve (request.folders).installDirs;
            }
        }

        // For the person at the terminal who typed sudo; a script as root has chosen.
        if (const auto note = HomeGuard::getRootAloneNote();
            note.isNotEmpty() && ! isQuestion && ! request.quiet && ! request.dryRun && Console::errIsTerminal())
            Console::errLine ("vk_installer: " + note);

        // What a killed pass left is described by a question, not put right.
        if (request.status)
            return printStatus (folders, request.json);

        if (request.verify)
            return printVerification (request.formats, folders, request.json);

        if (request.dryRun)
            return runDryRun (request, folders);

        // A pass killed half-way is put right before anything is looked at.
        repairInterruptedPasses (folders, EmbeddedProduct::getName());

        return runPass (request, folders);
    }
}
