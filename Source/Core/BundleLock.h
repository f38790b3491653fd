#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

/** Keeps every other installer, in this process or another, away from one bundle: its staging,
    its swap, its removal and the clean-up of what a killed pass left.

    The lock is a flock on installFolder/.<bundleName>.vk-lock, taken beside a shared flock on the
    install folder itself. Where the lock file cannot be made (a full disk, a folder the user may
    not write to), the folder alone is locked exclusively, which needs nothing new on disk. The
    kernel drops both with the process, so a killed installer never blocks the next one. The lock
    file goes again when the lock is released.
*/
class BundleLock
{
public:
    /** Waits at most waitMs for the lock (0: try once); gives up early when stop is set.
        waiting, when given, hears true when the wait begins and false when it ends.
    */
    BundleLock (const juce::File& installFolder, const juce::String& bundleName, int waitMs,
                const std::atomic<bool>* stop = nullptr, std::function<void (bool)> waiting = {});
    ~BundleLock();

    bool isHeld() const noexcept { return held; }

    /** Why the lock was not taken, e.g. "another installer is working on Tavik.vst3". */
    const juce::Result& getResult() const noexcept { return result; }

    static juce::String getLockFileName (const juce::String& bundleName);

private:
    int folderFd = -1;
    int fileFd = -1;
    juce::String lockFileName;
    bool held = false;
    juce::Result result = juce::Result::ok();

    JUCE_DECLARE_NON_COPYABLE (BundleLock)
};
