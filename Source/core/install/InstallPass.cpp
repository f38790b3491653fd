/*
 * Runs install and uninstall passes over the plug-in formats and turns their outcomes into text. A
 * pass first works out which selected formats it must leave alone and reports those at once. It
 * then puts back what killed passes left, installs or removes each remaining format on a thread of
 * its own, and writes the record of installed copies once at the end. An uninstall everywhere goes
 * through the configured folder and every recorded earlier folder in turn, deciding per folder
 * whether the copy goes. The preview functions predict the same results without changing anything,
 * and BackgroundPass runs either pass on a thread while the caller reads progress, waits and ended
 * formats.
 */
#include "InstallPass.h"

#include "core/state/HomeGuard.h"
#include "core/status/PackageOwner.h"

#include "core/files/FileTree.h"
#include "core/formats/PluginFormats.h"
#include "core/formats/Utf8Text.h"
#include "core/state/InstallRecord.h"
#include "core/state/InstallSettings.h"
#include "core/status/BundleStatus.h"
#include "core/status/HostFolders.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    juce::String getBundleName (const juce::String& productName, size_t format)
    {
        // The format's suffix from format_extensions is appended to the product name; Tavik with
        // the suffix .lv2 gives Tavik.lv2, the name used as both the bundle and its folder entry.
        return productName + format_extensions[static_cast<int> (format)];
    }

    // Writes only into the outcome it is given, so formats running on separate threads never touch
    // each other's results.
    void processFormat (size_t format,
                        const PerFormat<juce::File>& installDirs,
                        const juce::String& productName,
                        bool uninstall,
                        const PerFormat<EmbeddedArchive>& archives,
                        PassControl* control,
                        FormatOutcome& outcome)
    {
        const auto bundleName = getBundleName (productName, format);
        BundleInstaller::Report report;

        // An uninstall never reads the archives; an install hands the format's embedded archive
        // bytes straight to BundleInstaller.
        outcome.result = uninstall ? BundleInstaller::uninstall (installDirs[format], bundleName, control, &report)
                                   : BundleInstaller::install (archives[format].data, archives[format].size,
                                                               installDirs[format], bundleName, control, &report);
        // bundleWasThere comes from what the installer found before it changed anything, and note
        // carries any leftover it could not delete.
        outcome.bundleWasThere = report.bundleWasThere;
        outcome.note = report.note;

        // Stopped, or failed while stopping: either way the bundle that stood there still does.
        if (outcome.result.failed() && control != nullptr && control->stopRequested.load())
        {
            outcome.stopped = true;
            // Read again from disk rather than from the report, so the stopped text in
            // describeOutcome tells whether a bundle stands now.
            outcome.bundleWasThere = BundleStatus::isInstalled (installDirs[format], bundleName);
        }
    }

    // Declared here so that noteInRecord can use it before its definition further down.
    void addRecordNote (FormatOutcome& outcome, const juce::Result& noted);

    /** What the bundles alone count: each byte twice for an install, each bundle once for an
        uninstall.
    */
    juce::int64 getBundlesTotal (const PerFormat<bool>& selected, bool uninstall, const PerFormat<EmbeddedArchive>& archives)
    {
        // Two selected formats whose archives unpack to 10,000,000 and 5,000,000 bytes give
        // 30,000,000 units for an install; the same two formats give 2 for an uninstall.
        juce::int64 total = 0;

        for (size_t format = 0; format < selected.size(); ++format)
            if (selected[format])
                total += uninstall ? 1 : 2 * BundleInstaller::getUnpackedSize (archives[format].data, archives[format].size);

        return total;
    }

    /** The record of installed copies is written, and flushed, once every bundle is in place: it
        counts as a hundredth of the pass, one unit at least, so that the whole share is reached
        only once the pass is done.
    */
    juce::int64 getRecordShare (juce::int64 bundlesTotal)
    {
        // 30,000,000 bundle units give a record share of 300,000; 2 units give 2 / 100 = 0, raised
        // to the minimum of 1.
        return std::max<juce::int64> (1, bundlesTotal / 100);
    }

    // One change per processed format, refused ones included, since getRefusals' formats are
    // marked processed too; a single noteChanges call covers the whole pass.
    void noteInRecord (PerFormat<FormatOutcome>& outcomes, const PerFormat<juce::File>& installDirs,
                       const juce::String& productName, const juce::String& productVersion, bool uninstall)
    {
        std::vector<InstallRecord::Change> changes;

        for (size_t format = 0; format < outcomes.size(); ++format)
        {
            const auto& outcome = outcomes[format];

            if (! outcome.processed)
                continue;

            const auto bundle = installDirs[format].getChildFile (getBundleName (productName, format));
            // An identity of the bundle is taken only for a successful install, so the record
            // knows which copy it placed; uninstalls and failures carry none.
            changes.push_back ({ (int) format, uninstall, bundle, outcome.result.wasOk(), outcome.bundleWasThere,
                                 outcome.result.getErrorMessage(),
                                 ! uninstall && outcome.result.wasOk() ? InstallRecord::Identity::of (bundle) : std::nullopt, {} });
        }

        const auto noted = InstallRecord::noteChanges (productName, productVersion, changes);

        // A failed write of the record changes no outcome's result: it only adds a note to every
        // processed format.
        if (noted.wasOk())
            return;

        for (auto& outcome : outcomes)
            if (outcome.processed)
                addRecordNote (outcome, noted);
    }

    void addRecordNote (FormatOutcome& outcome, const juce::Result& noted)
    {
        // Appended after any earlier note with "; ", so a leftover note and the record note both
        // reach the user.
        outcome.note = (outcome.note.isNotEmpty() ? outcome.note + "; " : juce::String())
                     + "not kept in the record of installed copies: " + noted.getErrorMessage();
    }

    /** The real path, links resolved; File() when it cannot be had, with why in error. */
    juce::File getRealFolder (const juce::File& folder, int* error = nullptr)
    {
        // realpath needs a buffer of PATH_MAX bytes to write the resolved path into.
        char resolved[PATH_MAX];

        // errno is kept for the caller, so that decideBefore can tell a folder that does not exist
        // from one it cannot look into.
        if (::realpath (Utf8Text::toBytes (folder).c_str(), resolved) == nullptr)
        {
            if (error != nullptr)
                *error = errno;

            return {};
        }

        return juce::File (Utf8Text::fromBytes (resolved));
    }

    bool isInside (const juce::File& folder, const juce::File& place)
    {
        // An empty place, which is what a folder that could not be resolved becomes, matches
        // nothing; otherwise the folder itself or anything below it counts as inside.
        return place != juce::File() && (folder == place || folder.isAChildOf (place));
    }

    /** The folders no run without --system acts in, by their real paths. */
    struct SystemFolders
    {
        juce::File home;
        juce::Array<juce::File> places;

        // Every place is compared by its resolved path, so a link into a system folder still
        // counts; places that could not be resolved become File(), which isInside ignores.
        SystemFolders()
            : home (getRealFolder (InstallSettings::getHomeFolder()))
        {
            for (int format = 0; format < numPluginFormats; ++format)
                for (const auto& place : HostFolders::getPlaces (format))
                    if (place.origin == "systemFolder")
                        places.addIfNotAlreadyThere (getRealFolder (place.folder));

            for (const auto& folder : InstallSettings::getSystemInstallDirs())
                places.addIfNotAlreadyThere (getRealFolder (folder));
        }

        /** Why a run without --system leaves a copy in realFolder alone; empty when it need not. */
        juce::String whyLeft (const juce::File& realFolder) const
        {
            // System folders are checked before home, so a folder under home that is also a system
            // install folder gives "in a system folder".
            if (std::any_of (places.begin(), places.end(), [&] (const auto& p) { return isInside (realFolder, p); }))
                return "in a system folder";

            if (! isInside (realFolder, home))
                return "outside the home folder";

            struct stat info;

            // A folder that cannot be stat'ed is treated as another user's as well, so nothing
            // unknown is acted in.
            if (::stat (Utf8Text::toBytes (realFolder).c_str(), &info) != 0 || info.st_uid != ::geteuid())
                return "in a folder another user owns";

            return {};
        }
    };

    /** Where an uninstall everywhere finds a target's copy, and why it leaves it, as far as can
        be told before anything is put right there.
    */
    struct TargetDecision
    {
        juce::File folder;      // where the removal acts: a recorded folder where its links lead
        juce::String left;      // why the copy stays; empty when it goes
        bool keepEntry = false; // the record keeps naming it
        bool nothingThere = false;
    };

    // The configured folder of this run is taken as given; only recorded folders from earlier runs
    // are resolved and checked.
    TargetDecision decideBefore (const EverywhereTarget& target, const juce::String& bundleName, const SystemFolders& systemFolders)
    {
        TargetDecision decision { target.folder, {}, false, false };

        // A recorded folder is taken where its links lead: a user's link may not lead this run
        // into a folder it must not act in.
        if (! target.recorded)
            return decision;

        int error = 0;
        decision.folder = getRealFolder (target.folder, &error);

        // A folder this run cannot even look into may still hold the copy: its entry stays.
        if (decision.folder == juce::File() && error != ENOENT && error != ENOTDIR)
            return { {}, "cannot reach " + target.folder.getFullPathName() + ": " + juce::String (std::strerror (error)), true, false };

        // ENOENT or ENOTDIR: the folder does not exist, so no copy can stand there and the record
        // entry is dropped.
        if (decision.folder == juce::File())
            return { {}, {}, false, true }; // nothing can stand there

        // Kept in the record: someone who may act there still can.
        // Where no copy stands, none is left: the entry goes.
        if (! InstallRecord::isSystemWide())
            if (const auto why = systemFolders.whyLeft (decision.folder); why.isNotEmpty())
                return FileTree::standsThere (decision.folder.getChildFile (bundleName)) ? TargetDecision { decision.folder, why, true, false }
                                                                               : TargetDecision { {}, {}, false, true };

        return decision;
    }

    /** Why the copy standing in folder stays: not what was placed (the record was wrong about
        it, and forgets it), or a package's.
    */
    TargetDecision decideStanding (const EverywhereTarget& target, const juce::File& folder, const juce::String& bundleName)
    {
        // Only a recorded target with a known placed identity can mismatch; a different copy
        // standing there is left, and keepEntry false makes the record forget the wrong entry.
        if (const auto standing = InstallRecord::Identity::of (folder.getChildFile (bundleName));
            target.recorded && target.placed.has_value() && standing.has_value() && *standing != *target.placed)
            return { folder, "it is not the copy this installer placed", false, false };

        // In a system-wide run a copy owned by a package is left for the package manager, and its
        // entry is kept.
        if (InstallRecord::isSystemWide())
            if (const auto why = PackageOwner::whyLeft (folder.getChildFile (bundleName)); why.isNotEmpty())
                return { folder, "it " + why, true, false };

        return { folder, {}, false, false };
    }

    /** One target of an uninstall everywhere, and what it adds to the record. */
    FolderOutcome removeFrom (const EverywhereTarget& target, const juce::String& productName,
                              const SystemFolders& systemFolders, PassControl* control, InstallRecord::Change& change)
    {
        // Each target counts one unit of progress, which is what BackgroundPass's everywhere total
        // assumes.
        const auto bundleName = getBundleName (productName, (size_t) target.format);
        FolderOutcome result { target.format, target.folder, {}, {} };
        auto& outcome = result.outcome;
        outcome.processed = true;
        // The change starts as a success with no bundle found and names the bundle under the
        // target's folder as given, not where its links lead.
        change = { target.format, true, target.folder.getChildFile (bundleName), true, false, {}, {}, {} };

        // A left copy runs no uninstall, so its one unit of progress is counted here; succeeded is
        // false only when the record must keep naming the copy.
        auto leave = [&] (const TargetDecision& decision)
        {
            result.left = decision.left;
            change.left = decision.left;
            change.succeeded = ! decision.keepEntry;

            if (control != nullptr)
                control->unitsDone.fetch_add (1);

            return result;
        };

        auto decision = decideBefore (target, bundleName, systemFolders);

        // Nothing can stand there: the change stays a success with nothing found, so the entry
        // goes, and the unit is counted.
        if (decision.nothingThere)
        {
            if (control != nullptr)
                control->unitsDone.fetch_add (1);

            return result;
        }

        if (decision.left.isNotEmpty())
            return leave (decision);

        const auto folder = decision.folder;

        // A recorded copy is about to be compared with what was placed, so a bundle a killed pass
        // set aside is put back first and the comparison sees the real one.
        if (target.recorded)
            BundleInstaller::cleanUpInterruptedPass (folder, bundleName);

        if (decision = decideStanding (target, folder, bundleName); decision.left.isNotEmpty())
            return leave (decision);

        BundleInstaller::Report report;
        // Uninstall acts in the resolved folder, so a recorded link leads the removal where
        // decideBefore checked.
        outcome.result = BundleInstaller::uninstall (folder, bundleName, control, &report);
        outcome.bundleWasThere = report.bundleWasThere;
        outcome.note = report.note;

        // A failure while a stop is wanted counts as stopped, and presence is read again from disk
        // as processFormat does.
        if (outcome.result.failed() && PassControl::stopWanted (control))
        {
            outcome.stopped = true;
            outcome.bundleWasThere = BundleStatus::isInstalled (folder, bundleName);
        }

        change.succeeded = outcome.result.wasOk();
        change.bundleWasThere = outcome.bundleWasThere;
        change.failure = outcome.result.getErrorMessage();
        return result;
    }
}

namespace
{
    /** Why a pass leaves each selected format alone before it starts: root with a user's HOME
        changes nothing there (every format, and homeRefusal is set); a copy the system's
        package manager placed is its own to change (--system).
    */
    PerFormat<juce::String> getRefusals (const PerFormat<bool>& selected, const PerFormat<juce::File>& installDirs,
                                         const juce::String& productName, juce::String& homeRefusal)
    {
        PerFormat<juce::String> refusals;
        // A home refusal applies to every selected format alike; when it is set, package ownership
        // is not checked at all.
        homeRefusal = HomeGuard::whyRefused (selected, installDirs);

        for (size_t format = 0; format < refusals.size(); ++format)
        {
            if (! selected[format])
                continue;

            const auto bundle = installDirs[format].getChildFile (getBundleName (productName, format));
            // Package ownership is asked only of a system-wide run; a user's run never touches
            // package folders for it to matter.
            const auto packaged = homeRefusal.isEmpty() && InstallRecord::isSystemWide() ? PackageOwner::whyLeft (bundle) : juce::String();
            refusals[format] = homeRefusal.isNotEmpty() ? homeRefusal
                               : packaged.isNotEmpty()  ? bundle.getFullPathName() + " " + packaged
                                                        : juce::String();
        }

        return refusals;
    }

    /** Why a pass could not change what is in folder, as far as can be told without trying:
        the folder, or the nearest one above it that stands (where it would be made), is no
        folder or not this user's to write in.
    */
    juce::String whyCannotWrite (const juce::File& folder)
    {
        // Walks up to the nearest folder that stands, stopping at the root, because a missing
        // install folder would be created in that one.
        auto standing = folder;
        struct stat info;

        while (::stat (Utf8Text::toBytes (standing).c_str(), &info) != 0 && standing.getParentDirectory() != standing)
            standing = standing.getParentDirectory();

        if (! S_ISDIR (info.st_mode))
            return "cannot create folder " + folder.getFullPathName() + ": " + standing.getFullPathName() + " is not a folder";

        // Both write and search permission are needed to create, rename or remove entries in the
        // folder.
        if (::access (Utf8Text::toBytes (standing).c_str(), W_OK | X_OK) != 0)
            return "cannot write in " + standing.getFullPathName() + ": " + juce::String (std::strerror (errno));

        return {};
    }
}

// Changes nothing on disk: each selected format gets the refusal, or else what whyCannotWrite
// predicts; an uninstall with no bundle there writes nothing, so it is not checked.
PerFormat<FormatOutcome> previewInstallPass (const PerFormat<bool>& selected, const PerFormat<juce::File>& installDirs,
                                             const juce::String& productName, bool uninstall)
{
    PerFormat<FormatOutcome> outcomes;
    juce::String homeRefusal;
    const auto refusals = getRefusals (selected, installDirs, productName, homeRefusal);

    for (size_t format = 0; format < outcomes.size(); ++format)
    {
        if (! selected[format])
            continue;

        auto& outcome = outcomes[format];
        outcome.processed = true;
        outcome.bundleWasThere = BundleStatus::isInstalled (installDirs[format], getBundleName (productName, format));

        if (refusals[format].isNotEmpty())
            outcome.result = juce::Result::fail (refusals[format]);
        else if (! uninstall || outcome.bundleWasThere)
            if (const auto why = whyCannotWrite (installDirs[format]); why.isNotEmpty())
                outcome.result = juce::Result::fail (why);
    }

    return outcomes;
}

PerFormat<FormatOutcome> runInstallPass (const PerFormat<bool>& selected,
                                             const PerFormat<juce::File>& installDirs,
                                             const juce::String& productName,
                                             const juce::String& productVersion,
                                             bool uninstall,
                                             const PerFormat<EmbeddedArchive>& archives,
                                             PassControl* control,
                                             std::function<void (size_t format, const FormatOutcome&)> formatEnded)
{
    PerFormat<FormatOutcome> outcomes;
    // toRun starts as the selection and loses each refused format, so later loops run only what
    // may run.
    auto toRun = selected;
    juce::String homeRefusal;
    const auto refusals = getRefusals (selected, installDirs, productName, homeRefusal);

    // Refused formats are reported through formatEnded right away, before any work starts, and get
    // no record identity.
    for (size_t format = 0; format < outcomes.size(); ++format)
    {
        if (refusals[format].isEmpty())
            continue;

        toRun[format] = false;
        outcomes[format].processed = true;
        outcomes[format].result = juce::Result::fail (refusals[format]);

        if (formatEnded)
            formatEnded (format, outcomes[format]);
    }

    // Not even a leftover's repair.
    if (homeRefusal.isNotEmpty())
        return outcomes;

    // A file system that cannot swap in one step leaves a set-aside bundle when a pass is killed
    // between its two renames; put it back now, not only at the next start.
    repairInterruptedPasses (installDirs, productName);

    // Each worker sets only its own format's flag; the flags are read only after every worker has
    // been joined.
    PerFormat<bool> done {};
    std::vector<std::thread> workers;

    // Unpacking is bound by inflating, one core per archive: the formats run side by side.
    for (size_t format = 0; format < outcomes.size(); ++format)
    {
        if (! toRun[format])
            continue;

        // Marked processed before the thread exists, so a format that falls back to the caller's
        // thread is marked the same way.
        outcomes[format].processed = true;

        try
        {
            // Captures the locals by reference; they outlive every worker because all are joined
            // before this function reads any result or returns.
            workers.emplace_back ([&, format]
            {
                processFormat (format, installDirs, productName, uninstall, archives, control, outcomes[format]);
                done[format] = true;

                if (formatEnded)
                    formatEnded (format, outcomes[format]);
            });
        }
        catch (const std::system_error&)
        {
            // No thread to be had: this format runs below, on the caller's thread.
        }
    }

    // All workers must end before the fallback loop, so that a format never runs twice and done is
    // complete.
    for (auto& worker : workers)
        worker.join();

    // Whatever could not run on a thread of its own runs here, one format after the other.
    for (size_t format = 0; format < outcomes.size(); ++format)
        if (toRun[format] && ! done[format])
        {
            // A format whose thread could not be created runs here instead, in format order.
            processFormat (format, installDirs, productName, uninstall, archives, control, outcomes[format]);

            if (formatEnded)
                formatEnded (format, outcomes[format]);
        }

    // After every swap: a slow state folder holds up no bundle.
    noteInRecord (outcomes, installDirs, productName, productVersion, uninstall);

    // Added only after the record is written, so progress reaches the total only once the whole
    // pass is done; it is added even when noting failed.
    if (control != nullptr)
        if (const auto bundles = getBundlesTotal (selected, uninstall, archives); bundles > 0)
            control->unitsDone.fetch_add (getRecordShare (bundles), std::memory_order_relaxed);

    return outcomes;
}

// The configured folder of each selected format comes first in format order, then the recorded
// earlier folders, taken one per format in turn.
std::vector<EverywhereTarget> getUninstallTargets (const PerFormat<bool>& selected,
                                                   const PerFormat<juce::File>& installDirs,
                                                   const juce::String& productName)
{
    PerFormat<std::vector<EverywhereTarget>> perFormat;
    std::vector<EverywhereTarget> targets;

    for (int format = 0; format < numPluginFormats; ++format)
    {
        if (! selected[(size_t) format])
            continue;

        targets.push_back ({ format, installDirs[(size_t) format], false, {} });

        for (const auto& entry : InstallRecord::getEarlierEntries (productName, format, installDirs[(size_t) format]))
            perFormat[(size_t) format].push_back ({ format, entry.bundle.getParentDirectory(), true, entry.placed });
    }

    // Each format's next folder in turn, as the lines have always come.
    for (size_t i = 0;; ++i)
    {
        bool any = false;

        for (const auto& folders : perFormat)
        {
            if (i < folders.size())
                targets.push_back (folders[i]);

            any = any || i < folders.size();
        }

        // The loop ends at the first round in which no format has another recorded folder.
        if (! any)
            return targets;
    }
}

std::vector<FolderOutcome> runUninstallEverywhere (const std::vector<EverywhereTarget>& targets,
                                                   const juce::String& productName,
                                                   const juce::String& productVersion,
                                                   PassControl* control,
                                                   std::function<void (const FolderOutcome&)> folderEnded)
{
    // Resolved once per run, since every target checks against the same home and system folders.
    const SystemFolders systemFolders;
    std::vector<FolderOutcome> results;
    std::vector<InstallRecord::Change> changes;

    // One folder after the other, all in one pass: the record is rewritten once, however many it names.
    for (const auto& target : targets)
    {
        // The first target always runs, even with a stop already wanted; after it, a stop ends the
        // loop before the next target.
        if (PassControl::stopWanted (control) && ! results.empty())
            break;

        // The change is added first so removeFrom can fill it through changes.back(); changes and
        // results stay the same length.
        changes.emplace_back();
        results.push_back (removeFrom (target, productName, systemFolders, control, changes.back()));

        if (folderEnded)
            folderEnded (results.back());
    }

    // One noteChanges call for all targets; on failure every result, left ones included, gets the
    // record note.
    if (const auto noted = InstallRecord::noteChanges (productName, productVersion, changes); noted.failed())
        for (auto& result : results)
            addRecordNote (result.outcome, noted);

    return results;
}

// Mirrors removeFrom's decisions without clean-up or removal, so the standing copy checked is what
// is on disk now.
std::vector<FolderOutcome> previewUninstallEverywhere (const std::vector<EverywhereTarget>& targets, const juce::String& productName)
{
    const SystemFolders systemFolders;
    std::vector<FolderOutcome> results;

    for (const auto& target : targets)
    {
        const auto bundleName = getBundleName (productName, (size_t) target.format);
        FolderOutcome result { target.format, target.folder, {}, {} };
        result.outcome.processed = true;
        auto decision = decideBefore (target, bundleName, systemFolders);

        if (! decision.nothingThere && decision.left.isEmpty())
            decision = decideStanding (target, decision.folder, bundleName);

        result.left = decision.left;

        if (! decision.nothingThere && decision.left.isEmpty())
        {
            // Writability matters only where a copy stands and would be removed.
            result.outcome.bundleWasThere = BundleStatus::isInstalled (decision.folder, bundleName);

            if (result.outcome.bundleWasThere)
                if (const auto why = whyCannotWrite (decision.folder); why.isNotEmpty())
                    result.outcome.result = juce::Result::fail (why);
        }

        results.push_back (result);
    }

    return results;
}

// The same pass without a per-folder callback, its targets worked out from the selection.
std::vector<FolderOutcome> runUninstallEverywhere (const PerFormat<bool>& selected,
                                                   const PerFormat<juce::File>& installDirs,
                                                   const juce::String& productName,
                                                   const juce::String& productVersion,
                                                   PassControl* control)
{
    return runUninstallEverywhere (getUninstallTargets (selected, installDirs, productName), productName, productVersion, control);
}

// A left copy reads as "left <bundle path>: <why>"; anything else is described as an uninstall in
// the target's folder.
juce::String describeFolderOutcome (const FolderOutcome& folderOutcome, const juce::String& productName)
{
    if (folderOutcome.left.isNotEmpty())
        return "left " + folderOutcome.folder.getChildFile (getBundleName (productName, (size_t) folderOutcome.format)).getFullPathName()
             + ": " + folderOutcome.left;

    return describeOutcome (folderOutcome.format, folderOutcome.outcome, true, folderOutcome.folder);
}

juce::int64 getPassTotal (const PerFormat<bool>& selected, bool uninstall, const PerFormat<EmbeddedArchive>& archives)
{
    // 30,000,000 bundle units give a pass total of 30,300,000; nothing selected gives 0, which
    // getProgress shows as 0.
    const auto bundles = getBundlesTotal (selected, uninstall, archives);
    return bundles > 0 ? bundles + getRecordShare (bundles) : 0;
}

// Runs for every format, selected or not, so a killed pass in any format's folder is finished.
void repairInterruptedPasses (const PerFormat<juce::File>& installDirs, const juce::String& productName)
{
    for (size_t format = 0; format < installDirs.size(); ++format)
        BundleInstaller::cleanUpInterruptedPass (installDirs[format], getBundleName (productName, format));
}

juce::String getOutcomeText (const FormatOutcome& outcome, bool uninstall)
{
    // A failure shows its own reason; otherwise the word for the pass.
    if (outcome.result.failed())
        return outcome.result.getErrorMessage();

    return uninstall ? "removed" : "installed";
}

juce::String describeOutcome (int format, const FormatOutcome& outcome, bool uninstall, const juce::File& installDir)
{
    const auto name = format_names[format];
    const auto folder = installDir.getFullPathName();

    // Stopped is checked before failed, since a stopped pass also has a failed result; a stopped
    // uninstall with the bundle still there reads "<name> stopped; the bundle is kept".
    if (outcome.stopped)
        return name + " stopped; " + (! outcome.bundleWasThere ? juce::String (uninstall ? "nothing was there to remove" : "nothing was installed")
                                                                : juce::String (uninstall ? "the bundle is kept" : "the old bundle is kept"));

    if (outcome.result.failed())
        return name + " failed: " + outcome.result.getErrorMessage();

    if (uninstall)
        return outcome.bundleWasThere ? name + " removed from " + folder
                                      : name + " was not installed in " + folder;

    return name + " installed in " + folder;
}

juce::String describePlanned (int format, PassAction action, const FormatOutcome& outcome, const juce::File& installDir,
                              const juce::String& productName, const juce::String& left)
{
    const auto name = format_names[format];
    const auto folder = installDir.getFullPathName();

    // stopped has no planned text and gives an empty string.
    switch (action)
    {
        case PassAction::installed: return "would install " + name + " in " + folder;
        case PassAction::updated:   return "would update " + name + " in " + folder;
        case PassAction::repaired:  return "would repair " + name + " in " + folder;
        case PassAction::unchanged: return "would leave " + name + " as it is in " + folder + ": whole and current";
        case PassAction::removed:   return "would remove " + name + " from " + folder;
        case PassAction::absent:    return "would remove nothing: " + name + " is not installed in " + folder;
        case PassAction::failed:    return "would fail " + name + ": " + outcome.result.getErrorMessage();
        case PassAction::left:      return "would leave " + installDir.getChildFile (getBundleName (productName, (size_t) format)).getFullPathName() + ": " + left;
        case PassAction::stopped:   break;
    }

    return {};
}

juce::String describeLeftAlone (int format, const juce::File& installDir)
{
    return format_names[format] + " left as it is in " + installDir.getFullPathName() + ": whole and current";
}

juce::String getActionName (PassAction action)
{
    switch (action)
    {
        case PassAction::installed: return "installed";
        case PassAction::updated:   return "updated";
        case PassAction::repaired:  return "repaired";
        case PassAction::unchanged: return "unchanged";
        case PassAction::removed:   return "removed";
        case PassAction::absent:    return "absent";
        case PassAction::failed:    return "failed";
        case PassAction::stopped:   return "stopped";
        case PassAction::left:      return "left";
    }

    return {};
}

PassAction getAction (const FormatOutcome& outcome, bool uninstall, BundleCheck::Found before)
{
    // Same order as describeOutcome: stopped, then failed, then the uninstall cases.
    if (outcome.stopped)
        return PassAction::stopped;

    if (outcome.result.failed())
        return PassAction::failed;

    if (uninstall)
        return outcome.bundleWasThere ? PassAction::removed : PassAction::absent;

    // A whole, current copy installed again is replaced all the same: it counts as installed.
    switch (before)
    {
        case BundleCheck::Found::otherVersion: return PassAction::updated;
        case BundleCheck::Found::sameVersion:  return PassAction::repaired;
        case BundleCheck::Found::nothing:
        case BundleCheck::Found::whole:        break;
    }

    return PassAction::installed;
}

bool changedDisk (PassAction action)
{
    // unchanged, absent, failed, stopped and left changed nothing on disk.
    return action == PassAction::installed || action == PassAction::updated
        || action == PassAction::repaired || action == PassAction::removed;
}

// Selected {true, true, false} with found {whole, otherVersion, nothing} gives {false, true,
// false}: whole copies need no install.
PerFormat<bool> getFormatsNeedingInstall (const PerFormat<bool>& selected, const PerFormat<BundleCheck::Found>& found)
{
    auto needed = selected;

    for (size_t format = 0; format < needed.size(); ++format)
        needed[format] = selected[format] && found[format] != BundleCheck::Found::whole;

    return needed;
}

//==============================================================================
BackgroundPass::BackgroundPass (const PerFormat<bool>& selected,
                                const PerFormat<juce::File>& installDirs,
                                const juce::String& productName,
                                const juce::String& productVersion,
                                bool uninstall,
                                const PerFormat<EmbeddedArchive>& archives)
    : total (getPassTotal (selected, uninstall, archives))
{
    // The wait callback is in place before the pass starts, so its first lock wait is already
    // reported.
    setUpWaits();

    auto formatEnded = [this] (size_t format, const FormatOutcome& outcome)
    {
        // The outcome is written before the release of its bit, so a reader who sees the bit
        // through hasFormatEnded's acquire load also sees the outcome.
        endedOutcomes[format] = outcome;
        endedFormats.fetch_or (1u << format, std::memory_order_release);
    };

    // Every argument is captured by value, because the thread may run on after the caller's
    // arguments are gone.
    start ([this, selected, installDirs, productName, productVersion, uninstall, archives, formatEnded]
    {
        outcomes = runInstallPass (selected, installDirs, productName, productVersion, uninstall, archives, &control, formatEnded);
    });
}

// One unit per target, as removeFrom and its leave path count.
BackgroundPass::BackgroundPass (const std::vector<EverywhereTarget>& targets,
                                const juce::String& productName,
                                const juce::String& productVersion)
    : total ((juce::int64) targets.size())
{
    setUpWaits();

    start ([this, targets, productName, productVersion]
    {
        // Each ended folder is added under foldersLock, so takeEndedFolders can read while the
        // pass runs.
        auto ended = runUninstallEverywhere (targets, productName, productVersion, &control, [this] (const FolderOutcome& outcome)
        {
            const std::scoped_lock lock (foldersLock);
            endedFolders.push_back (outcome);
        });

        // The final results replace folderOutcomes under the same lock the callback uses.
        const std::scoped_lock lock (foldersLock);
        folderOutcomes = std::move (ended);
    });
}

void BackgroundPass::setUpWaits()
{
    // Keyed by bundle name: a wait that begins sets its line, the end of that wait removes it, so
    // getWaits shows only current waits.
    control.onWait = [this] (const juce::String& bundleName, bool waiting, const juce::String& line)
    {
        const std::scoped_lock lock (waitingLock);

        if (waiting)
            waits.set (bundleName, line);
        else
            waits.remove (juce::StringRef (bundleName));
    };
}

void BackgroundPass::start (std::function<void()> pass)
{
    auto run = [this, pass]
    {
        pass();
        // Set with release after the pass has written all its results; isFinished loads it with
        // acquire.
        finished.store (true, std::memory_order_release);
    };

    try
    {
        // When no thread can be created the pass runs before the constructor returns, and the
        // thread stays not joinable.
        thread = std::thread (run);
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the caller waits, as for a pass of its own.
        run();
    }
}

BackgroundPass::~BackgroundPass()
{
    // A pass still running is asked to stop and joined, so the object never goes while its thread
    // uses it.
    requestStop();

    if (thread.joinable())
        thread.join();
}

juce::int64 BackgroundPass::getUnitsDone() const noexcept
{
    return control.unitsDone.load (std::memory_order_relaxed);
}

double BackgroundPass::getProgress() const noexcept
{
    // A total of 0, as with nothing to do, shows no progress rather than dividing by zero.
    if (total <= 0)
        return 0.0;

    // 15,150,000 of 30,300,000 units give 0.5; any count past the total is held at 1.0.
    return juce::jlimit (0.0, 1.0, static_cast<double> (getUnitsDone()) / static_cast<double> (total));
}

int BackgroundPass::getShownPercent() const noexcept
{
    // Capped at 99, so even all units done shows 99 until the caller sees the pass finished.
    return juce::jmin (99, (int) (getProgress() * 100.0));
}

void BackgroundPass::requestStop() noexcept
{
    control.stopRequested.store (true);
}

bool BackgroundPass::isFinished() const noexcept
{
    return finished.load (std::memory_order_acquire);
}

bool BackgroundPass::hasFormatEnded (size_t format) const noexcept
{
    // One bit per format, set by the formatEnded callback in the first constructor.
    return (endedFormats.load (std::memory_order_acquire) & (1u << format)) != 0;
}

juce::StringPairArray BackgroundPass::getWaits() const
{
    const std::scoped_lock lock (waitingLock);
    return waits;
}

// Joins first, so the caller blocks until the pass ends and outcomes are no longer being written.
const PerFormat<FormatOutcome>& BackgroundPass::getOutcomes()
{
    if (thread.joinable())
        thread.join();

    return outcomes;
}

std::vector<FolderOutcome> BackgroundPass::takeEndedFolders()
{
    const std::scoped_lock lock (foldersLock);
    // Returns only the folders ended since the last call: with 5 ended and 3 taken before, it
    // returns the last 2.
    std::vector<FolderOutcome> taken (endedFolders.begin() + (std::ptrdiff_t) foldersTaken, endedFolders.end());
    foldersTaken = endedFolders.size();
    return taken;
}

const std::vector<FolderOutcome>& BackgroundPass::getFolderOutcomes()
{
    // Joins first, so folderOutcomes holds the final results of every target when it is returned.
    if (thread.joinable())
        thread.join();

    return folderOutcomes;
}
