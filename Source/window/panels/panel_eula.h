#pragma once

#include "OverlayPanel.h"

#include <vector>

/** The product's licence agreement in a scrolling box, laid over the whole main screen. */
class panel_eula : public juce::Component,
                   public juce::Button::Listener
{
public:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override { return OverlayPanel::createDialogHandler (*this); }

    explicit panel_eula (juce::String text)
    {
        eulaEditor = std::make_unique<juce::TextEditor> (juce::String(), (juce::juce_wchar) 0);
        addAndMakeVisible (*eulaEditor);
        eulaEditor->setMultiLine (true, true);
        eulaEditor->setText (text, true);
        eulaEditor->applyColourToAllText (colorLight2, true);
        // The outline disappears against the background, focused or not.
        eulaEditor->setColour (juce::TextEditor::outlineColourId, colorDark1);
        eulaEditor->setColour (juce::TextEditor::focusedOutlineColourId, colorDark1);

        closeButton = Controls::addTransparentButton (*this, *this, "X");

        OverlayPanel::describe (*eulaEditor, "License agreement", "The End-User License Agreement");
        OverlayPanel::describe (*closeButton, "Close", "Closes the license agreement");
        setTitle ("LICENSE AGREEMENT");
    }

    /** Its controls in keyboard order, the close button last. */
    std::vector<juce::Component*> getFocusOrder() const { return { eulaEditor.get(), closeButton.get() }; }

    void paint (juce::Graphics& g) override
    {
        OverlayPanel::paintBackground (g, *this);
        OverlayPanel::paintTitle (g, "LICENSE AGREEMENT", unit);
        OverlayPanel::paintCloseMark (g, *closeButton, unit);
    }

    void resized() override
    {
        eulaEditor->setBounds (juce::Rectangle<float> (4.0f * unit, 12.0f * unit, 92.0f * unit, 80.0f * unit).toNearestInt());
        closeButton->setBounds (OverlayPanel::getCloseButtonBounds (unit));
    }

    void buttonClicked (juce::Button*) override
    {
        OverlayPanel::detach (*this);
    }

    /** Layout unit: the host's, set before every new size; 9 until then. */
    float unit = 9.0f;

private:
    std::unique_ptr<juce::TextEditor> eulaEditor;
    std::unique_ptr<juce::TextButton> closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (panel_eula)
};
