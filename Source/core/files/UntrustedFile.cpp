/*
 * Reads and writes files that another user could have placed, working through descriptors so that
 * each check and the use after it concern the object actually opened. A read opens with O_NOFOLLOW
 * and O_NONBLOCK, accepts only a regular file after fstat, and copies at most maxBytes plus one
 * byte within readTimeLimitMs, so that Contents can report read, missing, tooLarge or refused.
 * openOwnFolder walks down from a base folder one name at a time with openat and hands the last
 * descriptor to a Folder, which closes it. A write goes to a hidden file beside the target in that
 * folder, is synced, then is renamed over the name.
 */
#include "UntrustedFile.h"

#include "FileTree.h"
#include "core/formats/Utf8Text.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // A FIFO or a device would make a blocking open wait or take a terminal; a link would lead to
    // another user's file.
    constexpr int readFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

    // Builds a refused result with no bytes, so the caller gets the status and a readable reason
    // together.
    UntrustedFile::Contents refuse (juce::String reason)
    {
        UntrustedFile::Contents contents;
        contents.status = UntrustedFile::Contents::Status::refused;
        contents.reason = std::move (reason);
        return contents;
    }

    UntrustedFile::Contents refuseFor (int error)
    {
        // O_NOFOLLOW's answer to a link at the name.
        return refuse (error == ELOOP ? juce::String ("a link") : FileTree::describeError (error));
    }

    // Owns one descriptor and closes it when it goes out of scope, so each early return in readAt
    // and openOwnFolder closes what was opened; -1 means nothing is owned.
    class Descriptor
    {
    public:
        explicit Descriptor (int fdToOwn) noexcept : fd (fdToOwn) {}

        ~Descriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }

        int get() const noexcept { return fd; }

        // Hands the descriptor out and leaves -1 behind, so the destructor no longer closes it; a
        // Folder or the next step of the walk takes it over.
        int release() noexcept { return std::exchange (fd, -1); }

        // Closes the owned descriptor before taking the new one; openOwnFolder uses this to step
        // one level down while keeping only the current folder open.
        void reset (int fdToOwn) noexcept
        {
            if (fd >= 0)
                ::close (fd);

            fd = fdToOwn;
        }

    private:
        int fd;

        JUCE_DECLARE_NON_COPYABLE (Descriptor)
    };

    // Looks at the name itself with AT_SYMLINK_NOFOLLOW and returns true only for a symlink,
    // writing its owner; a missing name, or one that cannot be stat'ed, counts as no link and
    // leaves owner unchanged, so the open that follows decides.
    bool isLink (int folderFd, const char* name, uid_t* owner)
    {
        struct stat info;

        if (::fstatat (folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISLNK (info.st_mode))
            return false;

        *owner = info.st_uid;
        return true;
    }
}

// Reads from offset zero with pread whatever the descriptor's own offset is, and stops at end of
// file, past maxBytes, or after the deadline.
UntrustedFile::Contents UntrustedFile::readOpen (int fd, juce::int64 maxBytes)
{
    struct stat info;

    if (::fstat (fd, &info) != 0)
        return refuseFor (errno);

    // A FIFO, a device or a folder is refused here, judged on the object that was opened rather
    // than on the name.
    if (! S_ISREG (info.st_mode))
        return refuse ("not a regular file");

    Contents contents;
    contents.status = Contents::Status::read;

    // A file under /sys or /proc can say it is empty and never end: the cap and the clock bound
    // the read, not its size.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) readTimeLimitMs;
    char buffer[16384];
    auto seekable = true;

    for (;;)
    {
        // Asks for one byte past the cap, so a file of exactly maxBytes ends with got == 0 while a
        // longer one is caught; e.g. maxBytes 100 with 90 bytes held asks for 11.
        const auto wanted = (size_t) juce::jmin ((juce::int64) sizeof (buffer), maxBytes + 1 - (juce::int64) contents.bytes.size());
        // pread takes its offset from the bytes already held; after ESPIPE the loop uses read,
        // which carries on from the descriptor's own position.
        const auto got = seekable ? ::pread (fd, buffer, wanted, (off_t) contents.bytes.size()) : ::read (fd, buffer, wanted);

        // A signal that interrupts the call is retried, not taken as a failure.
        if (got < 0 && errno == EINTR)
            continue;

        // Some files under /sys and /proc can only be read from where they stand.
        if (got < 0 && errno == ESPIPE && seekable && contents.bytes.empty())
        {
            // Switched only before anything is appended, so no byte is read twice or skipped.
            seekable = false;
            continue;
        }

        // EAGAIN: a file that has nothing to give yet would have made a blocking read wait.
        if (got < 0)
            return refuse (errno == EAGAIN || errno == EWOULDBLOCK ? juce::String ("it would not give its content without waiting")
                                                                   : FileTree::describeError (errno));

        if (got == 0)
            return contents;

        contents.bytes.append (buffer, (size_t) got);

        // Holding more than maxBytes proves the file is larger; the first maxBytes are kept, e.g.
        // maxBytes 100 and 101 bytes held leaves 100 and the status tooLarge.
        if ((juce::int64) contents.bytes.size() > maxBytes)
        {
            contents.bytes.resize ((size_t) maxBytes);
            contents.status = Contents::Status::tooLarge;
            contents.reason = "larger than " + juce::String (maxBytes) + " bytes";
            return contents;
        }

        // Checked after each chunk, so a file that keeps giving data is cut off; with
        // readTimeLimitMs 2000 the reason reads "2 s".
        if (juce::Time::getMillisecondCounter() > deadline)
            return refuse ("it did not end within " + juce::String (readTimeLimitMs / 1000) + " s");
    }
}

// A missing name gives the default Contents, whose status is missing, rather than a refusal; any
// other open failure is refused with the system's reason.
UntrustedFile::Contents UntrustedFile::readAt (int folderFd, const std::string& name, juce::int64 maxBytes)
{
    const Descriptor file { ::openat (folderFd, name.c_str(), readFlags) };

    if (file.get() < 0)
        return errno == ENOENT ? Contents() : refuseFor (errno);

    return readOpen (file.get(), maxBytes);
}

// With AT_FDCWD, openat takes the native path as given, absolute or relative to the working
// directory.
UntrustedFile::Contents UntrustedFile::read (const juce::File& file, juce::int64 maxBytes)
{
    return readAt (AT_FDCWD, FileTree::nativePath (file), maxBytes);
}

//==============================================================================
UntrustedFile::Folder::Folder (Folder&& other) noexcept
    : fd (std::exchange (other.fd, -1)), missing (other.missing), result (other.result)
{
}

// Closes the descriptor this Folder held before taking over the other's, and leaves the other at
// -1 so only one object closes it; self-assignment is skipped, since closing first would lose the
// descriptor.
UntrustedFile::Folder& UntrustedFile::Folder::operator= (Folder&& other) noexcept
{
    if (this != &other)
    {
        if (fd >= 0)
            ::close (fd);

        fd = std::exchange (other.fd, -1);
        missing = other.missing;
        result = other.result;
    }

    return *this;
}

UntrustedFile::Folder::~Folder()
{
    if (fd >= 0)
        ::close (fd);
}

// Keeps one descriptor on the current folder and opens each part of below relative to it, so the
// walk continues from the folder actually reached; path grows alongside only for the messages.
UntrustedFile::Folder UntrustedFile::openOwnFolder (const juce::File& base, const juce::StringArray& below, bool create)
{
    Folder folder;
    auto path = base.getFullPathName();

    // Stores a failure naming the path reached so far and moves the Folder out; the Descriptor
    // objects still in scope close what was opened.
    const auto fail = [&folder, &path] (const juce::String& why)
    {
        folder.result = juce::Result::fail (path + " " + why);
        return std::move (folder);
    };

    // Only ENOENT marks the Folder missing, so a caller can tell an absent folder from one that is
    // there but cannot be used.
    const auto failToOpen = [&] (int error)
    {
        folder.missing = error == ENOENT;
        return fail (error == ELOOP ? juce::String ("is a link, not a folder")
                     : error == ENOTDIR ? juce::String ("is not a folder")
                                        : "cannot be opened: " + FileTree::describeError (error));
    };

    // Only the last folder must not be a link at all: base is where the caller chose to look.
    uid_t linkOwner = 0;

    // With nothing below, base is itself the last folder, so a link there is refused before it is
    // opened.
    if (below.isEmpty() && isLink (AT_FDCWD, FileTree::nativePath (base).c_str(), &linkOwner))
        return failToOpen (ELOOP);

    // O_DIRECTORY makes the open fail with ENOTDIR on anything but a folder; base is followed
    // through links only when parts remain below it.
    Descriptor current { ::open (FileTree::nativePath (base).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (below.isEmpty() ? O_NOFOLLOW : 0)) };

    if (current.get() < 0)
        return failToOpen (errno);

    for (int i = 0; i < below.size(); ++i)
    {
        const auto& part = below.getReference (i);
        const auto bytes = Utf8Text::toBytes (part);
        const auto* name = bytes.c_str();
        const auto last = i == below.size() - 1;
        // e.g. path "/a/" and part "b" give "/a/b"; trailing slashes are trimmed so none is
        // doubled.
        path = path.trimCharactersAtEnd ("/") + "/" + part;

        // EEXIST is accepted, so a folder that was already there, or was made by another process
        // at the same moment, is then checked like any other.
        if (create && ::mkdirat (current.get(), name, 0777) != 0 && errno != EEXIST)
            return fail ("cannot be made: " + FileTree::describeError (errno));

        const auto link = isLink (current.get(), name, &linkOwner);

        // The last part must be a real folder whoever owns a link there; earlier parts may be
        // links only when this user owns them.
        if (link && last)
            return failToOpen (ELOOP);

        if (link && linkOwner != ::geteuid())
            return fail ("is a link of another user's");

        // Followed only when the check above found it this user's own link.
        Descriptor next { ::openat (current.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW)) };

        if (next.get() < 0)
            return failToOpen (errno);

        // The parent is closed only once the child is open, so at most two folder descriptors are
        // held at a time.
        current.reset (next.release());
    }

    struct stat info;

    if (::fstat (current.get(), &info) != 0)
        return fail ("cannot be read: " + FileTree::describeError (errno));

    // Ownership is judged on the opened folder itself, whatever path led to it.
    if (info.st_uid != ::geteuid())
        return fail ("belongs to another user (uid " + juce::String ((juce::int64) info.st_uid) + ")");

    folder.fd = current.release();
    folder.result = juce::Result::ok();
    return folder;
}

// Passing nothing below makes the parent the last folder, so it is refused when it is a link, and
// it is never made.
UntrustedFile::Folder UntrustedFile::openFolderOf (const juce::File& file)
{
    return openOwnFolder (file.getParentDirectory(), {}, false);
}

// Names are relative to folderFd; the target changes only at the rename, so a failure before it
// leaves the old content in place.
static juce::Result writeWholeIn (int folderFd, const std::string& name, const std::string& bytes)
{
    juce::Random random;
    std::string temp;
    int fd = -1;

    // O_EXCL with O_NOFOLLOW: a name someone planted in the meantime is passed over, never opened.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt)
    {
        // A random 64-bit hex suffix makes a clash unlikely; up to 100 names are tried on EEXIST,
        // and any other error stops the loop at once.
        temp = "." + name + "." + juce::String::toHexString (random.nextInt64()).toStdString() + ".tmp";
        fd = ::openat (folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

        if (fd < 0 && errno != EEXIST)
            break;
    }

    // errno still holds the last openat error here, since no call runs after it in the loop.
    if (fd < 0)
        return FileTree::failWith ("cannot make a file beside it", errno);

    auto error = 0;

    // A short write only advances written; EINTR retries, and any other error ends the loop with
    // error set.
    for (size_t written = 0; written < bytes.size() && error == 0;)
    {
        const auto done = ::write (fd, bytes.data() + written, bytes.size() - written);

        if (done >= 0)
            written += (size_t) done;
        else if (errno != EINTR)
            error = errno;
    }

    // Flushed before the rename, so that a crash after it leaves the new content.
    if (error == 0 && ::fsync (fd) != 0)
        error = errno;

    // close can report a write error that was deferred, so its failure counts when nothing failed
    // before.
    if (::close (fd) != 0 && error == 0)
        error = errno;

    if (error == 0 && ::renameat (folderFd, temp.c_str(), folderFd, name.c_str()) != 0)
        error = errno;

    // On any failure the temporary file is removed, so no hidden file is left beside the target.
    if (error == 0)
        return juce::Result::ok();

    ::unlinkat (folderFd, temp.c_str(), 0);
    return juce::Result::fail (FileTree::describeError (error));
}

// A Folder that failed to open passes its own reason on unchanged.
juce::Result UntrustedFile::writeWholeAt (const Folder& folder, const std::string& name, const std::string& bytes)
{
    if (! folder.isOpen())
        return folder.getResult();

    return writeWholeIn (folder.getFd(), name, bytes);
}

juce::Result UntrustedFile::writeWhole (const juce::File& file, const std::string& bytes)
{
    // The parent is opened by path, following links, and closed after the write whether or not it
    // succeeded.
    const auto folderFd = ::open (FileTree::nativePath (file.getParentDirectory()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (folderFd < 0)
        return FileTree::failWith ("cannot open " + file.getParentDirectory().getFullPathName(), errno);

    const auto result = writeWholeIn (folderFd, Utf8Text::toBytes (file.getFileName()), bytes);
    ::close (folderFd);
    return result;
}
