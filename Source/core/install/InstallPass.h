#pragma once

#include <juce_core/juce_core.h>

#include "BundleInstaller.h"
#include "core/formats/PluginFormats.h"
#include "core/status/BundleCheck.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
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
enum class PassAction { installed, updated, repaired, unchanged, removed, absent, failed, stopped };

/** "installed", "updated", "repaired", "unchanged", "removed", "absent", "failed" or "stopped". */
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

/** One format's outcome in one folder. */
struct FolderOutcome
{
    int format = 0;
    juce::File folder;
    FormatOutcome outcome;
};

/** The formats and folders of one runInstallPass. */
struct PassRound
{
    PerFormat<bool> selected {};
    PerFormat<juce::File> installDirs;
};

/** The rounds that uninstall the selected formats everywhere: the folders in use first, then
    every other folder the record names for them, one folder per format and round. Nothing the
    record does not name is touched beyond the folders in use.
*/
std::vector<PassRound> getUninstallRounds (const PerFormat<bool>& selected,
                                           const PerFormat<juce::File>& installDirs,
                                           const juce::String& productName);

/** Runs getUninstallRounds' rounds, so each copy goes through the same locked, staged removal.
    The outcomes come in the order of the removals.
*/
std::vector<FolderOutcome> runUninstallEverywhere (const PerFormat<bool>& selected,
                                                   const PerFormat<juce::File>& installDirs,
                                                   const juce::String& productName,
                                                   const juce::String& productVersion,
                                                   PassControl* control = nullptr);

/** What PassControl::unitsDone reaches when every selected format succeeds. */
juce::int64 getPassTotal (const PerFormat<bool>& selected, bool uninstall, const PerFormat<EmbeddedArchive>& archives);

/** Puts back what passes killed half-way left, in each format's folder. */
void repairInterruptedPasses (const PerFormat<juce::File>& installDirs, const juce::String& productName);

/** The failure screen's words for one format: its reason, or "installed" / "removed". */
juce::String getOutcomeText (const FormatOutcome& outcome, bool uninstall);

/** One line for a person or a script, e.g. "VST3 installed in /home/a/.vst3",
    "CLAP was not installed in /home/a/.clap", "LV2 failed: disk full while writing …".
*/
juce::String describeOutcome (int format, const FormatOutcome& outcome, bool uninstall, const juce::File& installDir);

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

    ~BackgroundPass();

    /** What getUnitsDone() reaches when every selected format succeeds (getPassTotal). */
    juce::int64 getTotal() const noexcept { return total; }

    /** Bytes unpacked and bytes flushed to disk so far, or bundles removed; never goes down. */
    juce::int64 getUnitsDone() const noexcept;

    /** The share done, 0 to 1. */
    double getProgress() const noexcept;

    /** The share done as shown to people: never 100 while the pass runs, as the flush and the
        swap come after the last byte.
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

private:
    PassControl control;
    const juce::int64 total;
    PerFormat<FormatOutcome> outcomes;
    PerFormat<FormatOutcome> endedOutcomes;
    std::atomic<unsigned> endedFormats { 0 };
    mutable std::mutex waitingLock;
    juce::StringPairArray waits;
    std::atomic<bool> finished { false };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (BackgroundPass)
};
