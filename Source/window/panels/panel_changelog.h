#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "OverlayPanel.h"
#include "window/look/Constants.h"
#include "window/look/MarkdownRuns.h"

#include <vector>

/** The product's release notes, read from Markdown and shown in a vertically scrolling view laid
    over the whole main screen.
*/
class panel_changelog : public juce::Component,
                        public juce::Button::Listener
{
public:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override { return OverlayPanel::createDialogHandler (*this); }

    using Block = Markdown::Block;

    //==========================================================================
    /** The notes laid out as word-wrapped text for one width and unit. */
    class ChangelogContent : public juce::Component
    {
    public:
        struct LaidBlock
        {
            juce::int32 kind = Block::blank;
            juce::AttributedString text; // empty for a blank block
            float y = 0.0f;              // top of the text, in content pixels
            float height = 0.0f;
            float indent = 0.0f;         // left offset of the text
            juce::TextLayout layout;     // kept, so that painting only draws
        };

        explicit ChangelogContent (std::vector<Block>& blocksToShow)
            : blocks (blocksToShow)
        {
        }

        ~ChangelogContent() override = default;

        /** Lays every block out for this width and unit, and sizes the content to hold them. */
        void layoutForWidth (int newWidth, float newUnit)
        {
            unit = newUnit;
            width = newWidth;
            laidBlocks.clear();
            bulletFont = juce::Font (3.0f * unit, juce::Font::bold);

            auto y = unit;

            for (const auto& block : blocks)
            {
                LaidBlock laid;
                laid.kind = block.kind;

                if (block.kind == Block::blank)
                {
                    laid.y = y;
                    laid.height = 1.5f * unit;
                    y += laid.height;
                    laidBlocks.push_back (std::move (laid));
                    continue;
                }

                const auto style = getStyle (block.kind);
                const auto size = style.size * unit;
                const auto regular = juce::Font (size, style.isHeading ? juce::Font::bold : juce::Font::plain);
                const auto bold = juce::Font (size, juce::Font::bold);
                const auto italic = juce::Font (size, style.isHeading ? juce::Font::bold | juce::Font::italic
                                                                      : juce::Font::italic);

                laid.text.clear();
                laid.text.setJustification (juce::Justification::topLeft);
                laid.text.setWordWrap (juce::AttributedString::byWord);
                Markdown::appendInlineRuns (laid.text, block.text, regular, bold, italic,
                                            style.isHeading ? colorLight1 : colorLight2);

                laid.indent = style.indent * unit;
                laid.layout.createLayout (laid.text, getTextWidth (laid.indent));
                laid.y = y + style.before * unit;
                laid.height = laid.layout.getHeight();
                y = laid.y + laid.height + style.after * unit;

                laidBlocks.push_back (std::move (laid));
            }

            setSize (width, juce::roundToInt (y + unit));
        }

        void paint (juce::Graphics& g) override
        {
            for (const auto& laid : laidBlocks)
            {
                if (laid.kind == Block::blank)
                    continue;

                if (laid.kind == Block::bullet)
                {
                    g.setColour (colorLight2);
                    g.setFont (bulletFont);
                    g.drawText (juce::String::charToString ((juce::juce_wchar) 0x2022),
                                juce::Rectangle<float> (0.5f * unit, laid.y, 3.0f * unit, 3.5f * unit).toNearestInt(),
                                juce::Justification::topLeft, false);
                }

                const juce::Rectangle<float> area (laid.indent, laid.y, getTextWidth (laid.indent), laid.height + unit);

                // The viewport shows a small part of a long text: skip what it clips away.
                if (g.clipRegionIntersects (area.getSmallestIntegerContainer()))
                    laid.layout.draw (g, area);
            }
        }

        const std::vector<LaidBlock>& getLaidBlocks() const noexcept   { return laidBlocks; }
        int getLayoutWidth() const noexcept                            { return width; }
        float getLayoutUnit() const noexcept                           { return unit; }

    private:
        struct Style
        {
            float size, before, after, indent; // in units
            bool isHeading;
        };

        static Style getStyle (juce::int32 kind)
        {
            switch (kind)
            {
                case Block::heading1:   return { 5.0f, 1.5f, 0.6f, 0.0f, true };
                case Block::heading2:   return { 4.0f, 1.0f, 0.5f, 0.0f, true };
                case Block::heading3:   return { 3.5f, 0.8f, 0.4f, 0.0f, true };
                case Block::bullet:     return { 3.0f, 0.0f, 0.3f, 4.0f, false };
                case Block::paragraph:
                default:                return { 3.0f, 0.0f, 0.3f, 0.0f, false };
            }
        }

        /** One unit of margin on the right. */
        float getTextWidth (float indent) const noexcept
        {
            return (float) width - indent - unit;
        }

        std::vector<Block>& blocks;
        std::vector<LaidBlock> laidBlocks;
        int width = 0;
        float unit = 9.0f;
        juce::Font bulletFont;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChangelogContent)
    };

    //==========================================================================
    panel_changelog (const juce::String& markdown, const juce::String& productNameToShow)
        : productName (productNameToShow)
    {
        parseMarkdown (markdown);

        content = std::make_unique<ChangelogContent> (blocks);

        viewport = std::make_unique<juce::Viewport> (juce::String());
        addAndMakeVisible (*viewport);
        viewport->setViewedComponent (content.get(), false);
        viewport->setScrollBarsShown (true, false, false, false);

        closeButton = Controls::addTransparentButton (*this, *this, "X");

        // Focused, the view scrolls with the arrow and page keys.
        OverlayPanel::describe (*viewport, "Release notes", "The release notes of " + productName);
        OverlayPanel::describe (*closeButton, "Close", "Closes the release notes");
        setTitle ("CHANGELOG - " + productName.toUpperCase());
    }

    ~panel_changelog() override = default;

    /** Its controls in keyboard order, the close button last. */
    std::vector<juce::Component*> getFocusOrder() const { return { viewport.get(), closeButton.get() }; }

    void paint (juce::Graphics& g) override
    {
        OverlayPanel::paintBackground (g, *this);
        OverlayPanel::paintTitle (g, "CHANGELOG - " + productName.toUpperCase(), unit);
        OverlayPanel::paintCloseMark (g, *closeButton, unit);
    }

    void resized() override
    {
        viewport->setBounds (juce::Rectangle<float> (4.0f * unit, 12.0f * unit, 92.0f * unit, 80.0f * unit).toNearestInt());

        // The vertical scroll bar narrows the visible width once the notes outgrow the view (and
        // widens it again when they fit): lay out once more for the width that is left, so that
        // no line runs under the bar.
        content->layoutForWidth (viewport->getMaximumVisibleWidth(), unit);

        for (int pass = 0; pass < 2 && content->getWidth() != viewport->getMaximumVisibleWidth(); ++pass)
            content->layoutForWidth (viewport->getMaximumVisibleWidth(), unit);

        closeButton->setBounds (OverlayPanel::getCloseButtonBounds (unit));
    }

    void buttonClicked (juce::Button*) override
    {
        OverlayPanel::detach (*this);
    }

    /** Appends the blocks of the notes; the notes' own title line is dropped. */
    void parseMarkdown (const juce::String& markdown)
    {
        Markdown::parseMarkdown (markdown, blocks);
    }

    static juce::String trimRight (const juce::String& text)
    {
        return Markdown::trimRight (text);
    }

    static void appendInlineRuns (juce::AttributedString& out, const juce::String& text,
                                  const juce::Font& regular, const juce::Font& bold, const juce::Font& italic,
                                  juce::Colour colour)
    {
        Markdown::appendInlineRuns (out, text, regular, bold, italic, colour);
    }

    // What the panel shows, for whoever needs to look without pixels.
    const std::vector<Block>& getBlocks() const noexcept   { return blocks; }
    const ChangelogContent& getContent() const noexcept    { return *content; }
    ChangelogContent& getContent() noexcept                { return *content; }
    const juce::Viewport& getViewport() const noexcept     { return *viewport; }
    juce::Viewport& getViewport() noexcept                 { return *viewport; }

    /** Layout unit: the host's, set before every new size; 9 until then. */
    float unit = 9.0f;

private:
    // Destroyed in reverse: the viewport before the content it shows, the content before the
    // blocks it refers to.
    juce::String productName;
    std::vector<Block> blocks;
    std::unique_ptr<ChangelogContent> content;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<juce::TextButton> closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (panel_changelog)
};
