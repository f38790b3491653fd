#include "BundleInstaller.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    namespace fs = std::filesystem;

    // Names inside the work folder. They carry no format suffix, so hosts that scan recursively
    // for ".vst3" or ".clap" never pick up a half-unpacked or outgoing bundle.
    const char* const stagedName = "new";
    const char* const setAsideName = "old";
    const char* const removedName = "removed";

    juce::String describeError (int error)
    {
        return std::error_code (error, std::generic_category()).message();
    }

    juce::Result failWith (const juce::String& what, int error)
    {
        return juce::Result::fail (what + ": " + describeError (error));
    }

    const char* nativePath (const juce::File& f)
    {
        return f.getFullPathName().toRawUTF8();
    }

    /** Like exists(), but a symlink counts by itself, dangling or not. */
    bool standsThere (const juce::File& f)
    {
        struct stat info;
        return ::lstat (nativePath (f), &info) == 0;
    }

    bool isRealFolder (const juce::File& f)
    {
        struct stat info;
        return ::lstat (nativePath (f), &info) == 0 && S_ISDIR (info.st_mode);
    }

    bool isDiskFull (int error)
    {
        return error == ENOSPC || error == EDQUOT;
    }

    juce::Result checkArguments (const juce::File& installFolder, const juce::String& bundleName)
    {
        // juce::File turns relative text into a path below the working folder, but an empty File
        // or one made without checking would have us act on the working folder or "/".
        if (! installFolder.getFullPathName().startsWithChar ('/'))
            return juce::Result::fail ("install folder \"" + installFolder.getFullPathName() + "\" is not an absolute path");

        if (bundleName.isEmpty() || bundleName.containsChar ('/') || bundleName == "." || bundleName == "..")
            return juce::Result::fail ("invalid bundle name \"" + bundleName + "\"");

        return juce::Result::ok();
    }

    /** mkdir -p, with the reason of the step that failed. */
    juce::Result createFolders (const juce::File& folder)
    {
        const auto path = folder.getFullPathName();

        if (::mkdir (path.toRawUTF8(), 0777) == 0)
            return juce::Result::ok();

        auto error = errno;

        if (error == ENOENT && folder.getParentDirectory() != folder)
        {
            const auto parent = createFolders (folder.getParentDirectory());

            if (parent.failed())
                return parent;

            if (::mkdir (path.toRawUTF8(), 0777) == 0)
                return juce::Result::ok();

            error = errno;
        }

        if (error == EEXIST)
        {
            if (folder.isDirectory()) // a link to a folder serves as well
                return juce::Result::ok();

            error = ENOTDIR;
        }

        return failWith ("cannot create folder " + path, error);
    }

    /** Never follows symbolic links: a link is removed, not what it points to. */
    juce::Result removeAll (const juce::File& f, const juce::String& what)
    {
        const fs::path path (f.getFullPathName().toStdString());
        std::error_code error;
        fs::remove_all (path, error);

        if (error && fs::is_directory (fs::symlink_status (path)))
        {
            // A bundle may carry read-only folders (0555), which cannot be emptied until their
            // owner may write to them again. This tree is ours to delete; links are skipped.
            std::error_code ignored;
            fs::permissions (path, fs::perms::owner_all, fs::perm_options::add, ignored);

            for (fs::recursive_directory_iterator it (path, ignored), end; ! ignored && it != end; it.increment (ignored))
                if (it->is_directory (ignored) && ! it->is_symlink (ignored))
                    fs::permissions (it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);

            error.clear();
            fs::remove_all (path, error);
        }

        if (error)
            return juce::Result::fail (what + ": " + juce::String (error.message()));

        return juce::Result::ok();
    }

    //==============================================================================
    /** libarchive resolves entry paths against the working folder and has no base folder of its
        own. Absolute paths are no way out: SECURE_NOABSOLUTEPATHS refuses them, and
        SECURE_SYMLINKS would refuse install folders reached through a link (a common set-up).
    */
    class ScopedWorkingFolder
    {
    public:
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

            if (error == 0)
            {
                [[maybe_unused]] const auto restored = ::fchdir (previous);
                jassert (restored == 0);
            }

            ::close (previous);
        }

        int error = 0;

    private:
        int previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedWorkingFolder)
    };

    struct ReadArchiveDeleter  { void operator() (struct archive* a) const { archive_read_free (a); } };
    struct WriteArchiveDeleter { void operator() (struct archive* a) const { archive_write_free (a); } };

    juce::String archiveError (struct archive* a)
    {
        if (const auto* text = archive_error_string (a))
            return juce::String::fromUTF8 (text);

        return "unknown error";
    }

    juce::Result writeFailure (struct archive* writer, const juce::String& entryName)
    {
        if (isDiskFull (archive_errno (writer)))
            return juce::Result::fail ("disk full while writing " + entryName);

        return juce::Result::fail ("cannot unpack " + entryName + ": " + archiveError (writer));
    }

    /** Unpacks every entry of the archive into workFolder/new, the bundle's top-level entry
        becoming "new" itself. Must run with workFolder as the working folder.
    */
    juce::Result unpackEntries (struct archive* reader, struct archive* writer, const juce::String& bundleName)
    {
        int numEntries = 0;

        for (;;)
        {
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

            const auto name = juce::String::fromUTF8 (rawName);
            const auto firstComponent = name.upToFirstOccurrenceOf ("/", false, false);
            const auto rest = name.fromFirstOccurrenceOf ("/", false, false);

            // Also catches absolute paths and a leading "..", whose first component is "" or "..".
            if (firstComponent != bundleName)
                return juce::Result::fail ("archive entry " + name + " lies outside " + bundleName);

            const auto type = archive_entry_filetype (entry);

            if (archive_entry_hardlink (entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
                return juce::Result::fail ("archive entry " + name + " is of an unsupported kind");

            const auto stagedPath = rest.isEmpty() ? juce::String (stagedName)
                                                   : juce::String (stagedName) + "/" + rest;
            archive_entry_set_pathname (entry, stagedPath.toRawUTF8());

            if (archive_write_header (writer, entry) != ARCHIVE_OK)
                return writeFailure (writer, name);

            la_int64_t bytesWritten = 0;

            for (;;)
            {
                const void* block = nullptr;
                size_t blockSize = 0;
                la_int64_t offset = 0;
                const auto readStatus = archive_read_data_block (reader, &block, &blockSize, &offset);

                if (readStatus == ARCHIVE_EOF)
                    break;

                // A bad CRC or size arrives as ARCHIVE_WARN with the entry's last block.
                if (readStatus != ARCHIVE_OK)
                    return juce::Result::fail ("damaged archive entry " + name + ": " + archiveError (reader));

                if (archive_write_data_block (writer, block, blockSize, offset) < ARCHIVE_OK)
                    return writeFailure (writer, name);

                bytesWritten += static_cast<la_int64_t> (blockSize);
            }

            if (type == AE_IFREG && archive_entry_size_is_set (entry) && bytesWritten != archive_entry_size (entry))
                return juce::Result::fail ("damaged archive entry " + name + ": holds " + juce::String (bytesWritten)
                                           + " bytes, recorded " + juce::String (archive_entry_size (entry)));

            if (archive_write_finish_entry (writer) != ARCHIVE_OK)
                return writeFailure (writer, name);

            ++numEntries;
        }

        if (numEntries == 0)
            return juce::Result::fail ("archive holds no " + bundleName);

        return juce::Result::ok();
    }

    juce::Result unpack (const void* zipData, size_t zipSize, const juce::File& workFolder, const juce::String& bundleName)
    {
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

        archive_write_disk_set_options (writer.get(), ARCHIVE_EXTRACT_PERM
                                                    | ARCHIVE_EXTRACT_TIME
                                                    | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                    | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                    | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);

        const auto result = unpackEntries (reader.get(), writer.get(), bundleName);

        if (result.failed())
            return result;

        // Folder modes and times are set here, after their contents: still inside the work folder.
        if (archive_write_close (writer.get()) != ARCHIVE_OK)
            return writeFailure (writer.get(), bundleName);

        if (! standsThere (workFolder.getChildFile (stagedName)))
            return juce::Result::fail ("archive holds no " + bundleName);

        return juce::Result::ok();
    }

    //==============================================================================
    int flushPath (const fs::path& path)
    {
        const auto fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

        if (fd < 0)
            return errno;

        const auto error = ::fsync (fd) == 0 ? 0 : errno;
        ::close (fd);
        return error;
    }

    /** The rename makes the new bundle visible at once, while its data may still be only in
        memory: after a power cut the old bundle would be gone and the new one hold empty files.
    */
    juce::Result flushToDisk (const juce::File& staged, const juce::String& bundleName)
    {
        const fs::path root (staged.getFullPathName().toStdString());
        std::error_code iterationError;
        auto error = flushPath (root);
        auto failedPath = root;

        if (error == 0 && fs::is_directory (fs::symlink_status (root, iterationError)))
        {
            for (fs::recursive_directory_iterator it (root, iterationError), end; error == 0 && ! iterationError && it != end; it.increment (iterationError))
            {
                std::error_code statusError;

                if (it->is_symlink (statusError))
                    continue;

                error = flushPath (it->path());
                failedPath = it->path();
            }
        }

        const auto where = bundleName + juce::String (failedPath.string()).substring (static_cast<int> (root.string().length()));

        if (iterationError)
            return juce::Result::fail ("cannot write " + bundleName + " to disk: " + juce::String (iterationError.message()));

        if (isDiskFull (error))
            return juce::Result::fail ("disk full while writing " + where);

        if (error != 0)
            return failWith ("cannot write " + where + " to disk", error);

        return juce::Result::ok();
    }

    /** Swaps the unpacked bundle in. When the old bundle could not be put back after a failure,
        previousLeftAside is set: the work folder then holds its only copy and must stay.
    */
    juce::Result putInPlace (const juce::File& workFolder, const juce::File& bundle, bool& previousLeftAside)
    {
        const auto staged = workFolder.getChildFile (stagedName);
        const auto what = "cannot put " + bundle.getFullPathName() + " in place";

        // Renamed, never written over: a running host may have the old library mapped, and keeps
        // its copy alive this way. rename(2) moves a symlink as a link.
        if (! standsThere (bundle))
            return ::rename (nativePath (staged), nativePath (bundle)) == 0 ? juce::Result::ok() : failWith (what, errno);

        // One atomic step where the file system can: hosts see the old bundle or the new one,
        // never none. The old one lands in the work folder, which is removed afterwards.
        if (::renameat2 (AT_FDCWD, nativePath (staged), AT_FDCWD, nativePath (bundle), RENAME_EXCHANGE) == 0)
            return juce::Result::ok();

        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return failWith (what, errno);

        const auto setAside = workFolder.getChildFile (setAsideName);

        if (::rename (nativePath (bundle), nativePath (setAside)) != 0)
            return failWith ("cannot set aside " + bundle.getFullPathName(), errno);

        if (::rename (nativePath (staged), nativePath (bundle)) == 0)
            return juce::Result::ok();

        const auto error = errno;

        if (::rename (nativePath (setAside), nativePath (bundle)) != 0)
            previousLeftAside = true;

        return failWith (what, error);
    }

    void flushFolder (const juce::File& folder)
    {
        // Makes the rename itself durable; the bundle is in place whatever this reports.
        [[maybe_unused]] const auto error = flushPath (fs::path (folder.getFullPathName().toStdString()));
    }
}

//==============================================================================
juce::File BundleInstaller::getWorkFolder (const juce::File& installFolder, const juce::String& bundleName)
{
    // Hidden, and not ending in the format's suffix: hosts neither load nor scan it as a bundle.
    return installFolder.getChildFile ("." + bundleName + ".vk-work");
}

juce::Result BundleInstaller::cleanUpInterruptedPass (const juce::File& installFolder, const juce::String& bundleName)
{
    if (const auto check = checkArguments (installFolder, bundleName); check.failed())
        return check;

    const auto workFolder = getWorkFolder (installFolder, bundleName);

    if (! standsThere (workFolder))
        return juce::Result::ok();

    const auto bundle = installFolder.getChildFile (bundleName);
    const auto setAside = workFolder.getChildFile (setAsideName);

    // A pass killed between setting the old bundle aside and renaming the new one in.
    if (isRealFolder (workFolder) && standsThere (setAside) && ! standsThere (bundle)
        && ::rename (nativePath (setAside), nativePath (bundle)) != 0)
    {
        // The work folder holds the only copy of the bundle: keep it.
        return failWith ("cannot restore " + bundle.getFullPathName() + " from " + setAside.getFullPathName(), errno);
    }

    return removeAll (workFolder, "cannot remove leftover work folder " + workFolder.getFullPathName());
}

juce::Result BundleInstaller::install (const void* zipData, size_t zipSize, const juce::File& installFolder, const juce::String& bundleName)
{
    if (const auto check = checkArguments (installFolder, bundleName); check.failed())
        return check;

    if (zipData == nullptr || zipSize == 0)
        return juce::Result::fail ("no archive for " + bundleName);

    if (const auto created = createFolders (installFolder); created.failed())
        return created;

    if (const auto cleaned = cleanUpInterruptedPass (installFolder, bundleName); cleaned.failed())
        return cleaned;

    const auto workFolder = getWorkFolder (installFolder, bundleName);

    if (::mkdir (nativePath (workFolder), 0700) != 0)
        return failWith ("cannot create work folder " + workFolder.getFullPathName(), errno);

    const auto bundle = installFolder.getChildFile (bundleName);
    bool previousLeftAside = false;
    auto result = unpack (zipData, zipSize, workFolder, bundleName);

    if (result.wasOk())
        result = flushToDisk (workFolder.getChildFile (stagedName), bundleName);

    if (result.wasOk())
        result = putInPlace (workFolder, bundle, previousLeftAside);

    if (result.wasOk())
        flushFolder (installFolder);

    // On success it holds only the replaced bundle. Should removing it fail, the new bundle is in
    // place all the same, and the next pass removes what is left.
    if (! previousLeftAside)
        removeAll (workFolder, {});

    return result;
}

juce::Result BundleInstaller::uninstall (const juce::File& installFolder, const juce::String& bundleName)
{
    if (const auto check = checkArguments (installFolder, bundleName); check.failed())
        return check;

    if (const auto cleaned = cleanUpInterruptedPass (installFolder, bundleName); cleaned.failed())
        return cleaned;

    const auto bundle = installFolder.getChildFile (bundleName);

    if (! standsThere (bundle))
        return juce::Result::ok();

    const auto workFolder = getWorkFolder (installFolder, bundleName);

    if (::mkdir (nativePath (workFolder), 0700) != 0)
        return failWith ("cannot create work folder " + workFolder.getFullPathName(), errno);

    // Out of the hosts' sight in one step, so that a deletion failing half-way leaves no half
    // bundle where they look.
    if (::rename (nativePath (bundle), nativePath (workFolder.getChildFile (removedName))) != 0)
    {
        const auto error = errno;
        removeAll (workFolder, {});
        return failWith ("cannot remove " + bundle.getFullPathName(), error);
    }

    // The bundle is gone from its place; what cannot be deleted now, the next pass deletes.
    removeAll (workFolder, {});
    return juce::Result::ok();
}
