#include "KeyboardNavigation.h"

#include "window/look/Constants.h"

KeyboardNavigation::KeyboardNavigation (juce::Component& screenToWatch)
    : screen (screenToWatch)
{
    // Not a focus container itself: the window, when it gains the focus, then finds the first
    // control by its order.
    screen.addKeyListener (this);

    mark.setInterceptsMouseClicks (false, false);
    mark.setAccessible (false);
    mark.setAlwaysOnTop (true);

    juce::Desktop::getInstance().addFocusChangeListener (this);

    // Clicks on the screen and everything in it, panels included. Not the desktop's global
    // listener: that polls the pointer every 100 ms, and each poll's round trip to the display
    // can leave a click that has just arrived unread until the next event comes.
    screen.addMouseListener (this, true);
}

KeyboardNavigation::~KeyboardNavigation()
{
    screen.removeMouseListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);

    for (auto& control : watched)
        if (control != nullptr)
            control->removeKeyListener (this);

    screen.removeKeyListener (this);
    screen.removeChildComponent (&mark);
}

void KeyboardNavigation::setOrder (const std::vector<juce::Component*>& controls)
{
    watchKeys (controls, 1);
}

void KeyboardNavigation::watchKeys (const std::vector<juce::Component*>& controls, int firstOrder)
{
    // Keys reach a control's listeners before the control itself: Space and Return are taken
    // here before a text box would type them or a button would click later.
    for (auto* control : controls)
    {
        control->setWantsKeyboardFocus (true);
        control->setExplicitFocusOrder (firstOrder++);
        control->addKeyListener (this);
        watched.emplace_back (control);
    }
}

void KeyboardNavigation::panelOpened (juce::Component& panel, const std::vector<juce::Component*>& controls, juce::Component& opener)
{
    // Tab stays inside the panel while it is open.
    panel.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    watchKeys (controls, 1);

    openPanel = &panel;
    panelOpener = &opener;

    // By keyboard, to its first control; after a click, to its close button, which shows nothing
    // (a text box would show its caret).
    if (! controls.empty())
        (markShown ? controls.front() : controls.back())->grabKeyboardFocus();

    updateMark();
}

void KeyboardNavigation::panelsChanged()
{
    if (openPanel == nullptr || openPanel->getParentComponent() == &screen)
        return;

    openPanel = nullptr;

    if (panelOpener != nullptr && panelOpener->isShowing())
        panelOpener->grabKeyboardFocus();

    panelOpener = nullptr;
    updateMark();
}

void KeyboardNavigation::focusFirstControl()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    if (focused != nullptr && focused->isShowing() && screen.isParentOf (focused))
        return;

    if (auto traverser = screen.createKeyboardFocusTraverser())
        if (auto* first = traverser->getDefaultComponent (&screen))
            first->grabKeyboardFocus();

    updateMark();
}

juce::Component* KeyboardNavigation::getFocusedControl() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr && focused->isShowing() && screen.isParentOf (focused) ? focused : nullptr;
}

void KeyboardNavigation::updateMark()
{
    auto* focused = markShown ? getFocusedControl() : nullptr;

    // A child of the screen only while it shows: a mouse user's screen is as it always was.
    if (focused == nullptr)
    {
        if (mark.getParentComponent() != nullptr)
            screen.removeChildComponent (&mark);

        return;
    }

    mark.unit = (float) screen.getWidth() * 0.01f;
    mark.setBounds (screen.getLocalArea (focused->getParentComponent(), focused->getBounds()));

    if (mark.getParentComponent() == nullptr)
        screen.addAndMakeVisible (mark);

    mark.toFront (false); // over a panel opened since
    mark.repaint();
}

void KeyboardNavigation::showMark (bool shouldShow)
{
    const auto wasShown = markShown;
    markShown = shouldShow;
    updateMark();

    if (shouldShow && ! wasShown && onFocusShown != nullptr)
        if (auto* focused = getFocusedControl())
            onFocusShown (*focused);
}

bool KeyboardNavigation::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (key.isKeyCode (juce::KeyPress::tabKey))
    {
        // The framework moves the focus once no one has used the key.
        showMark (true);
        return false;
    }

    if (key.isKeyCode (juce::KeyPress::escapeKey) && openPanel != nullptr)
    {
        showMark (true);
        closePanel();
        return true;
    }

    const auto activates = key.isKeyCode (juce::KeyPress::spaceKey) || key.isKeyCode (juce::KeyPress::returnKey);

    if (activates)
    {
        if (auto* button = dynamic_cast<juce::Button*> (getFocusedControl()))
        {
            showMark (true);

            if (onActivate == nullptr || ! onActivate (*button, key.getModifiers()))
                button->triggerClick();

            return true;
        }
    }

    return false;
}

void KeyboardNavigation::closePanel()
{
    // As its close button does: the host keeps the panel, detached.
    if (auto* parent = openPanel->getParentComponent())
        parent->removeChildComponent (openPanel.getComponent());

    panelsChanged();
}

void KeyboardNavigation::globalFocusChanged (juce::Component*)
{
    updateMark();

    if (markShown && onFocusShown != nullptr)
        if (auto* focused = getFocusedControl())
            onFocusShown (*focused);
}

void KeyboardNavigation::mouseDown (const juce::MouseEvent&)
{
    if (markShown)
        showMark (false);
}

void KeyboardNavigation::FocusMark::paint (juce::Graphics& g)
{
    // Two of the window's units thick, its outer edge on the control's edge.
    g.setColour (colorHighlight2);
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 0.5f * unit, 2.0f);
}
