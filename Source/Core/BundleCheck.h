#pragma once

#include <juce_core/juce_core.h>

/** A cheap look at an installed bundle beside the archive it came from, for installs that leave
    a copy alone when it is already right. No file's content is read.
*/
namespace BundleCheck
{
    /** What stands in a format's place before a pass. */
    enum class Found
    {
        nothing,      // no bundle
        whole,        // every archive entry present with its type and size, and the version is the product's
        sameVersion,  // present, the same version or one that cannot be known, but not whole
        otherVersion  // present with another version
    };

    /** Compares installFolder/bundleName with the archive's entries: each must be there with its
        type (file, folder, link) and, for a file, its size. For a VST3 bundle the version of its
        moduleinfo.json must also be productVersion. Links are not followed inside the bundle.
    */
    Found examine (const void* zipData, size_t zipSize, const juce::File& installFolder, const juce::String& bundleName,
                   bool hasVersion, const juce::String& productVersion);
}
