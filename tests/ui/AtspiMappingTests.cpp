/*
 * Checks how the framework's accessibility data maps onto the assistive-technology protocol: roles
 * and role names, state bit sets, extents between logical and screen pixels, stepping through text
 * by unit, a real label's character boxes at scales 1 and 2, the program's own accessible
 * controls, and which bus address is chosen from environment variables. Most tests run a table of
 * cases through one function and stream each case's description into its failures. The label test
 * changes the desktop's global scale and puts it back to 1 on every exit, so later tests start at
 * the default scale.
 */
#include <gtest/gtest.h>

#include "ScreenHelpers.h"
#include "window/AccessibleControls.h"
#include "window/atspi/AtspiBridge.h"
#include "window/atspi/AtspiElements.h"
#include "window/atspi/AtspiMapping.h"

#include <set>

using namespace AtspiMapping;

namespace
{
    // Turns a StateSet into the set of state numbers it holds, so a case can be compared with a
    // readable list. It probes every state from 0 to 63, the span of the set's two 32-bit words;
    // an empty set gives an empty result.
    std::set<int> statesIn (const StateSet& set)
    {
        std::set<int> found;

        for (int s = 0; s < 64; ++s)
            if (set.has ((State) s))
                found.insert (s);

        return found;
    }
}

// Each case passes a framework role and an optional requested role name to getRole, then checks
// the number and the name getRoleName gives for it. In the table only "notification" changes the
// answer, and only for a role that isn't ignored.
TEST (AtspiMapping, EachFrameworkRoleReadsAsTheProtocolsRoleAndName)
{
    using R = juce::AccessibilityRole;

    const struct
    {
        R role;
        // An empty string asks for no particular role; a name the mapping doesn't know is passed
        // over, as the last case shows.
        const char* askedFor;
        // The protocol's role number getRole must return.
        std::uint32_t expected;
        const char* name;
    } cases[] = {
        { R::button, "", 43, "push button" },
        { R::toggleButton, "", 7, "check box" }, // the framework's toggle button is a check box
        { R::radioButton, "", 44, "radio button" },
        { R::label, "", 29, "label" },
        { R::staticText, "", 29, "label" },
        { R::editableText, "", 79, "entry" },
        { R::progressBar, "", 42, "progress bar" },
        { R::dialogWindow, "", 16, "dialog" },
        { R::window, "", 23, "frame" },
        { R::hyperlink, "", 88, "link" },
        { R::group, "", 39, "panel" },
        { R::unspecified, "", 39, "panel" },
        { R::ignored, "", 0, "invalid" },
        { R::staticText, "notification", 101, "notification" },
        { R::ignored, "notification", 0, "invalid" }, // asking makes no ignored element shown
        { R::button, "something else", 43, "push button" },
    };

    for (const auto& c : cases)
    {
        const auto role = getRole (c.role, c.askedFor);
        // The failure names the case by the role's number and the requested name, since several
        // rows share one of the two.
        EXPECT_EQ (role, c.expected) << (int) c.role << " " << c.askedFor;
        EXPECT_STREQ (getRoleName (role), c.name) << (int) c.role;
    }
}

// Each case merges a framework AccessibleState with a Situation of six flags and checks the exact
// set of protocol states; the focusable state carries through even when every flag is false.
TEST (AtspiMapping, StatesAreTheFrameworksAndTheControlsSituation)
{
    const auto focusable = juce::AccessibleState().withFocusable();

    const struct
    {
        const char* what;
        juce::AccessibleState state;
        // Six flags given by position. As the cases show, with the first two false, neither
        // enabled, sensitive nor visible is set; the third gives showing, the fourth active, the
        // fifth resizable and the sixth read-only. A default Situation gives enabled, sensitive,
        // visible and showing.
        Situation situation;
        std::set<int> expected;
    } cases[] = {
        { "a control at rest", focusable, {}, { stateEnabled, stateSensitive, stateVisible, stateShowing, stateFocusable } },
        { "focused", focusable.withFocused(), {}, { stateEnabled, stateSensitive, stateVisible, stateShowing, stateFocusable, stateFocused } },
        { "a check box, checked", focusable.withCheckable().withChecked(), {},
          { stateEnabled, stateSensitive, stateVisible, stateShowing, stateFocusable, stateCheckable, stateChecked } },
        { "disabled and hidden", focusable, { false, false, false, false, false, false }, { stateFocusable } },
        { "visible in a hidden parent", focusable, { true, true, false, false, false, false },
          { stateEnabled, stateSensitive, stateVisible, stateFocusable } },
        { "kept off the screen", focusable.withAccessibleOffscreen(), {}, { stateEnabled, stateSensitive, stateVisible, stateFocusable } },
        { "the active window", focusable, { true, true, true, true, true, false },
          { stateEnabled, stateSensitive, stateVisible, stateShowing, stateFocusable, stateResizable, stateActive } },
        { "a window behind another", focusable, { true, true, true, false, true, false },
          { stateEnabled, stateSensitive, stateVisible, stateShowing, stateFocusable, stateResizable } },
        { "read-only text", {}, { true, true, true, false, false, true }, { stateEnabled, stateSensitive, stateVisible, stateShowing, stateReadOnly } },
        { "expandable, collapsed, selectable", juce::AccessibleState().withExpandable().withCollapsed().withSelectable(), {},
          { stateEnabled, stateSensitive, stateVisible, stateShowing, stateExpandable, stateCollapsed, stateSelectable } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (statesIn (getStates (c.state, c.situation)), c.expected) << c.what;

    // The protocol's two words: states 0 to 31 in the first, 32 to 63 in the second.
    StateSet set;
    // State s lands in words[s / 32] at bit s % 32: focused sets bit 12 of the first word, so it
    // is state 12, while checkable and read-only set bits 9 and 11 of the second, so they are
    // states 41 and 43.
    set.add (stateFocused);
    set.add (stateCheckable);
    set.add (stateReadOnly);
    EXPECT_EQ (set.words[0], 1u << 12);
    EXPECT_EQ (set.words[1], (1u << 9) | (1u << 11));
}

// toScreenPixels maps a logical rectangle into the screen's physical pixels, using the display's
// logical area, its physical top-left and its scale; fromScreenPixels maps a point back.
TEST (AtspiMapping, ExtentsAreInTheScreensPixelsAtEveryScale)
{
    // Builds a display whose total and user areas are both the given logical area.
    const auto display = [] (juce::Rectangle<int> logicalArea, juce::Point<int> physicalTopLeft, double scale)
    {
        juce::Displays::Display d;
        d.totalArea = d.userArea = logicalArea;
        d.topLeftPhysical = physicalTopLeft;
        d.scale = scale;
        return d;
    };

    const struct
    {
        const char* what;
        juce::Displays::Display display;
        // The same element in logical and in physical pixels. For the last case: (2000 - 1920) * 2
        // + 1920 = 2080 across, 100 * 2 = 200 down, and 300 * 2 = 600 for each side.
        juce::Rectangle<int> logical, physical;
    } cases[] = {
        { "scale 1", display ({ 0, 0, 1280, 1024 }, {}, 1.0), { 341, 232, 600, 600 }, { 341, 232, 600, 600 } },
        { "scale 2", display ({ 0, 0, 1280, 800 }, {}, 2.0), { 300, 100, 600, 600 }, { 600, 200, 1200, 1200 } },
        { "a control at scale 2", display ({ 0, 0, 1280, 800 }, {}, 2.0), { 324, 280, 270, 60 }, { 648, 560, 540, 120 } },
        { "scale 1.5: rounded once, at the edges", display ({ 0, 0, 1280, 720 }, {}, 1.5), { 11, 11, 11, 11 }, { 17, 17, 16, 16 } },
        { "a second screen right of a first at scale 2", display ({ 1280, 0, 1920, 1080 }, { 2560, 0 }, 1.0),
          { 1380, 10, 600, 600 }, { 2660, 10, 600, 600 } },
        { "a second screen at scale 2 right of one at scale 1", display ({ 1920, 0, 960, 540 }, { 1920, 0 }, 2.0),
          { 2000, 100, 300, 300 }, { 2080, 200, 600, 600 } },
    };

    for (const auto& c : cases)
    {
        // The scale 1.5 case shows that edges are rounded, not sizes: the left edge 11 * 1.5 =
        // 16.5 becomes 17 and the far edge 22 * 1.5 = 33 stays, so the width is 33 - 17 = 16.
        EXPECT_EQ (toScreenPixels (c.logical, c.display), c.physical) << c.what;
        // Once rounded, the way back must give the logical top-left again, so both directions
        // agree in every case.
        EXPECT_EQ (fromScreenPixels (c.physical.getPosition(), c.display).roundToInt(), c.logical.getPosition()) << c.what;
    }
}

// findTextUnit returns the character, word or whole-text range around an offset. A word keeps the
// spaces after it, an offset inside those spaces belongs to the word before, and offsets past
// either end are clipped, so offset 27 in this 27-character text gives the last word.
TEST (AtspiMapping, TextIsSteppedThroughWithoutStandingStill)
{
    // Two spaces after the full stop check that a word's range runs over every space that follows
    // it: "FAILED.  " spans 8 to 17.
    const juce::String text ("INSTALL FAILED.  VST3: gone");

    const struct
    {
        int offset;
        TextUnit unit;
        juce::Range<int> expected;
    } cases[] = {
        { 0, TextUnit::character, { 0, 1 } },
        { 26, TextUnit::character, { 26, 27 } },
        { 27, TextUnit::character, { 27, 27 } }, // the end: nothing more
        { 0, TextUnit::word, { 0, 8 } },         // "INSTALL " with its space
        { 3, TextUnit::word, { 0, 8 } },
        { 8, TextUnit::word, { 8, 17 } },        // "FAILED.  " with both spaces
        { 15, TextUnit::word, { 8, 17 } },       // within the spaces: the word before
        { 17, TextUnit::word, { 17, 23 } },
        { 23, TextUnit::word, { 23, 27 } },
        { 27, TextUnit::word, { 23, 27 } },
        { -5, TextUnit::word, { 0, 8 } },        // out of range: clipped
        { 12, TextUnit::whole, { 0, 27 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (findTextUnit (text, c.offset, c.unit), c.expected) << c.offset << " " << (int) c.unit;

    // Word by word from the start, as a reader steps: every word once, and always forward.
    juce::StringArray words;

    // Each step moves to the end of the range just found. A range that doesn't move forward would
    // loop forever, and the ASSERT ends the test before that.
    for (int offset = 0; offset < text.length();)
    {
        const auto range = findTextUnit (text, offset, TextUnit::word);
        ASSERT_GT (range.getEnd(), offset);
        // Trimmed because each word's range carries its trailing spaces.
        words.add (text.substring (range.getStart(), range.getEnd()).trim());
        offset = range.getEnd();
    }

    EXPECT_EQ (words, juce::StringArray ({ "INSTALL", "FAILED.", "VST3:", "gone" }));
    // An empty text gives the empty range at 0 for a word.
    EXPECT_EQ (findTextUnit ({}, 0, TextUnit::word), juce::Range<int> (0, 0));
}

// Checks the character boxes a client reads from a real label against where the label's glyphs are
// drawn. The ink is measured once at scale 1; then the boxes are asked for at scales 1 and 2
// through the screen-coordinate path, with one pixel of slack per unit of scale for glyph
// bearings.
TEST (AtspiElements, ALabelsCharactersStandWhereTheLabelDrawsThemAtEveryScale)
{
    // A label in a window, as the hint line is: the framework's own handler for it.
    juce::Component window;
    window.setBounds (20, 20, 300, 200);
    juce::Label label;
    label.setJustificationType (juce::Justification::centred);
    label.setFont (juce::Font (18.0f));
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    const juce::String text ("Hint: installed");
    label.setText (text, juce::dontSendNotification);
    window.addAndMakeVisible (label);
    label.setBounds (12, 150, 276, 24);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary); // not moved by the window manager

    // Where the label's text has ink, in its own pixels at scale 1: what the boxes must match.
    const auto image = render (label);
    // Starts crossed, left at the image's width and right at 0, so any inked pixel narrows both;
    // if nothing is drawn they stay crossed and the next assertion fails.
    int inkLeft = image.getWidth(), inkRight = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 64)
                inkLeft = juce::jmin (inkLeft, x), inkRight = juce::jmax (inkRight, x + 1);

    ASSERT_LT (inkLeft, inkRight) << "the label drew nothing";

    // Its destructor resets the global scale on every way out of the test, including a failed
    // ASSERT inside the loop.
    struct RestoreScale
    {
        ~RestoreScale() { juce::Desktop::getInstance().setGlobalScaleFactor (1.0f); }
    } restoreScale;

    // The index of the last character: 14 for the 15-character hint.
    const auto last = text.length() - 1;
    int textWidthAtOne = 0;

    for (const auto scale : { 1, 2 })
    {
        juce::Desktop::getInstance().setGlobalScaleFactor ((float) scale);
        const auto* handler = label.getAccessibilityHandler();
        ASSERT_NE (handler, nullptr);

        // As a client asks: the extents of a range, and the offset at a point, on the screen.
        const auto extentsOf = [handler] (int start, int end)
        {
            // A range in the label's text is turned into a box in screen pixels, the path a
            // client's extents query takes.
            return AtspiElements::toClient (*handler, AtspiElements::getTextBounds (*handler, { start, end }), AtspiElements::coordsScreen);
        };
        const auto offsetAt = [handler] (juce::Point<int> point)
        {
            // The reverse path: a screen point goes to logical coordinates, then to a character
            // offset, where -1 means no character is there.
            return AtspiElements::getOffsetAt (*handler, AtspiElements::toLogical (*handler, point, AtspiElements::coordsScreen));
        };

        const auto whole = AtspiElements::getExtents (*handler, AtspiElements::coordsScreen);
        const auto firstBox = extentsOf (0, 1), lastBox = extentsOf (last, last + 1);
        SCOPED_TRACE ("scale " + std::to_string (scale) + ": label " + whole.toString().toStdString() + ", first "
                      + firstBox.toString().toStdString() + ", last " + lastBox.toString().toStdString());

        EXPECT_TRUE (whole.contains (firstBox) && whole.contains (lastBox)) << "inside the label";
        EXPECT_GT (firstBox.getWidth(), 0);
        // The first box must end before the last one starts, which fails if every character got
        // the whole label's box.
        EXPECT_LT (firstBox.getRight(), lastBox.getX()) << "each its own box, left to right";
        EXPECT_EQ (extentsOf (0, text.length()), firstBox.getUnion (lastBox)) << "a range spans its characters";

        // Where the ink is, in the screen's pixels: the first character's box holds the text's
        // left edge, the last one's its right edge (a pixel either way for the glyphs' bearings).
        EXPECT_LE (firstBox.getX() - whole.getX(), inkLeft * scale + scale);
        // Distances are measured from the label's left edge on the screen, so the window's
        // position drops out; at scale 2, inkLeft * 2 is the ink's edge in screen pixels.
        EXPECT_GT (firstBox.getRight() - whole.getX(), inkLeft * scale);
        EXPECT_GE (lastBox.getRight() - whole.getX(), inkRight * scale - scale);
        EXPECT_LT (lastBox.getX() - whole.getX(), inkRight * scale);

        if (scale == 1)
        {
            textWidthAtOne = lastBox.getRight() - firstBox.getX();
        }
        else
        {
            // At scale 2 the span from the first box's left edge to the last box's right edge must
            // be twice the span at scale 1, within 2 pixels.
            EXPECT_NEAR (lastBox.getRight() - firstBox.getX(), 2 * textWidthAtOne, 2) << "scaled as the label is";
        }

        // Each character is found again at its box's middle; the label's empty ends hold none.
        for (int i = 0; i <= last; ++i)
        {
            // Only characters whose box has width are probed, so zero-width characters don't fail
            // the hit test.
            if (const auto box = extentsOf (i, i + 1); box.getWidth() > 0)
            {
                EXPECT_EQ (offsetAt (box.getCentre()), i) << "at " << box.toString();
            }
        }

        // One pixel in from the left edge and two in from the right, at mid-height: with centred
        // text these points lie in the label's empty margins, where no character is hit.
        EXPECT_EQ (offsetAt (whole.getCentre().withX (whole.getX() + 1)), -1);
        EXPECT_EQ (offsetAt (whole.getCentre().withX (whole.getRight() - 2)), -1);
    }
}

TEST (AtspiMapping, TheScreensOwnControlsSayWhatTheyAre)
{
    AccessibleControls::CheckBoxButton checkBox;
    bool checked = false;
    checkBox.isChecked = [&checked] { return checked; };
    int clicks = 0;
    checkBox.onClick = [&clicks] { ++clicks; };

    const auto checkBoxHandler = checkBox.createAccessibilityHandler();
    EXPECT_EQ (getRole (*checkBoxHandler), (std::uint32_t) roleCheckBox);
    EXPECT_TRUE (checkBoxHandler->getCurrentState().isCheckable());
    EXPECT_FALSE (checkBoxHandler->getCurrentState().isChecked());
    checked = true;
    EXPECT_TRUE (checkBoxHandler->getCurrentState().isChecked()) << "the state is read when asked";

    // Its action is the click the screen answers, not a toggle of the button's own state.
    ASSERT_TRUE (checkBoxHandler->getActions().invoke (juce::AccessibilityActionType::press));
    // The press is delivered through the message loop, so the click count is polled until it
    // reaches 1 rather than checked at once.
    EXPECT_TRUE (runMessageLoopUntil ([&clicks] { return clicks == 1; })) << "the click arrives as a click does";
    // The button's own toggle state stays false: the checked state comes from the isChecked
    // callback, and the press only fires onClick.
    EXPECT_FALSE (checkBox.getToggleState());

    AccessibleControls::StandIn progress (AccessibleControls::StandIn::Kind::progress);
    progress.getValue = [] { return 42.0; };
    progress.setText ("INSTALLING 42%");
    const auto progressHandler = progress.createAccessibilityHandler();
    EXPECT_EQ (getRole (*progressHandler), (std::uint32_t) roleProgressBar);
    EXPECT_EQ (progressHandler->getTitle(), "INSTALLING 42%");
    ASSERT_NE (progressHandler->getValueInterface(), nullptr);
    EXPECT_DOUBLE_EQ (progressHandler->getValueInterface()->getCurrentValue(), 42.0);
    EXPECT_TRUE (progressHandler->getValueInterface()->getRange().isValid());
    EXPECT_DOUBLE_EQ (progressHandler->getValueInterface()->getRange().getMaximumValue(), 100.0);

    AccessibleControls::StandIn outcome (AccessibleControls::StandIn::Kind::notification);
    outcome.setText ("INSTALL FAILED. VST3: gone");
    const auto outcomeHandler = outcome.createAccessibilityHandler();
    EXPECT_EQ (getRole (*outcomeHandler), (std::uint32_t) roleNotification);
    EXPECT_EQ (outcomeHandler->getTitle(), "INSTALL FAILED. VST3: gone");
    EXPECT_EQ (outcomeHandler->getValueInterface(), nullptr);
    // Both start true, so the check shows that the call set takesClicks to false.
    bool takesClicks = true, childrenTakeClicks = true;
    outcome.getInterceptsMouseClicks (takesClicks, childrenTakeClicks);
    EXPECT_FALSE (takesClicks) << "it never takes a click meant for what lies beneath";
}

// findBus picks the address a bridge would connect to. NO_AT_BRIDGE=1 refuses outright; otherwise
// AT_SPI_BUS_ADDRESS wins, then DBUS_SESSION_BUS_ADDRESS, then a file named bus inside an absolute
// XDG_RUNTIME_DIR. Each answer is prefixed by its kind, and an empty string means no bus.
TEST (AtspiBridge, AsksOnlyABusTheEnvironmentNamesOrTheSessionHas)
{
    // The temporary file's path is made a directory holding two runtime folders, one with a bus
    // file and one without.
    const juce::TemporaryFile runtime;
    ASSERT_TRUE (runtime.getFile().createDirectory());
    const auto withBus = runtime.getFile().getChildFile ("with");
    ASSERT_TRUE (withBus.getChildFile ("bus").create());
    const auto without = runtime.getFile().getChildFile ("without");
    ASSERT_TRUE (without.createDirectory());
    const auto busSocket = withBus.getChildFile ("bus").getFullPathName().toStdString();

    const struct
    {
        const char* what;
        const char* noBridge;
        const char* accessibilityBus;
        const char* sessionBus;
        // An empty string means no XDG_RUNTIME_DIR at all; it becomes nullptr when the variables
        // are set.
        std::string runtimeFolder;
        std::string expected;
    } cases[] = {
        { "nothing named, no bus in the runtime folder", nullptr, nullptr, nullptr, without.getFullPathName().toStdString(), "" },
        { "the accessibility bus named", nullptr, "unix:path=/run/a11y", "unix:path=/run/session", "", "accessibility:unix:path=/run/a11y" },
        { "the session bus named", nullptr, nullptr, "unix:path=/run/session", "", "session:unix:path=/run/session" },
        { "a session bus in the runtime folder", nullptr, nullptr, nullptr, withBus.getFullPathName().toStdString(), "session:unix:path=" + busSocket },
        { "NO_AT_BRIDGE=1 wins", "1", "unix:path=/run/a11y", "unix:path=/run/session", withBus.getFullPathName().toStdString(), "" },
        { "NO_AT_BRIDGE=0 is no refusal", "0", "unix:path=/run/a11y", nullptr, "", "accessibility:unix:path=/run/a11y" },
        { "a runtime folder that is not a path", nullptr, nullptr, nullptr, "relative", "" },
    };

    for (const auto& c : cases)
    {
        // Sets all four variables for this loop turn only, with a nullptr meaning the variable is
        // absent, so no case sees the previous case's environment.
        const ScopedVariables variables ({ { "NO_AT_BRIDGE", c.noBridge },
                                           { "AT_SPI_BUS_ADDRESS", c.accessibilityBus },
                                           { "DBUS_SESSION_BUS_ADDRESS", c.sessionBus },
                                           { "XDG_RUNTIME_DIR", c.runtimeFolder.empty() ? nullptr : c.runtimeFolder.c_str() } });
        EXPECT_EQ (AtspiBridge::findBus().toStdString(), c.expected) << c.what;
    }
}
