#include "OutcomeLayout.h"

namespace
{
    /** Greedy word wrap; a word wider than the line is split where it stops fitting. */
    juce::StringArray wrapText (const juce::String& text, const juce::Font& font, float width)
    {
        juce::StringArray lines;
        juce::String line;

        for (const auto& word : juce::StringArray::fromTokens (text, " ", {}))
        {
            const auto joined = line.isEmpty() ? word : line + " " + word;

            if (font.getStringWidthFloat (joined) <= width)
            {
                line = joined;
                continue;
            }

            if (line.isNotEmpty())
                lines.add (line);

            line = word;

            while (font.getStringWidthFloat (line) > width)
            {
                juce::Array<int> glyphs;
                juce::Array<float> offsets;
                font.getGlyphPositions (line, glyphs, offsets);

                auto fitting = 1; // at least one character a line, so that this ends
                while (fitting < line.length() && fitting + 1 < offsets.size() && offsets[fitting + 1] <= width)
                    ++fitting;

                lines.add (line.substring (0, fitting));
                line = line.substring (fitting);
            }
        }

        if (line.isNotEmpty())
            lines.add (line);

        return lines;
    }

    /** The text's first and last characters, keep of them in all, with an ellipsis between. A
        cut that can fall at a '/' does, so that whole folder names show on either side.
    */
    juce::String elideMiddle (const juce::String& text, int keep)
    {
        if (keep >= text.length())
            return text;

        const auto headLength = keep / 3;
        auto head = text.substring (0, headLength);
        auto tail = text.substring (text.length() - (keep - headLength));

        if (const auto slash = head.lastIndexOfChar ('/'); slash > 0)
            head = head.substring (0, slash + 1);

        if (const auto slash = tail.indexOfChar ('/'); slash >= 0 && slash < tail.length() - 1)
            tail = tail.substring (slash);

        return head + juce::String::charToString (0x2026) + tail;
    }
}

/** The reason comes last and stays whole: the paths in the text give way first, from their
    middle (one line if that will do, else two), and only a text too long even then loses its
    own middle.
*/
juce::StringArray OutcomeLayout::layOut (const juce::String& text, const juce::Font& font, float width)
{
    // The engine words a failure "what failed: why"; a path may hold ": " too, so the last one.
    const auto reasonStart = text.lastIndexOf (": ");
    const auto subject = reasonStart < 0 ? text : text.substring (0, reasonStart);
    const auto reason = reasonStart < 0 ? juce::String() : text.substring (reasonStart);

    // The paths: from the first word holding a '/' to the end of the last, as folder names may
    // contain spaces.
    int pathStart = 0, pathEnd = 0, position = 0;

    for (const auto& word : juce::StringArray::fromTokens (subject, " ", {}))
    {
        if (word.containsChar ('/'))
        {
            pathStart = pathEnd == 0 ? position : pathStart;
            pathEnd = position + word.length();
        }

        position += word.length() + 1;
    }

    const auto shortened = [&] (int keep)
    {
        return subject.substring (0, pathStart) + elideMiddle (subject.substring (pathStart, pathEnd), keep)
               + subject.substring (pathEnd) + reason;
    };

    for (auto keep = pathEnd - pathStart; keep >= 0; --keep)
        if (const auto line = shortened (keep); font.getStringWidthFloat (line) <= width)
            return { line };

    for (auto keep = pathEnd - pathStart; keep >= 0; --keep)
        if (const auto lines = wrapText (shortened (keep), font, width); lines.size() <= 2)
            return lines;

    const auto shortest = shortened (0);

    for (auto keep = shortest.length() - 1; keep > 0; --keep)
        if (const auto lines = wrapText (elideMiddle (shortest, keep), font, width); lines.size() <= 2)
            return lines;

    return { juce::String::charToString (0x2026) };
}
