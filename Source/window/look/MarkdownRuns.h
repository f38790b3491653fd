#pragma once

#include <juce_graphics/juce_graphics.h>

#include "core/text/Markdown.h"

namespace Markdown
{
    /** Appends text to out as runs: between "**" markers in the bold font, between "*" markers in
        the italic font, everything else in the regular font, all in one colour. Spans do not nest;
        an unclosed or empty span is plain text.
    */
    inline void appendInlineRuns (juce::AttributedString& out, const juce::String& text,
                                  const juce::Font& regular, const juce::Font& bold, const juce::Font& italic,
                                  juce::Colour colour)
    {
        for (const auto& span : splitInlineSpans (text))
            out.append (span.text, span.style == Span::bold ? bold : span.style == Span::italic ? italic : regular, colour);
    }
}
