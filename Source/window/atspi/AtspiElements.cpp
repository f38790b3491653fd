#include "AtspiElements.h"

std::vector<const AtspiElements::Handler*> AtspiElements::getWindows()
{
    std::vector<const Handler*> windows;

    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            if (auto* handler = peer->getComponent().getAccessibilityHandler(); handler != nullptr && ! handler->isIgnored())
                windows.push_back (handler);

    return windows;
}

std::vector<const AtspiElements::Handler*> AtspiElements::getChildren (const Handler* handler)
{
    if (handler == nullptr)
        return getWindows();

    std::vector<const Handler*> children;

    for (auto* child : handler->getChildren())
        children.push_back (child);

    return children;
}

const AtspiElements::Handler* AtspiElements::getParent (const Handler& handler)
{
    auto* parent = handler.getParent();

    while (parent != nullptr && ! parent->getComponent().isFocusContainer()
           && parent->getComponent().getParentComponent() != nullptr)
        parent = parent->getParent();

    return parent;
}

const AtspiElements::Handler* AtspiElements::getWindowOf (const Handler& handler)
{
    const auto* window = &handler;

    while (auto* parent = getParent (*window))
        window = parent;

    return window;
}

const AtspiElements::Handler* AtspiElements::findFocused()
{
    for (auto* window : getWindows())
        if (auto* found = const_cast<Handler*> (window)->getChildFocus(); found != nullptr && found->hasFocus (false))
            return found;

    return nullptr;
}

bool AtspiElements::hasValue (const Handler& handler)
{
    auto* value = handler.getValueInterface();
    return value != nullptr && value->getRange().isValid();
}

bool AtspiElements::hasText (const Handler& handler)
{
    const auto role = handler.getRole();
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
    situation.activeWindow = situation.isWindow && component.getPeer() != nullptr && component.getPeer()->isFocused();
    situation.readOnlyText = hasText (handler) && (handler.getTextInterface() == nullptr || handler.getTextInterface()->isReadOnly());
    return AtspiMapping::getStates (handler.getCurrentState(), situation);
}

juce::Rectangle<int> AtspiElements::getExtents (const Handler& handler, std::int64_t coordType)
{
    const auto& component = handler.getComponent();
    const auto screenBounds = component.getScreenBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screenBounds);

    if (display == nullptr)
        return {};

    auto extents = AtspiMapping::toScreenPixels (screenBounds, *display);

    if (coordType == coordsWindow)
        extents.setPosition (extents.getPosition()
                             - AtspiMapping::toScreenPixels (getWindowOf (handler)->getComponent().getScreenBounds(), *display).getPosition());
    else if (coordType != coordsScreen)
        if (auto* parent = getParent (handler))
            extents.setPosition (extents.getPosition()
                                 - AtspiMapping::toScreenPixels (parent->getComponent().getScreenBounds(), *display).getPosition());

    return extents;
}

juce::Point<int> AtspiElements::toLogical (const Handler& handler, juce::Point<int> point, std::int64_t coordType)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (handler.getComponent().getScreenBounds());

    if (display == nullptr)
        return point;

    if (coordType == coordsWindow)
        point += AtspiMapping::toScreenPixels (getWindowOf (handler)->getComponent().getScreenBounds(), *display).getPosition();
    else if (coordType != coordsScreen)
        if (auto* parent = getParent (handler))
            point += AtspiMapping::toScreenPixels (parent->getComponent().getScreenBounds(), *display).getPosition();

    return AtspiMapping::fromScreenPixels (point, *display);
}

juce::StringArray AtspiElements::getInterfaces (const Handler* handler)
{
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

    const auto siblings = getChildren (getParent (*handler));
    const auto found = std::find (siblings.begin(), siblings.end(), handler);
    return found != siblings.end() ? (int) (found - siblings.begin()) : -1;
}

juce::String AtspiElements::getName (const Handler* handler)
{
    if (handler == nullptr)
        return juce::JUCEApplicationBase::getInstance() != nullptr
                   ? juce::JUCEApplicationBase::getInstance()->getApplicationName()
                   : juce::String();

    return handler->getTitle();
}

juce::String AtspiElements::getLocale()
{
    return juce::SystemStats::getUserLanguage() + "_" + juce::SystemStats::getUserRegion();
}
