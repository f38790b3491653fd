/*
 * Turns a zip held in memory into the list of entries its bundle should leave on the disk.
 * readEntries reads the central directory through ZipDirectory, trims each name, and fills in
 * kind, CRC, size and the permitted mode bits. addEntry puts each entry after its parent folders
 * and merges names that repeat. getUnpackedSize adds up the sizes of the regular files in that
 * list.
 */
#include "BundleArchive.h"

#include "EntryRules.h"
#include "ZipDirectory.h"

#include <map>

namespace
{
    using ZipDirectory::Record;
    using EntryRules::installedModeBits;

    // Each parent prefix not seen yet is added first as an implied folder with mode -1. For
    // example, a first record "A/B/c" yields "A", "A/B", then "A/B/c".
    void addEntry (std::vector<BundleArchive::Entry>& entries, std::map<juce::String, size_t>& seen, BundleArchive::Entry entry)
    {
        // A folder its contents only imply stands before them, as unpacking makes it.
        for (int slash = entry.path.indexOfChar ('/'); slash > 0; slash = entry.path.indexOfChar (slash + 1, '/'))
        {
            const auto parent = entry.path.substring (0, slash);

            if (seen.count (parent) == 0)
            {
                seen[parent] = entries.size();
                entries.push_back ({ parent, BundleArchive::Kind::folder, 0, 0, -1 });
            }
        }

        // A path already listed, whether implied or an earlier record, is overwritten in place and
        // keeps its position, so a folder listed after its contents still comes before them.
        if (const auto found = seen.find (entry.path); found != seen.end())
        {
            entries[found->second] = entry;
            return;
        }

        seen[entry.path] = entries.size();
        entries.push_back (entry);
    }
}

juce::Result BundleArchive::readEntries (const void* zipData, size_t zipSize, std::vector<Entry>& entries)
{
    entries.clear();
    std::vector<Record> records;

    if (const auto failure = ZipDirectory::readDirectory (static_cast<const juce::uint8*> (zipData), zipSize, records); failure.isNotEmpty())
        return juce::Result::fail ("damaged archive: " + failure);

    std::map<juce::String, size_t> seen;

    for (const auto& record : records)
    {
        Entry entry;
        entry.path = record.shownName().trimCharactersAtEnd ("/");
        entry.kind = ZipDirectory::kindOf (record);
        entry.crc = record.crc;
        // A folder's recorded size counts for nothing.
        entry.size = entry.kind == Kind::folder ? 0 : (juce::int64) record.size;

        // Without a Unix mode the mode stays -1. Set-user and set-group bits are always stripped.
        if (record.unixMode() != 0)
            entry.mode = (int) (record.unixMode() & installedModeBits);

        // A name made only of slashes trims to nothing and is skipped.
        if (entry.path.isNotEmpty())
            addEntry (entries, seen, entry);
    }

    return juce::Result::ok();
}

juce::int64 BundleArchive::getUnpackedSize (const void* zipData, size_t zipSize)
{
    std::vector<Entry> entries;

    if (readEntries (zipData, zipSize, entries).failed())
        return 0;

    juce::int64 total = 0;

    for (const auto& entry : entries)
        if (entry.kind == Kind::file)
            total += entry.size;

    return total;
}
