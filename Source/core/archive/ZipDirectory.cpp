/*
 * Reads a zip's central directory in place. findDirectory searches backward for the end record,
 * following the zip64 locator when the 32- or 16-bit fields are saturated. readDirectory then
 * walks the fixed-size headers and checks that each one, its name, extra field and comment fit
 * inside the directory. readZip64 widens saturated sizes and offsets, and kindOf classifies each
 * record by its Unix type bits or a trailing slash. Records point into the archive's buffer
 * through extra, so that buffer must outlive them.
 */
#include "ZipDirectory.h"

#include <algorithm>
#include <initializer_list>

namespace
{
    using ZipDirectory::read16;
    using ZipDirectory::read32;
    using ZipDirectory::read64;

    struct Directory
    {
        juce::uint64 offset = 0, size = 0, count = 0;
    };

    bool findDirectory (const juce::uint8* zip, size_t zipSize, Directory& directory)
    {
        // Fixed size of the end-of-central-directory record, without its comment.
        constexpr size_t endSize = 22;

        if (zipSize < endSize)
            return false;

        // The end record sits last, after a comment of at most 65535 bytes.
        const auto lowest = zipSize > endSize + 65535 ? zipSize - endSize - 65535 : 0;

        // Tries start positions from the last possible one down to lowest. With 100 bytes and no
        // comment, the first try is 78.
        for (auto at = zipSize - endSize + 1; at-- > lowest;)
        {
            const auto* end = zip + at;

            // Besides the signature, the record's comment length must reach exactly to the end of
            // the data. This rejects signature bytes that happen to lie inside a comment.
            if (read32 (end) != 0x06054b50 || at + endSize + read16 (end + 20) != zipSize)
                continue;

            // Central directory offset, directory size, and total entry count.
            directory = { read32 (end + 16), read32 (end + 12), read16 (end + 10) };

            // The zip64 locator is the 20 bytes just before the end record. Its bytes 8 to 15 give
            // the zip64 end record's offset.
            if ((directory.offset == 0xffffffff || directory.count == 0xffff) && at >= 20 && read32 (end - 20) == 0x07064b50)
            {
                const auto zip64End = read64 (end - 20 + 8);

                if (zip64End + 56 > zipSize || read32 (zip + zip64End) != 0x06064b50)
                    return false;

                directory = { read64 (zip + zip64End + 48), read64 (zip + zip64End + 40), read64 (zip + zip64End + 32) };
            }

            // The directory must lie entirely within the data, written to avoid overflow in offset
            // plus size.
            return directory.offset <= zipSize && directory.size <= zipSize - directory.offset;
        }

        return false;
    }
}

juce::String ZipDirectory::readDirectory (const juce::uint8* zip, size_t zipSize, std::vector<Record>& records)
{
    Directory directory;

    if (zip == nullptr || ! findDirectory (zip, zipSize, directory))
        return "no central directory";

    const auto* at = zip + directory.offset;
    const auto* end = at + directory.size;

    for (juce::uint64 i = 0; i < directory.count; ++i)
    {
        constexpr size_t headerSize = 46;

        // Each header must start with the central file header signature and fit in what is left of
        // the directory.
        if ((size_t) (end - at) < headerSize || read32 (at) != 0x02014b50)
            return "a damaged central directory";

        const auto nameSize = read16 (at + 28), extraSize = read16 (at + 30), commentSize = read16 (at + 32);

        if ((size_t) (end - at) < headerSize + nameSize + extraSize + commentSize)
            return "a damaged central directory";

        Record record;
        // The upper byte of "version made by" is the host system, 3 being Unix. Only then do the
        // attributes' upper 16 bits carry a mode.
        record.madeOnUnix = (read16 (at + 4) >> 8) == 3;
        record.flags = read16 (at + 8);
        record.method = read16 (at + 10);
        record.dosTime = read32 (at + 12);
        record.crc = read32 (at + 16);
        record.compressedSize = read32 (at + 20);
        record.size = read32 (at + 24);
        record.attributes = read32 (at + 38);
        record.localOffset = read32 (at + 42);
        record.name.assign (reinterpret_cast<const char*> (at + headerSize), nameSize);
        record.extra = at + headerSize + nameSize;
        record.extraSize = extraSize;
        // The zip64 field stores them in this order: uncompressed size, compressed size, local
        // header offset.
        readZip64 (record.extra, extraSize, { &record.size, &record.compressedSize, &record.localOffset });
        records.push_back (std::move (record));

        at += headerSize + nameSize + extraSize + commentSize;
    }

    return {};
}

ZipDirectory::Kind ZipDirectory::kindOf (const Record& record)
{
    const auto type = record.unixMode() & 0170000;

    if (type == 0120000)
        return Kind::link;

    // A record with no Unix type counts as a folder when its name ends in "/".
    if (type == 0040000 || (type == 0 && ! record.name.empty() && record.name.back() == '/'))
        return Kind::folder;

    return Kind::file;
}

void ZipDirectory::readZip64 (const juce::uint8* extra, size_t extraSize, std::initializer_list<juce::uint64*> fields)
{
    // Walks the extra field's id/length blocks and stops at the first zip64 block (id 1).
    for (size_t at = 0; at + 4 <= extraSize;)
    {
        const auto id = read16 (extra + at), length = read16 (extra + at + 2);

        if (id == 0x0001)
        {
            const auto end = std::min (extraSize, at + 4 + length);
            auto field = at + 4;

            for (auto* value : fields)
            {
                // Only saturated fields are replaced, each from the next 8 bytes that fit in the
                // block. A short block leaves the rest unchanged.
                if (*value == 0xffffffff && field + 8 <= end)
                {
                    *value = read64 (extra + field);
                    field += 8;
                }
            }

            return;
        }

        at += 4 + length;
    }
}
