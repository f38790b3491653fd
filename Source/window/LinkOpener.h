#pragma once

#include <juce_events/juce_events.h>

#include <algorithm>
#include <memory>
#include <vector>

/** Hands a link to the desktop's opener, xdg-open, as one argument of a child process: no shell
    reads the link, and no file that happens to be named like it (relative to the working folder)
    is run in its place. Children that have finished are reaped.
*/
class LinkOpener : private juce::Timer
{
public:
    LinkOpener() = default;
    ~LinkOpener() override = default; // openers still running are left to the desktop

    bool open (const juce::URL& url)
    {
        auto child = std::make_unique<juce::ChildProcess>();

        if (! child->start (juce::StringArray { "xdg-open", url.toString (true) }, 0))
            return false;

        children.push_back (std::move (child));
        startTimer (500);
        return true;
    }

private:
    void timerCallback() override
    {
        // isRunning() collects the exit status of a child that has ended.
        children.erase (std::remove_if (children.begin(), children.end(), [] (const auto& c) { return ! c->isRunning(); }),
                        children.end());

        if (children.empty())
            stopTimer();
    }

    std::vector<std::unique_ptr<juce::ChildProcess>> children;

    JUCE_DECLARE_NON_COPYABLE (LinkOpener)
};
