/*
 * Keeps installers of one bundle in one install folder apart through flock. The constructor opens
 * the folder, then loops: it opens or creates the hidden lock file, locks the folder shared and
 * the file exclusive, and keeps them only while the name still leads to that file. Where no file
 * can be made, an exclusive folder lock shuts out every installer holding the shared one. The
 * destructor unlinks the file while it is locked; closing the descriptors releases the locks.
 */
#include "BundleLock.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    enum class Outcome { taken, busy, stopped, error };

    // Polls with LOCK_NB rather than blocking, so stop and the deadline are checked between tries
    // at most 20 ms apart; waitBegins runs before each sleep. With waitMs 0 a lock held elsewhere
    // gives busy at once; with 7 ms left the sleep is 7 ms.
    Outcome flockUntil (int fd, int operation, juce::uint32 deadline, const std::atomic<bool>* stop,
                        const std::function<void()>& waitBegins)
    {
        for (;;)
        {
            if (::flock (fd, operation | LOCK_NB) == 0)
                return Outcome::taken;

            if (errno == EINTR)
                continue;

            if (errno != EWOULDBLOCK)
                return Outcome::error;

            if (stop != nullptr && stop->load())
                return Outcome::stopped;

            const auto now = juce::Time::getMillisecondCounter();

            if (now >= deadline)
                return Outcome::busy;

            waitBegins();

            std::this_thread::sleep_for (std::chrono::milliseconds (juce::jmin<juce::uint32> (20, deadline - now)));
        }
    }

    // Compares device and inode without following a link at the name, so a file unlinked and made
    // anew counts as another.
    bool sameFile (int fd, int folderFd, const char* name)
    {
        struct stat open, named;
        return ::fstat (fd, &open) == 0
            && ::fstatat (folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0
            && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    }
}

juce::String BundleLock::getLockFileName (const juce::String& bundleName)
{
    // Hidden, and ending in no format's suffix: no host takes it for a bundle.
    return "." + bundleName + ".vk-lock";
}

BundleLock::BundleLock (const juce::File& installFolder, const juce::String& bundleName, int waitMs,
                        const std::atomic<bool>* stop, std::function<void (bool)> waiting)
    : lockFileName (getLockFileName (bundleName))
{
    bool waited = false;
    // Announces the wait once, at the first sleep; a lock taken at the first try announces
    // nothing.
    const std::function<void()> waitBegins = [&waited, &waiting]
    {
        if (! waited && waiting)
            waiting (true);

        waited = true;
    };
    // Whichever way the constructor ends, a wait that was announced is announced over.
    const juce::ScopeGuard waitEnds { [&waited, &waiting] { if (waited && waiting) waiting (false); } };

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, waitMs);
    const auto busy = juce::Result::fail ("another installer is working on " + bundleName);

    auto failWith = [this, &busy, &bundleName] (Outcome outcome)
    {
        if (outcome == Outcome::busy)
            result = busy;
        else if (outcome == Outcome::stopped)
            result = juce::Result::fail ("stopped before " + bundleName + " was changed");
        else
            result = juce::Result::fail ("cannot lock " + bundleName + ": " + juce::String (std::error_code (errno, std::generic_category()).message()));
    };

    folderFd = ::open (installFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (folderFd < 0)
    {
        failWith (Outcome::error);
        return;
    }

    const auto* name = lockFileName.toRawUTF8();

    for (;;)
    {
        fileFd = ::openat (folderFd, name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);

        if (fileFd < 0)
        {
            // Nothing can be made here: the whole folder is locked instead, and the other installers
            // wait for it as they wait for the file.
            const auto outcome = flockUntil (folderFd, LOCK_EX, deadline, stop, waitBegins);
            held = outcome == Outcome::taken;

            if (! held)
                failWith (outcome);

            return;
        }

        auto outcome = flockUntil (folderFd, LOCK_SH, deadline, stop, waitBegins);

        if (outcome == Outcome::taken)
            outcome = flockUntil (fileFd, LOCK_EX, deadline, stop, waitBegins);

        if (outcome != Outcome::taken)
        {
            ::close (fileFd);
            fileFd = -1;
            failWith (outcome);
            return;
        }

        // The holder before us may have removed the file while we waited on it: ours only counts if
        // it is still the one at that name.
        if (sameFile (fileFd, folderFd, name))
        {
            held = true;
            return;
        }

        ::close (fileFd);
        // The lock on the stale inode goes with its descriptor, while the shared folder lock stays
        // for the next round.
        fileFd = -1;
    }
}

BundleLock::~BundleLock()
{
    if (fileFd >= 0)
    {
        // The file is unlinked before the close, so a waiter that opened this file fails sameFile
        // and starts over. A lock held on the folder alone has no fileFd and removes nothing.
        if (held)
            ::unlinkat (folderFd, lockFileName.toRawUTF8(), 0);

        ::close (fileFd);
    }

    if (folderFd >= 0)
        ::close (folderFd);
}
