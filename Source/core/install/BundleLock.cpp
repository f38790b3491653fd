#include "BundleLock.h"

#include "HiddenNames.h"
#include "PassControl.h"
#include "core/files/FileTree.h"
#include "core/files/UntrustedFile.h"
#include "core/formats/Utf8Text.h"

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    enum class Outcome { taken, busy, stopped, error };

    /** announce runs once, when the first attempt finds the lock busy and a wait begins. */
    Outcome flockUntil (int fd, int operation, juce::uint32 deadline, const std::atomic<bool>* stop,
                        const std::function<void()>& announce)
    {
        for (bool announced = false;;)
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

            if (! std::exchange (announced, true))
                announce();

            std::this_thread::sleep_for (std::chrono::milliseconds (juce::jmin<juce::uint32> (20, deadline - now)));
        }
    }

    bool sameFile (int fd, int folderFd, const char* name)
    {
        struct stat open, named;
        return ::fstat (fd, &open) == 0
            && ::fstatat (folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0
            && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    }

    // Nothing planted at the name may make the open wait: a FIFO would block until a writer came,
    // a link would lead elsewhere, a terminal would become ours.
    constexpr int safeOpenFlags = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

    /** Only a plain file of the user's own (or root's) is written to and trusted. One with another
        link could be any file of the system's.
    */
    bool isOwnLockFile (int fd)
    {
        struct stat info;
        return ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_nlink == 1
            && (info.st_uid == ::geteuid() || info.st_uid == 0);
    }

    int openLockFile (int folderFd, const char* name, int access)
    {
        const auto fd = ::openat (folderFd, name, access | safeOpenFlags, 0644);

        if (fd >= 0 && ! isOwnLockFile (fd))
        {
            ::close (fd);
            errno = EPERM;
            return -1;
        }

        return fd;
    }

    /** The lock file's content: process id and program, one a line. */
    void recordHolder (int fd)
    {
        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
        const auto text = (juce::String (::getpid()) + "\n" + program + "\n").toStdString();

        // Only the others' messages depend on it: a full disk leaves them without the name.
        if (::ftruncate (fd, 0) == 0)
        {
            [[maybe_unused]] const auto written = ::pwrite (fd, text.data(), text.size(), 0);
        }
    }

    bool isRunning (int pid)
    {
        return ::kill (pid, 0) == 0 || errno == EPERM;
    }

    /** "another installer (vk_installer, pid 4242) is working on Tavik.vst3" from what the holder
        recorded; without the name when it recorded nothing usable, is gone, or is this process.
    */
    juce::String describeHolder (int fd, const juce::String& bundleName)
    {
        // The holder's own lines are far shorter: the rest, if any, is not read.
        const auto contents = fd >= 0 ? UntrustedFile::readOpen (fd, 256) : UntrustedFile::Contents();
        const auto lines = juce::StringArray::fromLines (Utf8Text::fromBytes (contents.bytes.data(), contents.bytes.size()));
        const auto pid = lines[0].trim().getIntValue();
        const auto program = lines[1].retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-").substring (0, 64);

        if (lines[0].trim().containsOnly ("0123456789") && pid > 0 && pid != ::getpid() && program.isNotEmpty() && isRunning (pid))
            return "another installer (" + program + ", pid " + juce::String (pid) + ") is working on " + bundleName;

        return "another installer is working on " + bundleName;
    }
}

juce::String BundleLock::getLockFileName (const juce::String& bundleName)
{
    return HiddenNames::lockFile (bundleName);
}

BundleLock::BundleLock (const juce::File& installFolder, const juce::String& bundleName, int waitMs,
                        const std::atomic<bool>* stop, const std::function<void (bool, const juce::String&)>& onWait)
    : lockFileName (getLockFileName (bundleName))
{
    // Whichever way the constructor ends, a wait that was announced is announced over.
    bool waited = false;
    const juce::ScopeGuard waitEnds { [&waited, &onWait] { if (waited && onWait) onWait (false, {}); } };

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, waitMs);
    const auto* name = lockFileName.toRawUTF8();

    // Who is in the way: the holder of the lock file, or, when the folder itself is locked, an
    // installer that could make no lock file or any other process, neither of which left a name.
    const auto fileHolder = [this, &bundleName] { return describeHolder (fileFd, bundleName); };
    const auto folderHolder = [this, &bundleName, name]
    {
        const auto fd = openLockFile (folderFd, name, O_RDONLY);
        const auto holder = fd >= 0 ? describeHolder (fd, bundleName) : juce::String();

        if (fd >= 0)
            ::close (fd);

        return holder.contains ("pid ") ? holder : juce::String ("the folder is locked by another process");
    };

    const auto waitFor = [&onWait, &waited] (const std::function<juce::String()>& holder)
    {
        return std::function<void()> ([&onWait, &waited, holder]
        {
            waited = true;

            if (onWait)
                onWait (true, holder());
        });
    };

    auto failWith = [this, &bundleName] (Outcome outcome, const std::function<juce::String()>& holder)
    {
        if (outcome == Outcome::busy)
            result = juce::Result::fail (holder());
        else if (outcome == Outcome::stopped)
            result = PassControl::stoppedResult (bundleName);
        else
            result = juce::Result::fail ("cannot lock " + bundleName + ": " + juce::String (std::error_code (errno, std::generic_category()).message()));
    };

    folderFd = ::open (FileTree::nativePath (installFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (folderFd < 0)
    {
        failWith (Outcome::error, {});
        return;
    }

    for (;;)
    {
        fileFd = openLockFile (folderFd, name, O_RDWR | O_CREAT);

        if (fileFd < 0)
        {
            // No lock file of our own can be had here: the whole folder is locked instead, and the
            // other installers wait for it as they wait for the file.
            const auto outcome = flockUntil (folderFd, LOCK_EX, deadline, stop, waitFor (folderHolder));
            held = outcome == Outcome::taken;

            if (! held)
                failWith (outcome, folderHolder);

            return;
        }

        auto outcome = flockUntil (folderFd, LOCK_SH, deadline, stop, waitFor (folderHolder));
        auto holder = std::function<juce::String()> (folderHolder);

        if (outcome == Outcome::taken)
        {
            outcome = flockUntil (fileFd, LOCK_EX, deadline, stop, waitFor (fileHolder));
            holder = fileHolder;
        }

        if (outcome != Outcome::taken)
        {
            failWith (outcome, holder);
            ::close (fileFd);
            fileFd = -1;
            return;
        }

        // The holder before us may have removed the file while we waited on it: ours only counts if
        // it is still the one at that name.
        if (sameFile (fileFd, folderFd, name))
        {
            held = true;
            recordHolder (fileFd);
            return;
        }

        ::close (fileFd);
        fileFd = -1;
    }
}

BundleLock::~BundleLock()
{
    if (fileFd >= 0)
    {
        if (held)
            ::unlinkat (folderFd, lockFileName.toRawUTF8(), 0);

        ::close (fileFd);
    }

    if (folderFd >= 0)
        ::close (folderFd);
}
