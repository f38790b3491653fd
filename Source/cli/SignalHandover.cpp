/*
 * Hands SIGINT, SIGTERM and SIGHUP to ordinary code through a non-blocking pipe. The constructor
 * makes the pipe, installs onSignal and saves each earlier action; onSignal writes the signal's
 * number as one byte; take reads those bytes back one at a time. The handler and the object share
 * file-scope state: the write end and a flag per signal. The destructor puts the saved actions
 * back before it closes both ends.
 */
#include "SignalHandover.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace
{
    constexpr int handled[] = { SIGINT, SIGTERM, SIGHUP };

    int writeFd = -1;
    volatile sig_atomic_t received[NSIG] {};
    struct sigaction previous[NSIG] {};

    // Only async-signal-safe calls: write, signal, raise.
    void onSignal (int number)
    {
        // write may change errno while the interrupted code is between a call and its check of
        // errno, so the handler restores it.
        const auto savedErrno = errno;

        // A second signal of a kind already flagged gets the default action back and is raised
        // again, ending the process as if no handler had been set.
        if (received[number] != 0)
        {
            std::signal (number, SIG_DFL);
            ::raise (number);
        }

        received[number] = 1;
        const auto byte = static_cast<unsigned char> (number);
        [[maybe_unused]] const auto written = ::write (writeFd, &byte, 1);
        errno = savedErrno;
    }
}

SignalHandover::SignalHandover()
{
    int fds[2];

    // O_NONBLOCK keeps the handler's write from blocking on a full pipe and lets take return at
    // once when the pipe is empty. On failure no handler is installed and readFd stays -1.
    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    readFd = fds[0];
    writeFd = fds[1];

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (const auto number : handled)
    {
        received[number] = 0;
        ::sigaction (number, &action, &previous[number]);
    }
}

SignalHandover::~SignalHandover()
{
    if (readFd < 0)
        return;

    for (const auto number : handled)
        ::sigaction (number, &previous[number], nullptr);

    ::close (readFd);
    ::close (writeFd);
    writeFd = -1;
}

int SignalHandover::take() noexcept
{
    unsigned char byte = 0;

    for (;;)
    {
        const auto got = ::read (readFd, &byte, 1);

        if (got < 0 && errno == EINTR)
            continue;

        // Returns 0 when the pipe is empty (EAGAIN), closed, or failing.
        if (got != 1)
            return 0;

        if (first == 0)
            first = byte;

        return byte;
    }
}
