#pragma once

#include <juce_graphics/juce_graphics.h>

/** How the failure screen writes an outcome beside its format. */
namespace OutcomeLayout
{
    /** An outcome's text in at most two lines of width, whose reason at the end stays whole. */
    juce::StringArray layOut (const juce::String& text, const juce::Font&, float width);
}
