#pragma once

#include <juce_core/juce_core.h>

#include "BundleInstaller.h"
#include "core/formats/PluginFormats.h"
#include "core/state/InstallRecord.h"
#include "core/status/BundleCheck.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct FormatOutcome
{
    bool processed = false;
    juce::Result result = juce::Result::ok();
    bool bundleWasThere = false;
    juce::String note; // said once, beside the result
    bool stopped = false; // a stop request ended it before its bundle changed
};

/** What a pass did to one format, for people and for tools. */
enum class PassAction { installed, updated, repaired, unchanged, removed, absent, failed, stopped, left };

/** "installed", "updated", "repaired", "unchanged", "removed", "absent", "failed", "stopped" or "left". */
juce::String getActionName (PassAction action);

/** The action of a processed format, from what stood there before (install only) and its outcome. */
PassAction getAction (const FormatOutcome& outcome, bool uninstall, BundleCheck::Found before);

/** True for the actions that changed a bundle on disk. */
bool changedDisk (PassAction action);

/** The formats an install "if needed" works on: the selected ones that are not whole and current. */
PerFormat<bool> getFormatsNeedingInstall (const PerFormat<bool>& selected, const PerFormat<BundleCheck::Found>& found);

/** One pass over formats 0 VST3, 1 CLAP, 2 LV2, skipping unselected ones; install or
    (uninstall == true) remove the bundle productName + the format's extension. Every processed
    format is attempted even if another one failed. Archives are not read when uninstalling.
    What killed passes left is put right first in every format's folder, selected or not.
    The formats are processed side by side, each on a thread of its own; the call returns when
    all are done. control, when given, counts the progress and can stop the pass early;
    formatEnded, when given, hears each format's outcome on that format's thread as it ends.
    What was placed or removed is then noted in the record of installed copies (InstallRecord),
    with productVersion; a record that cannot be written only adds a note.
*/
PerFormat<FormatOutcome> runInstallPass (const PerFormat<bool>& selected,
                                             const PerFormat<juce::File>& installDirs,
                                             const juce::String& productName,
                                             const juce::String& productVersion,
                                             bool uninstall,
                                             const PerFormat<EmbeddedArchive>& archives,
                                             PassControl* control = nullptr,
                                             std::function<void (size_t format, const FormatOutcome&)> formatEnded = {});

/** The formats and folders of one runInstallPass. */
struct PassRound
{
    PerFormat<bool> selected {};
    PerFormat<juce::File> installDirs;
};

/** One format's outcome in one folder of an uninstall everywhere. */
struct FolderOutcome
{
    int format = 0;
    juce::File folder;
    FormatOutcome outcome;
    juce::String left; // why the bundle was left in place, e.g. "in a system folder"; empty otherwise
};

/** One folder an uninstall everywhere goes to. */
struct EverywhereTarget
{
    int format = 0;
    juce::File folder;
    bool recorded = false; // named by the record, not the folder in use
    std::optional<InstallRecord::Identity> placed; // what the record says was placed there
};

/** Where an uninstall everywhere goes: the folders in use first, then every other folder the
    record names for the selected formats, each format's next one in turn. Nothing the record does
    not name is touched beyond the folders in use.
*/
std::vector<EverywhereTarget> getUninstallTargets (const PerFormat<bool>& selected,
                                                   const PerFormat<juce::File>& installDirs,
                                                   const juce::String& productName);

/** Removes the bundle from each target in turn, each through the same locked, staged removal,
    and notes them all in the record at once. A recorded folder's copy is left in place, with the
    reason, when it lies in a system folder (where hosts search the system, or the --system
    folders), elsewhere outside the caller's home, or in a folder another user owns, unless the
    record is the system's (--system); and when what stands there is not what the record says
    was placed.
    A folder reached through a link counts where the link leads. A stop request ends it before
    the next folder. folderEnded hears each outcome as it ends, on the caller's thread.
    The outcomes come in the order of the removals.
*/
std::vector<FolderOutcome> runUninstallEverywhere (const std::vector<EverywhereTarget>& targets,
                                                   const juce::String& productName,
                                                   const juce::String& productVersion,
                                                   PassControl* control = nullptr,
                                                   std::function<void (const FolderOutcome&)> folderEnded = {});

/** getUninstallTargets, then runUninstallEverywhere over them. */
std::vector<FolderOutcome> runUninstallEverywhere (const PerFormat<bool>& selected,
                                                   const PerFormat<juce::File>& installDirs,
                                                   const juce::String& productName,
                                                   const juce::String& productVersion,
                                                   PassControl* control = nullptr);

/** A folder's line: describeOutcome's, or "left /usr/lib/lv2/Tavik.lv2: in a system folder". */
juce::String describeFolderOutcome (const FolderOutcome& folderOutcome, const juce::String& productName);

/** What runInstallPass would do to each selected format, as things stand: the same refusals,
    then each format as if it succeeded, save where this user cannot write. Only reads: takes no
    lock, puts nothing right, makes nothing. For getAction, as a pass's outcomes are.
*/
PerFormat<FormatOutcome> previewInstallPass (const PerFormat<bool>& selected, const PerFormat<juce::File>& installDirs,
                                             const juce::String& productName, bool uninstall);

/** What runUninstallEverywhere would do at each target, by the same rules, only reading. */
std::vector<FolderOutcome> previewUninstallEverywhere (const std::vector<EverywhereTarget>& targets, const juce::String& productName);

/** What PassControl::unitsDone reaches when every selected format succeeds and the record of
    installed copies is written: the bundles' units, then the record's share, counted last.
*/
juce::int64 getPassTotal (const PerFormat<bool>& selected, bool uninstall, const PerFormat<EmbeddedArchive>& archives);

/** Puts back what passes killed half-way left, in each format's folder. */
void repairInterruptedPasses (const PerFormat<juce::File>& installDirs, const juce::String& productName);

/** The failure screen's words for one format: its reason, or "installed" / "removed". */
juce::String getOutcomeText (const FormatOutcome& outcome, bool uninstall);

/** One line for a person or a script, e.g. "VST3 installed in /home/a/.vst3",
    "CLAP was not installed in /home/a/.clap", "LV2 failed: disk full while writing …".
*/
juce::String describeOutcome (int format, const FormatOutcome& outcome, bool uninstall, const juce::File& installDir);

/** A dry run's line: "would install VST3 in /home/a/.vst3", "would remove nothing: CLAP is not
    installed in /home/a/.clap", "would leave /usr/lib/lv2/Tavik.lv2: in a system folder" (left).
*/
juce::String describePlanned (int format, PassAction action, const FormatOutcome& outcome, const juce::File& installDir,
                              const juce::String& productName, const juce::String& left = {});

/** The line for a format an install "if needed" left alone. */
juce::String describeLeftAlone (int format, const juce::File& installDir);

/** One pass on a thread of its own, for a caller that must stay responsive (the window). The
    caller reads the progress and may ask for a stop from its own thread, and takes the outcomes
    once the pass has finished. Destroying it stops the pass at its next safe point and waits.
*/
class BackgroundPass
{
public:
    /** Starts at once; every argument is copied, so the caller may change its own afterwards. */
    BackgroundPass (const PerFormat<bool>& selected,
                    const PerFormat<juce::File>& installDirs,
                    const juce::String& productName,
                    const juce::String& productVersion,
                    bool uninstall,
                    const PerFormat<EmbeddedArchive>& archives);

    /** An uninstall everywhere over targets (runUninstallEverywhere); each folder's outcome is
        taken with takeEndedFolders once it has ended. getTotal counts the targets.
    */
    BackgroundPass (const std::vector<EverywhereTarget>& targets,
                    const juce::String& productName,
                    const juce::String& productVersion);

    ~BackgroundPass();

    /** What getUnitsDone() reaches when every selected format succeeds (getPassTotal). */
    juce::int64 getTotal() const noexcept { return total; }

    /** Bytes unpacked and bytes flushed to disk so far, or bundles removed; never goes down. */
    juce::int64 getUnitsDone() const noexcept;

    /** The share done, 0 to 1. */
    double getProgress() const noexcept;

    /** The share done as shown to people: 100 only once the pass is done, the record of
        installed copies written after the last swap.
    */
    int getShownPercent() const noexcept;

    /** The pass stops where no bundle has been changed yet; formats already swapped stay new. */
    void requestStop() noexcept;

    bool isFinished() const noexcept;

    /** True once the format has ended; its outcome can then be read with getEndedOutcome. */
    bool hasFormatEnded (size_t format) const noexcept;
    const FormatOutcome& getEndedOutcome (size_t format) const noexcept { return endedOutcomes[format]; }

    /** The bundles whose format waits for another installer's lock right now, each with the
        line to say (PassControl::onWait).
    */
    juce::StringPairArray getWaits() const;
    juce::StringArray getWaitingBundles() const { return getWaits().getAllKeys(); }

    /** Waits for the pass to end (no wait once isFinished()) and returns what each format did. */
    const PerFormat<FormatOutcome>& getOutcomes();

    /** An uninstall everywhere: the folders that ended since the last call, in order. */
    std::vector<FolderOutcome> takeEndedFolders();

    /** An uninstall everywhere: waits for it to end and returns every folder's outcome, with
        what the record adds to their notes.
    */
    const std::vector<FolderOutcome>& getFolderOutcomes();

private:
    PassControl control;
    const juce::int64 total;
    PerFormat<FormatOutcome> outcomes;
    PerFormat<FormatOutcome> endedOutcomes;
    std::atomic<unsigned> endedFormats { 0 };
    std::vector<FolderOutcome> folderOutcomes, endedFolders;
    size_t foldersTaken = 0;
    mutable std::mutex waitingLock, foldersLock;
    juce::StringPairArray waits;
    std::atomic<bool> finished { false };
    std::thread thread;

    void setUpWaits();
    void start (std::function<void()> run);

    JUCE_DECLARE_NON_COPYABLE (BackgroundPass)
};
