/*
 * Gives screen readers a view of two kinds of control: a button announced as a checkbox, and
 * StandIn, which its owner draws and which reports text and, for progress, a percentage. Each
 * control creates its handler on request. The handlers keep a reference to the control and read
 * its current text, value or checked state at each query. StandIn's setText and valueChanged tell
 * an existing handler that something changed.
 */
#include "AccessibleControls.h"

namespace
{
    class CheckBoxHandler : public juce::AccessibilityHandler
    {
    public:
        // Both press and toggle run triggerClick, the same path as a click, so the button's own
        // handling decides the new state.
        explicit CheckBoxHandler (AccessibleControls::CheckBoxButton& buttonToWrap)
            : AccessibilityHandler (buttonToWrap, juce::AccessibilityRole::toggleButton,
                                    juce::AccessibilityActions()
                                        .addAction (juce::AccessibilityActionType::press, [&buttonToWrap] { buttonToWrap.triggerClick(); })
                                        .addAction (juce::AccessibilityActionType::toggle, [&buttonToWrap] { buttonToWrap.triggerClick(); })),
              button (buttonToWrap)
        {
        }

        juce::AccessibleState getCurrentState() const override
        {
            // The button is always reported as checkable. It reads as checked only when isChecked
            // is set and returns true.
            const auto state = AccessibilityHandler::getCurrentState().withCheckable();
            return button.isChecked != nullptr && button.isChecked() ? state.withChecked() : state;
        }

    private:
        AccessibleControls::CheckBoxButton& button;
    };

    class ProgressValue : public juce::AccessibilityValueInterface
    {
    public:
        explicit ProgressValue (AccessibleControls::StandIn& owner) : standIn (owner) {}

        bool isReadOnly() const override { return true; }
        // With no getValue callback the value reads as 0. A value of 42.6 is spoken as "43%"
        // within the fixed range 0 to 100.
        double getCurrentValue() const override { return standIn.getValue != nullptr ? standIn.getValue() : 0.0; }
        juce::String getCurrentValueAsString() const override { return juce::String (juce::roundToInt (getCurrentValue())) + "%"; }
        // The value is read-only, so writes from assistive tools are ignored.
        void setValue (double) override {}
        void setValueAsString (const juce::String&) override {}
        AccessibleValueRange getRange() const override { return { { 0.0, 100.0 }, 1.0 }; }

    private:
        AccessibleControls::StandIn& standIn;
    };

    class StandInHandler : public juce::AccessibilityHandler
    {
    public:
        // The progress kind becomes a progress bar carrying the value interface; any other kind is
        // static text without it.
        StandInHandler (AccessibleControls::StandIn& owner, bool progress)
            : AccessibilityHandler (owner, progress ? juce::AccessibilityRole::progressBar : juce::AccessibilityRole::staticText, {},
                                    progress ? Interfaces (std::make_unique<ProgressValue> (owner)) : Interfaces()),
              standIn (owner)
        {
        }

        juce::String getTitle() const override { return standIn.getText(); }

    private:
        AccessibleControls::StandIn& standIn;
    };
}

std::unique_ptr<juce::AccessibilityHandler> AccessibleControls::CheckBoxButton::createAccessibilityHandler()
{
    return std::make_unique<CheckBoxHandler> (*this);
}

AccessibleControls::StandIn::StandIn (Kind k) : kind (k)
{
    // Drawn by its owner, and never in the way of the controls beneath.
    setInterceptsMouseClicks (false, false);

    // A role the framework lacks, which the bridge reads from here.
    if (kind == Kind::notification)
        getProperties().set ("accessibleRole", "notification");
}

void AccessibleControls::StandIn::setText (const juce::String& newText)
{
    // Unchanged text raises no event.
    if (newText == text)
        return;

    text = newText;

    // Until accessibility has asked for a handler there is none, and no event is sent.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}

void AccessibleControls::StandIn::valueChanged()
{
    // Lets an existing handler know that getValue now gives a different value.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

std::unique_ptr<juce::AccessibilityHandler> AccessibleControls::StandIn::createAccessibilityHandler()
{
    return std::make_unique<StandInHandler> (*this, kind == Kind::progress);
}
