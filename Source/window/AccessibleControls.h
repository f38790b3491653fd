#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** What the screen's painted controls are to a screen reader, where a transparent text button
    says too little: a format's toggle is a check box, and the texts paint() draws (the progress
    of a pass, its failure lines) are stand-ins that draw nothing and take no clicks.
*/
namespace AccessibleControls
{
    /** A transparent button that clients see as a check box, checked as isChecked says. Its
        owner calls changed() when that may have changed.
    */
    class CheckBoxButton : public juce::TextButton
    {
    public:
        std::function<bool()> isChecked;

        void changed()
        {
            if (auto* handler = getAccessibilityHandler())
                handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
        }

        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    };

    /** Text that paint() draws, for clients: a label, a progress bar (value 0 to 100) or a
        notification, which a screen reader speaks when it shows.
    */
    class StandIn : public juce::Component
    {
    public:
        enum class Kind { text, progress, notification };

        explicit StandIn (Kind);

        std::function<double()> getValue; // progress: the share done, 0 to 100

        /** The text, and its clients told of it. */
        void setText (const juce::String&);
        const juce::String& getText() const noexcept { return text; }

        /** Tells clients that the value has changed. */
        void valueChanged();

        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    private:
        Kind kind;
        juce::String text;
    };
}
