#pragma once

#include <juce_core/juce_core.h>

/** One updating line on a terminal's standard error: the share done and the formats at work.
    Other lines are printed only while it is cleared, so they never mix.
*/
class ProgressLine
{
public:
    /** Shows nothing unless enabled (standard error is a terminal and --quiet was not given). */
    explicit ProgressLine (bool isEnabled) : enabled (isEnabled) {}
    ~ProgressLine() { clear(); }

    /** e.g. "installing 42% (VST3, LV2)"; written again only when it changes. */
    void show (const juce::String& text);

    /** Removes the line, if one is shown. */
    void clear();

private:
    const bool enabled;
    juce::String shown;
};
