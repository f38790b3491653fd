#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

/** Shared by the formats of one pass and by whoever watches it, from any thread. */
struct PassControl
{
    /** Set to end the pass at the next point where no bundle has been changed yet. */
    std::atomic<bool> stopRequested { false };

    /** Each byte of an install counts twice, once unpacked and once on the disk; a removed
        bundle counts one.
    */
    std::atomic<juce::int64> unitsDone { 0 };

    /** How long a format waits for another installer working on the same bundle. */
    int lockWaitMs = 30000;

    /** Told, on the format's own thread, when a bundle begins to wait for another installer
        (waiting true, with the line to say, e.g. "waiting up to 30 s: another installer
        (vk_installer, pid 4242) is working on Tavik.vst3") and when the wait ends (false).
        Set before the pass starts.
    */
    std::function<void (const juce::String& bundleName, bool waiting, const juce::String& line)> onWait;

    /** Whether control asks the pass to stop now. */
    static bool stopWanted (const PassControl* control)
    {
        return control != nullptr && control->stopRequested.load (std::memory_order_relaxed);
    }

    /** What a format stopped before its bundle changed reports: "stopped before Tavik.vst3 was changed". */
    static juce::Result stoppedResult (const juce::String& bundleName)
    {
        return juce::Result::fail ("stopped before " + bundleName + " was changed");
    }
};
