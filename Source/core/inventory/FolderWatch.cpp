#include "FolderWatch.h"

#include "core/files/FileTree.h"
#include "core/formats/Utf8Text.h"

#include <cerrno>
#include <chrono>
#include <optional>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{
    // No IN_DONT_FOLLOW: a folder in use may be a link to where the bundles really lie.
    constexpr juce::uint32 selfMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    constexpr juce::uint32 wholeMask = selfMask | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE;
    constexpr juce::uint32 standInMask = selfMask | IN_CREATE | IN_MOVED_TO;

    using Clock = std::chrono::steady_clock;
}

FolderWatch::FolderWatch (std::function<void()> callback)
    : onChange (std::move (callback))
{
    inotifyFd = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    wakeFd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);

    // Without either the watch hears nothing: the views then simply do not follow outside changes.
    if (inotifyFd >= 0 && wakeFd >= 0)
        thread = std::thread ([this] { run(); });
}

FolderWatch::~FolderWatch()
{
    stopping = true;

    if (wakeFd >= 0)
    {
        const juce::uint64 one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }

    if (thread.joinable())
        thread.join();

    for (const auto fd : { inotifyFd, wakeFd })
        if (fd >= 0)
            ::close (fd);
}

void FolderWatch::setFolders (const juce::Array<juce::File>& newFolders)
{
    const std::lock_guard<std::mutex> held (lock);

    if (inotifyFd < 0 || newFolders == folders)
        return;

    folders = newFolders;
    arm();
}

/** With the lock held. The new watches are added before the old ones go, so that no change falls
    between them.
*/
void FolderWatch::arm()
{
    std::map<juce::String, Watch> wanted;

    for (const auto& folder : folders)
    {
        if (folder == juce::File())
            continue;

        auto target = folder;
        juce::String awaited;

        while (! FileTree::isFolder (target) && target.getParentDirectory() != target)
        {
            awaited = target.getFileName();
            target = target.getParentDirectory();
        }

        auto& watch = wanted[target.getFullPathName()];

        if (awaited.isEmpty())
            watch.whole = true;
        else
            watch.awaited.addIfNotAlreadyThere (awaited);
    }

    std::map<int, Watch> armed;

    for (const auto& [path, watch] : wanted)
    {
        if ((int) armed.size() >= maxWatches)
            break;

        const auto mask = watch.whole ? wholeMask : standInMask;
        const auto wd = ::inotify_add_watch (inotifyFd, Utf8Text::toBytes (path).c_str(), mask);

        if (wd < 0)
            continue; // unreadable or gone meanwhile: its parent's turn comes with the next change

        // Two paths to one folder (a link) share one watch, which must then hear both.
        if (const auto found = armed.find (wd); found != armed.end())
        {
            ::inotify_add_watch (inotifyFd, Utf8Text::toBytes (path).c_str(), mask | IN_MASK_ADD);
            found->second.whole = found->second.whole || watch.whole;
            found->second.awaited.addArray (watch.awaited);
        }
        else
        {
            armed[wd] = watch;
        }
    }

    for (const auto& [wd, watch] : watches)
        if (armed.find (wd) == armed.end())
            ::inotify_rm_watch (inotifyFd, wd);

    watches = std::move (armed);
}

/** Reads every queued event; true when one of them changes what a watched folder holds. rearm is
    set when a folder came, went, or could not be followed.
*/
bool FolderWatch::takeEvents (bool& rearm)
{
    alignas (inotify_event) char buffer[8192];
    bool changed = false;

    const std::lock_guard<std::mutex> held (lock);

    for (;;)
    {
        const auto length = ::read (inotifyFd, buffer, sizeof (buffer));

        if (length < 0 && errno == EINTR)
            continue;

        if (length <= 0)
            return changed;

        for (auto* position = buffer; position < buffer + length;)
        {
            const auto& event = *reinterpret_cast<const inotify_event*> (position);
            position += sizeof (inotify_event) + event.len;

            if ((event.mask & IN_Q_OVERFLOW) != 0)
            {
                changed = rearm = true;
                continue;
            }

            // Events of a watch given up already: what they concern is no longer watched.
            const auto found = watches.find (event.wd);

            if (found == watches.end())
                continue;

            if ((event.mask & IN_IGNORED) != 0)
            {
                watches.erase (found);
                rearm = true;
                continue;
            }

            const auto& watch = found->second;
            const auto self = (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
            const auto awaitedCame = event.len > 0 && watch.awaited.contains (Utf8Text::fromBytes (event.name));

            if (self || awaitedCame)
                rearm = true;

            if (watch.whole || awaitedCame)
                changed = true;
        }
    }
}

void FolderWatch::run()
{
    std::optional<Clock::time_point> due; // when the burst under way is answered

    while (! stopping)
    {
        auto timeoutMs = -1;

        if (due.has_value())
            timeoutMs = (int) juce::jmax<juce::int64> (0, std::chrono::duration_cast<std::chrono::milliseconds> (*due - Clock::now()).count() + 1);

        pollfd fds[] = { { wakeFd, POLLIN, 0 }, { inotifyFd, POLLIN, 0 } };

        if (::poll (fds, 2, timeoutMs) < 0 && errno != EINTR)
            break;

        if (stopping)
            break;

        if ((fds[1].revents & POLLIN) != 0)
        {
            auto rearm = false;

            if (takeEvents (rearm) && ! due.has_value())
                due = Clock::now() + std::chrono::milliseconds (quietMs);

            if (rearm)
            {
                const std::lock_guard<std::mutex> held (lock);
                arm();
            }
        }

        if (due.has_value() && Clock::now() >= *due)
        {
            due.reset();
            onChange();
        }
    }
}
