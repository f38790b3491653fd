/*
 * Tests the changelog panel, which parses a markdown-like notes text into heading, paragraph,
 * bullet and blank blocks, lays them out in a scrolling content component at a layout unit the
 * host sets, and draws them with the program's look and feel. The fixture installs that look and
 * feel before each test and removes it afterwards. fit sets the unit and then the bounds, and the
 * layout follows the bounds. Checks compare laid blocks, attributed-text runs and rendered pixels
 * with spacing rules given in units, mostly at unit 6, where the 100-unit panel is 600 pixels
 * square.
 */
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "window/look/Constants.h"
#include "window/look/LookAndFeel.h"
#include "window/panels/panel_changelog.h"

#include <BinaryData.h>

#include <map>
#include <string>

namespace
{
    using Block = panel_changelog::Block;
    using LaidBlock = panel_changelog::ChangelogContent::LaidBlock;

    // The changelog text compiled into the binary, as the program shows it.
    juce::String embeddedNotes()
    {
        return juce::String::createStringFromData (BinaryData::CHANGELOG_md, BinaryData::CHANGELOG_mdSize);
    }

    /** The style every kind is expected to get, in units. */
    struct Style
    {
        // The font height in units; at unit 6, a paragraph's 3 units make an 18-pixel font.
        float size;
        // The style flags of a run with no markup in a block of this kind.
        int regularFlags;
        // The space above and below the block and its left indent, all in units; only bullets are
        // indented.
        float before, after, indent;
        juce::Colour colour;
    };

    // Blank blocks have no entry, since expectSpacing deals with them before it looks a kind up;
    // any other kind missing here would make styles.at throw.
    const std::map<int, Style> styles {
        { Block::heading1,  { 5.0f, juce::Font::bold, 1.5f, 0.6f, 0.0f, colorLight1 } },
        { Block::heading2,  { 4.0f, juce::Font::bold, 1.0f, 0.5f, 0.0f, colorLight1 } },
        { Block::heading3,  { 3.5f, juce::Font::bold, 0.8f, 0.4f, 0.0f, colorLight1 } },
        { Block::paragraph, { 3.0f, juce::Font::plain, 0.0f, 0.3f, 0.0f, colorLight2 } },
        { Block::bullet,    { 3.0f, juce::Font::plain, 0.0f, 0.3f, 4.0f, colorLight2 } },
    };

    /** The panel with the program's look and feel, placed by the host's rules. */
    struct ChangelogPanelTest : testing::Test
    {
        ChangelogPanelTest() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
        ~ChangelogPanelTest() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

        // The unit is set before the bounds so that the layout the resize starts uses it; the
        // panel is 100 units square, 600 pixels at unit 6.
        static void fit (panel_changelog& panel, float unit)
        {
            panel.unit = unit;
            const auto side = juce::roundToInt (100.0f * unit);
            panel.setBounds (0, 0, side, side);
        }

        static juce::Image render (juce::Component& c)
        {
            // Cleared to transparent, so an alpha of zero later means nothing was drawn there.
            juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
            juce::Graphics g (image);
            c.paintEntireComponent (g, false);
            return image;
        }

        /** Content pixels that anything was drawn on: the content has no background. */
        static juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area)
        {
            juce::Rectangle<int> ink;
            area = area.getIntersection (image.getBounds());

            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    if (image.getPixelAt (x, y).getAlpha() > 0)
                        ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });

            return ink;
        }

        /** Checks every block's y, height and indent against the spacing of its kind. */
        static void expectSpacing (const panel_changelog& panel, float u)
        {
            const auto& laid = panel.getContent().getLaidBlocks();
            ASSERT_EQ (laid.size(), panel.getBlocks().size());

            // Layout starts one unit down. Each non-blank block sits its kind's before-space below
            // the running y, and y then moves to the block's bottom plus its after-space; for a
            // second-level heading at unit 6 this gives 6 + 1.0 * 6 = 12.
            auto y = u;

            for (size_t i = 0; i < laid.size(); ++i)
            {
                SCOPED_TRACE ("block " + std::to_string (i) + ": " + laid[i].text.getText().toStdString());
                ASSERT_EQ (laid[i].kind, panel.getBlocks()[i].kind);

                if (laid[i].kind == Block::blank)
                {
                    EXPECT_NEAR (laid[i].y, y, 1.0e-3f);
                    // A blank block is one and a half units high with no spacing of its own: 9
                    // pixels at unit 6.
                    EXPECT_FLOAT_EQ (laid[i].height, 1.5f * u);
                    EXPECT_FLOAT_EQ (laid[i].indent, 0.0f);
                    EXPECT_TRUE (laid[i].text.getText().isEmpty());
                    y += 1.5f * u;
                    continue;
                }

                const auto& style = styles.at (laid[i].kind);
                EXPECT_NEAR (laid[i].y, y + style.before * u, 1.0e-3f);
                EXPECT_FLOAT_EQ (laid[i].indent, style.indent * u);

                // At least one line of the kind's font.
                EXPECT_GE (laid[i].height, style.size * u - 0.5f);
                // A block's height depends on how its text wraps, so y moves on from the laid
                // height, not from one computed here.
                y = laid[i].y + laid[i].height + style.after * u;
            }

            // One more unit closes the content, rounded to whole pixels.
            EXPECT_EQ (panel.getContent().getHeight(), juce::roundToInt (y + u));
        }

        // A fixture member, so it outlives each panel made in a test body; the destructor clears
        // the default before this member is destroyed.
        CustomLookAndFeel lookAndFeel;
    };
}

//==============================================================================
TEST_F (ChangelogPanelTest, EmbeddedNotesLaidOutAtUnitSix)
{
    panel_changelog panel (embeddedNotes(), TestProduct::name());

    // Nothing is laid out before the host gives the panel its bounds.
    EXPECT_EQ (panel.getContent().getBounds(), juce::Rectangle<int>());
    // Before the host sets one, the unit is 9.
    EXPECT_FLOAT_EQ (panel.unit, 9.0f);

    fit (panel, 6.0f);

    // At unit 6 the viewport is 4 units in, 12 units down, 92 units wide and 80 high: 24, 72, 552,
    // 480.
    EXPECT_EQ (panel.getViewport().getBounds(), juce::Rectangle<int> (24, 72, 552, 480));
    EXPECT_FLOAT_EQ (panel.getContent().getLayoutUnit(), 6.0f);

    const auto& laid = panel.getContent().getLaidBlocks();
    ASSERT_FALSE (laid.empty());

    // The document's title line is dropped: the first block of the sample's notes is their first
    // release.
    if (TestProduct::isSample())
    {
        EXPECT_EQ (laid.front().kind, Block::heading2);
        EXPECT_EQ (laid.front().text.getText(), "v1.4");
        // 6 pixels of top padding plus the second-level heading's one unit before it.
        EXPECT_FLOAT_EQ (laid.front().y, 12.0f);
    }

    expectSpacing (panel, 6.0f);

    for (const auto& b : laid)
    {
        if (b.kind == Block::blank)
            continue;

        SCOPED_TRACE (b.text.getText().toStdString());
        const auto& style = styles.at (b.kind);
        // Each non-blank block must have a run, and every run must carry its kind's base size,
        // flags and colour.
        ASSERT_GE (b.text.getNumAttributes(), 1);

        for (int i = 0; i < b.text.getNumAttributes(); ++i)
        {
            const auto& att = b.text.getAttribute (i);
            EXPECT_FLOAT_EQ (att.font.getHeight(), style.size * 6.0f);
            EXPECT_EQ (att.font.getStyleFlags(), style.regularFlags);
            EXPECT_EQ (att.colour, style.colour);
        }
    }
}

// Feeds one line of each kind and checks both the spacing and the runs inside each block. The
// first "# Title" line is taken as the document's title and dropped, the two empty lines before
// "## After" become one blank block, and the asterisks are removed from the text, leaving runs
// such as "A B " whose style comes from the kind plus the emphasis.
TEST_F (ChangelogPanelTest, EveryKindGetsItsFontsSpacingAndIndent)
{
    panel_changelog panel ("# Title\n# One *it*\n## A **B** *C*\n### Three\nplain **b**\n- x **b** *i*\n\n\n## After",
                           "Tavik");
    fit (panel, 6.0f);

    expectSpacing (panel, 6.0f);

    struct Run
    {
        const char* text;
        float height;
        int flags;
    };

    const auto bold = juce::Font::bold, italic = juce::Font::italic, plain = juce::Font::plain;

    // A bold span in a heading looks like the rest of it; an italic one is bold italic.
    const std::vector<std::vector<Run>> expected {
        { { "One ", 30.0f, bold }, { "it", 30.0f, bold | italic } },
        { { "A B ", 24.0f, bold }, { "C", 24.0f, bold | italic } },
        { { "Three", 21.0f, bold } },
        { { "plain ", 18.0f, plain }, { "b", 18.0f, bold } },
        { { "x ", 18.0f, plain }, { "b", 18.0f, bold }, { " ", 18.0f, plain }, { "i", 18.0f, italic } },
        {},
        { { "After", 24.0f, bold } },
    };

    const auto& laid = panel.getContent().getLaidBlocks();
    ASSERT_EQ (laid.size(), expected.size());

    for (size_t i = 0; i < laid.size(); ++i)
    {
        const auto& text = laid[i].text;
        // The blank block has no runs, so its expected list is empty.
        ASSERT_EQ (text.getNumAttributes(), (int) expected[i].size()) << "block " << i << ": " << text.getText();

        for (size_t r = 0; r < expected[i].size(); ++r)
        {
            const auto& att = text.getAttribute ((int) r);
            SCOPED_TRACE ("block " + std::to_string (i) + " run " + std::to_string (r));
            EXPECT_EQ (text.getText().substring (att.range.getStart(), att.range.getEnd()), expected[i][r].text);
            EXPECT_FLOAT_EQ (att.font.getHeight(), expected[i][r].height);
            EXPECT_EQ (att.font.getStyleFlags(), expected[i][r].flags);
        }
    }

    // A line of the body font is as high as the font.
    EXPECT_NEAR (laid[3].height, 18.0f, 0.5f);
}

// Notes that give no blocks (empty, a title only, or blank lines only) still give content two
// units high (12 pixels at unit 6), one unit above and one below, at the viewport's 552-pixel
// width, with no scroll bar and nothing drawn.
TEST_F (ChangelogPanelTest, NotesWithoutBlocksLeaveTwoUnitsOfEmptyContent)
{
    for (const juce::String notes : { "", "# Only a title\n", "\n\n" })
    {
        SCOPED_TRACE (notes);
        panel_changelog panel (notes, "Tavik");
        fit (panel, 6.0f);

        EXPECT_TRUE (panel.getContent().getLaidBlocks().empty());
        EXPECT_EQ (panel.getContent().getBounds(), juce::Rectangle<int> (0, 0, 552, 12));
        EXPECT_FALSE (panel.getViewport().getVerticalScrollBar().isVisible());

        auto& content = panel.getContent();
        const auto image = render (content);
        EXPECT_TRUE (inkBounds (image, image.getBounds()).isEmpty());
    }
}

// Seventy words make one bullet wrap over several lines. Inked rows right of x = 22 are grouped
// into bands, one for each text line, so the test can check the indent, the right margin, and that
// the block is one 18-pixel line high for each band.
TEST_F (ChangelogPanelTest, LongBulletWrapsInsideItsMarginsAlignedAtItsIndent)
{
    juce::String words;

    for (int i = 0; i < 70; ++i)
        words << "wow ";

    panel_changelog panel ("# T\n- " + words.trimEnd(), "Tavik");
    fit (panel, 6.0f);

    auto& content = panel.getContent();
    ASSERT_EQ (content.getWidth(), 552);
    ASSERT_EQ (content.getLaidBlocks().size(), 1u);

    const auto image = render (content);
    const auto& bullet = content.getLaidBlocks().front();
    const auto top = juce::roundToInt (bullet.y);
    const auto bottom = juce::roundToInt (bullet.y + bullet.height);

    // Text lines: bands of rows with ink right of the dot's column.
    std::vector<juce::Rectangle<int>> lines;
    // -1 while no band is open.
    int bandStart = -1;

    for (int y = top; y <= bottom; ++y)
    {
        const auto row = inkBounds (image, { 22, y, 552 - 22, 1 });

        if (! row.isEmpty() && bandStart < 0)
            bandStart = y;

        // A band closes at its first empty row, or at the block's last row if the ink runs that
        // far, so the final line is still counted.
        if ((row.isEmpty() || y == bottom) && bandStart >= 0)
        {
            lines.push_back (inkBounds (image, { 22, bandStart, 552 - 22, y - bandStart + 1 }));
            bandStart = -1;
        }
    }

    ASSERT_GE (lines.size(), 3u);
    EXPECT_NEAR (bullet.height, 18.0f * (float) lines.size(), 1.0f);

    // Nothing is drawn outside the block's own rows.
    EXPECT_GE (inkBounds (image, image.getBounds()).getY(), top);
    EXPECT_LE (inkBounds (image, image.getBounds()).getBottom(), bottom + 1);

    for (size_t i = 0; i < lines.size(); ++i)
    {
        SCOPED_TRACE ("line " + std::to_string (i));

        // Every line starts at the 4u indent, the continuations exactly where the first did.
        EXPECT_GE (lines[i].getX(), 24);
        // The indent is 4 units, 24 pixels, plus up to 2 pixels for the first glyph's left
        // bearing.
        EXPECT_LE (lines[i].getX(), 26);
        EXPECT_EQ (lines[i].getX(), lines.front().getX());

        // The right margin is one unit; a full line leaves less than a word's room before it.
        EXPECT_LE (lines[i].getRight(), 552 - 6 + 1);

        if (i + 1 < lines.size())
        {
            // Only a line followed by another is held to this, since the last line may end
            // anywhere.
            EXPECT_GE (lines[i].getRight(), 552 - 6 - 48);
        }
    }

    // The dot sits in its 3u column on the first line only, in the body colour.
    const auto dot = inkBounds (image, { 0, 0, 22, image.getHeight() });
    // The dot is looked for in the 22-pixel column left of where the text lines were scanned.
    ASSERT_FALSE (dot.isEmpty()) << "the face has no bullet glyph";
    EXPECT_GE (dot.getX(), 3);
    // The dot must lie between x 3 and 21, a column 3 units (18 pixels) wide.
    EXPECT_LE (dot.getRight(), 3 + 18);
    EXPECT_GE (dot.getY(), top);
    // Its bottom may not pass the first text line's bottom, so the dot belongs to that line alone.
    EXPECT_LE (dot.getBottom(), lines.front().getBottom() + 1);

    bool hasBodyColour = false;

    for (int y = dot.getY(); y < dot.getBottom(); ++y)
        for (int x = dot.getX(); x < dot.getRight(); ++x)
            hasBodyColour = hasBodyColour || image.getPixelAt (x, y) == colorLight2;

    // Anti-aliased pixels differ, so one pixel of exactly the body colour is enough.
    EXPECT_TRUE (hasBodyColour);
}

// For three kinds, lays out a one-line text at a width 2 pixels wider and 2 pixels narrower than
// it needs, where the need is the font's width for the text plus the block's margins in units. Two
// pixels over must keep one line and two under must wrap to two, so the wrap happens exactly at
// the right margin.
TEST_F (ChangelogPanelTest, TextWrapsExactlyAtItsRightMargin)
{
    struct Case
    {
        juce::int32 kind;
        juce::Font font;
        float marginUnits; // indent plus the right margin
    };

    const Case cases[] {
        { Block::bullet, juce::Font (18.0f), 5.0f },
        { Block::paragraph, juce::Font (18.0f), 1.0f },
        { Block::heading2, juce::Font (24.0f, juce::Font::bold), 1.0f },
    };

    const juce::String text ("wow wow wow wow wow wow wow wow");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        std::vector<Block> blocks { { c.kind, text } };
        // Content laid out on its own, with no panel, so layoutForWidth can be given any width.
        panel_changelog::ChangelogContent content (blocks);

        const auto needed = c.font.getStringWidthFloat (text) + c.marginUnits * 6.0f;

        content.layoutForWidth (juce::roundToInt (needed) + 2, 6.0f);
        EXPECT_NEAR (content.getLaidBlocks().front().height, c.font.getHeight(), 0.5f);

        content.layoutForWidth (juce::roundToInt (needed) - 2, 6.0f);
        EXPECT_NEAR (content.getLaidBlocks().front().height, 2.0f * c.font.getHeight(), 0.5f);
    }
}

TEST_F (ChangelogPanelTest, TallNotesScrollVerticallyAndNeverSideways)
{
    // Only the sample's notes are tall enough to scroll, so other products skip this test.
    if (! TestProduct::isSample())
        GTEST_SKIP() << "the sample's notes are the tall ones; the product built is " << ProductDescription::name;

    panel_changelog panel (embeddedNotes(), TestProduct::name());
    fit (panel, 6.0f);

    auto& viewport = panel.getViewport();
    auto& content = panel.getContent();

    ASSERT_GT (content.getHeight(), 480);
    EXPECT_TRUE (viewport.getVerticalScrollBar().isVisible());
    EXPECT_FALSE (viewport.getHorizontalScrollBar().isVisible());

    // The text is laid out for the width beside the scroll bar, not under it.
    EXPECT_EQ (viewport.getMaximumVisibleWidth(), 552 - viewport.getScrollBarThickness());
    EXPECT_EQ (content.getWidth(), viewport.getMaximumVisibleWidth());
    EXPECT_EQ (content.getLayoutWidth(), viewport.getMaximumVisibleWidth());

    const auto image = render (content);
    // The one-unit right margin still holds with the scroll bar taking part of the width.
    EXPECT_LE (inkBounds (image, image.getBounds()).getRight(), content.getWidth() - 6 + 1);

    viewport.setViewPosition (40, 300);
    // The x is clamped to 0 because the content is no wider than the view.
    EXPECT_EQ (viewport.getViewPositionX(), 0);
    EXPECT_EQ (viewport.getViewPositionY(), 300);

    viewport.setViewPosition (0, 1000000);
    // An oversized y is clamped so that the content's bottom meets the viewport's.
    EXPECT_EQ (viewport.getViewPositionY(), content.getHeight() - viewport.getMaximumVisibleHeight());
}

// Refitting one panel from unit 6 to 8 and back must rebuild its layout. At unit 8 the viewport is
// 32, 96, 736, 640 and the first heading sits at 8 + 1.0 * 8 = 16 with a 32-pixel font; back at
// unit 6, every block, bound and font must match a panel fitted only once.
TEST_F (ChangelogPanelTest, RefitByTheHostLaysTheNotesOutAgain)
{
    panel_changelog fresh (embeddedNotes(), TestProduct::name());
    fit (fresh, 6.0f);

    panel_changelog panel (embeddedNotes(), TestProduct::name());
    fit (panel, 6.0f);
    fit (panel, 8.0f);

    EXPECT_EQ (panel.getViewport().getBounds(), juce::Rectangle<int> (32, 96, 736, 640));
    EXPECT_FLOAT_EQ (panel.getContent().getLayoutUnit(), 8.0f);

    // The sample's notes need the scroll bar, and open with a release's heading.
    if (TestProduct::isSample())
    {
        EXPECT_EQ (panel.getContent().getWidth(), 736 - panel.getViewport().getScrollBarThickness());
        EXPECT_FLOAT_EQ (panel.getContent().getLaidBlocks().front().y, 16.0f);
        EXPECT_FLOAT_EQ (panel.getContent().getLaidBlocks().front().text.getAttribute (0).font.getHeight(), 32.0f);
    }

    expectSpacing (panel, 8.0f);

    // Back at the first size, the layout is the one a new panel gets.
    fit (panel, 6.0f);

    const auto& a = panel.getContent().getLaidBlocks();
    const auto& b = fresh.getContent().getLaidBlocks();
    ASSERT_EQ (a.size(), b.size());
    EXPECT_EQ (panel.getContent().getBounds(), fresh.getContent().getBounds());

    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_FLOAT_EQ (a[i].y, b[i].y) << i;
        EXPECT_FLOAT_EQ (a[i].height, b[i].height) << i;
        ASSERT_EQ (a[i].text.getNumAttributes(), b[i].text.getNumAttributes()) << i;

        for (int r = 0; r < a[i].text.getNumAttributes(); ++r)
            EXPECT_EQ (a[i].text.getAttribute (r).font, b[i].text.getAttribute (r).font) << i;
    }
}

// The title band must match, pixel for pixel, a reference that fills the background and draws
// "CHANGELOG - " and the product's name in capitals in a 24-pixel font at 24, 36; the notes' own
// "#" title is not what shows.
TEST_F (ChangelogPanelTest, TitleNamesTheProductInCapitalsWhateverTheNotesSay)
{
    panel_changelog panel ("# Release history of something else\n- a", "Tavik");
    fit (panel, 6.0f);

    const auto image = render (panel);

    juce::Image expected (juce::Image::ARGB, 600, 600, true);
    {
        juce::Graphics g (expected);
        g.fillAll (colorDark1);
        g.setColour (colorLight1);
        g.setFont (24.0f);
        g.drawSingleLineText ("CHANGELOG - TAVIK", 24, 36);
    }

    // The band left of the close mark and above the notes.
    const juce::Rectangle<int> band (0, 0, 520, 72);
    // Counts the reference's pixels that differ from the background, so the match can't pass with
    // an empty band on both sides.
    int inked = 0;

    for (int y = band.getY(); y < band.getBottom(); ++y)
    {
        for (int x = band.getX(); x < band.getRight(); ++x)
        {
            ASSERT_EQ (image.getPixelAt (x, y), expected.getPixelAt (x, y)) << x << ", " << y;
            inked += expected.getPixelAt (x, y) != colorDark1 ? 1 : 0;
        }
    }

    EXPECT_GT (inked, 200);
}

// The close button, found by its name "X", sits at the panel's top right and starts fully
// transparent. A click takes the panel off its parent through the message loop, so the loop runs
// up to 50 times for 10 ms each; afterwards the panel must still exist, owned by the test's
// unique_ptr, with its layout intact.
TEST_F (ChangelogPanelTest, CloseButtonDetachesThePanelAndLeavesItOwned)
{
    juce::Component host;
    host.setSize (600, 600);

    auto panel = std::make_unique<panel_changelog> (embeddedNotes(), TestProduct::name());
    host.addAndMakeVisible (*panel);
    fit (*panel, 6.0f);

    juce::Button* close = nullptr;

    for (auto* child : panel->getChildren())
        if (child->getName() == "X")
            close = dynamic_cast<juce::Button*> (child);

    ASSERT_NE (close, nullptr);
    // 48 pixels is 8 units, ending at x 576, 4 units in from the 600-pixel right edge.
    EXPECT_EQ (close->getBounds(), juce::Rectangle<int> (528, 9, 48, 48));
    EXPECT_FLOAT_EQ (close->getAlpha(), 0.0f);

    close->triggerClick();

    for (int i = 0; i < 50 && panel->getParentComponent() != nullptr; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    EXPECT_EQ (panel->getParentComponent(), nullptr);
    EXPECT_EQ (host.getNumChildComponents(), 0);
    EXPECT_FALSE (panel->getContent().getLaidBlocks().empty());
}
