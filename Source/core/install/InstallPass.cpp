#include "InstallPass.h"

#include "core/formats/PluginFormats.h"
#include "core/state/InstallRecord.h"
#include "core/status/BundleStatus.h"

#include <system_error>
#include <thread>
#include <vector>

namespace
{
    juce::String getBundleName (const juce::String& productName, size_t format)
    {
        return productName + format_extensions[static_cast<int> (format)];
    }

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

        outcome.result = uninstall ? BundleInstaller::uninstall (installDirs[format], bundleName, control, &report)
                                   : BundleInstaller::install (archives[format].data, archives[format].size,
                                                               installDirs[format], bundleName, control, &report);
        outcome.bundleWasThere = report.bundleWasThere;
        outcome.note = report.note;

        // Stopped, or failed while stopping: either way the bundle that stood there still does.
        if (outcome.result.failed() && control != nullptr && control->stopRequested.load())
        {
            outcome.stopped = true;
            outcome.bundleWasThere = BundleStatus::isInstalled (installDirs[format], bundleName);
        }
    }

    void noteInRecord (PerFormat<FormatOutcome>& outcomes, const PerFormat<juce::File>& installDirs,
                       const juce::String& productName, const juce::String& productVersion, bool uninstall)
    {
        std::vector<InstallRecord::Change> changes;

        for (size_t format = 0; format < outcomes.size(); ++format)
        {
            const auto& outcome = outcomes[format];

            if (outcome.processed)
                changes.push_back ({ (int) format, uninstall, installDirs[format].getChildFile (getBundleName (productName, format)),
                                     outcome.result.wasOk(), outcome.bundleWasThere, outcome.result.getErrorMessage() });
        }

        const auto noted = InstallRecord::noteChanges (productName, productVersion, changes);

        if (noted.wasOk())
            return;

        for (auto& outcome : outcomes)
            if (outcome.processed)
                outcome.note = (outcome.note.isNotEmpty() ? outcome.note + "; " : juce::String())
                             + "not kept in the record of installed copies: " + noted.getErrorMessage();
    }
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
    // A file system that cannot swap in one step leaves a set-aside bundle when a pass is killed
    // between its two renames; put it back now, not only at the next start.
    repairInterruptedPasses (installDirs, productName);

    PerFormat<FormatOutcome> outcomes;
    PerFormat<bool> done {};
    std::vector<std::thread> workers;

    // Unpacking is bound by inflating, one core per archive: the formats run side by side.
    for (size_t format = 0; format < outcomes.size(); ++format)
    {
        if (! selected[format])
            continue;

        outcomes[format].processed = true;

        try
        {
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

    for (auto& worker : workers)
        worker.join();

    // Whatever could not run on a thread of its own runs here, one format after the other.
    for (size_t format = 0; format < outcomes.size(); ++format)
        if (outcomes[format].processed && ! done[format])
        {
            processFormat (format, installDirs, productName, uninstall, archives, control, outcomes[format]);

            if (formatEnded)
                formatEnded (format, outcomes[format]);
        }

    noteInRecord (outcomes, installDirs, productName, productVersion, uninstall);
    return outcomes;
}

std::vector<PassRound> getUninstallRounds (const PerFormat<bool>& selected,
                                           const PerFormat<juce::File>& installDirs,
                                           const juce::String& productName)
{
    PerFormat<juce::Array<juce::File>> folders;

    // Read before the first round: each round rewrites the record.
    for (size_t format = 0; format < folders.size(); ++format)
    {
        folders[format].add (installDirs[format]);

        if (selected[format])
            folders[format].addArray (InstallRecord::getEarlierFolders (productName, (int) format, installDirs[format]));
    }

    std::vector<PassRound> rounds;

    for (int round = 0;; ++round)
    {
        PassRound next { selected, installDirs };
        bool any = false;

        for (size_t format = 0; format < folders.size(); ++format)
        {
            next.selected[format] = selected[format] && round < folders[format].size();

            if (next.selected[format])
                next.installDirs[format] = folders[format][round];

            any = any || next.selected[format];
        }

        if (! any)
            return rounds;

        rounds.push_back (next);
    }
}

std::vector<FolderOutcome> runUninstallEverywhere (const PerFormat<bool>& selected,
                                                   const PerFormat<juce::File>& installDirs,
                                                   const juce::String& productName,
                                                   const juce::String& productVersion,
                                                   PassControl* control)
{
    std::vector<FolderOutcome> results;
    const PerFormat<EmbeddedArchive> noArchives {};

    for (const auto& round : getUninstallRounds (selected, installDirs, productName))
    {
        const auto outcomes = runInstallPass (round.selected, round.installDirs, productName, productVersion, true, noArchives, control);

        for (size_t format = 0; format < outcomes.size(); ++format)
            if (outcomes[format].processed)
                results.push_back ({ (int) format, round.installDirs[format], outcomes[format] });
    }

    return results;
}

juce::int64 getPassTotal (const PerFormat<bool>& selected, bool uninstall, const PerFormat<EmbeddedArchive>& archives)
{
    juce::int64 total = 0;

    for (size_t format = 0; format < selected.size(); ++format)
        if (selected[format])
            total += uninstall ? 1 : 2 * BundleInstaller::getUnpackedSize (archives[format].data, archives[format].size);

    return total;
}

void repairInterruptedPasses (const PerFormat<juce::File>& installDirs, const juce::String& productName)
{
    for (size_t format = 0; format < installDirs.size(); ++format)
        BundleInstaller::cleanUpInterruptedPass (installDirs[format], getBundleName (productName, format));
}

juce::String getOutcomeText (const FormatOutcome& outcome, bool uninstall)
{
    if (outcome.result.failed())
        return outcome.result.getErrorMessage();

    return uninstall ? "removed" : "installed";
}

juce::String describeOutcome (int format, const FormatOutcome& outcome, bool uninstall, const juce::File& installDir)
{
    const auto name = format_names[format];
    const auto folder = installDir.getFullPathName();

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
    }

    return {};
}

PassAction getAction (const FormatOutcome& outcome, bool uninstall, BundleCheck::Found before)
{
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
    return action == PassAction::installed || action == PassAction::updated
        || action == PassAction::repaired || action == PassAction::removed;
}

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
    control.onWait = [this] (const juce::String& bundleName, bool waiting, const juce::String& line)
    {
        const std::scoped_lock lock (waitingLock);

        if (waiting)
            waits.set (bundleName, line);
        else
            waits.remove (juce::StringRef (bundleName));
    };

    auto formatEnded = [this] (size_t format, const FormatOutcome& outcome)
    {
        endedOutcomes[format] = outcome;
        endedFormats.fetch_or (1u << format, std::memory_order_release);
    };

    auto run = [this, selected, installDirs, productName, productVersion, uninstall, archives, formatEnded]
    {
        outcomes = runInstallPass (selected, installDirs, productName, productVersion, uninstall, archives, &control, formatEnded);
        finished.store (true, std::memory_order_release);
    };

    try
    {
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
    if (total <= 0)
        return 0.0;

    return juce::jlimit (0.0, 1.0, static_cast<double> (getUnitsDone()) / static_cast<double> (total));
}

int BackgroundPass::getShownPercent() const noexcept
{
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
    return (endedFormats.load (std::memory_order_acquire) & (1u << format)) != 0;
}

juce::StringPairArray BackgroundPass::getWaits() const
{
    const std::scoped_lock lock (waitingLock);
    return waits;
}

const PerFormat<FormatOutcome>& BackgroundPass::getOutcomes()
{
    if (thread.joinable())
        thread.join();

    return outcomes;
}
