#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The small, line-oriented part of Markdown that the release notes use: headings, bullets,
    paragraph lines and blank separators, with bold and italic spans inside a line.
*/
namespace Markdown
{
    /** One line of the notes, its marker cut off. */
    struct Block
    {
        enum Kind : juce::int32
        {
            heading1 = 0,
            heading2 = 1,
            heading3 = 2,
            paragraph = 3,
            bullet = 4,
            blank = 5
        };

        juce::int32 kind = paragraph;
        juce::String text; // empty for a blank block
    };

    /** The text without the whitespace at its end. */
    juce::String trimRight (const juce::String& text);

    /** Appends the blocks of a Markdown text to blocks, which is never cleared.
        Each non-empty line is a block of its own, except the document's first one, its title,
        which is dropped. A run of empty lines gives at most one blank block, and none before the
        first block. Leading whitespace is ignored, so indentation never nests.
    */
    void parseMarkdown (const juce::String& markdown, std::vector<Block>& blocks);

    /** A piece of a line in one style. */
    struct Span
    {
        enum Style
        {
            regular,
            bold,
            italic
        };

        Style style = regular;
        juce::String text;
    };

    /** The line's text cut into spans: between "**" markers bold, between "*" markers italic,
        everything else regular, in the line's order. Spans do not nest; an unclosed or empty span
        is plain text. Two regular spans never follow each other. The window lays these out
        (MarkdownRuns.h).
    */
    std::vector<Span> splitInlineSpans (const juce::String& text);
}
