#pragma once

#include <juce_core/juce_core.h>

#include <vector>

struct PassControl;

/** Reading one plug-in's zip archive, held in memory: what it holds, from its central directory,
    and unpacking it. The install and the verification of an installed bundle both read it here.
*/
namespace BundleArchive
{
    enum class Kind { file, folder, link };

    struct Entry
    {
        juce::String path;        // as in the archive, without a trailing "/", e.g. "Tavik.vst3/Contents"
        Kind kind = Kind::file;
        juce::int64 size = 0;     // a file's bytes, a link's target's bytes
        juce::uint32 crc = 0;     // CRC-32 of those bytes
        int mode = -1;            // permission bits, -1 when unknown (a folder only implied by its contents)
    };

    /** Every entry, in the directory's order, each folder an entry leaves implied added before it.
        Fails on a directory that cannot be read whole.
    */
    juce::Result readEntries (const void* zipData, size_t zipSize, std::vector<Entry>& entries);

    /** The bytes the archive's regular files unpack to, from its directory. */
    juce::int64 getUnpackedSize (const void* zipData, size_t zipSize);

    /** Unpacks every entry into folder/stagedName, the bundle's top-level entry (bundleName)
        becoming stagedName itself. Every entry must lie inside the bundle, be a file, folder or
        link, and be intact (CRC and size). Flushes each file to the disk after its last write
        (its folders are the caller's to flush). Counts each byte in control twice, unpacked and
        on the disk, and stops when it asks. Works through descriptors relative to folder, never the working folder: passes
        may run side by side on threads of one process.
    */
    juce::Result unpack (const void* zipData, size_t zipSize, const juce::File& folder, const char* stagedName,
                         const juce::String& bundleName, PassControl* control);
}
