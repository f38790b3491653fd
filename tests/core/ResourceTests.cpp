/*
 * Checks the plugin archives embedded in the tests and the sample's release notes. One table lists
 * each archive's expected entries in order, with their Unix modes. The framework's zip reader
 * checks names, modes and directory flags against it. A small parser of the raw zip records checks
 * what that reader does not expose: the creating system, compression method, flags and extra
 * fields. Further tests unpack the VST3 archive, read its module info, and check the changelog's
 * layout line by line.
 */
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "window/look/Constants.h"

#include <BinaryData.h>

#include <vector>

namespace
{
    struct ExpectedEntry
    {
        juce::String name;
        // The full mode in octal, file type included: 040755 is a directory with rwxr-xr-x,
        // 0100644 a regular file with rw-r--r--.
        int unixMode;
    };

    struct Archive
    {
        const char* name;
        const char* data;
        int size;
        std::vector<ExpectedEntry> entries;
    };

    const std::vector<Archive>& getArchives()
    {
        const auto vst3 = TestProduct::bundle (VST3), lv2 = TestProduct::bundle (LV2);

        static const std::vector<Archive> archives {
            { "vst3.zip", BinaryData::vst3_zip, BinaryData::vst3_zipSize,
              { { vst3 + "/", 040755 },
                { vst3 + "/Contents/", 040755 },
                { vst3 + "/Contents/Resources/", 040755 },
                { TestProduct::vst3ModuleInfo(), 0100644 },
                { vst3 + "/Contents/x86_64-linux/", 040755 },
                { TestProduct::vst3Binary(), 0100755 } } },
            { "clap.zip", BinaryData::clap_zip, BinaryData::clap_zipSize,
              { { TestProduct::bundle (CLAP), 0100755 } } },
            { "lv2.zip", BinaryData::lv2_zip, BinaryData::lv2_zipSize,
              { { lv2 + "/", 040755 },
                { lv2 + "/manifest.ttl", 0100644 },
                { lv2 + "/ui.ttl", 0100644 },
                { lv2 + "/dsp.ttl", 0100644 },
                { TestProduct::lv2Library(), 0100755 } } },
        };

        return archives;
    }

    // Zip fields are little-endian: the bytes 50 4b 05 06 read as 0x06054b50.
    juce::uint32 read16 (const juce::uint8* p) { return (juce::uint32) (p[0] | (p[1] << 8)); }
    juce::uint32 read32 (const juce::uint8* p) { return read16 (p) | (read16 (p + 2) << 16); }

    /** What the framework's reader does not tell: the raw central directory and local headers. */
    struct RawEntry
    {
        juce::String name;
        juce::uint32 versionMadeBy, flags, method, externalAttributes;
        std::vector<juce::uint32> centralExtraIds, localExtraIds;
    };

    // Each extra field is a two-byte id, a two-byte data size and the data, so a field of size 5
    // moves pos from 0 to 9; a tail shorter than four bytes is ignored.
    std::vector<juce::uint32> readExtraIds (const juce::uint8* p, juce::uint32 length)
    {
        std::vector<juce::uint32> ids;

        for (juce::uint32 pos = 0; pos + 4 <= length; pos += 4 + read16 (p + pos + 2))
            ids.push_back (read16 (p + pos));

        return ids;
    }

    std::vector<RawEntry> readRawEntries (const char* data, int size, juce::uint32& commentLength)
    {
        const auto* bytes = reinterpret_cast<const juce::uint8*> (data);
        // The end-of-central-directory record is at least 22 bytes, so the search starts 22 bytes
        // before the end and moves back over any archive comment.
        int end = size - 22;

        while (end >= 0 && read32 (bytes + end) != 0x06054b50)
            --end;

        // With no record found the list is empty, which fails the caller's size check, and
        // commentLength is left untouched.
        if (end < 0)
            return {};

        // In that record the comment length is at offset 20, the entry count at 10 and the central
        // directory's start at 16.
        commentLength = read16 (bytes + end + 20);
        const auto count = read16 (bytes + end + 10);
        auto pos = read32 (bytes + end + 16);

        std::vector<RawEntry> entries;

        for (juce::uint32 i = 0; i < count; ++i)
        {
            const auto* c = bytes + pos;

            // A central header without its signature means the offsets went astray, so the whole
            // result is discarded.
            if (read32 (c) != 0x02014b50)
                return {};

            // The central header's name, extra and comment lengths sit at 28, 30 and 32, the local
            // header's offset at 42, and the name itself starts at 46.
            const auto nameLength = read16 (c + 28), extraLength = read16 (c + 30), comment = read16 (c + 32);
            const auto* local = bytes + read32 (c + 42);

            RawEntry entry;
            entry.name = juce::String::fromUTF8 (reinterpret_cast<const char*> (c + 46), (int) nameLength);
            entry.versionMadeBy = read16 (c + 4);
            entry.flags = read16 (c + 8);
            entry.method = read16 (c + 10);
            entry.externalAttributes = read32 (c + 38);
            entry.centralExtraIds = readExtraIds (c + 46 + nameLength, extraLength);
            // The local header has its own name and extra lengths, at 26 and 28, with the name
            // starting at 30, so its extra fields are read separately.
            entry.localExtraIds = readExtraIds (local + 30 + read16 (local + 26), read16 (local + 28));
            entries.push_back (entry);

            pos += 46 + nameLength + extraLength + comment;
        }

        return entries;
    }
}

TEST (PluginArchives, HoldExactlyTheBundleEntriesInOrderWithTheirModes)
{
    for (const auto& archive : getArchives())
    {
        SCOPED_TRACE (archive.name);

        juce::MemoryInputStream stream (archive.data, (size_t) archive.size, false);
        juce::ZipFile zip (stream);

        ASSERT_EQ (zip.getNumEntries(), (int) archive.entries.size());

        for (size_t i = 0; i < archive.entries.size(); ++i)
        {
            const auto* entry = zip.getEntry ((int) i);
            const auto& expected = archive.entries[i];
            const bool isDirectory = (expected.unixMode & 040000) != 0;

            EXPECT_EQ (entry->filename, expected.name);
            // The upper 16 bits of the external attributes hold the Unix mode, and bit 0x10 is the
            // DOS directory flag, which must agree with it.
            EXPECT_EQ ((int) (entry->externalFileAttributes >> 16), expected.unixMode) << expected.name;
            EXPECT_EQ ((entry->externalFileAttributes & 0x10) != 0, isDirectory) << expected.name;
            EXPECT_EQ (entry->uncompressedSize == 0, isDirectory) << expected.name;
            EXPECT_FALSE (entry->isSymbolicLink) << expected.name;
        }
    }
}

TEST (PluginArchives, AreUnixZipsWithTimestampAndOwnerFieldsAndNoDescriptors)
{
    for (const auto& archive : getArchives())
    {
        SCOPED_TRACE (archive.name);

        // Starts at 99 so that a missing end record, which leaves it unset, cannot pass as an
        // empty comment.
        juce::uint32 commentLength = 99;
        const auto entries = readRawEntries (archive.data, archive.size, commentLength);

        ASSERT_EQ (entries.size(), archive.entries.size());
        EXPECT_EQ (commentLength, 0u);

        for (const auto& entry : entries)
        {
            const bool isDirectory = entry.name.endsWithChar ('/');

            // The high byte of version made by is the host system, 3 for Unix, and the low byte is
            // the zip version times ten.
            EXPECT_EQ (entry.versionMadeBy >> 8, 3u) << entry.name << ": made on Unix";
            EXPECT_EQ (entry.versionMadeBy & 0xff, 30u) << entry.name << ": zip version 3.0";
            // Directories are stored (method 0) and files deflated (method 8); bit 0 of the flags
            // marks encryption and bit 3 a data descriptor.
            EXPECT_EQ (entry.method, isDirectory ? 0u : 8u) << entry.name;
            EXPECT_EQ (entry.flags & 0x9u, 0u) << entry.name << ": no encryption, no data descriptor";

            for (const auto* ids : { &entry.centralExtraIds, &entry.localExtraIds })
            {
                // Both the central and the local extra fields must carry the extended timestamp
                // (0x5455) and the Unix owner (0x7875).
                EXPECT_NE (std::find (ids->begin(), ids->end(), 0x5455u), ids->end()) << entry.name << ": extended timestamp";
                EXPECT_NE (std::find (ids->begin(), ids->end(), 0x7875u), ids->end()) << entry.name << ": Unix owner";
            }
        }
    }
}

TEST (PluginArchives, Vst3ExtractsToOneBundleWithItsFiveEntries)
{
    TemporaryFolder target;
    juce::MemoryInputStream stream (BinaryData::vst3_zip, (size_t) BinaryData::vst3_zipSize, false);
    juce::ZipFile zip (stream);

    ASSERT_TRUE (zip.uncompressTo (target.folder).wasOk());

    // Only one visible entry may sit at the top, the bundle folder.
    const auto top = target.folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false);
    ASSERT_EQ (top.size(), 1);
    EXPECT_EQ (top[0].getFileName(), TestProduct::bundle (VST3));

    juce::StringArray below;
    for (const auto& f : top[0].findChildFiles (juce::File::findFilesAndDirectories, true))
        below.add (f.getRelativePathFrom (top[0]) + (f.isDirectory() ? "/" : ""));

    below.sort (false);
    EXPECT_EQ (below, juce::StringArray ("Contents/", "Contents/Resources/", "Contents/Resources/moduleinfo.json",
                                         "Contents/x86_64-linux/", "Contents/x86_64-linux/" + TestProduct::name() + ".so"));
}

TEST (PluginArchives, ModuleInfoCarriesTheProductVersion)
{
    juce::MemoryInputStream stream (BinaryData::vst3_zip, (size_t) BinaryData::vst3_zipSize, false);
    juce::ZipFile zip (stream);
    std::unique_ptr<juce::InputStream> json (zip.createStreamForEntry (zip.getIndexOfFileName (TestProduct::vst3ModuleInfo())));
    ASSERT_NE (json, nullptr);

    const auto text = json->readEntireStreamAsString();

    // The file format's writer leaves commas after last members; the sample keeps that quirk,
    // and the framework's reader accepts it.
    const auto packed = text.removeCharacters (" \n");
    // Checked only for the sample product; any product must still parse and carry its own name and
    // version.
    EXPECT_TRUE (! TestProduct::isSample() || (packed.contains (",}") && packed.contains (",]")));

    const auto parsed = juce::JSON::parse (text);
    EXPECT_EQ (parsed["Name"].toString(), TestProduct::name());
    EXPECT_EQ (parsed["Version"].toString(), TestProduct::version());
}

TEST (ReleaseNotes, ThirteenSectionsOfSingleLineItems)
{
    if (! TestProduct::isSample())
        GTEST_SKIP() << "the sample's release notes; the product built is " << ProductDescription::name;

    const auto bytes = juce::String::createStringFromData (BinaryData::CHANGELOG_md, BinaryData::CHANGELOG_mdSize);
    const juce::String raw (BinaryData::CHANGELOG_md, (size_t) BinaryData::CHANGELOG_mdSize);

    EXPECT_TRUE (raw.endsWith ("\n") && ! raw.endsWith ("\n\n"));
    EXPECT_FALSE (raw.containsChar ('\r'));
    EXPECT_FALSE (raw.containsChar ('*'));

    int nonAscii = 0;
    for (auto c : bytes)
        nonAscii += c > 127 ? 1 : 0;
    EXPECT_EQ (nonAscii, 1) << "the em dash of the title is the only one";

    juce::StringArray lines;
    lines.addLines (bytes);
    // Blank lines are dropped, so after the title every line is either a version heading or an
    // item.
    lines.removeString ({});

    ASSERT_FALSE (lines.isEmpty());
    EXPECT_EQ (lines[0], juce::String::fromUTF8 ("# Tavik \xe2\x80\x94 Changelog"));

    juce::StringArray versions;
    int itemsInSection = 0;

    for (int i = 1; i < lines.size(); ++i)
    {
        if (lines[i].startsWith ("## v"))
        {
            // A section's item count is checked when the next heading starts; the last section is
            // checked after the loop.
            EXPECT_TRUE (versions.isEmpty() || (itemsInSection >= 1 && itemsInSection <= 9)) << versions.strings.getLast();
            versions.add (lines[i].fromFirstOccurrenceOf ("## v", false, false));
            itemsInSection = 0;
        }
        else
        {
            EXPECT_TRUE (lines[i].startsWith ("- ")) << lines[i];
            ++itemsInSection;
        }
    }

    // Headings run newest first, and the text after "## v" is kept as written, letter suffixes
    // included.
    EXPECT_EQ (versions, juce::StringArray ({ "1.4", "1.3.2", "1.3.1", "1.3.0", "1.2.7", "1.2.6C", "1.2.6",
                                              "1.2.5", "1.2.0", "1.1.2b", "1.1.1", "1.1.0", "1.0.0" }));
    EXPECT_TRUE (itemsInSection >= 1 && itemsInSection <= 9);
}
