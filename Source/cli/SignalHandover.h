#pragma once

/** SIGINT, SIGTERM and SIGHUP handed over to ordinary code through a pipe.

    The handler only writes the signal's number to the pipe; whoever owns this object reads it
    when it suits (the command line's loop, the window's message thread) and stops the pass at its
    next safe point. A second signal of a kind already received ends the process at once, as that
    signal would have without this object. Only one may exist at a time.
*/
class SignalHandover
{
public:
    SignalHandover();
    ~SignalHandover();

    /** Becomes readable when a signal came; for poll() or the message loop. -1 if unavailable. */
    int getReadFd() const noexcept { return readFd; }

    /** The next signal received and not yet taken, or 0. Never blocks. */
    int take() noexcept;

    /** The first signal received, or 0. */
    int getFirst() const noexcept { return first; }

private:
    int readFd = -1;
    int first = 0;

    SignalHandover (const SignalHandover&) = delete;
    SignalHandover& operator= (const SignalHandover&) = delete;
};
