#pragma once

#include <juce_core/juce_core.h>

struct PassControl;

/** Unpacking one plug-in's zip archive, held in memory, into a work folder: the staged half of the
    install transaction, written through descriptors and flushed, which BundleInstaller then swaps in.
*/
namespace StagedWriter
{
    /** Unpacks every entry into folder/stagedName, the bundle's top-level entry (bundleName)
        becoming stagedName itself. Every entry must lie inside the bundle, be a file, folder or
        link, and be intact (CRC and size). Flushes every file to the disk before it returns,
        in batches, the last once the folders' modes and times are set (the folders are the
        caller's to flush). Counts each byte in control twice, unpacked and on the disk, and
        stops when it asks. Works through descriptors relative to folder, never the working
        folder: passes may run side by side on threads of one process.
    */
    juce::Result unpack (const void* zipData, size_t zipSize, const juce::File& folder, const char* stagedName,
                         const juce::String& bundleName, PassControl* control);
}
