/*
 * Sends the command line's output to standard output and standard error with raw write calls,
 * recording in shared atomics whether the reader went away, whether any other write failed, and
 * the first such error number. prepare() must run before any output; finish() reads that state
 * after the work to report the error and pick the exit status.
 */
#include "Console.h"

#include "core/formats/Utf8Text.h"
#include "core/text/PlainText.h"

#include <atomic>
#include <cstring>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace
{
    // readerGone is set only by EPIPE; writeFailed is set by every other failure, including a
    // write of zero bytes.
    std::atomic<bool> writeFailed { false }, readerGone { false };
    std::atomic<int> firstError { 0 };

    void writeAll (int fd, const char* bytes, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, bytes, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
            {
                // A zero-byte write sets no errno, so it is counted as ENOSPC.
                const auto error = written < 0 ? errno : ENOSPC;
                (error == EPIPE ? readerGone : writeFailed) = true;

                if (error != EPIPE)
                {
                    int none = 0;
                    // The exchange succeeds only while firstError is still 0, so only the first
                    // error is kept.
                    firstError.compare_exchange_strong (none, error);
                }

                return;
            }

            bytes += written;
            size -= (size_t) written;
        }
    }
}

void Console::prepare()
{
    for (const auto fd : { STDOUT_FILENO, STDERR_FILENO })
    {
        // Only a descriptor that fcntl reports as EBADF, that is closed, is replaced.
        if (::fcntl (fd, F_GETFD) >= 0 || errno != EBADF)
            continue;

        // Read-only: every write to it fails (EBADF), as it would on the closed descriptor.
        const auto placeholder = ::open ("/dev/null", O_RDONLY);

        // When open already returned fd itself, that descriptor holds the slot and stays open.
        if (placeholder >= 0 && placeholder != fd)
        {
            ::dup2 (placeholder, fd);
            ::close (placeholder);
        }
    }

    // Ignoring SIGPIPE makes a gone reader show up as EPIPE from write instead of ending the
    // process mid-work.
    std::signal (SIGPIPE, SIG_IGN);
}

void Console::out (const std::string& bytes)  { writeAll (STDOUT_FILENO, bytes.data(), bytes.size()); }
void Console::err (const std::string& bytes)  { writeAll (STDERR_FILENO, bytes.data(), bytes.size()); }
void Console::out (const juce::String& text)  { out (Utf8Text::toBytes (text)); }
void Console::err (const juce::String& text)  { err (Utf8Text::toBytes (text)); }

void Console::outLine (const juce::String& text) { out (PlainText::escapeControls (text) + "\n"); }
void Console::errLine (const juce::String& text) { err (PlainText::escapeControls (text) + "\n"); }

bool Console::errIsTerminal()
{
    return ::isatty (STDERR_FILENO) != 0;
}

int Console::finish (int status)
{
    // Said once, where it can still be read; a failing standard error only adds to the count.
    if (const auto error = firstError.load(); error != 0)
        err ("vk_installer: write error: " + std::string (std::strerror (error)) + "\n");

    // Example: status 0, reader gone and no other failure ends the process by SIGPIPE; a status of
    // 2 is returned unchanged.
    if (readerGone && status == 0 && ! writeFailed)
    {
        std::signal (SIGPIPE, SIG_DFL);
        ::raise (SIGPIPE);
    }

    return status == 0 && (writeFailed || readerGone) ? 1 : status;
}
