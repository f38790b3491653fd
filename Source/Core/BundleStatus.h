#pragma once

#include <juce_core/juce_core.h>

/** What is installed, read from disk on every call. */
namespace BundleStatus
{
    /** The installed bundle's path: installFolder.getChildFile (bundleName). */
    juce::File getBundle (const juce::File& installFolder, const juce::String& bundleName);

    /** True when a file or folder exists at that path, reached through links if there are any;
        a link to nothing does not count. A bundle's hidden work folder never counts.
    */
    bool isInstalled (const juce::File& installFolder, const juce::String& bundleName);

    /** Top-level "Version" of <vst3 bundle>/Contents/Resources/moduleinfo.json as text, whatever
        its JSON type; empty when missing, null or unreadable. Objects and arrays ending in a comma
        are accepted.
    */
    juce::String readVst3Version (const juce::File& vst3Bundle);

    /** What the screen shows for one format, and what --status prints. */
    struct FormatState
    {
        bool installed = false;
        juce::String installedVersion; // VST3 only; empty when unknown
        bool needsUpdate = false;

        /** "NOT INSTALLED", "INSTALLED", "v1.5.0 INSTALLED" or "v1.3.0 NEEDS UPDATE". */
        juce::String getLabel() const;
    };

    /** Reads the disk: presence, and for VST3 the installed version compared with productVersion. */
    FormatState getFormatState (int format, const juce::File& installFolder, const juce::String& productName,
                                const juce::String& productVersion);
}
