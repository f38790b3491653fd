/*
 * Translates the framework's accessibility terms into AT-SPI2's: role numbers and their printed
 * names, a two-word bit set of states, rectangles and points between logical screen coordinates
 * and a display's physical pixels, and character or word ranges in a text. The functions share no
 * state. The handler overload of getRole reads the component's "accessibleRole" property and hands
 * it to the role-only overload, so both agree on every role.
 */
#include "AtspiMapping.h"

#include <cmath>

std::uint32_t AtspiMapping::getRole (const juce::AccessibilityHandler& handler)
{
    // A component without that property gives an empty string, which asks for nothing, so the
    // framework's role alone decides.
    return getRole (handler.getRole(), handler.getComponent().getProperties()["accessibleRole"].toString());
}

std::uint32_t AtspiMapping::getRole (juce::AccessibilityRole role, const juce::String& askedFor)
{
    using R = juce::AccessibilityRole;

    // An asked-for notification wins over every framework role except ignored, so an ignored
    // element stays invalid whatever it asks for.
    if (askedFor == "notification" && role != R::ignored)
        return roleNotification;

    // The switch has no default; group and unspecified break out to the panel fallback below, as
    // does any role not listed.
    switch (role)
    {
        case R::button:       return rolePushButton;
        // The framework's toggle button is drawn and used as a check box.
        case R::toggleButton: return roleCheckBox;
        case R::radioButton:  return roleRadioButton;
        case R::comboBox:     return roleComboBox;
        case R::image:        return roleImage;
        case R::slider:       return roleSlider;
        case R::label:
        case R::staticText:   return roleLabel;
        case R::editableText: return roleEntry;
        case R::menuItem:     return roleMenuItem;
        case R::menuBar:      return roleMenuBar;
        case R::popupMenu:    return rolePopupMenu;
        case R::table:        return roleTable;
        case R::tableHeader:
        case R::column:       return roleTableColumnHeader;
        case R::row:          return roleTableRow;
        case R::cell:         return roleTableCell;
        case R::hyperlink:    return roleLink;
        case R::list:         return roleList;
        case R::listItem:     return roleListItem;
        case R::tree:         return roleTree;
        case R::treeItem:     return roleTreeItem;
        case R::progressBar:  return roleProgressBar;
        case R::dialogWindow: return roleDialog;
        case R::window:       return roleFrame;
        case R::scrollBar:    return roleScrollBar;
        case R::tooltip:      return roleToolTip;
        case R::splashScreen: return roleWindow;
        case R::ignored:      return roleInvalid;
        case R::group:
        case R::unspecified:  break;
    }

    return rolePanel;
}

// Any number without a name here, roleInvalid among them, prints as "invalid".
const char* AtspiMapping::getRoleName (std::uint32_t atspiRole)
{
    switch (atspiRole)
    {
        case roleCheckBox:          return "check box";
        case roleComboBox:          return "combo box";
        case roleDialog:            return "dialog";
        case roleFrame:             return "frame";
        case roleImage:             return "image";
        case roleLabel:             return "label";
        case roleList:              return "list";
        case roleListItem:          return "list item";
        case roleMenuBar:           return "menu bar";
        case roleMenuItem:          return "menu item";
        case rolePopupMenu:         return "popup menu";
        case roleProgressBar:       return "progress bar";
        case rolePushButton:        return "push button";
        case roleRadioButton:       return "radio button";
        case roleScrollBar:         return "scroll bar";
        case roleSlider:            return "slider";
        case roleTable:             return "table";
        case roleTableCell:         return "table cell";
        case roleTableColumnHeader: return "table column header";
        case roleTextRole:          return "text";
        case roleTree:              return "tree";
        case roleToolTip:           return "tool tip";
        case roleWindow:            return "window";
        case roleApplication:       return "application";
        case roleEntry:             return "entry";
        case roleLink:              return "link";
        case roleTableRow:          return "table row";
        case roleTreeItem:          return "tree item";
        case roleNotification:      return "notification";
        case rolePanel:             return "panel";
        default:                    return "invalid";
    }
}

AtspiMapping::StateSet AtspiMapping::getStates (const juce::AccessibleState& state, const Situation& situation)
{
    StateSet set;

    // An enabled element gets both enabled and sensitive; a disabled one gets neither.
    if (situation.enabled)
    {
        set.add (stateEnabled);
        set.add (stateSensitive);
    }

    if (situation.visible)
        set.add (stateVisible);

    // An element the framework keeps off the screen is there for a client, but not shown.
    if (situation.showing && ! state.isAccessibleOffscreen())
        set.add (stateShowing);

    // Resizable and active are only ever set on windows; activeWindow is ignored when isWindow is
    // false.
    if (situation.isWindow)
    {
        set.add (stateResizable);

        if (situation.activeWindow)
            set.add (stateActive);
    }

    if (situation.readOnlyText)
        set.add (stateReadOnly);

    // Each framework flag sets one state bit. For example, stateCheckable (41) lands in words[1]
    // at bit 9, stateFocused (12) in words[0] at bit 12.
    const std::pair<bool, State> flags[] = {
        { state.isFocusable(), stateFocusable },       { state.isFocused(), stateFocused },
        { state.isCheckable(), stateCheckable },       { state.isChecked(), stateChecked },
        { state.isSelectable(), stateSelectable },     { state.isSelected(), stateSelected },
        { state.isMultiSelectable(), stateMultiSelectable },
        { state.isExpandable(), stateExpandable },     { state.isExpanded(), stateExpanded },
        { state.isCollapsed(), stateCollapsed },
    };

    for (const auto& [on, s] : flags)
        if (on)
            set.add (s);

    return set;
}

// Both corners are mapped from the display's logical origin to its physical one. For example, with
// totalArea at (1920, 0), topLeftPhysical (3840, 0) and scale 2, a logical box at (1930, 10) sized
// 100.5 by 20 has offset (10, 10), top left (3860, 20), bottom right (4061, 60), so the result is
// (3860, 20) sized 201 by 40.
juce::Rectangle<int> AtspiMapping::toScreenPixels (juce::Rectangle<float> logical, const juce::Displays::Display& display)
{
    const auto scale = display.scale;
    const auto offset = logical.getPosition().toDouble() - display.totalArea.getPosition().toDouble();
    const auto topLeft = display.topLeftPhysical.toDouble() + offset * scale;
    const auto bottomRight = display.topLeftPhysical.toDouble() + (offset + juce::Point<double> ((double) logical.getWidth(), (double) logical.getHeight())) * scale;

    // Each edge rounded on its own, so that controls side by side stay side by side.
    const auto left = (int) std::lround (topLeft.x), top = (int) std::lround (topLeft.y);
    return { left, top, (int) std::lround (bottomRight.x) - left, (int) std::lround (bottomRight.y) - top };
}

// The inverse of toScreenPixels for a point, left unrounded. With the display above, physical
// (3861, 21) is offset (21, 21), halved to (10.5, 10.5), and becomes logical (1930.5, 10.5).
juce::Point<float> AtspiMapping::fromScreenPixels (juce::Point<int> physical, const juce::Displays::Display& display)
{
    const auto logical = display.totalArea.getPosition().toDouble()
                         + (physical - display.topLeftPhysical).toDouble() / display.scale;
    return logical.toFloat();
}

// The offset is clamped to 0..length first, so an offset past either end yields the unit at that
// end; empty text gives {0, 0} for every unit, and a character at the end is the empty range
// {length, length}.
juce::Range<int> AtspiMapping::findTextUnit (const juce::String& text, int offset, TextUnit unit)
{
    const auto length = text.length();
    offset = juce::jlimit (0, length, offset);

    if (unit == TextUnit::whole)
        return { 0, length };

    if (unit == TextUnit::character)
        return { offset, juce::jmin (length, offset + 1) };

    const auto isSpace = [&text] (int i) { return juce::CharacterFunctions::isWhitespace (text[i]); };
    // Word trace for "ab  cd": offset 3 (the second space) walks back over the space at 2 and then
    // over "ab", giving start 0; the end stops at 4, so the range is {0, 4}, "ab  ". Offset 4
    // ('c') gives {4, 6}, and offset 6 gives {4, 6} too.
    auto start = offset;

    // Within the spaces after a word: that word's.
    while (start > 0 && isSpace (start - 1) && (start == length || isSpace (start)))
        --start;

    while (start > 0 && ! isSpace (start - 1))
        --start;

    auto end = offset;

    while (end < length && ! isSpace (end))
        ++end;

    while (end < length && isSpace (end))
        ++end;

    return { start, end };
}
