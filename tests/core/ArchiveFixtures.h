/*
 * Builds zip archives in memory with libarchive, lays the same entries out on disk without the
 * code under test, and reads entry positions out of a zip's raw bytes so a test can rewrite header
 * fields or data. A test describes a bundle once as Entry values. It passes them to makeZip to
 * feed the code under test and to writeTree for a reference, then compares the two results through
 * snapshot, which maps each path to its kind, permissions and a digest. locate and write32 work on
 * the bytes makeZip returns, which end exactly at the zip's end record because the last block is
 * not padded.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

/** Small zip archives built in the tests with libarchive's writer, which, unlike the zip tool,
    writes any entry name it is given ("../x", "/x"), and a view of a folder tree to compare.
*/
namespace ArchiveFixtures
{
    struct Entry
    {
        juce::String name;
        int mode;                // with the kind bits: 0100644, 040755, 0120777
        std::string content;     // a link's target for symlinks
    };

    // The kind bits are the POSIX file type bits (040000 folder, 0100000 regular file, 0120000
    // symbolic link), ORed above the permission bits.
    inline Entry folder (const juce::String& name, int permissions = 0755)  { return { name, 040000 | permissions, {} }; }
    inline Entry file (const juce::String& name, const std::string& content, int permissions = 0644) { return { name, 0100000 | permissions, content }; }
    inline Entry symlinkEntry (const juce::String& name, const std::string& target) { return { name, 0120777, target }; }

    /** Bytes that do not compress, so that a deflated entry holds them nearly as they are. */
    inline std::string noise (size_t size, juce::int64 seed)
    {
        // The generator is seeded, so the same seed gives the same bytes in every run and a test
        // can rebuild them to compare.
        juce::Random random (seed);
        std::string bytes (size, '\0');

        for (auto& byte : bytes)
            byte = static_cast<char> (random.nextInt (256));

        return bytes;
    }

    enum class Compression { store, deflate };

    // This is libarchive's write callback. block is the client data given to archive_write_open,
    // and returning the full size tells libarchive that every byte was taken.
    inline la_ssize_t appendToBlock (struct archive*, void* block, const void* data, size_t size)
    {
        static_cast<juce::MemoryBlock*> (block)->append (data, size);
        return static_cast<la_ssize_t> (size);
    }

    inline juce::MemoryBlock makeZip (const std::vector<Entry>& entries, Compression compression = Compression::deflate)
    {
        juce::MemoryBlock zip;
        auto* writer = archive_write_new();
        archive_write_set_format_zip (writer);
        archive_write_set_options (writer, compression == Compression::store ? "zip:compression=store" : "zip:compression=deflate");
        // Without this, libarchive pads the last block with zeros, and the zip would no longer end
        // with the end record that locate searches for from the back.
        archive_write_set_bytes_in_last_block (writer, 1);

        // If the writer cannot open, the caller gets an empty block.
        if (archive_write_open (writer, &zip, nullptr, appendToBlock, nullptr) != ARCHIVE_OK)
        {
            archive_write_free (writer);
            return {};
        }

        for (const auto& e : entries)
        {
            auto* entry = archive_entry_new();
            archive_entry_set_pathname (entry, e.name.toRawUTF8());
            archive_entry_set_mode (entry, static_cast<mode_t> (e.mode));
            // A fixed modification time, so two archives of the same entries carry the same bytes
            // whenever they are built.
            archive_entry_set_mtime (entry, 1700000000, 0);

            const bool isFile = (e.mode & 0170000) == 0100000;

            if ((e.mode & 0170000) == 0120000)
                archive_entry_set_symlink (entry, e.content.c_str());

            // Only regular files carry data. Folders and links are written with size 0, and a link
            // holds its target in the header instead.
            archive_entry_set_size (entry, isFile ? static_cast<la_int64_t> (e.content.size()) : 0);
            archive_write_header (writer, entry);

            if (isFile)
                archive_write_data (writer, e.content.data(), e.content.size());

            archive_entry_free (entry);
        }

        archive_write_close (writer);
        archive_write_free (writer);
        return zip;
    }

    /** Lays the entries out on disk directly, as unpacking them should: the reference a test
        compares with, and a previous bundle made without the code under test.
    */
    inline bool writeTree (const juce::File& parent, const std::vector<Entry>& entries)
    {
        for (const auto& e : entries)
        {
            // The trailing "/" is trimmed so that "Tavik.lv2/" names the folder itself.
            const auto target = parent.getChildFile (e.name.trimCharactersAtEnd ("/"));
            const auto* path = target.getFullPathName().toRawUTF8();
            const auto kind = e.mode & 0170000;
            // The parent is made first, so an entry may name a path whose folders have no entries
            // of their own.
            bool made = target.getParentDirectory().createDirectory().wasOk();

            if (kind == 0120000)
                made = made && ::symlink (e.content.c_str(), path) == 0;
            else if (kind == 040000)
                made = made && target.createDirectory().wasOk();
            else
                made = made && (e.content.empty() ? target.create().wasOk() : target.replaceWithData (e.content.data(), e.content.size()));

            // Links are skipped here because chmod follows them and would change the target, or
            // fail on a link to nothing. chmod runs after creation, so the mode is exact whatever
            // the umask.
            if (kind != 0120000)
                made = made && ::chmod (path, static_cast<mode_t> (e.mode & 07777)) == 0;

            // Stops at the first failure, leaving whatever was already made in place.
            if (! made)
                return false;
        }

        return true;
    }

    /** Where an entry's bytes and header fields sit in a zip, from its central directory.
        descriptor is the data descriptor after the data (past its signature), 0 when none.
    */
    struct Location
    {
        // All offsets are byte positions in the zip; compressedSize is a length.
        size_t centralHeader = 0, localHeader = 0, data = 0, compressedSize = 0, descriptor = 0;
        bool found = false;
    };

    // Zip fields are little-endian. The & 0xff keeps a byte above 0x7f from sign-extending, since
    // the block's bytes are char.
    inline juce::uint32 read16 (const juce::MemoryBlock& b, size_t at) { return static_cast<juce::uint32> (b[at] & 0xff) | (static_cast<juce::uint32> (b[at + 1] & 0xff) << 8); }
    inline juce::uint32 read32 (const juce::MemoryBlock& b, size_t at) { return read16 (b, at) | (read16 (b, at + 2) << 16); }

    inline void write32 (juce::MemoryBlock& b, size_t at, juce::uint32 value)
    {
        for (size_t i = 0; i < 4; ++i)
            b[at + i] = static_cast<char> ((value >> (8 * i)) & 0xff);
    }

    inline Location locate (const juce::MemoryBlock& zip, const juce::String& name)
    {
        Location location;

        if (zip.getSize() < 22)
            return location;

        // The end-of-central-directory record is 22 bytes when it has no comment, so it starts at
        // most 22 bytes before the end; the scan walks back to its signature.
        auto end = zip.getSize() - 22;

        while (end > 0 && read32 (zip, end) != 0x06054b50)
            --end;

        // Offset 16 of the end record holds where the central directory starts, and offset 10
        // holds how many entries it lists.
        auto pos = static_cast<size_t> (read32 (zip, end + 16));

        for (auto count = read16 (zip, end + 10); count > 0; --count)
        {
            // A central header is 46 fixed bytes followed by the name, extra field and comment,
            // whose lengths sit at offsets 28, 30 and 32. Offset 42 holds the local header's
            // position and offset 20 the compressed size.
            const auto nameLength = read16 (zip, pos + 28);
            const juce::String entryName (static_cast<const char*> (zip.getData()) + pos + 46, static_cast<size_t> (nameLength));

            if (entryName == name)
            {
                location.centralHeader = pos;
                location.localHeader = read32 (zip, pos + 42);
                // A local header is 30 fixed bytes followed by its own name and extra field, whose
                // lengths sit at 26 and 28 and may differ from the central copy's. With the local
                // header at 0, a 10-byte name and no extra field, the data starts at 40.
                location.data = location.localHeader + 30 + read16 (zip, location.localHeader + 26) + read16 (zip, location.localHeader + 28);
                location.compressedSize = read32 (zip, pos + 20);
                location.found = true;

                // Bit 3 of the flags at offset 6 means the CRC and sizes follow the data in a
                // descriptor. The descriptor's signature is optional, so it is skipped when
                // present and descriptor points at the CRC.
                if ((read16 (zip, location.localHeader + 6) & 8) != 0)
                {
                    location.descriptor = location.data + location.compressedSize;

                    if (read32 (zip, location.descriptor) == 0x08074b50)
                        location.descriptor += 4;
                }

                return location;
            }

            // Step over this header and its three variable parts to reach the next one.
            pos += 46 + nameLength + read16 (zip, pos + 30) + read16 (zip, pos + 32);
        }

        // found stays false when no entry has that name.
        return location;
    }

    /** Every path below root (root itself as "."), with kind, permissions and a digest of the
        contents; symbolic links are listed, never followed.
    */
    inline std::map<std::string, std::string> snapshot (const juce::File& root)
    {
        std::map<std::string, std::string> result;

        struct stat info;
        if (::lstat (root.getFullPathName().toRawUTF8(), &info) != 0)
            return result;

        // Describes one path: its kind and octal permissions, and for files also the size and a
        // std::hash of the contents, which is comparable only within one run.
        const auto describe = [] (const juce::File& f, const struct stat& s) -> std::string
        {
            char octal[16] = {};
            std::snprintf (octal, sizeof (octal), "%o", static_cast<unsigned> (s.st_mode & 07777));
            const std::string permissions (octal);

            if (S_ISLNK (s.st_mode))
            {
                char target[4096] = {};
                // readlink writes no terminating null, so the returned length bounds the target,
                // and a failure (-1) gives an empty one.
                const auto length = ::readlink (f.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
                return "link -> " + std::string (target, length > 0 ? static_cast<size_t> (length) : 0);
            }

            if (S_ISDIR (s.st_mode))
                return "folder " + permissions;

            juce::MemoryBlock content;
            f.loadFileAsData (content);
            const std::string_view bytes (static_cast<const char*> (content.getData()), content.getSize());
            return "file " + permissions + " " + std::to_string (content.getSize()) + " bytes #" + std::to_string (std::hash<std::string_view>() (bytes));
        };

        // The root appears as ".". A missing root has already returned an empty map.
        result["."] = describe (root, info);

        if (S_ISDIR (info.st_mode))
        {
            const std::filesystem::path rootPath (root.getFullPathName().toStdString());

            // Does not descend into linked folders.
            for (const auto& entry : std::filesystem::recursive_directory_iterator (rootPath))
            {
                const juce::File f (entry.path().string());
                struct stat s;

                if (::lstat (entry.path().c_str(), &s) == 0)
                    result[entry.path().lexically_relative (rootPath).string()] = describe (f, s);
            }
        }

        return result;
    }
}
