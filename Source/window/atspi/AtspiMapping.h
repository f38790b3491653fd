#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

/** How the framework's accessibility terms read in AT-SPI2's: the numbers of its roles and states
    as the protocol defines them, and the screen's pixels it measures in. No bus here: what a
    client is told is decided in this one place, and tested without one.
*/
namespace AtspiMapping
{
    // AT-SPI2's role numbers (AtspiRole), those this program can show.
    enum Role : std::uint32_t
    {
        roleInvalid = 0, roleCheckBox = 7, roleComboBox = 11, roleDialog = 16, roleFrame = 23,
        roleImage = 27, roleLabel = 29, roleList = 31, roleListItem = 32, roleMenuBar = 34,
        roleMenuItem = 35, rolePanel = 39, rolePopupMenu = 41, roleProgressBar = 42,
        rolePushButton = 43, roleRadioButton = 44, roleScrollBar = 48, roleSlider = 51,
        roleTable = 55, roleTableCell = 56, roleTableColumnHeader = 57, roleTextRole = 61,
        roleTree = 65, roleToolTip = 64, roleWindow = 69, roleApplication = 75, roleEntry = 79,
        roleLink = 88, roleTableRow = 90, roleTreeItem = 91, roleNotification = 101
    };

    // AT-SPI2's state numbers (AtspiStateType): bit n of the set's 64.
    enum State : int
    {
        stateActive = 1, stateChecked = 4, stateCollapsed = 5, stateEditable = 7, stateEnabled = 8,
        stateExpandable = 9, stateExpanded = 10, stateFocusable = 11, stateFocused = 12,
        stateModal = 16, stateMultiSelectable = 18, stateResizable = 21, stateSelectable = 22,
        stateSelected = 23, stateSensitive = 24, stateShowing = 25, stateSingleLine = 26,
        stateVisible = 30, stateCheckable = 41, stateReadOnly = 43
    };

    /** A set of states as the protocol sends it: two 32-bit words, the low states first. */
    struct StateSet
    {
        std::array<std::uint32_t, 2> words {};

        void add (State s) noexcept { words[(size_t) s / 32] |= 1u << ((unsigned) s % 32); }
        bool has (State s) const noexcept { return (words[(size_t) s / 32] & (1u << ((unsigned) s % 32))) != 0; }
    };

    /** The role of an element; askedFor names one the framework lacks ("notification"), which a
        component asks for in its properties as "accessibleRole".
    */
    std::uint32_t getRole (juce::AccessibilityRole role, const juce::String& askedFor = {});

    std::uint32_t getRole (const juce::AccessibilityHandler&);

    /** The role's name as clients print it ("check box", "push button"). */
    const char* getRoleName (std::uint32_t atspiRole);

    /** What a control is now, besides its framework state. */
    struct Situation
    {
        bool enabled = true;
        bool visible = true;  // set visible itself
        bool showing = true;  // and every parent too, on a window that is shown
        bool activeWindow = false; // a window that has the keyboard focus
        bool isWindow = false;
        bool readOnlyText = false;
    };

    StateSet getStates (const juce::AccessibleState& state, const Situation& situation);

    /** A rectangle in the framework's coordinates in the screen's pixels, where the display it is
        on stands: what a client compares with the pointer and with other programs' windows.
    */
    juce::Rectangle<int> toScreenPixels (juce::Rectangle<float> logical, const juce::Displays::Display& display);
    inline juce::Rectangle<int> toScreenPixels (juce::Rectangle<int> logical, const juce::Displays::Display& display)
    {
        return toScreenPixels (logical.toFloat(), display);
    }

    enum class TextUnit { character, word, whole };

    /** The unit of text around an offset, as a client steps through a label: a character; a
        word from its start to the next word's (a run of spaces goes with the word before, so that
        each step moves on); or, for a line, a sentence or a paragraph of these short texts, all
        of it.
    */
    juce::Range<int> findTextUnit (const juce::String& text, int offset, TextUnit unit);

    /** A point in the screen's pixels in the framework's coordinates, unrounded: at a scale of 2
        a pixel is half a unit.
    */
    juce::Point<float> fromScreenPixels (juce::Point<int> physical, const juce::Displays::Display& display);
}
