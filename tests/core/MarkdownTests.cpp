/*
 * Tests the Markdown helpers in window/look: parseMarkdown, trimRight and appendInlineRuns.
 * parseMarkdown turns text into heading, bullet, paragraph and blank blocks, appended to the
 * vector it is given. appendInlineRuns adds regular, bold and italic runs to a
 * juce::AttributedString. The case tables fix the rules: the first non-empty line is a title and
 * is dropped, LF, CR LF and CR line ends are treated alike, and runs of empty lines collapse into
 * one blank. Markers work only with their following space, and inline spans do not nest. One test
 * parses the embedded changelog when the sample product is built.
 */
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "window/look/MarkdownRuns.h"

#include <BinaryData.h>

#include <vector>

namespace
{
    using Block = Markdown::Block;

    // Produces one line per block, its kind as a number and its text in brackets, with tabs
    // escaped so failure messages show them.
    juce::String describe (const std::vector<Block>& blocks)
    {
        juce::StringArray lines;

        for (const auto& b : blocks)
            lines.add (juce::String (b.kind) + " [" + b.text.replace ("\t", "\\t") + "]");

        return lines.joinIntoString ("\n");
    }

    void expectBlocks (const std::vector<Block>& actual, const std::vector<Block>& expected)
    {
        // ASSERT stops the comparison when the counts differ, so the indexing below stays in
        // range.
        ASSERT_EQ (actual.size(), expected.size()) << describe (actual);

        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ (actual[i].kind, expected[i].kind) << "block " << i << "\n" << describe (actual);
            EXPECT_EQ (actual[i].text, expected[i].text) << "block " << i << "\n" << describe (actual);
        }
    }

    std::vector<Block> parse (const juce::String& markdown)
    {
        std::vector<Block> blocks;
        // parseMarkdown appends to its vector, so a fresh one gives only this text's blocks.
        Markdown::parseMarkdown (markdown, blocks);
        return blocks;
    }
}

//==============================================================================
TEST (MarkdownParse, TableOfLineShapes)
{
    struct Case
    {
        const char* name;
        juce::String markdown;
        std::vector<Block> expected;
    };

    // "# A" is the title and is dropped. The two empty lines after it give nothing, because no
    // block exists yet. The final line end gives the trailing blank.
    const std::vector<Block> sevenLines {
        { Block::heading2, "B" }, { Block::bullet, "x" }, { Block::bullet, "y" },
        { Block::paragraph, "plain" }, { Block::blank, "" }
    };

    // The rules these cases show: leading whitespace is ignored when looking for a marker, only
    // one to three number signs make a heading, and a marker needs its following space or tab.
    // Trimming on the right happens before markers are matched, so "- " becomes a paragraph "-".
    const std::vector<Case> cases {
        { "seven lines ending in LF", "# A\n\n\n## B\n- x\n* y\nplain\n", sevenLines },
        { "the same with CR LF", "# A\r\n\r\n\r\n## B\r\n- x\r\n* y\r\nplain\r\n", sevenLines },
        { "the same with CR", "# A\r\r\r## B\r- x\r* y\rplain\r", sevenLines },

        { "empty text", "", {} },
        { "only line breaks", "\n\n\r\n", {} },
        { "a single line", "# Tavik", {} },
        { "a single line with its line end", "# Tavik\n", {} },
        { "empty lines before the title", "\n \n# T\n\n- a", { { Block::bullet, "a" } } },
        { "a title that is no heading", "Release notes\nFirst line", { { Block::paragraph, "First line" } } },

        { "every heading level after the title", "# T\n# One\n## Two\n### Three",
          { { Block::heading1, "One" }, { Block::heading2, "Two" }, { Block::heading3, "Three" } } },

        { "markers without their blank", "# T\n##B\n-x\n-\tx\n*y\n#x\n###C",
          { { Block::paragraph, "##B" }, { Block::paragraph, "-x" }, { Block::paragraph, "-\tx" },
            { Block::paragraph, "*y" }, { Block::paragraph, "#x" }, { Block::paragraph, "###C" } } },

        { "a lone marker loses its blank to the trimming", "# T\n- \n## ",
          { { Block::paragraph, "-" }, { Block::paragraph, "##" } } },

        { "four number signs", "# T\n#### D", { { Block::paragraph, "#### D" } } },

        { "only the marker is cut", "# T\n##  B\n-  x",
          { { Block::heading2, " B" }, { Block::bullet, " x" } } },

        { "indented bullets and headings do not nest", "# T\n  - x\n\t* y\n      - z\n   ## H",
          { { Block::bullet, "x" }, { Block::bullet, "y" }, { Block::bullet, "z" }, { Block::heading2, "H" } } },

        { "empty and whitespace-only lines give one blank", "# T\n- a\n\n \t\n\n- b\n\n\n",
          { { Block::bullet, "a" }, { Block::blank, "" }, { Block::bullet, "b" }, { Block::blank, "" } } },

        { "trailing whitespace goes, inline markers stay", "# T\n## v1.4  \t\n- **bold** *it*   ",
          { { Block::heading2, "v1.4" }, { Block::bullet, "**bold** *it*" } } },

        { "characters beyond ASCII", juce::CharPointer_UTF8 ("# Tavik \xe2\x80\x94 notes\n- caf\xc3\xa9"),
          { { Block::bullet, juce::CharPointer_UTF8 ("caf\xc3\xa9") } } },
    };

    // The case name is traced, so a failing row is known by name.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectBlocks (parse (c.markdown), c.expected);
    }
}

TEST (MarkdownParse, AppendsToBlocksItIsGiven)
{
    // A block already present means the empty line after the title is no longer at the start, so
    // it gives a blank.
    std::vector<Block> blocks { { Block::paragraph, "kept" } };

    Markdown::parseMarkdown ("# T\n\n- a", blocks);

    // The empty line after the title finds a block already there, so it gives a separator.
    expectBlocks (blocks, { { Block::paragraph, "kept" }, { Block::blank, "" }, { Block::bullet, "a" } });
}

TEST (MarkdownParse, EmbeddedNotesAreReleaseHeadingsAndBullets)
{
    // The counts and first heading below hold only for the sample's changelog.
    if (! TestProduct::isSample())
        GTEST_SKIP() << "the sample's release notes; the product built is " << ProductDescription::name;

    // The embedded changelog bytes are read as a string, the same way the window gets them.
    const auto notes = juce::String::createStringFromData (BinaryData::CHANGELOG_md, BinaryData::CHANGELOG_mdSize);
    const auto blocks = parse (notes);

    ASSERT_FALSE (blocks.empty());
    EXPECT_EQ (blocks.front().kind, Block::heading2);
    EXPECT_EQ (blocks.front().text, "v1.4");
    // A final line break gives one blank block, as in the table cases.
    EXPECT_EQ (blocks.back().kind, Block::blank); // the file ends with a line break

    int headings = 0, bullets = 0;

    // Every block must be a version heading, a bullet with no leading space or stray CR, or a
    // blank that never follows another blank.
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        const auto& b = blocks[i];

        if (b.kind == Block::heading2)
        {
            ++headings;
            EXPECT_TRUE (b.text.startsWith ("v")) << b.text;
        }
        else if (b.kind == Block::bullet)
        {
            ++bullets;
            EXPECT_FALSE (b.text.startsWith (" ")) << b.text;
            EXPECT_FALSE (b.text.endsWithChar ('\r')) << b.text;
        }
        else
        {
            ASSERT_EQ (b.kind, Block::blank) << "block " << i << ": " << b.text;
            EXPECT_TRUE (b.text.isEmpty());

            if (i > 0)
            {
                EXPECT_NE (blocks[i - 1].kind, Block::blank) << "block " << i;
            }
        }
    }

    // These totals are tied to the sample's changelog, and editing that file means updating them.
    EXPECT_EQ (headings, 13);
    EXPECT_EQ (bullets, 98);
}

//==============================================================================
TEST (MarkdownTrimRight, RemovesOnlyTrailingWhitespace)
{
    // Only the right end is trimmed, so leading spaces survive, and CR and LF count as whitespace.
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "", "" },
        { " \t\r\n", "" },
        { "a b", "a b" },
        { "  a", "  a" },
        { "  a \t\r\n", "  a" },
        { juce::CharPointer_UTF8 ("\xc3\xbc  "), juce::CharPointer_UTF8 ("\xc3\xbc") },
    };

    for (const auto& [input, expected] : cases)
        EXPECT_EQ (Markdown::trimRight (input), expected) << "[" << input << "]";
}

//==============================================================================
namespace
{
    // The three fonts differ only in style, so comparing a run's font tells which face it got.
    struct MarkdownInlineRuns : testing::Test
    {
        enum Face { R, B, I };

        struct Run
        {
            juce::String text;
            Face face;
        };

        const juce::Font regular { 10.0f, juce::Font::plain };
        const juce::Font bold { 10.0f, juce::Font::bold };
        const juce::Font italic { 10.0f, juce::Font::italic };
        const juce::Colour colour { 0xff123456 };

        const juce::Font& fontFor (Face face) const
        {
            return face == B ? bold : face == I ? italic : regular;
        }

        /** Checks out's runs from attribute `first` on. */
        void expectRuns (const juce::AttributedString& out, const std::vector<Run>& expected, int first = 0) const
        {
            // Counts attributes from `first` on; earlier attributes belong to text the caller
            // already appended.
            ASSERT_EQ (out.getNumAttributes() - first, (int) expected.size()) << out.getText();

            for (size_t i = 0; i < expected.size(); ++i)
            {
                const auto& att = out.getAttribute (first + (int) i);
                // A run's text is cut from the whole string by its attribute range, so ranges must
                // be character indices into out.
                EXPECT_EQ (out.getText().substring (att.range.getStart(), att.range.getEnd()), expected[i].text)
                    << "run " << i << " of " << out.getText();
                EXPECT_EQ (att.font, fontFor (expected[i].face)) << "run " << i << " of " << out.getText();
                // Every run gets the single colour passed in, whatever its face.
                EXPECT_EQ (att.colour, colour) << "run " << i;
            }
        }
    };
}

TEST_F (MarkdownInlineRuns, TableOfSpans)
{
    struct Case
    {
        juce::String text;
        std::vector<Run> expected;
    };

    // Worked example, "***x***": the first "**" opens bold, whose content runs to the next "**",
    // giving "*x". The last "*" has no partner and stays plain. In "**a*", no closing "**"
    // follows, so the first asterisk stays plain and "*a*" is italic.
    const std::vector<Case> cases {
        { "**bold** and *it*", { { "bold", B }, { " and ", R }, { "it", I } } },
        { "a*b*c", { { "a", R }, { "b", I }, { "c", R } } },
        { "**a** **b**", { { "a", B }, { " ", R }, { "b", B } } },

        // Markers anywhere, also inside words and digits.
        { "un*believ*able", { { "un", R }, { "believ", I }, { "able", R } } },
        { "x**2**y", { { "x", R }, { "2", B }, { "y", R } } },

        // Unclosed and empty spans are plain text, asterisks included.
        { "**word", { { "**word", R } } },
        { "*word", { { "*word", R } } },
        { "****", { { "****", R } } },
        { "**", { { "**", R } } },
        { "*", { { "*", R } } },
        { "a ** b", { { "a ** b", R } } },
        { "**a*", { { "*", R }, { "a", I } } },

        // No nesting: the span takes everything up to its closing marker.
        { "***x***", { { "*x", B }, { "*", R } } },
        { "**a*b**", { { "a*b", B } } },

        // Underscores and code spans are not markup; asterisks inside back-ticks still are.
        { "_under_ and __both__", { { "_under_ and __both__", R } } },
        { "see `code` here", { { "see `code` here", R } } },
        { "`a*b*c`", { { "`a", R }, { "b", I }, { "c`", R } } },

        // Indices count characters, not bytes.
        { juce::CharPointer_UTF8 ("\xc3\xa9**\xc3\xbc**\xe2\x80\x94*\xc3\xa5*"),
          { { juce::CharPointer_UTF8 ("\xc3\xa9"), R }, { juce::CharPointer_UTF8 ("\xc3\xbc"), B },
            { juce::CharPointer_UTF8 ("\xe2\x80\x94"), R }, { juce::CharPointer_UTF8 ("\xc3\xa5"), I } } },

        { "", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        juce::AttributedString out;
        // The same regular, bold, italic and colour values are passed for each case, and
        // expectRuns checks against them.
        Markdown::appendInlineRuns (out, c.text, regular, bold, italic, colour);
        expectRuns (out, c.expected);
    }
}

TEST_F (MarkdownInlineRuns, AppendsAfterWhatIsThere)
{
    const juce::Font other { 20.0f, juce::Font::underlined };

    juce::AttributedString out;
    // The earlier text, with its own font and colour, must survive as attribute 0 covering
    // characters 0 to 5.
    out.append ("head ", other, juce::Colours::red);

    Markdown::appendInlineRuns (out, "*a* b", regular, bold, italic, colour);

    EXPECT_EQ (out.getText(), "head a b");
    ASSERT_GE (out.getNumAttributes(), 1);
    EXPECT_EQ (out.getAttribute (0).range, juce::Range<int> (0, 5));
    EXPECT_EQ (out.getAttribute (0).font, other);
    EXPECT_EQ (out.getAttribute (0).colour, juce::Colours::red);
    // New runs start at attribute 1 and at character 5, after the text already in out.
    expectRuns (out, { { "a", I }, { " b", R } }, 1);
}
