#pragma once

#include <juce_core/juce_core.h>

#include "TestHelpers.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/** Trees deeper than a path can name, and children that walk them with few descriptors or as an
    unprivileged user: a walk that recurses or runs out of descriptors fails in the child, not the
    whole test run.
*/
namespace TreeFixtures
{
    const uid_t nobody = 65534;

    /** depth folders named name, each inside the last, below parent; with files, each of them also
        holds a file "f". Made through descriptors, since no path reaches the bottom.
    */
    inline bool makeNested (const juce::File& parent, int depth, bool withFiles = false, const char* name = "d")
    {
        auto fd = ::open (parent.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        for (int i = 0; fd >= 0 && i < depth; ++i)
        {
            const auto next = ::mkdirat (fd, name, 0755) == 0 ? ::openat (fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
            ::close (fd);
            fd = next;

            if (withFiles && fd >= 0)
            {
                const auto file = ::openat (fd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

                if (file < 0)
                {
                    ::close (fd);
                    return false;
                }

                ::close (file);
            }
        }

        if (fd < 0)
            return false;

        ::close (fd);
        return true;
    }

    /** How many descriptors this process has open. */
    inline int openDescriptors()
    {
        auto* dir = ::opendir ("/proc/self/fd");

        if (dir == nullptr)
            return -1;

        int count = 0;

        while (const auto* entry = ::readdir (dir))
            if (entry->d_name[0] != '.')
                ++count;

        ::closedir (dir);
        return count - 1; // the listing's own
    }

    struct ChildOptions
    {
        rlim_t openFiles = 0;      // the soft limit on open files; 0 leaves it
        bool unprivileged = false; // gives up root, when the test runs as root
        int seconds = 120;
    };

    /** Runs body in a child process set up as asked: what body says went wrong ("" for nothing),
        or how the child ended when it could not say.
    */
    inline std::string inChild (const ChildOptions& options, const std::function<std::string()>& body)
    {
        int pipeFds[2];

        if (::pipe2 (pipeFds, O_CLOEXEC) != 0)
            return "cannot make a pipe";

        const auto child = ::fork();

        if (child < 0)
            return "cannot fork";

        if (child == 0)
        {
            ::close (pipeFds[0]);
            std::string said;
            struct rlimit limit;
            ::getrlimit (RLIMIT_NOFILE, &limit);
            limit.rlim_cur = options.openFiles;
            limit.rlim_max = std::max (limit.rlim_max, options.openFiles); // root may raise it; others fail here

            // The limit first: only root may raise the hard one.
            if (options.openFiles != 0 && ::setrlimit (RLIMIT_NOFILE, &limit) != 0)
                said = "cannot set the open-files limit to " + std::to_string (options.openFiles);
            else if (options.unprivileged && ::getuid() == 0 && (::setgroups (0, nullptr) != 0 || ::setgid (nobody) != 0 || ::setuid (nobody) != 0))
                said = "cannot give up root";
            else
                said = body();

            for (size_t done = 0; done < said.size();)
            {
                const auto wrote = ::write (pipeFds[1], said.data() + done, said.size() - done);

                if (wrote <= 0)
                    break;

                done += static_cast<size_t> (wrote);
            }

            ::_exit (0);
        }

        ::close (pipeFds[1]);
        std::string said;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (options.seconds);
        bool late = false;

        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            struct pollfd ready { pipeFds[0], POLLIN, 0 };

            if (left <= 0 || ::poll (&ready, 1, static_cast<int> (left)) == 0)
            {
                late = true;
                ::kill (child, SIGKILL);
                break;
            }

            char buffer[4096];
            const auto got = ::read (pipeFds[0], buffer, sizeof (buffer));

            if (got <= 0)
                break;

            said.append (buffer, static_cast<size_t> (got));
        }

        ::close (pipeFds[0]);
        int status = 0;
        ::waitpid (child, &status, 0);

        if (late)
            return "took longer than " + std::to_string (options.seconds) + " s";

        if (WIFSIGNALED (status))
            return said + "ended by signal " + std::to_string (WTERMSIG (status)) + " (" + ::strsignal (WTERMSIG (status)) + ")";

        return said;
    }

    /** Gives a temporary folder to the unprivileged user when the test runs as root. */
    inline bool handToUnprivilegedUser (const juce::File& folder)
    {
        return ::getuid() != 0 || ::chown (folder.getFullPathName().toRawUTF8(), nobody, nobody) == 0;
    }

    /** A temporary folder that may hold trees deeper than a path can name. A memory file system
        when root can mount one: tens of thousands of folders made and removed on a disk shared
        with other tests wait on its journal for minutes. rm removes the rest, walking by
        descriptors; the framework deletes by paths, which end at PATH_MAX.
    */
    struct DeepTemporaryFolder : TemporaryFolder
    {
        DeepTemporaryFolder()
            : inMemory (::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256m,mode=0755") == 0)
        {
        }

        ~DeepTemporaryFolder()
        {
            if (inMemory && ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH) == 0)
                return;

            juce::ChildProcess rm;

            if (rm.start (juce::StringArray { "rm", "-rf", "--one-file-system", folder.getFullPathName() }))
                rm.waitForProcessToFinish (300000);
        }

        const bool inMemory;
    };
}
