#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Files another user could have planted: a record, a log, a settings file, a lock file. Any of
    them may be a link to another user's file, a FIFO that no one writes, or a file under /sys that
    never ends. Such a file is opened without following a final link and without blocking, read
    only when it is a regular file, and read up to a cap within a time bound. What is written goes
    through a folder's descriptor, never through a link.
*/
namespace UntrustedFile
{
    /** What one read found. */
    struct Contents
    {
        enum class Status { read, missing, tooLarge, refused };

        Status status = Status::missing;
        std::string bytes;   // all of it when read; the first maxBytes when tooLarge
        juce::String reason; // tooLarge and refused: why, e.g. "a link", "larger than 1048576 bytes"

        bool wasRead() const noexcept { return status == Status::read; }
    };

    /** A read that has not ended by then ends as refused. */
    inline constexpr int readTimeLimitMs = 2000;

    /** The regular file name in the folder folderFd (AT_FDCWD: name is a path), read whole when it
        holds at most maxBytes.
    */
    Contents readAt (int folderFd, const std::string& name, juce::int64 maxBytes);

    Contents read (const juce::File& file, juce::int64 maxBytes);

    /** A file already open (at its start, whatever its offset), as readAt reads it. */
    Contents readOpen (int fd, juce::int64 maxBytes);

    /** A folder opened for reading and writing by name: closed with the object. */
    class Folder
    {
    public:
        Folder() = default;
        Folder (Folder&& other) noexcept;
        Folder& operator= (Folder&& other) noexcept;
        ~Folder();

        bool isOpen() const noexcept { return fd >= 0; }
        int getFd() const noexcept { return fd; }

        /** Not open because a folder on the way is not there (and was not to be made). */
        bool isMissing() const noexcept { return missing; }

        /** Why it is not open, e.g. "/home/u/.local/state/vk_installer is a link, not a folder". */
        const juce::Result& getResult() const noexcept { return result; }

    private:
        friend Folder openOwnFolder (const juce::File&, const juce::StringArray&, bool);

        int fd = -1;
        bool missing = false;
        juce::Result result = juce::Result::fail ("not opened");
    };

    /** The folder base/below[0]/below[1]/..., when it is a real folder (not a link) of this
        process's user. base is followed as given; a link on the way below it is followed only when
        it is this user's own, so that no one else's link leads the way. Missing folders on the way
        are made when create is set.
    */
    Folder openOwnFolder (const juce::File& base, const juce::StringArray& below, bool create);

    /** The file's own folder, as openOwnFolder opens it; nothing is made. */
    Folder openFolderOf (const juce::File& file);

    /** Replaces name in the folder whole: written to a new hidden file beside it, flushed, then
        renamed over it, which replaces a link standing there rather than writing through it.
    */
    juce::Result writeWholeAt (const Folder& folder, const std::string& name, const std::string& bytes);

    /** The same in the file's folder, whoever owns it and however it is reached: for the user's
        own files at a path the user chose.
    */
    juce::Result writeWhole (const juce::File& file, const std::string& bytes);
}
