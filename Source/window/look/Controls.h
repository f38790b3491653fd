#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "Constants.h"

/** The screens' controls are transparent buttons that only catch the mouse; their owners paint
    their looks in their bounds.
*/
namespace Controls
{
    /** A button that only catches clicks and hover; its owner paints its look. */
    template <typename ButtonType = juce::TextButton>
    std::unique_ptr<ButtonType> addTransparentButton (juce::Component& owner,
                                                      juce::Button::Listener& listener,
                                                      const juce::String& name)
    {
        auto button = std::make_unique<ButtonType>();
        owner.addAndMakeVisible (*button);
        button->setName (name);
        button->setAlpha (0.0f);
        button->addListener (&listener);
        return button;
    }

    /** The common face of a light control: pressed, hovered, at rest. */
    inline juce::Colour getControlFill (const juce::Button& button)
    {
        if (button.isMouseButtonDown (false))
            return colorHighlight1;

        return colorLight2.withAlpha (button.isMouseOver (false) ? 0.75f : 0.5f);
    }
}
