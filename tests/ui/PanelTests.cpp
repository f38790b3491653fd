/*
 * Tests three panels (licence, support, settings) that share one pattern: the host sets a unit,
 * sizes the panel to a square of 100 units, and each panel lays out its children from that unit,
 * with a close button named "X" that detaches the panel from its parent. Each test renders a panel
 * to an image and counts pixels near an expected colour to check both layout and painting. The
 * settings tests work against a temporary XML file with three folder paths. The browse tests put a
 * shell script named zenity first on PATH so that clicking BROWSE runs it instead of a desktop
 * dialog.
 */
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "window/look/Constants.h"
#include "window/look/LookAndFeel.h"
#include "window/panels/panel_eula.h"
#include "window/panels/panel_settings.h"
#include "window/panels/panel_support.h"

#include <unistd.h>

namespace
{
    /** The program's look and feel as the default, as the main screen installs it. */
    struct PanelTest : testing::Test
    {
        // Installed before any panel is built, so every panel and editor made in a test finds this
        // look and feel's colours and fonts.
        PanelTest() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
        // The destructor body runs before the member below is destroyed, so the default is cleared
        // while the look and feel still exists.
        ~PanelTest() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

        CustomLookAndFeel lookAndFeel;
    };

    using PanelPattern = PanelTest;
    using EulaPanel = PanelTest;
    using SettingsPanel = PanelTest;

    /** Sizes a panel the way the host does: unit first, then the whole square. */
    void place (juce::Component& panel, float& unit, float newUnit)
    {
        // The unit is written before setBounds so that any layout the resize triggers already sees
        // it; the side is 100 units rounded, e.g. unit 6 gives 600 px and 3.3 gives 330 px.
        unit = newUnit;
        const auto side = juce::roundToInt (100.0f * newUnit);
        panel.setBounds (0, 0, side, side);
    }

    // Searches direct children only and returns the first one whose name matches and that casts to
    // Type; a same-named child of another type is skipped. If none is found it throws, which gtest
    // reports as a failure of the running test.
    template <typename Type = juce::Component>
    Type& findChild (juce::Component& parent, const juce::String& name)
    {
        for (auto* child : parent.getChildren())
            if (child->getName() == name)
                if (auto* typed = dynamic_cast<Type*> (child))
                    return *typed;

        throw std::runtime_error ("no child " + name.toStdString());
    }

    // Direct children only, in child order; the settings tests rely on that order being VST3,
    // CLAP, LV2.
    std::vector<juce::TextEditor*> findEditors (juce::Component& parent)
    {
        std::vector<juce::TextEditor*> editors;

        for (auto* child : parent.getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                editors.push_back (editor);

        return editors;
    }

    // The image starts fully transparent and is the component's own size; with ignoreAlphaLevel
    // false, each component's alpha is honoured while painting.
    juce::Image render (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, false);
        return image;
    }

    // Compares red, green and blue only, each within the tolerance; alpha is ignored, and a
    // tolerance of 0 asks for an exact RGB match.
    bool near (juce::Colour a, juce::Colour b, int tolerance)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
               && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    // Counts matching pixels in the area row by row, so an area entirely in the colour returns its
    // full pixel count, e.g. 520 × 60 = 31200.
    int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 3)
    {
        int n = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += near (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;

        return n;
    }

    // The colour a mark drawn at this alpha shows over the panel background colorDark1; at 0.5
    // each channel lands about halfway between the two colours.
    juce::Colour over (juce::Colour colour, float alpha)
    {
        return colorDark1.overlaidWith (colour.withAlpha (alpha));
    }

    // Runs the message loop for the given time so posted messages, such as the one a triggered
    // click sends, are delivered before the test checks.
    void pump (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    /** One panel of each kind, behind one face, for what the pattern fixes for all of them. */
    struct AnyPanel
    {
        // Label used in failure messages to tell the panels apart.
        const char* kind;
        std::unique_ptr<juce::Component> component;
        // Points at the panel's own unit field; moving the unique_ptr does not move the panel, so
        // the pointer stays valid for as long as the component lives.
        float* unit;
    };

    // The support panel's launchUrl records nothing and opens nothing; the settings panel gets a
    // file that may not exist and no host callback.
    std::vector<AnyPanel> makeEveryPanel (const juce::File& settingsFile)
    {
        std::vector<AnyPanel> panels;

        auto eula = std::make_unique<panel_eula> ("Licence text");
        // The unit's address is taken before the move, since after std::move the unique_ptr no
        // longer points at the panel.
        auto* eulaUnit = &eula->unit;
        panels.push_back ({ "eula", std::move (eula), eulaUnit });

        auto support = std::make_unique<panel_support>();
        support->productName = "Tavik";
        support->productVersion = "1.4.0";
        support->launchUrl = [] (const juce::URL&) { return true; };
        auto* supportUnit = &support->unit;
        panels.push_back ({ "support", std::move (support), supportUnit });

        auto settings = std::make_unique<panel_settings> (settingsFile, nullptr);
        auto* settingsUnit = &settings->unit;
        panels.push_back ({ "settings", std::move (settings), settingsUnit });

        return panels;
    }
}

//==============================================================================
TEST_F (PanelPattern, CloseButtonFollowsTheUnit)
{
    struct Case
    {
        float unit;
        juce::Rectangle<int> closeButton;
    };

    // The button sits at x 88u, y 1.5u with a side of 8u, each rounded to the nearest pixel: at
    // unit 6 that is 528, 9, 48; at 9 it is 792, 13.5 → 14, 72.
    const Case cases[] = {
        { 6.0f, { 528, 9, 48, 48 } },
        { 9.0f, { 792, 14, 72, 72 } },   // y 13.5 rounds to the nearest
        { 3.3f, { 290, 5, 26, 26 } },    // 290.4, 4.95, 26.4
    };

    TemporaryFolder temp;

    for (auto& panel : makeEveryPanel (temp.folder.getChildFile ("none.txt")))
    {
        // Nine is the unit each panel starts with before place is ever called.
        EXPECT_EQ (*panel.unit, 9.0f) << panel.kind << ": the unit before the host sets one";

        for (const auto& c : cases)
        {
            place (*panel.component, *panel.unit, c.unit);
            auto& close = findChild<juce::TextButton> (*panel.component, "X");

            EXPECT_EQ (close.getBounds(), c.closeButton) << panel.kind << " at unit " << c.unit;
            // Alpha 0 yet visible: the button still receives clicks, and what shows of it is drawn
            // by the panel.
            EXPECT_EQ (close.getAlpha(), 0.0f) << panel.kind;
            EXPECT_TRUE (close.isVisible()) << panel.kind;
        }
    }
}

TEST_F (PanelPattern, CloseMarkAtRestAndTheBackground)
{
    TemporaryFolder temp;
    // The close mark at rest is the light colour at half strength over the background, not the
    // full colour.
    const auto atRest = over (colorLight2, 0.5f);

    for (auto& panel : makeEveryPanel (temp.folder.getChildFile ("none.txt")))
    {
        SCOPED_TRACE (panel.kind);
        place (*panel.component, *panel.unit, 9.0f);
        const auto image = render (*panel.component);

        // Button 792, 14, 72 by 72; the ring fills it less 18 px a side, a 2.25 px line.
        EXPECT_TRUE (near (image.getPixelAt (828, 32), atRest, 3)) << image.getPixelAt (828, 32).toString();
        // (810, 50) is on the left of the ring and (845, 50) on the right, at the ring's vertical
        // centre, 14 + 36.
        EXPECT_TRUE (near (image.getPixelAt (810, 50), atRest, 3)) << image.getPixelAt (810, 50).toString();
        EXPECT_TRUE (near (image.getPixelAt (845, 50), atRest, 3)) << image.getPixelAt (845, 50).toString();
        // Between the ring's line and the X strokes only the background should show.
        EXPECT_TRUE (near (image.getPixelAt (816, 50), colorDark1, 0)) << "inside the ring, off the X";
        // Near the button's corner, outside the ring's 18 px inset, the button adds nothing of its
        // own.
        EXPECT_TRUE (near (image.getPixelAt (798, 20), colorDark1, 0)) << "in the button, outside the ring";

        // This box spans 806 to 850 and 28 to 72, enclosing the whole ring with a few pixels of
        // margin.
        const juce::Rectangle<int> mark (806, 28, 44, 44);
        // Over 120 pixels at the resting colour confirms the ring and X are both drawn, not just a
        // stray line.
        EXPECT_GT (countNear (image, mark, atRest), 120) << "ring and X";
        // A tolerance of 20 keeps anti-aliased edges of the half-strength mark from counting as
        // the full hover colour.
        EXPECT_EQ (countNear (image, mark, colorLight2, 20), 0) << "the full colour is for hover only";

        // The whole panel is covered: every corner in the background colour.
        for (auto corner : { juce::Point<int> (0, 0), { 899, 0 }, { 0, 899 }, { 899, 899 } })
            EXPECT_EQ (image.getPixelAt (corner.x, corner.y), colorDark1) << corner.toString();
    }
}

// Checks that closing removes only the panel from its parent and that the detached panel can still
// be laid out, painted and clicked.
TEST_F (PanelPattern, CloseDetachesAndThePanelStaysUsable)
{
    TemporaryFolder temp;

    for (auto& panel : makeEveryPanel (temp.folder.getChildFile ("none.txt")))
    {
        SCOPED_TRACE (panel.kind);
        juce::Component host;
        host.setSize (600, 600);
        // A sibling in the host, so the test can tell that the close takes the panel away and
        // leaves the other child.
        juce::TextButton other ("other");
        host.addAndMakeVisible (other);
        host.addAndMakeVisible (*panel.component);
        place (*panel.component, *panel.unit, 6.0f);

        auto& close = findChild<juce::TextButton> (*panel.component, "X");
        // triggerClick posts its click as a message, so the pump below is what delivers it to the
        // panel.
        close.triggerClick();
        pump (50);

        EXPECT_EQ (panel.component->getParentComponent(), nullptr);
        EXPECT_EQ (host.getIndexOfChildComponent (panel.component.get()), -1);
        EXPECT_EQ (host.getNumChildComponents(), 1) << "only the panel leaves";

        // Detached but alive: the host may still lay it out, paint it and click it.
        place (*panel.component, *panel.unit, 9.0f);
        // At unit 9 the close button returns to 88u, 1.5u, 8u after being detached, so layout
        // still works without a parent.
        EXPECT_EQ (close.getBounds(), juce::Rectangle<int> (792, 14, 72, 72));
        // Corner pixel still in the background colour: painting works on a detached panel.
        EXPECT_EQ (render (*panel.component).getPixelAt (5, 5), colorDark1);
        // A second close, called directly on the panel as a Button::Listener, must leave it
        // without a parent and not fail.
        dynamic_cast<juce::Button::Listener&> (*panel.component).buttonClicked (&close);
        EXPECT_EQ (panel.component->getParentComponent(), nullptr);
    }
}

//==============================================================================
TEST_F (EulaPanel, BoxFollowsTheUnit)
{
    // The text box sits at 4u, 12u with size 92u by 80u, rounded: at unit 4.1 that is 16.4, 49.2,
    // 377.2, 328 → 16, 49, 377, 328.
    panel_eula panel ("Licence");

    struct Case
    {
        float unit;
        juce::Rectangle<int> box;
    };

    for (const auto& c : { Case { 6.0f, { 24, 72, 552, 480 } }, Case { 9.0f, { 36, 108, 828, 720 } },
                           Case { 4.1f, { 16, 49, 377, 328 } } })
    {
        place (panel, panel.unit, c.unit);
        // The licence panel has exactly one text editor, so index 0 below is the box.
        ASSERT_EQ (findEditors (panel).size(), 1u);
        EXPECT_EQ (findEditors (panel)[0]->getBounds(), c.box) << c.unit;
    }
}

TEST_F (EulaPanel, ShowsTheTextWrappedEditableAndScrolling)
{
    // A single line of about 1700 characters must wrap; the text also holds non-ASCII characters
    // and 120 short lines so it overflows the box.
    const auto longLine = juce::String::repeatedString ("licensed to the end user without warranty ", 40);
    const auto text = "TAVIK END-USER LICENCE\n\n" + longLine + "\n\u00a9 Vornak \u2013 \u00fcberall\n"
                      + juce::String::repeatedString ("clause\n", 120);

    panel_eula panel (text);
    place (panel, panel.unit, 6.0f);
    auto& editor = *findEditors (panel)[0];

    // The text comes back exactly, non-ASCII characters included.
    EXPECT_EQ (editor.getText(), text);
    EXPECT_TRUE (editor.isMultiLine());
    EXPECT_LE (editor.getTextWidth(), editor.getWidth()) << "long lines wrap at the box";
    EXPECT_GT (editor.getTextHeight(), editor.getHeight()) << "taller than the box";

    bool scrollBarShown = false;
    // Walks all descendants, since the vertical scroll bar lives inside the editor's viewport
    // rather than as a direct child.
    std::function<void (juce::Component&)> look = [&] (juce::Component& c)
    {
        if (auto* bar = dynamic_cast<juce::ScrollBar*> (&c))
            scrollBarShown = scrollBarShown || (bar->isVertical() && bar->isVisible());

        for (auto* child : c.getChildren())
            look (*child);
    };
    look (editor);
    EXPECT_TRUE (scrollBarShown);

    // Outline, focused outline and fill all equal the panel background, so the box shows no
    // visible edge.
    EXPECT_EQ (editor.findColour (juce::TextEditor::outlineColourId), colorDark1);
    EXPECT_EQ (editor.findColour (juce::TextEditor::focusedOutlineColourId), colorDark1);
    EXPECT_EQ (editor.findColour (juce::TextEditor::backgroundColourId), colorDark1);

    const auto image = render (panel);
    // Body text in colorLight2 while the title above the box is in colorLight1; the count in the
    // box confirms no title-coloured text is inside.
    EXPECT_GT (countNear (image, editor.getBounds(), colorLight2, 8), 200) << "the text in its colour";
    EXPECT_EQ (countNear (image, editor.getBounds(), colorLight1, 8), 0) << "no other text colour";
    EXPECT_GT (countNear (image, { 24, 12, 400, 30 }, colorLight1, 8), 50) << "the title";

    // The box can be typed into, but a new panel shows the licence as it was.
    editor.keyPressed (juce::KeyPress ('z', 0, 'z'));
    EXPECT_NE (editor.getText(), text);
    // A fresh panel built from the same text shows it unchanged, so the edit stays within the
    // first panel.
    panel_eula again (text);
    EXPECT_EQ (findEditors (again)[0]->getText(), text);
}

TEST_F (PanelPattern, TextEditorsKeepTheFrameworkFontAndJustification)
{
    TemporaryFolder temp;
    const auto settingsFile = temp.folder.getChildFile ("PluginManagerSettings.txt");
    ASSERT_TRUE (settingsFile.replaceWithText ("<Plugin_Manager_Settings VST3_Path=\"/home/user/.vst3\" "
                                               "CLAP_Path=\"/home/user/.clap\" LV2_Path=\"/home/user/.lv2\"/>"));
    // A default editor supplies the framework's font and justification for comparison.
    const juce::TextEditor defaults;

    for (auto& panel : makeEveryPanel (settingsFile))
    {
        for (const auto unit : { 6.0f, 9.0f })
        {
            // The trace names the panel and its side in pixels, e.g. "settings at 600 px".
            SCOPED_TRACE (juce::String (panel.kind) + " at " + juce::String (juce::roundToInt (100.0f * unit)) + " px");
            place (*panel.component, *panel.unit, unit);
            const auto image = render (*panel.component);

            for (auto* editor : findEditors (*panel.component))
            {
                EXPECT_EQ (editor->getFont(), defaults.getFont()) << editor->getFont().toString();
                EXPECT_EQ (editor->getJustificationType().getFlags(), defaults.getJustificationType().getFlags());

                // What is laid out and drawn matches a default editor of the same size and text.
                juce::TextEditor reference;
                // The reference mirrors line mode, size, background, text and colour so that only
                // font and justification could make its layout differ.
                reference.setMultiLine (editor->isMultiLine(), true);
                reference.setSize (editor->getWidth(), editor->getHeight());
                reference.setColour (juce::TextEditor::backgroundColourId, editor->findColour (juce::TextEditor::backgroundColourId));
                reference.setText (editor->getText(), false);
                reference.applyColourToAllText (colorLight2, true);
                EXPECT_EQ (editor->getTextHeight(), reference.getTextHeight());

                // Returns the rows with any pixel brighter than 0.4, relative to the area's top:
                // ink in absolute rows 108 to 119 of an area starting at 96 gives 12 to 24. The
                // start at -1 is empty and is replaced by the first ink row.
                const auto inkRows = [] (const juce::Image& picture, juce::Rectangle<int> area)
                {
                    auto rows = juce::Range<int>::emptyRange (-1);

                    for (int y = area.getY(); y < area.getBottom(); ++y)
                        for (int x = area.getX(); x < area.getRight(); ++x)
                            if (picture.getPixelAt (x, y).getBrightness() > 0.4f)
                                rows = rows.isEmpty() ? juce::Range<int> (y, y + 1) : rows.getUnionWith (juce::Range<int> (y, y + 1));

                    return rows - area.getY();
                };

                // Two pixels in from each edge keeps the outline out of the ink rows.
                const auto box = editor->getBounds().reduced (2);
                const auto shown = inkRows (image, box);
                ASSERT_FALSE (shown.isEmpty()) << "the editor shows its text";
                // The reference is rendered on its own, so its rows are measured from its own top
                // to match the editor's.
                const auto expected = inkRows (render (reference), reference.getLocalBounds().reduced (2));
                EXPECT_EQ (shown.getStart(), expected.getStart()) << "first row of ink below the field's top";
                EXPECT_EQ (shown.getEnd(), expected.getEnd()) << "last row of ink";
            }
        }
    }
}

//==============================================================================
namespace
{
    struct SupportPanel : PanelTest
    {
        // URLs are recorded in launched and reported as opened, so no click leaves the test.
        SupportPanel()
        {
            panel.productName = "Tavik";
            panel.productVersion = "1.4.0";
            panel.launchUrl = [this] (const juce::URL& url)
            {
                launched.add (url.toString (true));
                return true;
            };
        }

        panel_support panel;
        juce::StringArray launched;
    };
}

TEST_F (SupportPanel, ButtonsFollowTheUnit)
{
    // DISCORD sits at 10u, 15u and MAIL at 10u, 35u, both 10u square: 60, 90 and 60, 210 at unit
    // 6.
    place (panel, panel.unit, 6.0f);
    EXPECT_EQ (findChild (panel, "DISCORD").getBounds(), juce::Rectangle<int> (60, 90, 60, 60));
    EXPECT_EQ (findChild (panel, "MAIL").getBounds(), juce::Rectangle<int> (60, 210, 60, 60));

    place (panel, panel.unit, 7.25f);
    EXPECT_EQ (findChild (panel, "DISCORD").getBounds(), juce::Rectangle<int> (72, 109, 72, 72)); // 72.5, 108.75
    EXPECT_EQ (findChild (panel, "MAIL").getBounds(), juce::Rectangle<int> (72, 254, 72, 72));    // 253.75

    // Both buttons are transparent; their faces are drawn by the panel.
    for (const char* name : { "DISCORD", "MAIL" })
        EXPECT_EQ (findChild (panel, name).getAlpha(), 0.0f) << name;
}

TEST_F (SupportPanel, MailHandsTheFilledMessageToTheDesktop)
{
    place (panel, panel.unit, 6.0f);
    // The click handler is called directly, so the launch happens at once without the message
    // loop.
    panel.buttonClicked (&findChild<juce::Button> (panel, "MAIL"));

    ASSERT_EQ (launched.size(), 1);
    const auto& url = launched[0];
    // Subject and body are URL-encoded: spaces as %20, colons as %3A, line breaks as %0A.
    EXPECT_TRUE (url.startsWith (juce::String ("mailto:") + Links::supportAddress
                                 + "?subject=Tavik%20help&body=Product%3A%20Tavik%201.4.0%0AOperating%20System%3A%20"))
        << url;

    // The machine as the system describes it at the click.
    const auto body = juce::URL::removeEscapeChars (url.fromFirstOccurrenceOf ("&body=", false, false));
    // The body is built at the click from the system's own descriptions of operating system,
    // device and CPU, then ends with a blank line and a prompt.
    EXPECT_EQ (body, "Product: Tavik 1.4.0\n"
                     "Operating System: " + juce::SystemStats::getOperatingSystemName() + "\n"
                     "Device: " + juce::SystemStats::getDeviceDescription() + "\n"
                     "CPU: " + juce::SystemStats::getCpuModel() + "\n"
                     "\n"
                     "Your problem, and the steps to recreate it, if possible:\n");
}

TEST_F (SupportPanel, DiscordOpensTheInvitationAndOtherClicksDoNothing)
{
    juce::Component host;
    host.setSize (600, 600);
    host.addAndMakeVisible (panel);
    place (panel, panel.unit, 6.0f);

    panel.buttonClicked (&findChild<juce::Button> (panel, "DISCORD"));
    ASSERT_EQ (launched.size(), 1);
    EXPECT_EQ (launched[0], Links::communityInvitation);
    EXPECT_TRUE (launched[0].startsWith ("https://"));

    // A button the panel does not own, whose name only begins like MAIL, must open nothing and
    // leave the panel in its host.
    juce::TextButton stranger ("stranger");
    stranger.setName ("MAILER");
    panel.buttonClicked (&stranger);
    EXPECT_EQ (launched.size(), 1);
    EXPECT_EQ (panel.getParentComponent(), &host);

    // The close button, clicked directly, detaches at once and launches nothing.
    panel.buttonClicked (&findChild<juce::Button> (panel, "X"));
    EXPECT_EQ (launched.size(), 1) << "closing opens nothing";
    EXPECT_EQ (panel.getParentComponent(), nullptr);
}

TEST_F (SupportPanel, PaintsEachSectionInItsPlace)
{
    place (panel, panel.unit, 6.0f);
    const auto image = render (panel);

    struct Area
    {
        const char* what;
        juce::Rectangle<int> area;
        juce::Colour colour;
        int tolerance;
        int atLeast;
    };

    // Button faces are the light colour at half strength over the background, as for the close
    // mark.
    const auto face = over (colorLight2, 0.5f);

    // Captions sit above each button, icons are inset 12 px inside the faces, and paragraphs lie
    // to the right; the mail icon is 120 px lower, as MAIL is 120 px below DISCORD.
    const Area areas[] = {
        { "DISCORD caption", { 60, 57, 200, 30 }, colorLight1, 8, 100 },
        { "E-MAIL caption", { 60, 177, 200, 30 }, colorLight1, 8, 100 },
        { "DISCORD face", { 60, 90, 60, 60 }, face, 2, 600 },
        { "MAIL face", { 60, 210, 60, 60 }, face, 2, 600 },
        { "Discord icon", { 72, 102, 36, 36 }, colorDark2, 6, 150 },
        { "mail icon", { 72, 102 + 120, 36, 36 }, juce::Colour (0xFF1D1D1B), 6, 150 },
        { "Discord paragraph", { 132, 90, 420, 60 }, colorLight2, 8, 150 },
        { "e-mail paragraph", { 132, 210, 420, 60 }, colorLight2, 8, 150 },
        { "about heading", { 60, 357, 480, 30 }, colorLight2, 8, 80 },
        { "about paragraph", { 60, 390, 480, 60 }, colorLight2, 8, 150 },
        { "copyright", { 60, 512, 480, 22 }, colorLight2, 8, 80 },
    };

    // Each area needs a minimum count of pixels near its colour, within its own tolerance.
    for (const auto& a : areas)
        EXPECT_GE (countNear (image, a.area, a.colour, a.tolerance), a.atLeast) << a.what;

    // No title at the top: only the close mark is drawn there.
    EXPECT_EQ (countNear (image, { 0, 0, 520, 60 }, colorDark1, 0), 520 * 60);
    // The copyright sits on its baseline, clear of the about paragraph's last line.
    EXPECT_EQ (countNear (image, { 60, 536, 480, 64 }, colorDark1, 0), 480 * 64) << "nothing below the copyright";
}

//==============================================================================
namespace
{
    // Written into the file as an extra attribute, so tests can check the panel keeps it when it
    // rewrites the file.
    const juce::String note { InstallSettings::importantNote };

    // Three real folders with a space, an ampersand and quotes in their names exercise XML
    // escaping; attributes are written in the order note, CLAP, VST3, LV2, unlike the field order.
    struct SettingsFile
    {
        SettingsFile()
        {
            vst3 = temp.folder.getChildFile ("vst3 here");
            clap = temp.folder.getChildFile ("clap & \"more\"");
            lv2 = temp.folder.getChildFile ("lv2");

            for (auto& f : { vst3, clap, lv2 })
                f.createDirectory();

            juce::XmlElement root ("Plugin_Manager_Settings");
            root.setAttribute ("Important_Note:", note);
            root.setAttribute ("CLAP_Path", clap.getFullPathName());
            root.setAttribute ("VST3_Path", vst3.getFullPathName());
            root.setAttribute ("LV2_Path", lv2.getFullPathName());
            root.writeTo (file, {});
        }

        // Attribute names in file order; empty when the file is missing or not XML.
        juce::StringArray attributeNames() const
        {
            juce::StringArray names;

            if (auto root = juce::XmlDocument::parse (file))
                for (int i = 0; i < root->getNumAttributes(); ++i)
                    names.add (root->getAttributeName (i));

            return names;
        }

        // "<absent>" marks a readable file without the attribute and "<no file>" a missing or
        // unparsable one, so the two cases stay apart.
        juce::String attribute (const juce::String& name) const
        {
            auto root = juce::XmlDocument::parse (file);
            return root != nullptr ? root->getStringAttribute (name, "<absent>") : juce::String ("<no file>");
        }

        TemporaryFolder temp;
        // Declared after temp, so temp is constructed first and its folder exists when this
        // initialiser runs.
        juce::File file = temp.folder.getChildFile ("PluginManagerSettings.txt");
        juce::File vst3, clap, lv2;
    };

    juce::StringArray fieldTexts (panel_settings& panel)
    {
        juce::StringArray texts;

        for (auto* editor : findEditors (panel))
            texts.add (editor->getText());

        return texts;
    }

    // fileValueAtCall records what the file held for the key when the host was called, showing
    // whether the write came first.
    struct Change
    {
        juce::String key, value, fileValueAtCall;
    };
}

TEST_F (SettingsPanel, FieldsShowTheFile)
{
    SettingsFile settings;
    const auto path = [] (const juce::File& f) { return f.getFullPathName(); };

    struct Case
    {
        const char* what;
        juce::String content; // empty: no file at all
        juce::StringArray fields;
    };

    const auto clapPath = path (settings.clap);
    // Fields are read by attribute name whatever the root tag or order; a missing attribute, text
    // that is not XML, or no file gives empty fields.
    const Case cases[] = {
        { "as written at start", settings.file.loadFileAsString(), { path (settings.vst3), clapPath, path (settings.lv2) } },
        { "CLAP missing, other tag, other order",
          "<Other LV2_Path=\"/l\" VST3_Path=\"/v\" Extra=\"x\"/>", { "/v", "", "/l" } },
        { "not XML", "VST3_Path=/v", { "", "", "" } },
        { "no file", {}, { "", "", "" } },
    };

    for (const auto& c : cases)
    {
        // Deleted first so the "no file" case really has none.
        settings.file.deleteFile();

        // Empty content means no file is written at all.
        if (c.content.isNotEmpty())
            settings.file.replaceWithText (c.content);

        panel_settings panel (settings.file, nullptr);
        EXPECT_EQ (fieldTexts (panel), c.fields) << c.what;
    }
}

TEST_F (SettingsPanel, FieldsAreReadOnlyWithoutCaretAndInTheirColours)
{
    SettingsFile settings;
    panel_settings panel (settings.file, nullptr);
    place (panel, panel.unit, 6.0f);

    for (auto* editor : findEditors (panel))
    {
        const auto before = editor->getText();
        // A typed letter and a backspace must both be refused by a read-only field.
        editor->keyPressed (juce::KeyPress ('z', 0, 'z'));
        editor->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
        EXPECT_EQ (editor->getText(), before);
        EXPECT_FALSE (editor->isCaretVisible());
        EXPECT_EQ (editor->findColour (juce::TextEditor::backgroundColourId), colorDark2);
    }

    const auto image = render (panel);
    const auto field = findEditors (panel)[0]->getBounds();

    EXPECT_GT (countNear (image, field.reduced (2), colorDark2, 0), field.getWidth() * 10) << "field background";
    EXPECT_GT (countNear (image, field, colorLight2, 8), 40) << "field text";
    // The outline at the field's top edge is the light colour at 30 % over the field's dark fill.
    EXPECT_TRUE (near (image.getPixelAt (field.getCentreX(), field.getY()), colorDark2.overlaidWith (colorLight2.withAlpha (0.3f)), 3))
        << "outline " << image.getPixelAt (field.getCentreX(), field.getY()).toString();
}

TEST_F (SettingsPanel, RowsFollowTheUnit)
{
    SettingsFile settings;
    panel_settings panel (settings.file, nullptr);
    place (panel, panel.unit, 6.0f);

    // Rows start at 16u, 22.5u and 29u, a step of 6.5u: 96, 135, 174 at unit 6.
    const int rowTops[] = { 96, 135, 174 };
    const auto editors = findEditors (panel);
    ASSERT_EQ (editors.size(), 3u);

    for (int i = 0; i < 3; ++i)
    {
        // Fields sit at x 22u with width 56u and height 5u: 132, 336 and 30 px at unit 6.
        EXPECT_EQ (editors[(size_t) i]->getBounds(), juce::Rectangle<int> (132, rowTops[i], 336, 30)) << i;
        auto& browse = findChild<juce::TextButton> (panel, "BROWSE" + juce::String (i));
        // BROWSE buttons sit at x 80u with width 16u, named BROWSE0 to BROWSE2 in row order.
        EXPECT_EQ (browse.getBounds(), juce::Rectangle<int> (480, rowTops[i], 96, 30)) << i;
        EXPECT_EQ (browse.getAlpha(), 0.0f);
    }

    const auto image = render (panel);
    const auto face = over (colorLight2, 0.5f);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_GT (countNear (image, { 24, rowTops[i], 96, 30 }, colorLight2, 8), 15) << "caption " << i;
        // Over 1500 of the 2880 pixels of each BROWSE area are in the face colour; the rest are
        // its label and edges.
        EXPECT_GT (countNear (image, { 480, rowTops[i], 96, 30 }, face, 2), 1500) << "BROWSE face " << i;
        EXPECT_GT (countNear (image, { 480, rowTops[i], 96, 30 }, colorDark1, 8), 60) << "BROWSE label " << i;
    }

    EXPECT_GT (countNear (image, { 24, 300, 552, 120 }, over (colorLight2, 0.7f), 8), 300) << "paragraph";
    EXPECT_GT (countNear (image, { 24, 12, 300, 30 }, colorLight1, 8), 40) << "title";
}

TEST_F (SettingsPanel, ChosenFolderGoesToFieldFileAndHostInThatOrder)
{
    SettingsFile settings;
    std::vector<Change> changes;
    panel_settings panel (settings.file, [&] (const juce::String& key, const juce::String& value)
    {
        changes.push_back ({ key, value, settings.attribute (key) });
    });

    // The folder name holds <, >, & and ' so the written XML must escape it.
    const auto chosen = settings.temp.folder.getChildFile ("new <clap> & 'folder'");
    chosen.createDirectory();
    const auto before = settings.attributeNames();

    // Row 1 is CLAP; the chosen folder goes to its field, its attribute in the file, and the host
    // callback.
    panel.folderChosen (1, chosen);

    EXPECT_EQ (fieldTexts (panel), juce::StringArray (settings.vst3.getFullPathName(), chosen.getFullPathName(),
                                                       settings.lv2.getFullPathName()));
    EXPECT_EQ (settings.attribute ("CLAP_Path"), chosen.getFullPathName());
    EXPECT_EQ (settings.attribute ("VST3_Path"), settings.vst3.getFullPathName());
    EXPECT_EQ (settings.attribute ("LV2_Path"), settings.lv2.getFullPathName());
    EXPECT_EQ (settings.attribute ("Important_Note:"), note);
    // Only the value changes; the note and the other paths stay where they were.
    EXPECT_EQ (settings.attributeNames(), before) << "every attribute keeps its place";

    ASSERT_EQ (changes.size(), 1u);
    EXPECT_EQ (changes[0].key, "CLAP_Path");
    EXPECT_EQ (changes[0].value, chosen.getFullPathName());
    EXPECT_EQ (changes[0].fileValueAtCall, chosen.getFullPathName()) << "the file is written before the host hears";

    // The folder already shown is written and reported again.
    settings.file.replaceWithText (settings.file.loadFileAsString().replace ("CLAP_Path", "Old_CLAP"));
    // The attribute was renamed away in the file, so writing CLAP_Path again and a second report
    // show that choosing the folder already shown still writes and reports.
    panel.folderChosen (1, chosen);
    EXPECT_EQ (settings.attribute ("CLAP_Path"), chosen.getFullPathName());
    EXPECT_EQ (changes.size(), 2u);
}

TEST_F (SettingsPanel, CancelOrAStrayRowChangesNothing)
{
    SettingsFile settings;
    int calls = 0;
    panel_settings panel (settings.file, [&] (const juce::String&, const juce::String&) { ++calls; });

    const auto bytes = settings.file.loadFileAsString();
    const auto fields = fieldTexts (panel);

    // An empty File is a cancelled choice; rows -1 and 3 fall outside 0 to 2. None of these calls
    // writes, reports or changes a field.
    panel.folderChosen (0, juce::File());
    panel.folderChosen (-1, settings.lv2);
    panel.folderChosen (3, settings.lv2);

    EXPECT_EQ (calls, 0);
    EXPECT_EQ (settings.file.loadFileAsString(), bytes);
    EXPECT_EQ (fieldTexts (panel), fields);
}

TEST_F (SettingsPanel, ChoiceWithoutAReadableFileIsShownAndReportedButNotWritten)
{
    // An empty string means no file at all; the other is a file that is not XML.
    for (const char* content : { "", "not xml at all" })
    {
        SettingsFile settings;
        settings.file.deleteFile();

        if (*content != 0)
            settings.file.replaceWithText (content);

        std::vector<Change> changes;
        panel_settings panel (settings.file, [&] (const juce::String& key, const juce::String& value)
                              { changes.push_back ({ key, value, {} }); });

        // Row 2 is LV2: the field and host follow the choice even though the file cannot be
        // updated.
        panel.folderChosen (2, settings.lv2);

        EXPECT_EQ (fieldTexts (panel)[2], settings.lv2.getFullPathName()) << content;
        ASSERT_EQ (changes.size(), 1u) << content;
        EXPECT_EQ (changes[0].key, "LV2_Path");
        // A missing file is not created, and an unreadable one is not replaced.
        EXPECT_EQ (settings.file.existsAsFile(), *content != 0) << "no file is made";

        if (*content != 0)
        {
            EXPECT_EQ (settings.file.loadFileAsString(), content) << "an unreadable file is left alone";
        }
    }
}

TEST_F (SettingsPanel, WorksWithoutAHostCallback)
{
    SettingsFile settings;
    panel_settings panel (settings.file, nullptr);
    // A null callback is allowed; row 0 still writes VST3_Path.
    panel.folderChosen (0, settings.lv2);
    EXPECT_EQ (settings.attribute ("VST3_Path"), settings.lv2.getFullPathName());
}

//==============================================================================
namespace
{
    /** The desktop's chooser replaced by a script named zenity, first on PATH: it records how it
        was called and where, then answers what the test put in its reply file (empty: cancel).
        A title with "VST3" makes it wait until killed.
    */
    struct SettingsChooser : PanelTest
    {
        // PATH, KDE_FULL_SESSION and the working folder are saved here and restored in the
        // destructor. The script writes its arguments one per line, then its working folder
        // through a rename, sleeps if the title mentions VST3, and otherwise prints the reply or
        // exits 1.
        SettingsChooser()
            : oldPath (juce::SystemStats::getEnvironmentVariable ("PATH", {})),
              oldKde (juce::SystemStats::getEnvironmentVariable ("KDE_FULL_SESSION", {})),
              oldCwd (juce::File::getCurrentWorkingDirectory())
        {
            bin.createDirectory();
            const auto script = bin.getChildFile ("zenity");
            script.replaceWithText ("#!/bin/sh\n"
                                    "d=" + stubDir.folder.getFullPathName().quoted ('\'') + "\n"
                                    "printf '%s\\n' \"$@\" > \"$d/args\"\n"
                                    // Renamed into place, so that the file never exists half written.
                                    "pwd > \"$d/cwd.part\" && mv \"$d/cwd.part\" \"$d/cwd\"\n"
                                    "case \"$*\" in *VST3*) exec sleep 30 ;; esac\n"
                                    "if [ -s \"$d/reply\" ]; then cat \"$d/reply\"; exit 0; fi\n"
                                    "exit 1\n",
                                    false, false, "\n");
            script.setExecutePermission (true);

            // The script's folder comes first, so a lookup of zenity finds it before any system
            // copy.
            setenv ("PATH", (bin.getFullPathName() + ":/usr/bin:/bin").toRawUTF8(), 1);
            // Unset so the desktop session variable cannot lead the framework to another chooser
            // program.
            unsetenv ("KDE_FULL_SESSION");
        }

        ~SettingsChooser() override
        {
            setenv ("PATH", oldPath.toRawUTF8(), 1);

            // An empty saved value leaves the variable unset.
            if (oldKde.isNotEmpty())
                setenv ("KDE_FULL_SESSION", oldKde.toRawUTF8(), 1);

            // The chooser moves the working folder to where it opens.
            oldCwd.setAsCurrentWorkingDirectory();
        }

        void SetUp() override
        {
            // If the framework finds no platform dialog, the browse buttons would not run the
            // script, so the test is skipped.
            if (! juce::FileChooser::isPlatformDialogAvailable())
                GTEST_SKIP() << "the framework decided on its own chooser before the stand-in was on PATH";
        }

        // Without a reply file, or with an empty one, the script exits 1, which the chooser takes
        // as cancel.
        void reply (const juce::File& folder) { stubDir.folder.getChildFile ("reply").replaceWithText (folder.getFullPathName() + "\n"); }
        juce::StringArray args() const { return juce::StringArray::fromLines (stubDir.folder.getChildFile ("args").loadFileAsString().trimEnd()); }
        juce::String cwd() const { return stubDir.folder.getChildFile ("cwd").loadFileAsString().trim(); }

        /** Runs the message loop until the condition holds or a minute passes (a busy machine). */
        static bool waitFor (std::function<bool()> condition)
        {
            // 1200 rounds of 50 ms give about a minute before giving up.
            for (int i = 0; i < 1200 && ! condition(); ++i)
                pump (50);

            // Checked once more so a condition met during the last pump still counts.
            return condition();
        }

        TemporaryFolder stubDir;
        // Declared after stubDir, whose folder it uses.
        juce::File bin = stubDir.folder.getChildFile ("bin");
        juce::String oldPath, oldKde;
        juce::File oldCwd;
    };
}

TEST_F (SettingsChooser, AsksForOneFolderAndTakesTheAnswer)
{
    SettingsFile settings;
    std::vector<Change> changes;
    panel_settings panel (settings.file, [&] (const juce::String& key, const juce::String& value)
                          { changes.push_back ({ key, value, settings.attribute (key) }); });

    const auto chosen = settings.temp.folder.getChildFile ("chosen clap");
    chosen.createDirectory();
    // The reply is written before the click, since the script reads it when it runs.
    reply (chosen);

    // BROWSE1 is the CLAP row.
    panel.buttonClicked (&findChild<juce::Button> (panel, "BROWSE1"));
    // On failure, the arguments the script received show how it was called.
    ASSERT_TRUE (waitFor ([&] { return ! changes.empty(); })) << args().joinIntoString (" ");

    const auto called = args();
    EXPECT_TRUE (called.contains ("--file-selection"));
    EXPECT_TRUE (called.contains ("--directory")) << "folders only";
    EXPECT_TRUE (called.contains ("--title=Choose the CLAP install folder"));
    EXPECT_FALSE (called.contains ("--multiple"));
    EXPECT_FALSE (called.contains ("--save"));
    // The script's working folder is where the chooser opened: the CLAP folder in the field.
    EXPECT_EQ (cwd(), settings.clap.getFullPathName()) << "opens at the folder shown";

    EXPECT_EQ (fieldTexts (panel)[1], chosen.getFullPathName());
    EXPECT_EQ (settings.attribute ("CLAP_Path"), chosen.getFullPathName());
    ASSERT_EQ (changes.size(), 1u);
    EXPECT_EQ (changes[0].key, "CLAP_Path");
    EXPECT_EQ (changes[0].fileValueAtCall, chosen.getFullPathName());
}

TEST_F (SettingsChooser, CancelChangesNothing)
{
    SettingsFile settings;
    int calls = 0;
    panel_settings panel (settings.file, [&] (const juce::String&, const juce::String&) { ++calls; });
    // No reply is written, so the script exits 1, a cancel.
    const auto bytes = settings.file.loadFileAsString();

    panel.buttonClicked (&findChild<juce::Button> (panel, "BROWSE2"));
    // The cwd file appears only once the script has run, since it is renamed into place whole.
    ASSERT_TRUE (waitFor ([&] { return stubDir.folder.getChildFile ("cwd").existsAsFile(); }));
    pump (400); // the answer is collected on the next poll of the finished dialog

    EXPECT_EQ (calls, 0);
    EXPECT_EQ (settings.file.loadFileAsString(), bytes);
    EXPECT_EQ (fieldTexts (panel)[2], settings.lv2.getFullPathName());
}

TEST_F (SettingsChooser, OpensAtTheHomeFolderUnlessTheFieldNamesAFolder)
{
    TemporaryHome home;
    SettingsFile settings;

    // An empty field, a relative name, a file rather than a folder, and a path that does not exist
    // all open at the home folder.
    for (const auto& shown : { juce::String(), juce::String ("lv2"),
                               settings.file.getFullPathName(), settings.temp.folder.getChildFile ("gone").getFullPathName() })
    {
        // Removed so the wait below sees this round's run, not the last one's.
        stubDir.folder.getChildFile ("cwd").deleteFile();
        // Makes "lv2" name an existing folder relative to the working folder, so only a relative
        // path is being tested.
        settings.temp.folder.setAsCurrentWorkingDirectory(); // where "lv2" would be found
        juce::XmlElement root ("Plugin_Manager_Settings");
        root.setAttribute ("LV2_Path", shown);
        root.writeTo (settings.file, {});
        panel_settings panel (settings.file, nullptr);

        panel.buttonClicked (&findChild<juce::Button> (panel, "BROWSE2"));
        ASSERT_TRUE (waitFor ([&] { return stubDir.folder.getChildFile ("cwd").existsAsFile(); })) << shown;
        EXPECT_EQ (cwd(), home.folder.getFullPathName()) << "field: " << shown;
        // Lets the finished dialog be collected before the next round builds a new panel.
        pump (300);
    }
}

TEST_F (SettingsChooser, SecondBrowseReplacesTheFirstAndItsRowGetsTheAnswer)
{
    SettingsFile settings;
    std::vector<Change> changes;
    panel_settings panel (settings.file, [&] (const juce::String& key, const juce::String& value)
                          { changes.push_back ({ key, value, {} }); });

    // The VST3 chooser stays open until it is replaced.
    panel.buttonClicked (&findChild<juce::Button> (panel, "BROWSE0"));
    // The VST3 chooser is running and sleeping before the second browse starts.
    ASSERT_TRUE (waitFor ([&] { return args().contains ("--title=Choose the VST3 install folder"); }));

    const auto chosen = settings.temp.folder.getChildFile ("for lv2");
    chosen.createDirectory();
    reply (chosen);
    // Starting the LV2 chooser replaces the one still open.
    panel.buttonClicked (&findChild<juce::Button> (panel, "BROWSE2"));

    ASSERT_TRUE (waitFor ([&] { return ! changes.empty(); }));
    // Extra time in which a late answer from the first chooser would have shown up as a second
    // change.
    pump (300);

    // Exactly one change, from the LV2 row; the VST3 field and file stay as written at start.
    ASSERT_EQ (changes.size(), 1u);
    EXPECT_EQ (changes[0].key, "LV2_Path");
    EXPECT_EQ (changes[0].value, chosen.getFullPathName());
    EXPECT_EQ (fieldTexts (panel)[0], settings.vst3.getFullPathName());
    EXPECT_EQ (settings.attribute ("VST3_Path"), settings.vst3.getFullPathName());
}
