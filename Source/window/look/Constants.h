#pragma once

#include <juce_graphics/juce_graphics.h>

#include "core/formats/CoreConstants.h"

// The palette and the names of the extras, shared by every screen; the formats, the licence text
// and the links come from the core.
// C++17 inline variables: one object per name for the whole program.

inline const juce::String ff { "FF" };

inline const juce::Colour colorDark1 = juce::Colour::fromString (ff + "111111");
inline const juce::Colour colorDark2 = juce::Colour::fromString (ff + "171717");
inline const juce::Colour colorLight1 = juce::Colour::fromString (ff + "F5F5F5");
inline const juce::Colour colorLight2 = juce::Colour::fromString (ff + "AAA6A6");
inline const juce::Colour colorHighlight1 = juce::Colour::fromString (ff + "86cf7a");
inline const juce::Colour colorHighlight2 = juce::Colour::fromString (ff + "0094d8");
inline const juce::Colour colorHighlight3 = juce::Colour::fromString (ff + "D3C55F");
inline const juce::Colour colorHighlight4 = juce::Colour::fromString (ff + "E08A2A");

inline const juce::StringArray extra_names { "EULA", "MANUAL", "WEBSITE", "SUPPORT", "SETTINGS", "CHANGES" };
