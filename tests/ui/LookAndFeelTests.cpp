/*
 * Tests CustomLookAndFeel: font choice by index, typeface resolution for arbitrary fonts, the
 * popup menu font, combo box layout and painting, the palette seen by stock JUCE controls, and
 * text rendering in the embedded face. The fixture installs the look and feel as the JUCE default
 * for each test, so components and fonts created inside a test resolve colours and typefaces
 * through it. render paints a component and its children into a transparent image of the same size
 * for pixel checks.
 */
#include <gtest/gtest.h>

#include "window/look/Constants.h"
#include "window/look/LookAndFeel.h"

namespace
{
    /** Installs a fresh look and feel as the default for one test, as the main screen does. */
    struct LookAndFeelTest : testing::Test
    {
        // Setting it as the default means that any component created later, and any Font without a
        // typeface of its own, asks this object.
        LookAndFeelTest() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
        // The destructor body runs before members are destroyed, so the default is reset while
        // lookAndFeel still exists.
        ~LookAndFeelTest() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

        CustomLookAndFeel lookAndFeel;
    };

    // Passing false to paintEntireComponent makes it honour the component's alpha, so transparent
    // areas stay at alpha 0 in the image.
    juce::Image render (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, false);
        return image;
    }
}

TEST_F (LookAndFeelTest, GetFontGivesSemiboldForOneAndRegularOtherwise)
{
    // Index 0 is expected to be the regular face and index 1 the semibold face, and they must be
    // different typeface objects.
    const auto regular = lookAndFeel.getFont (0);
    const auto semibold = lookAndFeel.getFont (1);

    ASSERT_NE (regular, nullptr);
    ASSERT_NE (semibold, nullptr);
    EXPECT_NE (regular, semibold);
    EXPECT_TRUE (regular->getName().startsWith ("Quicksand")) << regular->getName();
    EXPECT_TRUE (semibold->getName().startsWith ("Quicksand")) << semibold->getName();
    // The semibold face reports its style as "Bold", and the regular face must not.
    EXPECT_EQ (semibold->getStyle(), "Bold");
    EXPECT_NE (regular->getStyle(), "Bold");

    // Every other index, including negatives and INT_MIN, must return the very same regular
    // typeface pointer.
    for (int n : { 2, -1, 42, std::numeric_limits<int>::min() })
        EXPECT_EQ (lookAndFeel.getFont (n), regular) << n;
}

TEST_F (LookAndFeelTest, EveryFontResolvesToTheRegularFace)
{
    const auto regular = lookAndFeel.getFont (0);

    // These fonts differ in size, style flags, and family, including a family that does not exist
    // and the platform's monospaced one. Each must still resolve to the regular face.
    const juce::Font fonts[] = {
        juce::Font (12.0f),
        juce::Font (30.0f, juce::Font::bold),
        juce::Font (9.5f, juce::Font::italic | juce::Font::bold | juce::Font::underlined),
        juce::Font ("DejaVu Sans", 14.0f, juce::Font::plain),
        juce::Font ("No Such Family", "Black", 20.0f),
        juce::Font (juce::Font::getDefaultMonospacedFontName(), 11.0f, juce::Font::plain),
    };

    for (const auto& font : fonts)
    {
        // The look and feel asked directly.
        EXPECT_EQ (lookAndFeel.getTypefaceForFont (font), regular) << font.toString();

        // And through the framework, as every label and editor asks for it.
        EXPECT_EQ (font.getTypefacePtr(), regular) << font.toString();
    }
}

TEST_F (LookAndFeelTest, PopupMenuFontIsThirtyPixelsWithKerning)
{
    // Expected: 30 pixels high, plain, with no horizontal squeeze, an extra kerning factor of 0.1,
    // and the regular face.
    const auto font = lookAndFeel.getPopupMenuFont();

    EXPECT_FLOAT_EQ (font.getHeight(), 30.0f);
    EXPECT_EQ (font.getStyleFlags(), juce::Font::plain);
    EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
    EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.1f);
    EXPECT_EQ (font.getTypefacePtr(), lookAndFeel.getFont (0));
}

TEST_F (LookAndFeelTest, ComboBoxIsAPillWithItsTextCentredAcrossTheWholeBox)
{
    juce::ComboBox box;
    box.addItem ("Option", 1);
    box.setSelectedId (1, juce::dontSendNotification);
    box.setBounds (0, 0, 120, 20);

    // The box's first child is its text label.
    auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
    ASSERT_NE (label, nullptr);

    // In a 120 x 20 box, the label is inset by one pixel top and bottom yet keeps the box's full
    // 120-pixel width, so the text centres across the whole box.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (1, 1, 120, 18));
    EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
    // The label's font is 14 pixels high inside the 20-pixel box.
    EXPECT_FLOAT_EQ (label->getFont().getHeight(), 14.0f);
    EXPECT_EQ (label->getText(), "Option");

    // Render the pill alone: the label's text would cover its middle.
    label->setVisible (false);
    const auto image = render (box);

    EXPECT_EQ (image.getPixelAt (60, 10).getARGB(), colorDark2.getARGB()) << "filled middle";
    EXPECT_EQ (image.getPixelAt (10, 10).getARGB(), colorDark2.getARGB()) << "inside the left end";
    // With a corner radius of 10 (half the 20-pixel height), both the top-left and bottom-right
    // corner pixels stay fully transparent.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "a rounded corner, radius 10";
    EXPECT_EQ (image.getPixelAt (119, 19).getAlpha(), 0) << "a rounded corner, radius 10";
    // The centre of pixel (1, 3) is sqrt (8.5^2 + 6.5^2), about 10.7, from the arc centre (10,
    // 10). That lies just outside a radius-10 corner but would fall inside a smaller one.
    EXPECT_LT (image.getPixelAt (1, 3).getAlpha(), 128) << "corner size is half the height, not less";
    // The top-middle pixel being exactly colorDark2 shows that no outline colour is painted over
    // the edge.
    EXPECT_EQ (image.getPixelAt (60, 0).getARGB(), colorDark2.getARGB()) << "no outline along the top";
}

TEST_F (LookAndFeelTest, StockControlsTakeThePalette)
{
    juce::TextEditor editor;
    juce::ListBox list;
    juce::TextButton button;
    juce::Label label;
    juce::ScrollBar scrollBar (true);

    // Each case pairs a colour read from a control or the look and feel with the ARGB value it
    // must equal.
    struct Case
    {
        const char* what;
        juce::Colour actual;
        juce::uint32 expected;
    };

    // These controls were built after the fixture installed the default, so findColour falls back
    // to this look and feel for colours they do not set themselves.
    const Case cases[] = {
        { "text editor background", editor.findColour (juce::TextEditor::backgroundColourId), colorDark1.getARGB() },
        { "list box background", list.findColour (juce::ListBox::backgroundColourId), colorDark1.getARGB() },
        { "text button", button.findColour (juce::TextButton::buttonColourId), colorDark1.getARGB() },
        { "label text", label.findColour (juce::Label::textColourId), colorLight1.getARGB() },
        { "scroll bar thumb", scrollBar.findColour (juce::ScrollBar::thumbColourId), colorLight2.getARGB() },
        { "alert background", lookAndFeel.findColour (juce::AlertWindow::backgroundColourId), colorDark1.getARGB() },
        { "alert text", lookAndFeel.findColour (juce::AlertWindow::textColourId), colorLight2.getARGB() },
        { "menu background", lookAndFeel.findColour (juce::PopupMenu::backgroundColourId), colorDark1.getARGB() },
        { "menu text", lookAndFeel.findColour (juce::PopupMenu::textColourId), colorLight1.getARGB() },
        { "menu highlighted text", lookAndFeel.findColour (juce::PopupMenu::highlightedTextColourId), colorLight1.getARGB() },
        { "menu highlight", lookAndFeel.findColour (juce::PopupMenu::highlightedBackgroundColourId), 0x8086CF7A },
        { "property label", lookAndFeel.findColour (juce::PropertyComponent::labelTextColourId), 0x8086CF7A },
        { "window background", lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId), colorDark1.getARGB() },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual.getARGB(), c.expected) << c.what;

    // A colour this class leaves alone keeps the stock dark scheme's value.
    const juce::LookAndFeel_V4 stock;
    // A fresh stock LookAndFeel_V4 gives the reference value for a colour id this class does not
    // override.
    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::thumbColourId), stock.findColour (juce::Slider::thumbColourId));
}

TEST_F (LookAndFeelTest, TextIsDrawnInTheEmbeddedFace)
{
    // The same string in the system's default face would cover other pixels.
    juce::Image withOurs (juce::Image::ARGB, 200, 40, true), withStock (juce::Image::ARGB, 200, 40, true);
    {
        juce::Graphics g (withOurs);
        g.setColour (juce::Colours::white);
        // The first image uses the regular face explicitly, at 24 pixels.
        g.setFont (juce::Font (juce::Typeface::Ptr (lookAndFeel.getFont (0))).withHeight (24.0f));
        g.drawSingleLineText ("Tavik 1.4.0", 4, 30);
    }
    {
        juce::Label label ({}, "Tavik 1.4.0");
        label.setFont (juce::Font (24.0f));
        label.setBorderSize ({});
        label.setBounds (0, 0, 200, 40);
        juce::Graphics g (withStock);
        g.setColour (juce::Colours::white);
        // This font has only a height, so its typeface comes from the default look and feel. The
        // images can only match if that lookup yields the regular face.
        g.setFont (juce::Font (24.0f));
        g.drawSingleLineText ("Tavik 1.4.0", 4, 30);
    }

    // Any pixel that differs between the two images counts. A single differing pixel fails the
    // test.
    int differing = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            differing += withOurs.getPixelAt (x, y) != withStock.getPixelAt (x, y) ? 1 : 0;

    EXPECT_EQ (differing, 0) << "a font without a typeface of its own is set in the regular face";
}
