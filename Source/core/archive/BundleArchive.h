#pragma once

#include <juce_core/juce_core.h>

#include "ZipDirectory.h"

#include <vector>

/** What one plug-in's zip archive, held in memory, holds: its entries as they are to stand on the
    disk, from its central directory. The verification of an installed bundle compares with this;
    the install's unpacking is StagedWriter's.
*/
namespace BundleArchive
{
    using Kind = ZipDirectory::Kind;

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
}
