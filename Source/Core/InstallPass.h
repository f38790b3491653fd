#pragma once

#include <juce_core/juce_core.h>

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
};

/** One pass over formats 0 VST3, 1 CLAP, 2 LV2, skipping unselected ones; install or
    (uninstall == true) remove the bundle productName + the format's extension. Every processed
    format is attempted even if another one failed. Archives are not read when uninstalling.
    The formats are processed side by side, each on a thread of its own; the call returns when
    all are done.
*/
std::array<FormatOutcome, 3> runInstallPass (const std::array<bool, 3>& selected,
                                             const std::array<juce::File, 3>& installDirs,
                                             const juce::String& productName,
                                             bool uninstall,
                                             const std::array<EmbeddedArchive, 3>& archives);
