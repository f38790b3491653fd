/*
 * Turns the release notes' Markdown into line blocks, and a line's text into styled spans.
 * parseMarkdown drops the first non-empty line and classifies each later line by its leading
 * marker. splitInlineSpans scans one block's text for "**" and "*" pairs, collecting plain
 * characters until a span opens or the text ends.
 */
#include "Markdown.h"

namespace Markdown
{
    juce::String trimRight (const juce::String& text)
    {
        auto length = text.length();

        // Walks back from the end while whitespace remains, so text made only of whitespace gives
        // empty.
        while (length > 0 && juce::CharacterFunctions::isWhitespace (text[length - 1]))
            --length;

        return text.substring (0, length);
    }

    void parseMarkdown (const juce::String& markdown, std::vector<Block>& blocks)
    {
        juce::StringArray lines;
        lines.addLines (markdown);

        bool started = false;

        for (const auto& line : lines)
        {
            const auto t = trimRight (line).trimStart();

            if (t.isEmpty())
            {
                // A blank is added only after the title, only when blocks already holds something,
                // and only when the last block is not blank, so a run of empty lines yields one.
                if (started && ! blocks.empty() && blocks.back().kind != Block::blank)
                    blocks.push_back ({ Block::blank, {} });

                continue;
            }

            // The document's own title: the panel draws its own.
            if (! started)
            {
                started = true;
                continue;
            }

            // A marker needs its space: "#x" or "-x" stays a paragraph with the marker in its
            // text.
            if (t.startsWith ("### "))
                blocks.push_back ({ Block::heading3, t.substring (4) });
            else if (t.startsWith ("## "))
                blocks.push_back ({ Block::heading2, t.substring (3) });
            else if (t.startsWith ("# "))
                blocks.push_back ({ Block::heading1, t.substring (2) });
            else if (t.startsWith ("- ") || t.startsWith ("* "))
                blocks.push_back ({ Block::bullet, t.substring (2) });
            else
                blocks.push_back ({ Block::paragraph, t });
        }
    }

    std::vector<Span> splitInlineSpans (const juce::String& text)
    {
        std::vector<Span> spans;
        const auto n = text.length();
        juce::String pending;

        const auto flush = [&]
        {
            if (pending.isNotEmpty())
            {
                spans.push_back ({ Span::regular, pending });
                pending.clear();
            }
        };

        int i = 0;

        // A span opens at the marker and needs a closing marker with text between; otherwise the
        // marker stays literal.
        const auto takeSpan = [&] (const juce::String& marker, Span::Style style)
        {
            const auto length = marker.length();

            // For example, in "a **b** c" at i = 2 the closing "**" is at 5, so "b" becomes bold
            // and i moves to 7.
            if (text.substring (i, i + length) != marker)
                return false;

            const auto close = text.indexOf (i + length, marker);

            // A result of -1 (no closing marker) or i + length (nothing between, as in "****")
            // leaves the marker literal.
            if (close <= i + length)
                return false;

            flush();
            spans.push_back ({ style, text.substring (i + length, close) });
            i = close + length;
            return true;
        };

        while (i < n)
        {
            // Bold is tried before italic so that "**" is not read as an empty italic span.
            if (takeSpan ("**", Span::bold) || takeSpan ("*", Span::italic))
                continue;

            // A character no span claims, including a marker that did not open one, joins the
            // pending regular text.
            pending += text[i];
            ++i;
        }

        // Pending text is flushed before each styled span and once at the end.
        flush();
        return spans;
    }
}
