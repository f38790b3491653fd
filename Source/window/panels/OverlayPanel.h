#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "window/look/Constants.h"
#include "window/look/Controls.h"

/** What every overlay panel shares: the close button's place, the background, the title, the
    close mark and closing by detaching.
*/
namespace OverlayPanel
{
    inline juce::Rectangle<int> getCloseButtonBounds (float unit)
    {
        return juce::Rectangle<float> (88.0f * unit, 1.5f * unit, 8.0f * unit, 8.0f * unit).toNearestInt();
    }

    inline void paintBackground (juce::Graphics& g, const juce::Component& panel)
    {
        g.setColour (colorDark1);
        g.fillRect (panel.getLocalBounds());
    }

    inline void paintTitle (juce::Graphics& g, const juce::String& title, float unit)
    {
        g.setColour (colorLight1);
        g.setFont (4.0f * unit);
        g.drawSingleLineText (title, (int) (4.0f * unit), (int) (6.0f * unit));
    }

    inline void paintCloseMark (juce::Graphics& g, const juce::Button& closeButton, float unit)
    {
        const auto area = closeButton.getBounds().toFloat().reduced (2.0f * unit);

        g.setColour (closeButton.isMouseOver (false) ? colorLight2 : colorLight2.withAlpha (0.5f));
        g.drawEllipse (area, 0.25f * unit);
        g.setFont (3.0f * unit);
        g.drawText ("X", area, juce::Justification::centred, true);
    }


    /** Title, description and help text for assistive technology. */
    inline void describe (juce::Component& control, const juce::String& title, const juce::String& description)
    {
        control.setTitle (title);
        control.setDescription (description);
        control.setHelpText (description);
    }

    /** A panel is a dialog to a screen reader, named by its title (setTitle), holding its
        controls: it is a focus container while it is open (KeyboardNavigation).
    */
    inline std::unique_ptr<juce::AccessibilityHandler> createDialogHandler (juce::Component& panel)
    {
        return std::make_unique<juce::AccessibilityHandler> (panel, juce::AccessibilityRole::dialogWindow);
    }

    /** The host keeps owning the panel; a panel that was never attached has nothing to leave. */
    inline void detach (juce::Component& panel)
    {
        if (auto* parent = panel.getParentComponent())
            parent->removeChildComponent (&panel);
    }
}
