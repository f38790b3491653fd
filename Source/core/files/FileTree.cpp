#include "FileTree.h"

#include "core/formats/Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <sys/sysmacros.h>
#include <unistd.h>

std::string FileTree::nativePath (const juce::File& f)
{
    return Utf8Text::toBytes (f);
}

juce::StringArray FileTree::listNames (const juce::File& folder)
{
    juce::StringArray names;

    if (auto* dir = ::opendir (nativePath (folder).c_str()))
    {
        while (const auto* entry = ::readdir (dir))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.add (Utf8Text::fromBytes (entry->d_name));

        ::closedir (dir);
    }

    return names;
}

bool FileTree::exists (const juce::File& f)
{
    struct stat info;
    return ::stat (nativePath (f).c_str(), &info) == 0;
}

bool FileTree::isFolder (const juce::File& f)
{
    struct stat info;
    return ::stat (nativePath (f).c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

bool FileTree::standsThere (const juce::File& f)
{
    struct stat info;
    return ::lstat (nativePath (f).c_str(), &info) == 0;
}

namespace
{
    /** The first mount point strictly below folder, from the system's table of mounts; empty
        when there is none. For a folder that cannot be searched by walking it.
    */
    std::string findMountBelow (const std::string& folder)
    {
        char resolved[PATH_MAX];

        if (::realpath (folder.c_str(), resolved) == nullptr)
            return {};

        const auto prefix = std::string (resolved) + "/";
        std::ifstream table ("/proc/self/mountinfo");
        std::string line;

        while (std::getline (table, line))
        {
            // The fifth field, with blanks and backslashes written as octal escapes.
            std::istringstream fields (line);
            std::string field, point;

            for (int i = 0; i < 5 && fields >> field; ++i)
                point = field;

            std::string unescaped;

            for (size_t i = 0; i < point.size(); ++i)
            {
                if (point[i] == '\\' && i + 3 < point.size())
                {
                    unescaped += (char) (((point[i + 1] - '0') << 6) | ((point[i + 2] - '0') << 3) | (point[i + 3] - '0'));
                    i += 3;
                }
                else
                {
                    unescaped += point[i];
                }
            }

            if (unescaped.compare (0, prefix.size(), prefix) == 0)
                return unescaped;
        }

        return {};
    }

    using FileTree::nativePath;

    /** The names in a folder, or the errno of what stopped the listing. */
    int listFolder (int fd, std::vector<std::string>& names)
    {
        // A listing of its own: closedir closes the descriptor it reads through.
        const auto copy = ::fcntl (fd, F_DUPFD_CLOEXEC, 0);

        if (copy < 0)
            return errno;

        auto* dir = ::fdopendir (copy);

        if (dir == nullptr)
        {
            const auto error = errno;
            ::close (copy);
            return error;
        }

        int error = 0;

        for (;;)
        {
            errno = 0;
            const auto* entry = ::readdir (dir);

            if (entry == nullptr)
            {
                error = errno;
                break;
            }

            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);
        }

        ::closedir (dir);
        return error;
    }

    /** Walks a tree without recursion, keeping descriptors open for only the deepest few folders on
        the way down: one let go is reopened as its child's "..", and must be the same folder again.
        The path is kept as bytes and turned into text only where it is shown.
    */
    class TreeWalker
    {
    public:
        enum class Mode { findMountPoint, remove, visit };

        TreeWalker (const juce::File& root, Mode m, const FileTree::Visitor* v = nullptr)
            : mode (m), visitor (v), path (nativePath (root)), rootLength (path.size())
        {
            rootParentFd = ::open (nativePath (root.getParentDirectory()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

            if (rootParentFd < 0)
            {
                if (errno != ENOENT)
                    failure = FileTree::failWith ("cannot open " + root.getParentDirectory().getFullPathName(), errno);

                return;
            }

            walk (Utf8Text::toBytes (root.getFileName()));
        }

        ~TreeWalker()
        {
            closeAll();

            if (rootParentFd >= 0)
                ::close (rootParentFd);
        }

        juce::Result failure = juce::Result::ok();

    private:
        struct Folder
        {
            int fd = -1; // -1 once let go
            dev_t device = 0;
            ino_t inode = 0;
            std::string name;
            size_t pathEnd = 0; // where its name ends in path
            std::vector<std::string> children;
            size_t nextChild = 0;
        };

        // Deeper, a folder's descriptor is let go and the folder reopened on the way back up: a
        // call or two per level, where holding them all would use up the open-files limit.
        static constexpr size_t foldersKeptOpen = 32;

        void walk (const std::string& rootName)
        {
            enter (rootParentFd, rootName);

            while (! folders.empty())
            {
                auto& folder = folders.back();

                if (folder.nextChild == folder.children.size())
                {
                    if (! leave())
                        return;

                    continue;
                }

                const auto parentFd = folder.fd;
                const auto name = folder.children[folder.nextChild++]; // a copy: entering may move the folders
                const auto parentEnd = path.size();
                path += '/';
                path += name;

                if (! enter (parentFd, name))
                    path.resize (parentEnd);
            }
        }

        /** Meets what stands at path; true when it is a folder to be walked next. */
        bool enter (int parentFd, const std::string& name)
        {
            const auto isRoot = folders.empty();
            const auto wanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID | (mode == Mode::visit ? STATX_SIZE : 0u);
            struct statx info;

            if (::statx (parentFd, name.c_str(), AT_SYMLINK_NOFOLLOW, wanted, &info) != 0)
            {
                if (errno != ENOENT)
                    fail (FileTree::failWith ("cannot read " + shown(), errno));

                return false;
            }

            if (isRoot)
            {
                rootDevice = makedev (info.stx_dev_major, info.stx_dev_minor);
                rootMount = info.stx_mnt_id;
                haveMountIds = (info.stx_mask & STATX_MNT_ID) != 0;
            }

            if (mode == Mode::visit)
                (*visitor) (parentFd, name, relative(), info);

            if (! S_ISDIR (info.stx_mode))
            {
                if (mode == Mode::remove && ::unlinkat (parentFd, name.c_str(), 0) != 0 && errno != ENOENT)
                    fail (FileTree::failWith ("cannot remove " + shown(), errno));

                return false;
            }

            if (! isRoot && isOtherMount (info))
            {
                fail (juce::Result::fail (shown() + " is a mount point"));
                return false;
            }

            // Nothing can open what lies deeper by its path, and a visitor is handed each path:
            // past this the visit would cost the square of the depth.
            if (mode == Mode::visit && path.size() + 2 >= PATH_MAX)
            {
                fail (juce::Result::fail ("folders nested too deep in " + shown (topmostEnd())));
                return false;
            }

            // A bundle may carry read-only folders (0555), which cannot be emptied until their owner
            // may write to them again. Only our own folders, and only when they are to go.
            const auto ownerAll = static_cast<mode_t> (S_IRWXU);

            if (mode == Mode::remove && info.stx_uid == ::geteuid() && (info.stx_mode & ownerAll) != ownerAll)
                ::fchmodat (parentFd, name.c_str(), static_cast<mode_t> (info.stx_mode & 07777) | ownerAll, 0);

            const auto verb = mode == Mode::remove ? "cannot remove " : "cannot read ";
            Folder folder;
            folder.fd = ::openat (parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

            if (folder.fd < 0)
            {
                // A folder its owner closed (0000) cannot be searched, and is left exactly as it is
                // should the replacement fail: the system's table of mounts says what lies below it.
                if (mode == Mode::findMountPoint && errno == EACCES && info.stx_uid == ::geteuid())
                {
                    if (const auto below = findMountBelow (path); ! below.empty())
                        fail (juce::Result::fail (Utf8Text::fromBytes (below.c_str()) + " is a mount point"));

                    return false;
                }

                fail (FileTree::failWith (verb + shown(), errno));
                return false;
            }

            struct stat opened;

            if (::fstat (folder.fd, &opened) != 0 || opened.st_ino != info.stx_ino
                || opened.st_dev != makedev (info.stx_dev_major, info.stx_dev_minor))
            {
                ::close (folder.fd);
                fail (juce::Result::fail (shown() + " changed while being read"));
                return false;
            }

            if (const auto error = listFolder (folder.fd, folder.children); error != 0)
            {
                ::close (folder.fd);
                fail (FileTree::failWith (verb + shown(), error));
                return false;
            }

            folder.device = opened.st_dev;
            folder.inode = opened.st_ino;
            folder.name = name;
            folder.pathEnd = path.size();
            folders.push_back (std::move (folder));

            if (folders.size() - firstOpen > foldersKeptOpen)
            {
                ::close (folders[firstOpen].fd);
                folders[firstOpen].fd = -1;
                ++firstOpen;
            }

            return true;
        }

        /** Done with the deepest folder (removing it when that is the task); false when its
            parent cannot be had again, which ends the walk.
        */
        bool leave()
        {
            const auto index = folders.size() - 1;
            auto parentFd = rootParentFd;

            if (index > 0)
            {
                auto& parent = folders[index - 1];

                if (parent.fd < 0)
                {
                    const auto parentPath = shown (parent.pathEnd);
                    parent.fd = ::openat (folders[index].fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    struct stat again;
                    auto reopened = juce::Result::ok();

                    if (parent.fd < 0)
                        reopened = FileTree::failWith ("cannot read " + parentPath, errno);
                    else if (::fstat (parent.fd, &again) != 0 || again.st_dev != parent.device || again.st_ino != parent.inode)
                        reopened = juce::Result::fail (parentPath + " changed while being read");

                    if (reopened.failed())
                    {
                        fail (reopened);
                        closeAll();
                        return false;
                    }

                    firstOpen = index - 1;
                }

                parentFd = parent.fd;
            }

            const auto& folder = folders[index];
            ::close (folder.fd);

            if (mode == Mode::remove && failure.wasOk() && ::unlinkat (parentFd, folder.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                fail (FileTree::failWith ("cannot remove " + shown(), errno));

            path.resize (folder.pathEnd - (index > 0 ? folder.name.size() + 1 : 0));
            folders.pop_back();
            return true;
        }

        void closeAll()
        {
            for (auto& folder : folders)
                if (folder.fd >= 0)
                    ::close (folder.fd);

            folders.clear();
            firstOpen = 0;
        }

        bool isOtherMount (const struct statx& info) const
        {
            if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
                return true;

            return haveMountIds ? info.stx_mnt_id != rootMount
                                : makedev (info.stx_dev_major, info.stx_dev_minor) != rootDevice;
        }

        /** Where the name of the root's child on the current path ends: the top of a too-deep nest. */
        size_t topmostEnd() const
        {
            return folders.size() > 1 ? folders[1].pathEnd : path.size();
        }

        /** The path up to end for a message; one longer than a path may be keeps its top and its last name. */
        juce::String shown (size_t end = std::string::npos) const
        {
            end = std::min (end, path.size());

            if (end < PATH_MAX || folders.size() < 2)
                return Utf8Text::fromBytes (path.data(), end);

            const auto lastName = path.rfind ('/', end - 1) + 1;
            return Utf8Text::fromBytes (path.data(), topmostEnd()) + "/.../"
                 + Utf8Text::fromBytes (path.data() + lastName, end - lastName);
        }

        juce::String relative() const
        {
            if (path.size() == rootLength)
                return {};

            return Utf8Text::fromBytes (path.data() + rootLength + 1, path.size() - rootLength - 1);
        }

        void fail (const juce::Result& r)
        {
            if (failure.wasOk())
                failure = r;
        }

        Mode mode;
        const FileTree::Visitor* visitor;
        std::string path; // of what is being met, as the system takes it
        size_t rootLength;
        int rootParentFd = -1;
        std::vector<Folder> folders; // from the root down to the folder being walked
        size_t firstOpen = 0;        // folders above this one have let their descriptors go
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

    if (::mkdir (nativePath (folder).c_str(), 0777) == 0)
        return juce::Result::ok();

    auto error = errno;

    if (error == ENOENT && folder.getParentDirectory() != folder)
    {
        const auto parent = createFolders (folder.getParentDirectory());

        if (parent.failed())
            return parent;

        if (::mkdir (nativePath (folder).c_str(), 0777) == 0)
            return juce::Result::ok();

        error = errno;
    }

    if (error == EEXIST)
    {
        if (isFolder (folder)) // a link to a folder serves as well
            return juce::Result::ok();

        error = ENOTDIR;
    }

    return failWith ("cannot create folder " + path, error);
}
