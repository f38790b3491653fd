#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

/** Hears entries come, go, change or be renamed in a few folders, so that a view kept in memory
    learns when to read the disk again. Linux inotify, on a thread of its own.

    Only the folders' own entries are watched, not what lies deeper. A folder is reached through
    a link if it is one, as the passes reach it. A folder that does not exist yet is waited for
    from its nearest existing parent, and watched itself once it appears; one deleted or renamed
    away is waited for in the same way.
*/
class FolderWatch
{
public:
    /** onChange runs on the watch's thread, once per burst of changes: quietMs after the first
        change that nothing has answered yet. Changes made while it runs start the next burst.
    */
    explicit FolderWatch (std::function<void()> onChange);

    /** Returns as soon as a running onChange does; no call begins after. */
    ~FolderWatch();

    /** Watches these folders from now on, in place of those given before; armed on return, so a
        change made after this call is heard. The same list again changes nothing. Thread-safe.
    */
    void setFolders (const juce::Array<juce::File>& folders);

    /** inotify's watches are a per-user resource shared with every other program. */
    static constexpr int maxWatches = 64;
    static constexpr int quietMs = 100;

private:
    struct Watch
    {
        bool whole = false;        // every change of its entries counts
        juce::StringArray awaited; // names of folders it stands in for until they exist
    };

    void run();
    void arm();
    bool takeEvents (bool& rearm);

    std::function<void()> onChange;
    int inotifyFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stopping { false };

    std::mutex lock; // the folders and the watches, touched by setFolders and the thread
    juce::Array<juce::File> folders;
    std::map<int, Watch> watches;

    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (FolderWatch)
};
