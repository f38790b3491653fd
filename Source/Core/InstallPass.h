#pragma once

#include <juce_core/juce_core.h>

#include "BundleInstaller.h"

#include <array>

/** One format's zip archive, read in place (no copy is made). */
struct EmbeddedArchive
{
    const void* data;
    size_t size;
};

struct FormatOutcome
{
    bool processed = false;
    juce::Result result = juce::Result::ok();
    bool bundleWasThere = false;
    juce::String note; // said once, beside the result
};

/** One pass over formats 0 VST3, 1 CLAP, 2 LV2, skipping unselected ones; install or
    (uninstall == true) remove the bundle productName + the format's extension. Every processed
    format is attempted even if another one failed. Archives are not read when uninstalling.
    What killed passes left is put right first in every format's folder, selected or not.
    The formats are processed side by side, each on a thread of its own; the call returns when
    all are done. control, when given, counts the progress and can stop the pass early.
*/
std::array<FormatOutcome, 3> runInstallPass (const std::array<bool, 3>& selected,
                                             const std::array<juce::File, 3>& installDirs,
                                             const juce::String& productName,
                                             bool uninstall,
                                             const std::array<EmbeddedArchive, 3>& archives,
                                             PassControl* control = nullptr);

/** What PassControl::unitsDone reaches when every selected format succeeds. */
juce::int64 getPassTotal (const std::array<bool, 3>& selected, bool uninstall, const std::array<EmbeddedArchive, 3>& archives);

/** Puts back what passes killed half-way left, in each format's folder. */
void repairInterruptedPasses (const std::array<juce::File, 3>& installDirs, const juce::String& productName);

/** The failure screen's words for one format: its reason, or "installed" / "removed". */
juce::String getOutcomeText (const FormatOutcome& outcome, bool uninstall);

/** One line for a person or a script, e.g. "VST3 installed in /home/a/.vst3",
    "CLAP was not installed in /home/a/.clap", "LV2 failed: disk full while writing …".
*/
juce::String describeOutcome (int format, const FormatOutcome& outcome, bool uninstall, const juce::File& installDir);
