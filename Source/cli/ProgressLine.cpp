#include "ProgressLine.h"

#include "Console.h"

void ProgressLine::show (const juce::String& text)
{
    if (! enabled || text == shown)
        return;

    // Back to the line's start, the new text, the rest of the old one erased.
    Console::err ("\r" + text + "\x1b[K");
    shown = text;
}

void ProgressLine::clear()
{
    if (shown.isEmpty())
        return;

    Console::err (std::string ("\r\x1b[K"));
    shown.clear();
}
