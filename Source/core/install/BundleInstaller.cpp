#include "BundleInstaller.h"

#include "BundleLock.h"
#include "HiddenNames.h"
#include "StagedWriter.h"
#include "core/archive/BundleArchive.h"
#include "core/files/FileTree.h"
#include "core/formats/Utf8Text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{
    namespace fs = std::filesystem;

    // Names inside the work folder. They carry no format suffix, so hosts that scan recursively
    // for ".vst3" or ".clap" never pick up a half-unpacked or outgoing bundle.
    const char* const stagedName = "new";
    const char* const setAsideName = "old";
    const char* const readyName = "ready";
    const char* const removedName = "removed";

    using FileTree::describeError;
    using FileTree::failWith;
    using FileTree::isDiskFull;
    using FileTree::removeAll;
    constexpr auto stoppedResult = PassControl::stoppedResult;
    constexpr auto stopWanted = PassControl::stopWanted;
    using FileTree::nativePath;
    using FileTree::standsThere;

    bool isRealFolder (const juce::File& f)
    {
        struct stat info;
        return ::lstat (nativePath (f).c_str(), &info) == 0 && S_ISDIR (info.st_mode);
    }

    /** A pass killed between setting the old bundle aside and renaming the new one in: the work
        folder holds the only copy of the bundle.
    */
    bool holdsSetAsideBundle (const juce::File& leftover, const juce::String& bundleName, const juce::File& bundle)
    {
        return HiddenNames::isNamed (leftover.getFileName(), HiddenNames::workFolder (bundleName)) && isRealFolder (leftover)
            && standsThere (leftover.getChildFile (setAsideName)) && ! standsThere (bundle);
    }

    /** A pass killed while it removed the old bundle in place for a whole new one (file systems
        that cannot move a folder aside): the work folder holds the new bundle, ready to go in.
    */
    bool holdsReadyBundle (const juce::File& leftover, const juce::String& bundleName)
    {
        return HiddenNames::isNamed (leftover.getFileName(), HiddenNames::workFolder (bundleName)) && isRealFolder (leftover)
            && standsThere (leftover.getChildFile (readyName));
    }

    juce::Result checkArguments (const juce::File& installFolder, const juce::String& bundleName)
    {
        // juce::File turns relative text into a path below the working folder, but an empty File
        // or one made without checking would have us act on the working folder or "/".
        if (installFolder == juce::File())
            return juce::Result::fail ("install folder \"\" is not an absolute path: no usable home folder (HOME is empty or not absolute)");

        if (! installFolder.getFullPathName().startsWithChar ('/'))
            return juce::Result::fail ("install folder \"" + installFolder.getFullPathName() + "\" is not an absolute path");

        if (bundleName.isEmpty() || bundleName.containsChar ('/') || bundleName == "." || bundleName == "..")
            return juce::Result::fail ("invalid bundle name \"" + bundleName + "\"");

        // Room for the bundle's own entries below it; a longer folder cannot be used at all.
        if (installFolder.getFullPathName().getNumBytesAsUTF8() + bundleName.getNumBytesAsUTF8() + 256 >= PATH_MAX)
            return juce::Result::fail ("install folder path is too long (" + juce::String (installFolder.getFullPathName().getNumBytesAsUTF8()) + " bytes)");

        return juce::Result::ok();
    }

    /** Fails naming the first mount point found inside the bundle, before anything is moved. */
    juce::Result checkNoMountInside (const juce::File& bundle)
    {
        const auto found = FileTree::findMountPoint (bundle);
        return found.wasOk() ? found : juce::Result::fail ("cannot replace or remove " + bundle.getFileName() + ": " + found.getErrorMessage());
    }

    /** Moving a folder to another parent rewrites its "..", which needs write permission on it.
        Only the user's own top folder is opened up; the change is undone if the move fails.
    */
    struct ScopedWritableTop
    {
        explicit ScopedWritableTop (const juce::File& bundle) : path (nativePath (bundle))
        {
            struct stat info;

            if (::lstat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid()
                && (info.st_mode & S_IWUSR) == 0 && ::chmod (path.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0)
                previousMode = static_cast<int> (info.st_mode & 07777);
        }

        void keep() { previousMode = -1; }

        ~ScopedWritableTop()
        {
            if (previousMode >= 0)
                ::chmod (path.c_str(), static_cast<mode_t> (previousMode));
        }

        std::string path;
        int previousMode = -1;
    };

    juce::Result unpack (const void* zipData, size_t zipSize, const juce::File& workFolder, const juce::String& bundleName, PassControl* control)
    {
        return StagedWriter::unpack (zipData, zipSize, workFolder, stagedName, bundleName, control);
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
        The unpack flushes each file after its last write (and counts it then); the folders,
        whose entries are all in only now, are flushed here.
    */
    juce::Result flushToDisk (const juce::File& staged, const juce::String& bundleName, PassControl* control)
    {
        const fs::path root (nativePath (staged));
        std::error_code iterationError;
        int error = 0;
        auto failedPath = root;

        if (fs::is_directory (fs::symlink_status (root, iterationError)))
        {
            error = flushPath (root);

            for (fs::recursive_directory_iterator it (root, iterationError), end; error == 0 && ! iterationError && it != end; it.increment (iterationError))
            {
                std::error_code statusError;

                if (it->is_symlink (statusError) || ! it->is_directory (statusError))
                    continue;

                if (stopWanted (control))
                    return stoppedResult (bundleName);

                error = flushPath (it->path());
                failedPath = it->path();
            }
        }

        const auto where = bundleName + Utf8Text::fromBytes (failedPath.string().substr (root.string().length()).c_str());

        if (iterationError)
            return juce::Result::fail ("cannot write " + bundleName + " to disk: " + juce::String (iterationError.message()));

        if (isDiskFull (error))
            return juce::Result::fail ("disk full while writing " + where);

        if (error != 0)
            return failWith ("cannot write " + where + " to disk", error);

        return juce::Result::ok();
    }

    void flushFolder (const juce::File& folder);

    juce::String notPlaced (const juce::File& bundle)
    {
        return "the new " + bundle.getFileName() + " could not be put in place";
    }

    /** A file system that can move no folder out of where it stands (overlayfs, with the old
        bundle in its lower layer) can neither swap nor set aside: the old bundle is removed where
        it is and the new one renamed in. For as long as the removal takes, hosts find part of the
        old bundle or none. The unpacked bundle is named "ready" first: should the pass be killed
        in between, the next call sees that it is whole and puts it in place.
    */
    juce::Result replaceInPlace (const juce::File& workFolder, const juce::File& bundle, bool& keepWorkFolder)
    {
        const auto ready = workFolder.getChildFile (readyName);

        if (::rename (nativePath (workFolder.getChildFile (stagedName)).c_str(), nativePath (ready).c_str()) != 0)
            return juce::Result::fail (notPlaced (bundle) + ": " + describeError (errno) + "; the old bundle is kept");

        flushFolder (workFolder);

        if (const auto removed = removeAll (bundle); removed.failed())
            return juce::Result::fail (notPlaced (bundle) + ": the old one cannot be moved aside on this file system, and "
                                       + removed.getErrorMessage() + "; what could not be removed of it stays");

        if (::rename (nativePath (ready).c_str(), nativePath (bundle).c_str()) == 0)
            return juce::Result::ok();

        keepWorkFolder = true;
        return juce::Result::fail (notPlaced (bundle) + ": " + describeError (errno) + "; the old one is removed, and the new one waits in "
                                   + ready.getFullPathName() + " for the next start to put it in place");
    }

    /** Swaps the unpacked bundle in. When the work folder holds the only copy of a bundle after a
        failure (the old one could not be put back), keepWorkFolder is set: it must stay.
    */
    juce::Result putInPlace (const juce::File& workFolder, const juce::File& bundle, bool& keepWorkFolder)
    {
        const auto staged = workFolder.getChildFile (stagedName);
        const auto setAside = workFolder.getChildFile (setAsideName);
        const auto oldKept = [&bundle] (int error) { return juce::Result::fail (notPlaced (bundle) + ": " + describeError (error) + "; the old bundle is kept"); };

        // Renamed, never written over: a running host may have the old library mapped, and keeps
        // its copy alive this way. rename(2) moves a symlink as a link.
        if (! standsThere (bundle))
            return ::rename (nativePath (staged).c_str(), nativePath (bundle).c_str()) == 0 ? juce::Result::ok() : failWith (notPlaced (bundle), errno);

        // One atomic step where the file system can: hosts see the old bundle or the new one,
        // never none. The old one lands in the work folder, which is removed afterwards; named for
        // what it now holds, should it outlast this pass.
        if (::renameat2 (AT_FDCWD, nativePath (staged).c_str(), AT_FDCWD, nativePath (bundle).c_str(), RENAME_EXCHANGE) == 0)
        {
            ::rename (nativePath (staged).c_str(), nativePath (setAside).c_str());
            return juce::Result::ok();
        }

        if (errno == EXDEV)
            return replaceInPlace (workFolder, bundle, keepWorkFolder);

        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return oldKept (errno);

        if (::rename (nativePath (bundle).c_str(), nativePath (setAside).c_str()) != 0)
            return errno == EXDEV ? replaceInPlace (workFolder, bundle, keepWorkFolder) : oldKept (errno);

        if (::rename (nativePath (staged).c_str(), nativePath (bundle).c_str()) == 0)
            return juce::Result::ok();

        const auto error = errno;

        // Back at once: a format is never reported while its old bundle waits in the work folder.
        if (::rename (nativePath (setAside).c_str(), nativePath (bundle).c_str()) == 0)
            return oldKept (error);

        keepWorkFolder = true;
        return juce::Result::fail (notPlaced (bundle) + ": " + describeError (error) + "; the old bundle could not be put back either ("
                                   + describeError (errno) + ") and waits in " + setAside.getFullPathName()
                                   + " for the next start to put it back");
    }

    void flushFolder (const juce::File& folder)
    {
        // Makes the rename itself durable; the bundle is in place whatever this reports.
        [[maybe_unused]] const auto error = flushPath (fs::path (nativePath (folder)));
    }

    void addNote (BundleInstaller::Report* report, const juce::String& note)
    {
        if (report != nullptr)
            report->note = report->note.isEmpty() ? note : report->note + "; " + note;
    }

    //==============================================================================
    /** Finishes what killed passes left: puts back a bundle one had set aside and deletes every
        work folder. Must hold the bundle's lock. What the user cannot delete (another user's
        leftover) stays, is mentioned in report, and blocks nothing.
    */
    juce::Result repairUnderLock (const juce::File& installFolder, const juce::String& bundleName, BundleInstaller::Report* report)
    {
        const auto bundle = installFolder.getChildFile (bundleName);
        juce::StringArray remaining;

        for (const auto& name : FileTree::listNames (installFolder))
        {
            const auto leftover = installFolder.getChildFile (name);
            const auto isWork = HiddenNames::isNamed (name, HiddenNames::workFolder (bundleName));

            if (! isWork && ! HiddenNames::isNamed (name, HiddenNames::removedBundle (bundleName)))
                continue;

            const auto setAside = leftover.getChildFile (setAsideName);
            const auto ready = leftover.getChildFile (readyName);

            if (holdsSetAsideBundle (leftover, bundleName, bundle) && ::rename (nativePath (setAside).c_str(), nativePath (bundle).c_str()) != 0)
            {
                // The work folder holds the only copy of the bundle: keep it.
                return failWith ("cannot restore " + bundle.getFullPathName() + " from " + setAside.getFullPathName(), errno);
            }

            // A new bundle left ready goes in; should that fail, it is dropped: the program carries it.
            if (holdsReadyBundle (leftover, bundleName) && removeAll (bundle).wasOk())
                ::rename (nativePath (ready).c_str(), nativePath (bundle).c_str());

            if (removeAll (leftover).failed())
                remaining.add (leftover.getFullPathName());
        }

        if (! remaining.isEmpty())
            addNote (report, "left over from an earlier pass and not removable: " + remaining.joinIntoString (", "));

        return juce::Result::ok();
    }

    /** The usual work folder, or a fresh one beside it when a leftover holds that name. */
    juce::Result makeWorkFolder (const juce::File& installFolder, const juce::String& bundleName, juce::File& workFolder, int* error = nullptr)
    {
        workFolder = BundleInstaller::getWorkFolder (installFolder, bundleName);
        const auto failed = [&workFolder, error]
        {
            if (error != nullptr)
                *error = errno;

            const auto result = failWith ("cannot create work folder " + workFolder.getFullPathName(), errno);
            workFolder = juce::File();
            return result;
        };

        if (::mkdir (nativePath (workFolder).c_str(), 0700) == 0)
            return juce::Result::ok();

        if (errno != EEXIST)
            return failed();

        auto pattern = Utf8Text::toBytes (HiddenNames::withUniquePart (workFolder.getFullPathName(), "XXXXXX"));

        if (::mkdtemp (pattern.data()) == nullptr)
            return failed();

        workFolder = juce::File (Utf8Text::fromBytes (pattern.c_str()));
        return juce::Result::ok();
    }

    /** Out of the hosts' sight without a new folder: a hidden sibling in the same folder. */
    juce::Result renameToHiddenSibling (const juce::File& bundle, const juce::String& bundleName, juce::File& sibling, int& error)
    {
        juce::Random random;

        for (int attempt = 0; attempt < 100; ++attempt)
        {
            auto name = HiddenNames::removedBundle (bundleName);

            if (attempt > 0)
                name = HiddenNames::withUniquePart (name, juce::String::toHexString (random.nextInt64()).substring (0, 8));

            sibling = bundle.getSiblingFile (name);

            if (::renameat2 (AT_FDCWD, nativePath (bundle).c_str(), AT_FDCWD, nativePath (sibling).c_str(), RENAME_NOREPLACE) == 0)
                return juce::Result::ok();

            if ((error = errno) != EEXIST)
                return failWith ("cannot remove " + bundle.getFullPathName(), error);
        }

        return failWith ("cannot remove " + bundle.getFullPathName(), EEXIST);
    }

    int getLockWait (const PassControl* control)
    {
        return control != nullptr ? control->lockWaitMs : PassControl().lockWaitMs;
    }

    const std::atomic<bool>* getStopFlag (const PassControl* control)
    {
        return control != nullptr ? &control->stopRequested : nullptr;
    }

    std::function<void (bool, const juce::String&)> getWaitListener (const PassControl* control, const juce::String& bundleName)
    {
        if (control == nullptr || ! control->onWait)
            return {};

        const auto seconds = juce::String ((getLockWait (control) + 999) / 1000);
        return [control, bundleName, seconds] (bool waiting, const juce::String& holder)
        {
            control->onWait (bundleName, waiting, waiting ? "waiting up to " + seconds + " s: " + holder : juce::String());
        };
    }
}


//==============================================================================
juce::File BundleInstaller::getWorkFolder (const juce::File& installFolder, const juce::String& bundleName)
{
    return installFolder.getChildFile (HiddenNames::workFolder (bundleName));
}

juce::Result BundleInstaller::checkInstallFolder (const juce::File& installFolder, const juce::String& bundleName)
{
    return checkArguments (installFolder, bundleName);
}

juce::File BundleInstaller::findSetAsideBundle (const juce::File& installFolder, const juce::String& bundleName)
{
    if (checkArguments (installFolder, bundleName).failed() || ! FileTree::isFolder (installFolder))
        return {};

    const auto bundle = installFolder.getChildFile (bundleName);

    for (const auto& name : FileTree::listNames (installFolder))
    {
        const auto leftover = installFolder.getChildFile (name);

        if (holdsSetAsideBundle (leftover, bundleName, bundle))
            return leftover.getChildFile (setAsideName);

        if (holdsReadyBundle (leftover, bundleName))
            return leftover.getChildFile (readyName);
    }

    return {};
}

juce::Result BundleInstaller::cleanUpInterruptedPass (const juce::File& installFolder, const juce::String& bundleName, Report* report)
{
    if (const auto check = checkArguments (installFolder, bundleName); check.failed())
        return check;

    if (! FileTree::isFolder (installFolder))
        return juce::Result::ok();

    // A folder another installer is working in is not left over: it is left alone.
    const BundleLock lock (installFolder, bundleName, 0);

    if (! lock.isHeld())
        return juce::Result::ok();

    return repairUnderLock (installFolder, bundleName, report);
}

namespace
{
    /** Runs work on the bundle with its lock held, once what a killed pass left is put right and
        the report says whether a bundle stood there: the start an install and an uninstall share.
    */
    juce::Result withBundleLocked (const juce::File& installFolder, const juce::String& bundleName, PassControl* control,
                                   BundleInstaller::Report* report, const std::function<juce::Result (const juce::File& bundle)>& work)
    {
        const BundleLock lock (installFolder, bundleName, getLockWait (control), getStopFlag (control),
                              getWaitListener (control, bundleName));

        if (! lock.isHeld())
            return lock.getResult();

        if (const auto repaired = repairUnderLock (installFolder, bundleName, report); repaired.failed())
            return repaired;

        const auto bundle = installFolder.getChildFile (bundleName);

        if (report != nullptr)
            report->bundleWasThere = standsThere (bundle);

        return work (bundle);
    }
}

juce::int64 BundleInstaller::getUnpackedSize (const void* zipData, size_t zipSize)
{
    return BundleArchive::getUnpackedSize (zipData, zipSize);
}

juce::Result BundleInstaller::install (const void* zipData, size_t zipSize, const juce::File& installFolder, const juce::String& bundleName,
                                       PassControl* control, Report* report)
{
    if (const auto check = checkArguments (installFolder, bundleName); check.failed())
        return check;

    if (zipData == nullptr || zipSize == 0)
        return juce::Result::fail ("no archive for " + bundleName);

    if (const auto created = FileTree::createFolders (installFolder); created.failed())
        return created;

    return withBundleLocked (installFolder, bundleName, control, report, [&] (const juce::File& bundle)
    {
        if (const auto mounted = checkNoMountInside (bundle); mounted.failed())
            return mounted;

        juce::File workFolder;

        if (const auto made = makeWorkFolder (installFolder, bundleName, workFolder); made.failed())
            return made;

        bool keepWorkFolder = false;
        auto result = unpack (zipData, zipSize, workFolder, bundleName, control);

        if (result.wasOk())
            result = flushToDisk (workFolder.getChildFile (stagedName), bundleName, control);

        // The last moment to stop: from here on the new bundle goes in whole.
        if (result.wasOk() && stopWanted (control))
            result = stoppedResult (bundleName);

        if (result.wasOk())
        {
            ScopedWritableTop writable (bundle);
            result = putInPlace (workFolder, bundle, keepWorkFolder);

            if (result.wasOk())
                writable.keep();
        }

        if (result.wasOk())
            flushFolder (installFolder);

        // On success it holds only the replaced bundle. Should removing it fail, the new bundle is in
        // place all the same, and the next pass tries again.
        if (! keepWorkFolder)
        {
            if (const auto removed = removeAll (workFolder); removed.failed() && result.wasOk())
                addNote (report, "the replaced " + bundleName + " is not fully removable and stays in "
                                 + workFolder.getFullPathName() + ": " + removed.getErrorMessage());
        }

        return result;
    });
}

juce::Result BundleInstaller::uninstall (const juce::File& installFolder, const juce::String& bundleName,
                                         PassControl* control, Report* report)
{
    if (const auto check = checkArguments (installFolder, bundleName); check.failed())
        return check;

    if (! FileTree::isFolder (installFolder))
    {
        if (control != nullptr)
            control->unitsDone.fetch_add (1);

        return juce::Result::ok(); // nothing can stand there
    }

    return withBundleLocked (installFolder, bundleName, control, report, [&] (const juce::File& bundle)
    {
        if (standsThere (bundle))
        {
            if (const auto mounted = checkNoMountInside (bundle); mounted.failed())
                return mounted;

            if (stopWanted (control))
                return stoppedResult (bundleName);

            // Out of the hosts' sight in one step, so that a deletion failing half-way leaves no half
            // bundle where they look: one level down in the work folder, where no host scans, or, when
            // the disk has no room even for that folder, under a hidden name beside it.
            juce::File workFolder, removed;
            int error = 0;
            auto moved = makeWorkFolder (installFolder, bundleName, workFolder, &error);

            if (moved.wasOk())
            {
                ScopedWritableTop writable (bundle);
                removed = workFolder;

                if (::rename (nativePath (bundle).c_str(), nativePath (workFolder.getChildFile (removedName)).c_str()) == 0)
                {
                    writable.keep();
                }
                else
                {
                    error = errno;
                    moved = failWith ("cannot remove " + bundle.getFullPathName(), error);
                    removeAll (workFolder);
                }
            }
            else if (isDiskFull (error))
            {
                moved = renameToHiddenSibling (bundle, bundleName, removed, error);
            }

            // A file system that can move no folder out of where it stands (overlayfs, with the bundle
            // in its lower layer): it goes where it is, and what cannot be deleted stays in sight.
            if (moved.failed() && error == EXDEV)
            {
                removed = bundle;
                moved = juce::Result::ok();
            }

            if (moved.failed())
                return moved;

            // The bundle is gone from its place; what cannot be deleted now, the next pass deletes.
            if (const auto deleted = removeAll (removed); deleted.failed())
            {
                if (removed == bundle)
                    return deleted;

                addNote (report, "the removed " + bundleName + " is not fully removable and stays in "
                                 + removed.getFullPathName() + ": " + deleted.getErrorMessage());
            }
        }

        if (control != nullptr)
            control->unitsDone.fetch_add (1);

        return juce::Result::ok();
    });
}
