#pragma once

#include <juce_core/juce_core.h>

/** Whether a bundle stands in a folder, read from disk on every call. */
namespace BundleStatus
{
    /** The installed bundle's path: installFolder.getChildFile (bundleName). */
    juce::File getBundle (const juce::File& installFolder, const juce::String& bundleName);

    /** True when a file or folder exists at that path, reached through links if there are any;
        a link to nothing does not count. A bundle's hidden work folder never counts.
    */
    bool isInstalled (const juce::File& installFolder, const juce::String& bundleName);
}
