#pragma once

#include <juce_core/juce_core.h>

/** Text for a terminal or a log made of lines, from names anyone could have chosen. */
namespace PlainText
{
    /** The text with every control character written as an escape, as `ls -b` writes names:
        "\n", "\t", "\r" and the like by name, others as "\ooo"; a backslash becomes "\\". A file
        named "x\nLV2   WHOLE" then prints on one line and cannot pass for another.
    */
    juce::String escapeControls (const juce::String& text);
}
