#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <string>
#include <vector>

/** The zip format, read in place from an archive in memory: its little-endian fields, its central
    directory (zip64 included) and each entry's record there. It alone holds each entry's mode,
    and a verification must not inflate the whole archive to learn an entry's CRC.
*/
namespace ZipDirectory
{
    inline juce::uint32 read16 (const juce::uint8* p) { return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8); }
    inline juce::uint32 read32 (const juce::uint8* p) { return read16 (p) | (read16 (p + 2) << 16); }
    inline juce::uint64 read64 (const juce::uint8* p) { return (juce::uint64) read32 (p) | ((juce::uint64) read32 (p + 4) << 32); }

    enum class Kind { file, folder, link };

    /** A field too large for its header is in the zip64 extra field, in the order given, each one
        present only when its header field is all ones.
    */
    void readZip64 (const juce::uint8* extra, size_t extraSize, std::initializer_list<juce::uint64*> fields);

    /** One entry of the central directory, as recorded there. */
    struct Record
    {
        std::string name;                 // as recorded, a folder's with its trailing "/"
        bool madeOnUnix = false;
        juce::uint32 flags = 0, method = 0, dosTime = 0, crc = 0, attributes = 0;
        juce::uint64 compressedSize = 0, size = 0, localOffset = 0;
        const juce::uint8* extra = nullptr;
        size_t extraSize = 0;

        juce::uint32 unixMode() const  { return madeOnUnix ? attributes >> 16 : 0u; }
        juce::String shownName() const { return juce::String::fromUTF8 (name.data(), (int) name.size()); }
    };

    /** Every record, in the directory's order; the reason when the directory cannot be read whole. */
    juce::String readDirectory (const juce::uint8* zip, size_t zipSize, std::vector<Record>& records);

    /** A file, a folder (by its mode, or by a trailing "/" where no mode is recorded) or a link. */
    Kind kindOf (const Record& record);
}
