#pragma once

#include <juce_core/juce_core.h>

/** Whether an installed bundle is whole: what is on disk compared with the archive it came from,
    every entry of the archive there, of its kind (file, folder, link), size, content (the
    archive's CRC-32), a link's target and mode. One check for every view. Reads only.
*/
namespace BundleCheck
{

    struct Report
    {
        bool present = false; // something stands at the bundle's path (a link to nothing does not count)
        bool whole = false;   // present, and nothing differs but extra files

        /** What differs, those that make the bundle damaged first, then extra files, e.g.
            "missing Tavik.vst3/Contents/x86_64-linux/Tavik.so",
            "different size Tavik.clap (0 bytes, expected 5120)",
            "different content Tavik.lv2/manifest.ttl",
            "different mode Tavik.lv2/libTavik.so (0644, expected 0755)",
            "different kind Tavik.lv2/presets (a file, expected a folder)",
            "extra file Tavik.lv2/notes.txt".
        */
        juce::StringArray problems;
    };

    /** Compares bundle (its name being the archive's top-level entry; followed when it is a
        link) with the archive. An archive that cannot be read leaves the bundle judged damaged,
        with the reason.
    */
    Report check (const void* zipData, size_t zipSize, const juce::File& bundle);

    /** What stands in a format's place before a pass, for installs that leave a right copy alone. */
    enum class Found
    {
        nothing,      // no bundle
        whole,        // the full check finds it whole, and the version is the product's
        sameVersion,  // present, the same version or one that cannot be known, but not whole
        otherVersion  // present with another version
    };
}
