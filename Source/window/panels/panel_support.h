#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "OverlayPanel.h"
#include "core/text/SupportMail.h"

#include <BinaryData.h>
#include <InstallerVersion.h>

#include <vector>

/** How to reach the maker: the community chat, a pre-filled support e-mail, and what the
    installer is.
*/
class panel_support : public juce::Component,
                      public juce::Button::Listener
{
public:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override { return OverlayPanel::createDialogHandler (*this); }

    // The icons are loaded and recoloured once here; the buttons carry only names, and
    // paintSection draws their faces and icons.
    panel_support()
    {
        discordIcon = loadIcon (BinaryData::icon_discord_svg, BinaryData::icon_discord_svgSize);
        mailIcon = loadIcon (BinaryData::icon_mail_svg, BinaryData::icon_mail_svgSize);

        closeButton = Controls::addTransparentButton (*this, *this, "X");
        // These names are what buttonClicked compares against, so renaming one side alone leaves
        // the button doing nothing.
        discordButton = Controls::addTransparentButton (*this, *this, "DISCORD");
        mailButton = Controls::addTransparentButton (*this, *this, "MAIL");

        OverlayPanel::describe (*discordButton, "Discord", "Opens the invitation to the Vornak Discord");
        OverlayPanel::describe (*mailButton, "E-mail", "Writes an e-mail to Vornak support");
        OverlayPanel::describe (*closeButton, "Close", "Closes the support panel");
        setTitle ("SUPPORT");
    }

    /** Its controls in keyboard order, the close button last. */
    std::vector<juce::Component*> getFocusOrder() const { return { discordButton.get(), mailButton.get(), closeButton.get() }; }

    // A name that matches none of the three is ignored.
    void buttonClicked (juce::Button* button) override
    {
        const auto name = button->getName();

        if (name == "X")
            OverlayPanel::detach (*this);
        else if (name == "DISCORD")
            openCommunity();
        else if (name == "MAIL")
            openSupportMail();
    }

    void paint (juce::Graphics& g) override
    {
        OverlayPanel::paintBackground (g, *this);
        OverlayPanel::paintCloseMark (g, *closeButton, unit);

        // captionY is in units: Discord's 7 puts its caption above its button at 15 in resized,
        // and e-mail's 27 puts it above the button at 35.
        paintSection (g, "DISCORD", 7.0f, *discordButton, *discordIcon,
                      "The Vornak Discord is a vibrant community of musicians and producers, and this is the "
                      "fastest way to get answers to simple questions. Just join and drop in the appropriate channel. ");

        paintSection (g, "E-MAIL", 27.0f, *mailButton, *mailIcon,
                      "If you have more complicated questions, or matters that need to remain private, concerning "
                      "account information, etc., feel free to email us.");

        g.setColour (colorLight2);
        g.setFont (3.0f * unit);
        g.drawText ("ABOUT VORNAK PLUGIN MANAGER", getUnitRectangle (10.0f, 57.0f, 80.0f, 10.0f),
                    juce::Justification::centredLeft, true);

        g.drawFittedText (juce::String ("The Vornak Plugin Manager v") + Installer::version
                              + " cross-platform installater. \nFeel free to drop us a line if you have any "
                                "suggestions or questions concerning its use.",
                          getUnitRectangle (10.0f, 65.0f, 80.0f, 30.0f).toNearestInt(),
                          juce::Justification::topLeft, 20, 0.0f);

        // drawSingleLineText places text by its baseline, here at 88 units cut to whole pixels,
        // which is 792 at unit 9.
        g.drawSingleLineText (Links::copyright, (int) (10.0f * unit), (int) (88.0f * unit));
    }

    // Only the three buttons get bounds; all text is placed directly in paint from unit.
    void resized() override
    {
        closeButton->setBounds (OverlayPanel::getCloseButtonBounds (unit));
        discordButton->setBounds (getUnitRectangle (10.0f, 15.0f, 10.0f, 10.0f).toNearestInt());
        mailButton->setBounds (getUnitRectangle (10.0f, 35.0f, 10.0f, 10.0f).toNearestInt());
    }

    /** Layout unit: the host's, set before every new size; 9 until then. */
    float unit = 9.0f;

    /** The product the e-mail is about; the host sets both before the panel is shown. */
    juce::String productName;
    // Both are read only when the mail button is clicked, so they can change at any time before
    // that.
    juce::String productVersion;

    /** Hands a link to the desktop (browser or mail client); the host sets it, tests record. */
    std::function<bool (const juce::URL&)> launchUrl = [] (const juce::URL&) { return false; };

private:
    // Black in the SVG becomes colorDark2, so the icon stands out on the button's fill.
    static std::unique_ptr<juce::Drawable> loadIcon (const char* data, int size)
    {
        auto drawable = juce::Drawable::createFromImageData (data, (size_t) size);
        drawable->replaceColour (juce::Colours::black, colorDark2);
        return drawable;
    }

    // Turns a rectangle given in units into pixels: (10, 15, 10, 10) at unit 9 gives x 90, y 135,
    // 90 by 90.
    juce::Rectangle<float> getUnitRectangle (float x, float y, float w, float h) const
    {
        return { x * unit, y * unit, w * unit, h * unit };
    }

    // The paragraph starts 12 units right of the button face, level with its top, so moving a
    // button in resized moves its text too.
    void paintSection (juce::Graphics& g, const juce::String& caption, float captionY,
                       const juce::Button& button, const juce::Drawable& icon, const juce::String& paragraph) const
    {
        g.setColour (colorLight1);
        g.setFont (5.0f * unit);
        g.drawText (caption, getUnitRectangle (10.0f, captionY, 80.0f, 10.0f), juce::Justification::centredLeft, true);

        const auto face = button.getBounds().toFloat();
        g.setColour (Controls::getControlFill (button));
        g.fillRoundedRectangle (face, unit);
        // The icon is inset 2 units on every side: a 10-unit face leaves a 6-unit square, 54
        // pixels at unit 9.
        icon.drawWithin (g, face.reduced (2.0f * unit), juce::RectanglePlacement::centred, 1.0f);

        g.setColour (colorLight2);
        g.setFont (3.0f * unit);
        g.drawFittedText (paragraph,
                          juce::Rectangle<float> (face.getX() + 12.0f * unit, face.getY(), 70.0f * unit, 30.0f * unit).toNearestInt(),
                          juce::Justification::topLeft, 20, 0.0f);
    }

    void openCommunity()
    {
        launchUrl (juce::URL (Links::communityInvitation));
    }

    // The composed URL goes to launchUrl; what happens with it, and its result, is up to whoever
    // set launchUrl.
    void openSupportMail()
    {
        // The machine is described as it is at the moment of the click.
        launchUrl (juce::URL (SupportMail::composeMailUrl (productName, productVersion, SupportMail::getMachineFacts())));
    }

    std::unique_ptr<juce::TextButton> closeButton;
    std::unique_ptr<juce::TextButton> mailButton;
    std::unique_ptr<juce::TextButton> discordButton;
    std::unique_ptr<juce::Drawable> discordIcon;
    std::unique_ptr<juce::Drawable> mailIcon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (panel_support)
};
