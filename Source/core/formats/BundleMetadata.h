#pragma once

#include <juce_core/juce_core.h>

/** What an installed bundle says of itself, read from its files without loading its code. */
namespace BundleMetadata
{
    /** Top-level "Version" of <vst3 bundle>/Contents/Resources/moduleinfo.json as text, whatever
        its JSON type; empty when missing, null or unreadable. Objects and arrays ending in a comma
        are accepted.
    */
    juce::String readVst3Version (const juce::File& vst3Bundle);
}
