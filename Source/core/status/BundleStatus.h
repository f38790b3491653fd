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

    /** What the screen shows for one format, and what --status prints. */
    struct FormatState
    {
        bool installed = false;
        juce::String installedVersion; // VST3 only; empty when unknown
        bool needsUpdate = false;

        /** Compared with the archive (BundleCheck's quick check): an installed bundle of the
            product's version, or of no version known. Otherwise whole and problems mean nothing.
        */
        bool checked = false;
        bool whole = false;
        juce::StringArray problems; // those that make it damaged first, then extra files

        bool isDamaged() const { return installed && checked && ! whole; }

        enum class Wording { commandLine, window };

        /** "NOT INSTALLED", "INSTALLED", "v1.5.0 INSTALLED" or "v1.3.0 NEEDS UPDATE"; a damaged
            bundle reads "DAMAGED" on the command line and "NEEDS REPAIR" in the window.
        */
        juce::String getLabel (Wording wording = Wording::commandLine) const;
    };

    /** Reads the disk: presence, and for VST3 the installed version compared with productVersion.
        Given the format's archive, an installed bundle that is not outdated is also checked
        against it; the version this installer recorded for it counts when the bundle tells none.
    */
    FormatState getFormatState (int format, const juce::File& installFolder, const juce::String& productName,
                                const juce::String& productVersion, const void* archiveData = nullptr, size_t archiveSize = 0);
}
