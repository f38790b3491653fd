#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "LookAndFeel.h"

class MainComponent : public juce::Component
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics&) override;

private:
    // Declared first so that it outlives every child that draws with it.
    CustomLookAndFeel customLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
