#pragma once

#include "AtspiMapping.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <utility>
#include <vector>

/** The framework's accessibility tree as AT-SPI2 shows it, element by element; nullptr stands for
    the application's root, whose children are the windows. Asks the framework only: no bus here.
*/
namespace AtspiElements
{
    using Handler = juce::AccessibilityHandler;

    inline constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
    inline constexpr const char* applicationInterface = "org.a11y.atspi.Application";
    inline constexpr const char* componentInterface = "org.a11y.atspi.Component";
    inline constexpr const char* actionInterface = "org.a11y.atspi.Action";
    inline constexpr const char* valueInterface = "org.a11y.atspi.Value";
    inline constexpr const char* textInterface = "org.a11y.atspi.Text";

    // AT-SPI2's coordinate types; any other is relative to the parent.
    inline constexpr std::int64_t coordsScreen = 0, coordsWindow = 1;

    std::vector<const Handler*> getWindows();
    std::vector<const Handler*> getChildren (const Handler*);

    /** The framework lists an element among the children of its nearest focus container or
        window only: that is its parent, and nullptr for a window.
    */
    const Handler* getParent (const Handler&);
    const Handler* getWindowOf (const Handler&);
    int indexInParent (const Handler*);
    const Handler* findFocused();

    /** The element at a point on the screen (the framework's coordinates) inside this one. */
    const Handler* getChildAt (const Handler&, juce::Point<int> screenPoint);

    juce::String getName (const Handler*);
    juce::String getLocale();
    juce::StringArray getInterfaces (const Handler*);
    AtspiMapping::StateSet getStates (const Handler&);

    /** A value is a number in a range; the framework's text-only values are not. */
    bool hasValue (const Handler&);
    /** Text: the framework's text interface, or a label's title. */
    bool hasText (const Handler&);
    juce::String getText (const Handler&);

    using Action = std::pair<juce::AccessibilityActionType, const char*>;
    std::vector<Action> getActionTypes (const Handler&);
    bool hasActions (const Handler&);

    juce::Rectangle<int> getExtents (const Handler&, std::int64_t coordType);
    /** An area on the screen in the framework's coordinates, as a client is told it: in the
        screen's pixels where the element's display stands, in the coordinates named.
    */
    juce::Rectangle<int> toClient (const Handler&, juce::Rectangle<float> screenArea, std::int64_t coordType);

    /** Where a range of an element's text is drawn, on the screen in the framework's coordinates:
        as the framework's text interface measures it, as a label lays its text out when it paints
        it, or else the element's own box. An empty range is an empty box where its offset stands.
    */
    juce::Rectangle<float> getTextBounds (const Handler&, juce::Range<int>);
    /** The offset of the character drawn at a point on the screen (the framework's coordinates);
        -1 where there is none.
    */
    int getOffsetAt (const Handler&, juce::Point<float> screenPoint);

    /** A point a client gives in the coordinates named, in the framework's screen coordinates. */
    juce::Point<float> toLogical (const Handler&, juce::Point<int>, std::int64_t coordType);
}
