/*
 * Unpacks an embedded zip holding one bundle into a work folder, and lists the zip's entries with
 * their CRC, size, kind and mode. unpack enters the work folder through ScopedWorkingFolder and
 * opens the zip with libarchive's seekable reader and a restricted disk writer. unpackEntries then
 * writes each entry under the staged name instead of the bundle's name, counting progress and
 * honouring stop requests. readEntries parses the central directory itself: findDirectory locates
 * it from the end record, and addEntry keeps one record per path with implied parent folders
 * first.
 */
#include "BundleArchive.h"

#include "BundleInstaller.h"
#include "FileTree.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using BundleInstaller::stoppedResult;
    using BundleInstaller::stopWanted;
    using FileTree::failWith;
    using FileTree::isDiskFull;
    using FileTree::nativePath;
    using FileTree::standsThere;

    /** libarchive resolves entry paths against the working folder and has no base folder of its
        own. Absolute paths are no way out: SECURE_NOABSOLUTEPATHS refuses them, and
        SECURE_SYMLINKS would refuse install folders reached through a link (a common set-up).
    */
    class ScopedWorkingFolder
    {
    public:
        // Keeps the current working folder as an O_PATH descriptor, then changes into folder; a
        // failure of either is kept in error and leaves the working folder as it was. The working
        // folder belongs to the whole process, so while this object lives every relative path, in
        // any thread, resolves inside folder.
        explicit ScopedWorkingFolder (const juce::File& folder)
            : previous (::open (".", O_PATH | O_DIRECTORY | O_CLOEXEC))
        {
            if (previous < 0)
                error = errno;
            else if (::chdir (nativePath (folder)) != 0)
                error = errno;
        }

        ~ScopedWorkingFolder()
        {
            if (previous < 0)
                return;

            // Only a successful chdir moved the working folder, so only then is there one to
            // return to; the descriptor is closed either way.
            if (error == 0)
            {
                [[maybe_unused]] const auto restored = ::fchdir (previous);
                jassert (restored == 0);
            }

            ::close (previous);
        }

        // The errno of the failed open or chdir, 0 once folder is the working folder; check it
        // before unpacking.
        int error = 0;

    private:
        int previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedWorkingFolder)
    };

    // Let unique_ptr free the reader and writer on every return path of unpack.
    struct ReadArchiveDeleter  { void operator() (struct archive* a) const { archive_read_free (a); } };
    struct WriteArchiveDeleter { void operator() (struct archive* a) const { archive_write_free (a); } };

    // libarchive may have no message; a fixed text keeps failure messages non-empty.
    juce::String archiveError (struct archive* a)
    {
        if (const auto* text = archive_error_string (a))
            return juce::String::fromUTF8 (text);

        return "unknown error";
    }

    // A full disk, told by the writer's recorded errno, gets its own message.
    juce::Result writeFailure (struct archive* writer, const juce::String& entryName)
    {
        if (isDiskFull (archive_errno (writer)))
            return juce::Result::fail ("disk full while writing " + entryName);

        return juce::Result::fail ("cannot unpack " + entryName + ": " + archiveError (writer));
    }

    /** Unpacks every entry of the archive into workFolder/new, the bundle's top-level entry
        becoming "new" itself. Must run with workFolder as the working folder.
    */
    juce::Result unpackEntries (struct archive* reader, struct archive* writer, const char* stagedName, const juce::String& bundleName,
                                PassControl* control)
    {
        int numEntries = 0;

        // A stop is checked before each header and after each data block, so it takes effect
        // within one block.
        for (;;)
        {
            if (stopWanted (control))
                return stoppedResult (bundleName);

            struct archive_entry* entry = nullptr;
            const auto status = archive_read_next_header (reader, &entry);

            if (status == ARCHIVE_EOF)
                break;

            // ARCHIVE_WARN here means a header that could not be read as written.
            if (status != ARCHIVE_OK)
                return juce::Result::fail ("damaged archive: " + archiveError (reader));

            const auto* rawName = archive_entry_pathname (entry);

            if (rawName == nullptr)
                return juce::Result::fail ("damaged archive: an entry without a name");

            // "B.vst3/Contents/x.so" splits into "B.vst3" and "Contents/x.so"; "B.vst3" and
            // "B.vst3/" leave rest empty.
            const auto name = juce::String::fromUTF8 (rawName);
            const auto firstComponent = name.upToFirstOccurrenceOf ("/", false, false);
            const auto rest = name.fromFirstOccurrenceOf ("/", false, false);

            // Also catches absolute paths and a leading "..", whose first component is "" or "..".
            if (firstComponent != bundleName)
                return juce::Result::fail ("archive entry " + name + " lies outside " + bundleName);

            const auto type = archive_entry_filetype (entry);

            // Hard links and every kind but file, folder and symbolic link are refused before
            // anything of the entry is written.
            if (archive_entry_hardlink (entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
                return juce::Result::fail ("archive entry " + name + " is of an unsupported kind");

            // With stagedName "new", "B.vst3/Contents/x.so" is written as "new/Contents/x.so" and
            // the top-level "B.vst3/" as "new" itself.
            const auto stagedPath = rest.isEmpty() ? juce::String (stagedName)
                                                   : juce::String (stagedName) + "/" + rest;
            // A relative path, resolved by the writer against the working folder unpack set.
            archive_entry_set_pathname (entry, stagedPath.toRawUTF8());

            if (archive_write_header (writer, entry) != ARCHIVE_OK)
                return writeFailure (writer, name);

            la_int64_t bytesWritten = 0;

            for (;;)
            {
                const void* block = nullptr;
                size_t blockSize = 0;
                la_int64_t offset = 0;
                // Each block comes with its offset in the entry, and the writer places it at that
                // offset.
                const auto readStatus = archive_read_data_block (reader, &block, &blockSize, &offset);

                if (readStatus == ARCHIVE_EOF)
                    break;

                // A bad CRC or size arrives as ARCHIVE_WARN with the entry's last block.
                if (readStatus != ARCHIVE_OK)
                    return juce::Result::fail ("damaged archive entry " + name + ": " + archiveError (reader));

                if (archive_write_data_block (writer, block, blockSize, offset) < ARCHIVE_OK)
                    return writeFailure (writer, name);

                bytesWritten += static_cast<la_int64_t> (blockSize);

                if (control != nullptr)
                {
                    // Adds the block's bytes to the pass's progress; relaxed order only keeps the
                    // addition atomic.
                    control->unitsDone.fetch_add (static_cast<juce::int64> (blockSize), std::memory_order_relaxed);

                    if (stopWanted (control))
                        return stoppedResult (bundleName);
                }
            }

            // For a file recorded as 4096 bytes whose data stops at 4000, this fails instead of
            // installing it short.
            if (type == AE_IFREG && archive_entry_size_is_set (entry) && bytesWritten != archive_entry_size (entry))
                return juce::Result::fail ("damaged archive entry " + name + ": holds " + juce::String (bytesWritten)
                                           + " bytes, recorded " + juce::String (archive_entry_size (entry)));

            if (archive_write_finish_entry (writer) != ARCHIVE_OK)
                return writeFailure (writer, name);

            ++numEntries;
        }

        // Zero means the archive had no entry at all, since any bad entry has already returned.
        if (numEntries == 0)
            return juce::Result::fail ("archive holds no " + bundleName);

        return juce::Result::ok();
    }


    //==============================================================================
    // The zip's central directory, read directly: libarchive does not hand out an entry's CRC,
    // and a verification must not inflate the whole archive to learn it.
    juce::uint32 read16 (const juce::uint8* p) { return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8); }
    // Zip fields are little-endian: read32 joins two 16-bit halves, read64 two 32-bit halves.
    juce::uint32 read32 (const juce::uint8* p) { return read16 (p) | (read16 (p + 2) << 16); }
    juce::uint64 read64 (const juce::uint8* p) { return (juce::uint64) read32 (p) | ((juce::uint64) read32 (p + 4) << 32); }

    // Where the central directory starts, its size in bytes and its number of entries.
    struct Directory
    {
        juce::uint64 offset = 0, size = 0, count = 0;
    };

    // Searches backwards for the end record. A candidate is taken only when its signature matches
    // and its comment length makes it end exactly at zipSize. In a 1000-byte zip without a
    // comment, the first candidate, at 978, is taken. Fails when nothing fits or the directory
    // would leave the buffer.
    bool findDirectory (const juce::uint8* zip, size_t zipSize, Directory& directory)
    {
        constexpr size_t endSize = 22;

        if (zipSize < endSize)
            return false;

        // The end record sits last, after a comment of at most 65535 bytes.
        const auto lowest = zipSize > endSize + 65535 ? zipSize - endSize - 65535 : 0;

        // Starts at zipSize - endSize and reaches lowest inclusive; decrementing in the test keeps
        // the unsigned index from wrapping below zero.
        for (auto at = zipSize - endSize + 1; at-- > lowest;)
        {
            const auto* end = zip + at;

            if (read32 (end) != 0x06054b50 || at + endSize + read16 (end + 20) != zipSize)
                continue;

            // From the end record: offset at byte 16, size at 12, entry count at 10.
            directory = { read32 (end + 16), read32 (end + 12), read16 (end + 10) };

            // An all-ones offset or count sends the search to the zip64 records; the locator 20
            // bytes before the end record holds the zip64 end record's position.
            if ((directory.offset == 0xffffffff || directory.count == 0xffff) && at >= 20 && read32 (end - 20) == 0x07064b50)
            {
                const auto zip64End = read64 (end - 20 + 8);

                if (zip64End + 56 > zipSize || read32 (zip + zip64End) != 0x06064b50)
                    return false;

                directory = { read64 (zip + zip64End + 48), read64 (zip + zip64End + 40), read64 (zip + zip64End + 32) };
            }

            // The directory must lie wholly inside the buffer, which lets readEntries walk it by
            // pointer.
            return directory.offset <= zipSize && directory.size <= zipSize - directory.offset;
        }

        return false;
    }

    /** A size too large for the header's field is in its zip64 extra field, first. */
    void readZip64Size (const juce::uint8* extra, size_t extraSize, juce::uint64& size)
    {
        // Steps over each block by 4 plus its length. Reads the zip64 block only when size holds
        // the all-ones marker and eight bytes are there.
        for (size_t at = 0; at + 4 <= extraSize;)
        {
            const auto id = read16 (extra + at), length = read16 (extra + at + 2);

            if (id == 0x0001 && size == 0xffffffff && at + 4 + 8 <= extraSize)
            {
                size = read64 (extra + at + 4);
                return;
            }

            at += 4 + length;
        }
    }

    // Adds any missing parent folders before the entry, so each folder precedes its contents. A
    // path seen again replaces its earlier record in place, so a folder entry that follows its
    // files takes over the implied record. "B.vst3/Contents/x.so" alone yields "B.vst3",
    // "B.vst3/Contents", then the file.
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

        if (const auto found = seen.find (entry.path); found != seen.end())
        {
            entries[found->second] = entry;
            return;
        }

        seen[entry.path] = entries.size();
        entries.push_back (entry);
    }
}

// Clears entries first, so a failure leaves it empty or partial. Each header and its variable
// parts are checked against the directory's end before they are read.
juce::Result BundleArchive::readEntries (const void* zipData, size_t zipSize, std::vector<Entry>& entries)
{
    entries.clear();
    const auto* zip = static_cast<const juce::uint8*> (zipData);
    Directory directory;

    if (zip == nullptr || ! findDirectory (zip, zipSize, directory))
        return juce::Result::fail ("damaged archive: no central directory");

    std::map<juce::String, size_t> seen;
    const auto* at = zip + directory.offset;
    const auto* end = at + directory.size;

    for (juce::uint64 i = 0; i < directory.count; ++i)
    {
        constexpr size_t headerSize = 46;

        if ((size_t) (end - at) < headerSize || read32 (at) != 0x02014b50)
            return juce::Result::fail ("damaged archive: a damaged central directory");

        const auto nameSize = read16 (at + 28), extraSize = read16 (at + 30), commentSize = read16 (at + 32);

        if ((size_t) (end - at) < headerSize + nameSize + extraSize + commentSize)
            return juce::Result::fail ("damaged archive: a damaged central directory");

        // Only archives made on Unix keep a mode in the high half of the external attributes;
        // otherwise unixMode stays 0 and only a trailing slash can make a folder.
        const auto madeOnUnix = (read16 (at + 4) >> 8) == 3;
        const auto unixMode = madeOnUnix ? read32 (at + 38) >> 16 : 0u;
        // The uncompressed size, at byte 24; the CRC is at 16.
        juce::uint64 size = read32 (at + 24);
        readZip64Size (at + headerSize + nameSize, extraSize, size);

        Entry entry;
        entry.path = juce::String::fromUTF8 (reinterpret_cast<const char*> (at + headerSize), (int) nameSize);
        entry.crc = read32 (at + 16);
        entry.size = (juce::int64) size;

        const auto type = unixMode & 0170000;

        if (type == 0120000)
            entry.kind = Kind::link;
        else if (type == 0040000 || (type == 0 && entry.path.endsWithChar ('/')))
            entry.kind = Kind::folder;

        // Only the permission bits are kept, and only when a mode was recorded.
        if (unixMode != 0)
            entry.mode = (int) (unixMode & 07777);

        // Stripped after the kind check, so "B.vst3/" and a parent implied by a file share one key
        // in seen.
        entry.path = entry.path.trimCharactersAtEnd ("/");

        if (entry.kind == Kind::folder)
            entry.size = 0;

        if (entry.path.isNotEmpty())
            addEntry (entries, seen, entry);

        // The next header starts right after this one's name, extra field and comment.
        at += headerSize + nameSize + extraSize + commentSize;
    }

    return juce::Result::ok();
}

// Sums files only; an unreadable directory gives 0, not an error.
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

// Fails at once when workFolder cannot be entered. Nothing here removes what was written before a
// later failure.
juce::Result BundleArchive::unpack (const void* zipData, size_t zipSize, const juce::File& workFolder, const char* stagedName,
                               const juce::String& bundleName, PassControl* control)
{
    // Declared before reader and writer, so it is destroyed after them and the archives are freed
    // while still inside workFolder.
    const ScopedWorkingFolder workingFolder (workFolder);

    if (workingFolder.error != 0)
        return failWith ("cannot enter work folder " + workFolder.getFullPathName(), workingFolder.error);

    std::unique_ptr<struct archive, ReadArchiveDeleter> reader (archive_read_new());
    std::unique_ptr<struct archive, WriteArchiveDeleter> writer (archive_write_disk_new());

    if (reader == nullptr || writer == nullptr)
        return juce::Result::fail ("cannot unpack " + bundleName + ": out of memory");

    // Seekable only: the streaming reader takes no modes from the central directory, and would
    // quietly unpack a 0755 library as 0664 from an archive whose directory is damaged.
    archive_read_support_format_zip_seekable (reader.get());

    if (archive_read_open_memory (reader.get(), zipData, zipSize) != ARCHIVE_OK)
        return juce::Result::fail ("cannot read the archive of " + bundleName + ": " + archiveError (reader.get()));

    // Restores permissions and times, and refuses ".." components, writing through symbolic links,
    // and absolute paths.
    archive_write_disk_set_options (writer.get(), ARCHIVE_EXTRACT_PERM
                                                | ARCHIVE_EXTRACT_TIME
                                                | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);

    const auto result = unpackEntries (reader.get(), writer.get(), stagedName, bundleName, control);

    if (result.failed())
        return result;

    // Folder modes and times are set here, after their contents: still inside the work folder.
    if (archive_write_close (writer.get()) != ARCHIVE_OK)
        return writeFailure (writer.get(), bundleName);

    // Success also needs the staged top-level entry to exist in workFolder.
    if (! standsThere (workFolder.getChildFile (stagedName)))
        return juce::Result::fail ("archive holds no " + bundleName);

    return juce::Result::ok();
}
