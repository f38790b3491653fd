/*
 * Compares an installed bundle with the zip archive it came from by entry types and file sizes.
 * examine needs an absolute folder and a bundle that lstat finds, settles the version through
 * BundleStatus when asked, and otherwise walks every archive header through entryMatches.
 */
#include "BundleCheck.h"

#include "BundleStatus.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include <sys/stat.h>

namespace
{
    struct ReaderDeleter { void operator() (struct archive* a) const { archive_read_free (a); } };

    // False for a nameless entry, a path lstat cannot find, a type other than folder, link or
    // regular file, or a type that differs on disk; a file's size counts only when the archive
    // records one.
    bool entryMatches (struct archive_entry* entry, const juce::File& installFolder)
    {
        const auto* path = archive_entry_pathname (entry);

        if (path == nullptr)
            return false;

        struct stat info;

        // The archive's own names, byte for byte; a trailing slash marks a folder there only.
        if (::lstat (installFolder.getChildFile (juce::String::fromUTF8 (path).trimCharactersAtEnd ("/")).getFullPathName().toRawUTF8(), &info) != 0)
            return false;

        // For example, "Tavik.vst3/Contents/" is looked up as installFolder/Tavik.vst3/Contents
        // and passes only as a folder.
        switch (archive_entry_filetype (entry))
        {
            case AE_IFDIR: return S_ISDIR (info.st_mode);
            case AE_IFLNK: return S_ISLNK (info.st_mode);
            case AE_IFREG: return S_ISREG (info.st_mode) && (! archive_entry_size_is_set (entry) || info.st_size == archive_entry_size (entry));
            default:       return false;
        }
    }

    bool matchesArchive (const void* zipData, size_t zipSize, const juce::File& installFolder)
    {
        std::unique_ptr<struct archive, ReaderDeleter> reader (archive_read_new());

        if (reader == nullptr || zipData == nullptr)
            return false;

        archive_read_support_format_zip_seekable (reader.get());

        if (archive_read_open_memory (reader.get(), zipData, zipSize) != ARCHIVE_OK)
            return false;

        struct archive_entry* entry = nullptr;
        int entries = 0;

        // Any status but ARCHIVE_OK, warnings included, is a mismatch, and an archive without
        // entries never matches.
        for (int status; (status = archive_read_next_header (reader.get(), &entry)) != ARCHIVE_EOF; ++entries)
            if (status != ARCHIVE_OK || ! entryMatches (entry, installFolder))
                return false;

        return entries > 0;
    }
}

BundleCheck::Found BundleCheck::examine (const void* zipData, size_t zipSize, const juce::File& installFolder, const juce::String& bundleName,
                                         bool hasVersion, const juce::String& productVersion)
{
    struct stat info;

    if (! installFolder.getFullPathName().startsWithChar ('/')
        || ::lstat (BundleStatus::getBundle (installFolder, bundleName).getFullPathName().toRawUTF8(), &info) != 0)
        return Found::nothing;

    if (hasVersion)
    {
        const auto version = BundleStatus::readVst3Version (BundleStatus::getBundle (installFolder, bundleName));

        if (version.isNotEmpty() && version != productVersion)
            return Found::otherVersion;

        // An unreadable version yields sameVersion without reading the archive, so such a bundle
        // is never reported whole.
        if (version.isEmpty())
            return Found::sameVersion;
    }

    return matchesArchive (zipData, zipSize, installFolder) ? Found::whole : Found::sameVersion;
}
