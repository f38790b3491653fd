#include "LookAndFeel.h"

#include "Constants.h"

#include <BinaryData.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
    /** The framework lists the system's fonts the first time it makes any typeface, even one from
        memory, by opening every font file the system has: most of the program's start-up time.
        Nothing here reads that list (getTypefaceForFont answers every font with our own faces),
        so while our faces are made, the framework's font path names one folder that cannot
        exist. The variable is put back as it was afterwards.
    */
    class ScopedEmptySystemFontList
    {
    public:
        ScopedEmptySystemFontList()
        {
            if (const auto* value = std::getenv (variable))
                previous = value;

            ::setenv (variable, "/dev/null/no-fonts", 1);
        }

        ~ScopedEmptySystemFontList()
        {
            if (previous.has_value())
                ::setenv (variable, previous->c_str(), 1);
            else
                ::unsetenv (variable);
        }

    private:
        static constexpr const char* variable = "JUCE_FONT_PATH";
        std::optional<std::string> previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedEmptySystemFontList)
    };
}

CustomLookAndFeel::CustomLookAndFeel()
{
    const ScopedEmptySystemFontList noSystemFonts;

    // Quicksand's Medium and Bold: its Regular is too thin to read at the sizes of small text.
    regularTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::QuicksandMedium_ttf,
                                                               (size_t) BinaryData::QuicksandMedium_ttfSize);
    semiboldTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::QuicksandBold_ttf,
                                                                (size_t) BinaryData::QuicksandBold_ttfSize);

    setColour (juce::PopupMenu::backgroundColourId, colorDark1);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, colorHighlight1.withAlpha (0.5f));
    setColour (juce::PopupMenu::textColourId, colorLight1);
    setColour (juce::PopupMenu::highlightedTextColourId, colorLight1);
    setColour (juce::AlertWindow::backgroundColourId, colorDark1);
    setColour (juce::AlertWindow::textColourId, colorLight2);
    setColour (juce::PropertyComponent::labelTextColourId, colorHighlight1.withAlpha (0.5f));
    setColour (juce::ResizableWindow::backgroundColourId, colorDark1);
    setColour (juce::ScrollBar::thumbColourId, colorLight2);
    setColour (juce::TextEditor::backgroundColourId, colorDark1);
    setColour (juce::ListBox::backgroundColourId, colorDark1);
    setColour (juce::TextButton::buttonColourId, colorDark1);
    setColour (juce::Label::textColourId, colorLight1);
}

CustomLookAndFeel::~CustomLookAndFeel()
{
    regularTypeface = nullptr;
    semiboldTypeface = nullptr;
}

juce::Typeface::Ptr CustomLookAndFeel::getTypefaceForFont (const juce::Font&)
{
    return regularTypeface;
}

juce::Font CustomLookAndFeel::getPopupMenuFont()
{
    juce::Font font;
    font.setSizeAndStyle (30.0f, juce::Font::plain, 1.0f, 0.1f);
    return font;
}

void CustomLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                      int, int, int, int, juce::ComboBox&)
{
    g.setColour (colorDark2);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 0.5f * (float) height);
}

juce::Font CustomLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return juce::Font ((float) box.getHeight() * 0.7f, juce::Font::plain);
}

void CustomLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (1, 1, box.getWidth(), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (juce::Justification::centred);
    label.setText (label.getText(), juce::dontSendNotification);
}

juce::Typeface::Ptr CustomLookAndFeel::getFont (int n)
{
    return n == 1 ? semiboldTypeface : regularTypeface;
}
