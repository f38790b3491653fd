#pragma once

#include <juce_core/juce_core.h>

/** What is installed, read from disk on every call. */
namespace BundleStatus
{
    /** The installed bundle's path: installFolder.getChildFile (bundleName). */
    juce::File getBundle (const juce::File& installFolder, const juce::String& bundleName);

    /** True when a file, folder or symlink stands at that path (a dangling symlink counts too: it
        is what a pass replaces). A bundle's hidden work folder never counts.
    */
    bool isInstalled (const juce::File& installFolder, const juce::String& bundleName);

    /** Top-level "Version" of <vst3 bundle>/Contents/Resources/moduleinfo.json; empty when
        missing or unreadable. Objects and arrays ending in a comma are accepted.
    */
    juce::String readVst3Version (const juce::File& vst3Bundle);
}
