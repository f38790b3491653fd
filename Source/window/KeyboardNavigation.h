#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** The screen by keyboard: the Tab order of its controls and of an open panel's, the focus mark,
    Space and Return as a click, and Escape closing the open panel.

    The mark shows only once a key has been used, so that a mouse user sees no change, and goes
    again at the next mouse click.
*/
class KeyboardNavigation : private juce::KeyListener,
                           private juce::FocusChangeListener,
                           private juce::MouseListener
{
public:
    explicit KeyboardNavigation (juce::Component& screen);
    ~KeyboardNavigation() override;

    /** The screen's own controls, in Tab order. */
    void setOrder (const std::vector<juce::Component*>& controls);

    /** A panel just laid over the screen, with its controls in Tab order (its close button
        last). The focus moves into it; opener takes it back when the panel goes.
    */
    void panelOpened (juce::Component& panel, const std::vector<juce::Component*>& controls, juce::Component& opener);

    /** For the screen's childrenChanged: a panel that has gone hands the focus back. */
    void panelsChanged();

    /** Gives the focus to the first control that can take it, if none of the screen's has it. */
    void focusFirstControl();

    /** Follows the focused control after a new layout or a change of what is shown. */
    void updateMark();

    bool isMarkShown() const noexcept { return markShown; }

    /** Space or Return on a button, with the key's modifiers; returns false to have the button
        simply clicked.
    */
    std::function<bool (juce::Button&, const juce::ModifierKeys&)> onActivate;

    /** The control that has the focus while the mark shows, for the hint line. */
    std::function<void (juce::Component&)> onFocusShown;

private:
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    void globalFocusChanged (juce::Component*) override;
    void mouseDown (const juce::MouseEvent&) override;

    void showMark (bool shouldShow);
    void closePanel();
    void watchKeys (const std::vector<juce::Component*>& controls, int firstOrder);
    juce::Component* getFocusedControl() const;

    /** A 2-unit outline in the accent colour, inside the focused control's bounds, drawn over it. */
    struct FocusMark : juce::Component
    {
        void paint (juce::Graphics&) override;
        float unit = 6.0f;
    };

    juce::Component& screen;
    FocusMark mark;
    bool markShown = false;

    juce::Component::SafePointer<juce::Component> openPanel;
    juce::Component::SafePointer<juce::Component> panelOpener;
    std::vector<juce::Component::SafePointer<juce::Component>> watched;

    JUCE_DECLARE_NON_COPYABLE (KeyboardNavigation)
};
