/*
 * Builds the tree AT-SPI clients see out of framework accessibility handlers, and answers state,
 * geometry and text queries about its nodes. The top-level windows' handlers are the roots. Below
 * a window or focus container, the children are the focusable controls its focus traverser lists,
 * each replaced by its first present descendant when it is ignored or hidden. getParent climbs
 * back through focus containers, so getChildren and getParent must stay in step for indexInParent
 * to find a node. Coordinates are converted with AtspiMapping on the display holding the element,
 * made relative to the window or parent when the client asks. Labels without a text interface get
 * character boxes by repeating their look and feel's fitted-text layout.
 */
#include "AtspiElements.h"

// Windows are listed in the peers' order, which gives each window its index under the application.
// Ignored handlers are left out.
std::vector<const AtspiElements::Handler*> AtspiElements::getWindows()
{
    std::vector<const Handler*> windows;

    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            if (auto* handler = peer->getComponent().getAccessibilityHandler(); handler != nullptr && ! handler->isIgnored())
                windows.push_back (handler);

    return windows;
}

namespace
{
    using Handler = AtspiElements::Handler;

    /** Whether a control shows in its window, measured in the window's own coordinates. The
        framework measures it through the peer's area, which it scales by the global scale (the
        desktop's, where XSETTINGS gives none) but compares with the window's unscaled bounds: at
        a scale of 2 every control right of or below the window's middle would count as hidden,
        and drop out of its tree. Its walk of the tree is therefore made here with this measure.
    */
    bool isShown (const Handler& handler)
    {
        // A control marked offscreen counts as shown wherever it is.
        if (handler.getCurrentState().isAccessibleOffscreen())
            return true;

        const auto& component = handler.getComponent();

        // Each step up must overlap its parent's local bounds; one empty overlap at any level
        // hides the control.
        for (auto* child = &component; auto* parent = child->getParentComponent(); child = parent)
            if (child->getBoundsInParent().getIntersection (parent->getLocalBounds()).isEmpty())
                return false;

        // Finally its area, in window coordinates, must overlap the window. Without a peer, it is
        // not shown.
        const auto* window = component.getTopLevelComponent();
        return component.getPeer() != nullptr
               && ! window->getLocalArea (&component, component.getLocalBounds()).getIntersection (window->getLocalBounds()).isEmpty();
    }

    bool isPresent (const Handler& handler) { return ! handler.isIgnored() && isShown (handler); }

    // The handler of the component itself or of its nearest ancestor that has one; null when there
    // is none.
    const Handler* findEnclosing (juce::Component* component)
    {
        for (; component != nullptr; component = component->getParentComponent())
            if (auto* handler = component->getAccessibilityHandler())
                return handler;

        return nullptr;
    }

    /** The handler itself, or the nearest ancestor that is there for a client. */
    const Handler* findPresentAncestor (const Handler* handler)
    {
        // Climbs by getParent, through focus containers, not component parents. At the top it
        // returns the last handler reached even if that one is not present; null stays null.
        while (handler != nullptr && ! isPresent (*handler))
        {
            const auto* parent = AtspiElements::getParent (*handler);

            if (parent == nullptr)
                break;

            handler = parent;
        }

        return handler;
    }

    const Handler* findFirstPresent (const std::vector<const Handler*>&);

    const Handler* findPresentDescendant (const Handler* handler)
    {
        if (handler != nullptr && ! isPresent (*handler))
            return findFirstPresent (AtspiElements::getChildren (handler));

        return handler;
    }

    // Looks at this level first, then depth-first: [A ignored, B present] gives B, even when A has
    // a present child.
    const Handler* findFirstPresent (const std::vector<const Handler*>& handlers)
    {
        for (auto* handler : handlers)
            if (isPresent (*handler))
                return handler;

        for (auto* handler : handlers)
            if (auto* found = findFirstPresent (AtspiElements::getChildren (handler)))
                return found;

        return nullptr;
    }

    bool isAncestor (const Handler& ancestor, const Handler* handler)
    {
        // Only strict ancestors count: the handler itself is not its own ancestor.
        while (handler != nullptr)
        {
            handler = AtspiElements::getParent (*handler);

            if (handler == &ancestor)
                return true;
        }

        return false;
    }
}

std::vector<const AtspiElements::Handler*> AtspiElements::getChildren (const Handler* handler)
{
    // Null stands for the application, whose children are its windows.
    if (handler == nullptr)
        return getWindows();

    auto& component = const_cast<juce::Component&> (handler->getComponent());

    // As the framework has it: the focusable controls of a window or a focus container, in the
    // order of its traverser, each as itself or, if it is not there for a client, as its first
    // descendant that is.
    if (! component.isFocusContainer() && component.getParentComponent() != nullptr)
        return {};

    std::vector<const Handler*> children;

    const auto add = [&] (juce::Component* focusable)
    {
        const auto* enclosing = findEnclosing (focusable);

        // The focusable's handler must itself be focusable and lie below this node, so controls of
        // a nested focus container stay with that container.
        if (enclosing == nullptr || ! enclosing->getCurrentState().isFocusable() || ! isAncestor (*handler, enclosing))
            return;

        if (auto* present = findPresentDescendant (enclosing))
            if (std::find (children.begin(), children.end(), present) == children.end())
                children.push_back (present);
    };

    if (auto traverser = component.createFocusTraverser())
    {
        // The default component is added first, so it takes index 0.
        add (traverser->getDefaultComponent (&component));

        for (auto* focusable : traverser->getAllComponents (&component))
            add (focusable);
    }

    return children;
}

const AtspiElements::Handler* AtspiElements::getParent (const Handler& handler)
{
    // The parent is the present handler of the control's focus container; without a container the
    // handler is a root window.
    if (auto* container = handler.getComponent().findFocusContainer())
        return findPresentAncestor (findEnclosing (container));

    return nullptr;
}

const AtspiElements::Handler* AtspiElements::getWindowOf (const Handler& handler)
{
    const auto* window = &handler;

    // Climbs until getParent gives null; for a window that is the window itself.
    while (auto* parent = getParent (*window))
        window = parent;

    return window;
}

const AtspiElements::Handler* AtspiElements::findFocused()
{
    auto* focused = findPresentAncestor (findEnclosing (juce::Component::getCurrentlyFocusedComponent()));
    return focused != nullptr && focused->hasFocus (false) ? focused : nullptr;
}

const AtspiElements::Handler* AtspiElements::getChildAt (const Handler& handler, juce::Point<int> screenPoint)
{
    // Only a hit strictly below the given handler is returned.
    auto* found = findPresentAncestor (findEnclosing (juce::Desktop::getInstance().findComponentAt (screenPoint)));
    return found != nullptr && isAncestor (handler, found) ? found : nullptr;
}

bool AtspiElements::hasValue (const Handler& handler)
{
    auto* value = handler.getValueInterface();
    // A value interface counts only with a valid range; the range check is what makes a control a
    // value.
    return value != nullptr && value->getRange().isValid();
}

bool AtspiElements::hasText (const Handler& handler)
{
    const auto role = handler.getRole();
    // Labels and static text without a text interface still count as text, through their title.
    return handler.getTextInterface() != nullptr || role == juce::AccessibilityRole::label
           || role == juce::AccessibilityRole::staticText;
}

juce::String AtspiElements::getText (const Handler& handler)
{
    if (auto* text = handler.getTextInterface())
        return text->getText ({ 0, text->getTotalNumCharacters() });

    return handler.getTitle();
}

bool AtspiElements::hasActions (const Handler& handler)
{
    return ! getActionTypes (handler).empty();
}

std::vector<AtspiElements::Action> AtspiElements::getActionTypes (const Handler& handler)
{
    using A = juce::AccessibilityActionType;
    // Only these four action types are exposed, in this order and under these names.
    static const std::pair<A, const char*> known[] = {
        { A::press, "click" }, { A::toggle, "toggle" }, { A::focus, "focus" }, { A::showMenu, "show menu" },
    };

    std::vector<Action> types;

    for (const auto& type : known)
        if (handler.getActions().contains (type.first))
            types.push_back (type);

    return types;
}

AtspiMapping::StateSet AtspiElements::getStates (const Handler& handler)
{
    const auto& component = handler.getComponent();
    AtspiMapping::Situation situation;
    situation.enabled = component.isEnabled();
    situation.visible = component.isVisible();
    situation.showing = component.isShowing();
    situation.isWindow = component.isOnDesktop();
    // Active only for a window whose peer is focused.
    situation.activeWindow = situation.isWindow && component.getPeer() != nullptr && component.getPeer()->isFocused();
    // Text without a text interface is read-only.
    situation.readOnlyText = hasText (handler) && (handler.getTextInterface() == nullptr || handler.getTextInterface()->isReadOnly());
    return AtspiMapping::getStates (handler.getCurrentState(), situation);
}

juce::Rectangle<int> AtspiElements::getExtents (const Handler& handler, std::int64_t coordType)
{
    return toClient (handler, handler.getComponent().getScreenBounds().toFloat(), coordType);
}

juce::Rectangle<int> AtspiElements::toClient (const Handler& handler, juce::Rectangle<float> screenArea, std::int64_t coordType)
{
    // The element's display for all of it, so that its characters are scaled as it is.
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (handler.getComponent().getScreenBounds());

    // No display means an empty rectangle.
    if (display == nullptr)
        return {};

    auto extents = AtspiMapping::toScreenPixels (screenArea, *display);

    // Window coordinates subtract the window's origin. Any type other than screen subtracts the
    // parent's origin, and without a parent the position stays on screen.
    if (coordType == coordsWindow)
        extents.setPosition (extents.getPosition()
                             - AtspiMapping::toScreenPixels (getWindowOf (handler)->getComponent().getScreenBounds(), *display).getPosition());
    else if (coordType != coordsScreen)
        if (auto* parent = getParent (handler))
            extents.setPosition (extents.getPosition()
                                 - AtspiMapping::toScreenPixels (parent->getComponent().getScreenBounds(), *display).getPosition());

    return extents;
}

namespace
{
    /** Each character's box as a label's look and feel draws its text (drawLabel: the label's
        font, fitted into its text area with its justification), in the label's coordinates. A
        character the layout leaves out (a space trimmed at an end or a break, what an ellipsis
        stands for) has an empty box where the next one drawn starts.
    */
    std::vector<juce::Rectangle<float>> layOutLabel (const juce::Label& label, const juce::String& text)
    {
        auto& lookAndFeel = label.getLookAndFeel();
        // The look and feel's label methods take a non-const Label.
        auto& asked = const_cast<juce::Label&> (label);
        const auto font = lookAndFeel.getLabelFont (asked);
        const auto area = lookAndFeel.getLabelBorderSize (asked).subtractedFrom (label.getLocalBounds()).toFloat();

        juce::GlyphArrangement glyphs;
        // At least one line, else as many as fit: a 40-pixel area with a 15-pixel font gives 2.
        glyphs.addFittedText (font, text, area.getX(), area.getY(), area.getWidth(), area.getHeight(), label.getJustificationType(),
                              juce::jmax (1, (int) (area.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());

        std::vector<juce::Rectangle<float>> boxes;
        int next = 0;

        // Glyphs are matched to characters in order. A character equal to the next glyph takes its
        // box; one not drawn gets a zero-width box at that glyph. After the last glyph, boxes
        // continue at the previous box's right edge, or at the area's left edge when there is
        // none.
        for (int i = 0; i < text.length(); ++i)
        {
            if (next < glyphs.getNumGlyphs() && glyphs.getGlyph (next).getCharacter() == text[i])
                boxes.push_back (glyphs.getGlyph (next++).getBounds());
            else if (next < glyphs.getNumGlyphs())
                boxes.push_back (glyphs.getGlyph (next).getBounds().withWidth (0));
            else
                boxes.push_back (boxes.empty() ? area.withWidth (0) : boxes.back().withX (boxes.back().getRight()).withWidth (0));
        }

        return boxes;
    }
}

juce::Rectangle<float> AtspiElements::getTextBounds (const Handler& handler, juce::Range<int> range)
{
    const auto& component = handler.getComponent();

    if (auto* text = handler.getTextInterface())
        return text->getTextBounds (range).getBounds().toFloat();

    if (auto* label = dynamic_cast<const juce::Label*> (&component))
    {
        const auto boxes = layOutLabel (*label, getText (handler));

        // Empty text gives a zero-width box at the label's left edge.
        if (boxes.empty())
            return label->localAreaToGlobal (label->getLocalBounds().toFloat().withWidth (0));

        // The range is clipped to the characters. An empty one gives a zero-width box at its
        // start, clamped to the last box: with 3 boxes, {5, 5} gives box 2 at width 0.
        range = range.getIntersectionWith ({ 0, (int) boxes.size() });
        auto area = range.isEmpty() ? boxes[(size_t) juce::jmin (range.getStart(), (int) boxes.size() - 1)].withWidth (0)
                                    : boxes[(size_t) range.getStart()];

        for (auto i = range.getStart() + 1; i < range.getEnd(); ++i)
            area = area.getUnion (boxes[(size_t) i]);

        return label->localAreaToGlobal (area);
    }

    // Anything else answers with the whole component.
    return component.getScreenBounds().toFloat();
}

int AtspiElements::getOffsetAt (const Handler& handler, juce::Point<float> screenPoint)
{
    if (auto* text = handler.getTextInterface())
        return text->getOffsetAtPoint (screenPoint.roundToInt());

    if (auto* label = dynamic_cast<const juce::Label*> (&handler.getComponent()))
    {
        const auto boxes = layOutLabel (*label, getText (handler));
        const auto point = label->getLocalPoint (nullptr, screenPoint);

        // Zero-width boxes never contain a point, so a character not drawn is never hit; a miss
        // gives -1.
        for (size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].contains (point))
                return (int) i;
    }

    return -1;
}

juce::Point<float> AtspiElements::toLogical (const Handler& handler, juce::Point<int> point, std::int64_t coordType)
{
    // The inverse of toClient: adds the window's or parent's origin back, then converts screen
    // pixels to logical coordinates.
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (handler.getComponent().getScreenBounds());

    // Without a display, the point is returned unchanged.
    if (display == nullptr)
        return point.toFloat();

    if (coordType == coordsWindow)
        point += AtspiMapping::toScreenPixels (getWindowOf (handler)->getComponent().getScreenBounds(), *display).getPosition();
    else if (coordType != coordsScreen)
        if (auto* parent = getParent (handler))
            point += AtspiMapping::toScreenPixels (parent->getComponent().getScreenBounds(), *display).getPosition();

    return AtspiMapping::fromScreenPixels (point, *display);
}

juce::StringArray AtspiElements::getInterfaces (const Handler* handler)
{
    // Null is the application root, which has only the Accessible and Application interfaces.
    if (handler == nullptr)
        return { accessibleInterface, applicationInterface };

    juce::StringArray interfaces { accessibleInterface, componentInterface };

    if (hasActions (*handler))
        interfaces.add (actionInterface);

    if (hasValue (*handler))
        interfaces.add (valueInterface);

    if (hasText (*handler))
        interfaces.add (textInterface);

    return interfaces;
}

int AtspiElements::indexInParent (const Handler* handler)
{
    if (handler == nullptr)
        return -1;

    // For a window getParent gives null, so its siblings are the windows. A handler not listed
    // under its parent gets -1.
    const auto siblings = getChildren (getParent (*handler));
    const auto found = std::find (siblings.begin(), siblings.end(), handler);
    return found != siblings.end() ? (int) (found - siblings.begin()) : -1;
}

juce::String AtspiElements::getName (const Handler* handler)
{
    // The application root's name is the application's name, or empty without one.
    if (handler == nullptr)
        return juce::JUCEApplicationBase::getInstance() != nullptr
                   ? juce::JUCEApplicationBase::getInstance()->getApplicationName()
                   : juce::String();

    return handler->getTitle();
}

juce::String AtspiElements::getLocale()
{
    // Language and region are joined by an underscore, e.g. "en" and "US" give "en_US".
    return juce::SystemStats::getUserLanguage() + "_" + juce::SystemStats::getUserRegion();
}
