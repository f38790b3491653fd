#include "FileTree.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <sys/sysmacros.h>
#include <unistd.h>

const char* FileTree::nativePath (const juce::File& f)
{
    return f.getFullPathName().toRawUTF8();
}

bool FileTree::standsThere (const juce::File& f)
{
    struct stat info;
    return ::lstat (nativePath (f), &info) == 0;
}

namespace
{
    using FileTree::nativePath;

    class TreeWalker
    {
    public:
        enum class Mode { findMountPoint, remove, visit };

        TreeWalker (const juce::File& root, Mode m, const FileTree::Visitor* v = nullptr) : mode (m), visitor (v)
        {
            const auto parentFd = ::open (nativePath (root.getParentDirectory()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

            if (parentFd < 0)
            {
                if (errno != ENOENT)
                    failure = FileTree::failWith ("cannot open " + root.getParentDirectory().getFullPathName(), errno);

                return;
            }

            const auto rootName = root.getFileName().toStdString();
            struct statx info;

            if (::statx (parentFd, rootName.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_UID | STATX_MNT_ID, &info) == 0)
            {
                rootDevice = makedev (info.stx_dev_major, info.stx_dev_minor);
                rootMount = info.stx_mnt_id;
                haveMountIds = (info.stx_mask & STATX_MNT_ID) != 0;
                walk (parentFd, rootName, root.getFullPathName(), {}, true);
            }
            else if (errno != ENOENT)
            {
                failure = FileTree::failWith ("cannot read " + root.getFullPathName(), errno);
            }

            ::close (parentFd);
        }

        juce::Result failure = juce::Result::ok();

    private:
        bool isOtherMount (const struct statx& info, bool isRoot) const
        {
            if (isRoot)
                return false;

            if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
                return true;

            return haveMountIds ? info.stx_mnt_id != rootMount
                                : makedev (info.stx_dev_major, info.stx_dev_minor) != rootDevice;
        }

        void fail (const juce::Result& r)
        {
            if (failure.wasOk())
                failure = r;
        }

        void walk (int parentFd, const std::string& name, const juce::String& shown, const juce::String& relative, bool isRoot)
        {
            struct statx info;
            const auto wanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_MNT_ID | (mode == Mode::visit ? STATX_SIZE : 0u);

            if (::statx (parentFd, name.c_str(), AT_SYMLINK_NOFOLLOW, wanted, &info) != 0)
            {
                if (errno != ENOENT)
                    fail (FileTree::failWith ("cannot read " + shown, errno));

                return;
            }

            if (mode == Mode::visit)
                (*visitor) (parentFd, name, relative, info);

            if (! S_ISDIR (info.stx_mode))
            {
                if (mode == Mode::remove && ::unlinkat (parentFd, name.c_str(), 0) != 0 && errno != ENOENT)
                    fail (FileTree::failWith ("cannot remove " + shown, errno));

                return;
            }

            if (isOtherMount (info, isRoot))
            {
                fail (juce::Result::fail (shown + " is a mount point"));
                return;
            }

            // A bundle may carry read-only folders (0555), which cannot be emptied until their owner
            // may write to them again. Only our own folders, and only when they are to go.
            const auto ownerAll = static_cast<mode_t> (S_IRWXU);

            if (mode == Mode::remove && info.stx_uid == ::geteuid() && (info.stx_mode & ownerAll) != ownerAll)
                ::fchmodat (parentFd, name.c_str(), static_cast<mode_t> (info.stx_mode & 07777) | ownerAll, 0);

            const auto fd = ::openat (parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

            if (fd < 0)
            {
                fail (FileTree::failWith ((mode == Mode::remove ? "cannot remove " : "cannot read ") + shown, errno));
                return;
            }

            std::vector<std::string> children;

            if (auto* dir = ::fdopendir (::dup (fd)))
            {
                while (const auto* entry = ::readdir (dir))
                    if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                        children.emplace_back (entry->d_name);

                ::closedir (dir);
            }

            for (const auto& child : children)
            {
                const auto childName = juce::String::fromUTF8 (child.c_str());
                walk (fd, child, shown + "/" + childName, relative.isEmpty() ? childName : relative + "/" + childName, false);
            }

            ::close (fd);

            if (mode == Mode::remove && failure.wasOk() && ::unlinkat (parentFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                fail (FileTree::failWith ("cannot remove " + shown, errno));
        }

        Mode mode;
        const FileTree::Visitor* visitor;
        dev_t rootDevice = 0;
        juce::uint64 rootMount = 0;
        bool haveMountIds = false;
    };
}

juce::String FileTree::describeError (int error)
{
    return std::error_code (error, std::generic_category()).message();
}

juce::Result FileTree::failWith (const juce::String& what, int error)
{
    return juce::Result::fail (what + ": " + describeError (error));
}

bool FileTree::isDiskFull (int error)
{
    return error == ENOSPC || error == EDQUOT;
}

juce::Result FileTree::removeAll (const juce::File& root)
{
    return TreeWalker (root, TreeWalker::Mode::remove).failure;
}

juce::Result FileTree::findMountPoint (const juce::File& root)
{
    return TreeWalker (root, TreeWalker::Mode::findMountPoint).failure;
}

juce::Result FileTree::visit (const juce::File& root, const Visitor& visitor)
{
    return TreeWalker (root, TreeWalker::Mode::visit, &visitor).failure;
}

juce::Result FileTree::createFolders (const juce::File& folder)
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
