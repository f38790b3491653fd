#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

/** Keeps every other installer, in this process or another, away from one bundle: its staging,
    its swap, its removal and the clean-up of what a killed pass left.

    The lock is a flock on installFolder/.<bundleName>.vk-lock, taken beside a shared flock on the
    install folder itself. The lock file names its holder (process id and program) so that the
    others can say whom they wait for. Where no lock file of our own can be had (a full disk, a
    folder the user may not write to, something else standing at that name), the folder alone is
    locked exclusively, which needs nothing new on disk. Nothing at that name can make the open
    wait, and every wait ends at the deadline. The kernel drops both locks with the process, so a
    killed installer never blocks the next one. The lock file goes again when the lock is released.
*/
class BundleLock
{
public:
    /** Waits at most waitMs for the lock (0: try once); gives up early when stop is set.
        onWait, when given, hears true and what is waited for (e.g. "another installer
        (vk_installer, pid 4242) is working on Tavik.vst3") when a wait begins, and false with
        nothing when the wait ends, however the constructor ends.
    */
    BundleLock (const juce::File& installFolder, const juce::String& bundleName, int waitMs,
                const std::atomic<bool>* stop = nullptr,
                const std::function<void (bool waiting, const juce::String& holder)>& onWait = {});
    ~BundleLock();

    bool isHeld() const noexcept { return held; }

    /** Why the lock was not taken, e.g. "another installer (vk_installer, pid 4242) is working on
        Tavik.vst3" or "the folder is locked by another process".
    */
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
