/*
 * Installs the custom look and feel as the default for drawing, sizes the content 600 by 600,
 * fills it dark.
 */
#include "MainComponent.h"

#include "Constants.h"

MainComponent::MainComponent()
{
    juce::LookAndFeel::setDefaultLookAndFeel (&customLookAndFeel);
    setSize (600, 600);
}

MainComponent::~MainComponent()
{
    // Clears the default before customLookAndFeel is destroyed, so the default does not point to a
    // destroyed object.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (colorDark1);
}
