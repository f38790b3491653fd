#include "StagedWriter.h"

#include "PassControl.h"
#include "core/archive/EntryRules.h"
#include "core/archive/ZipDirectory.h"
#include "core/files/FileTree.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr auto stoppedResult = PassControl::stoppedResult;
    constexpr auto stopWanted = PassControl::stopWanted;
    using EntryRules::installedModeBits;
    using FileTree::failWith;
    using FileTree::isDiskFull;
    using FileTree::nativePath;
    using FileTree::standsThere;
    using ZipDirectory::Kind;
    using ZipDirectory::kindOf;
    using ZipDirectory::read16;
    using ZipDirectory::read32;
    using ZipDirectory::readZip64;
    using ZipDirectory::Record;

    //==============================================================================
    // Unpacking: every path is opened relative to the work folder's descriptor, one component at a
    // time and never through a link, so no working folder is involved and nothing outside the
    // work folder can be reached.
    constexpr size_t blockSize = 256 * 1024;

    // Writeback of what was written starts every so often, so that the flush before the swap
    // finds little left to write.
    constexpr off_t writebackStep = 8 * 1024 * 1024;

    struct Times
    {
        timespec modified { 0, UTIME_OMIT }, accessed { 0, UTIME_OMIT };
        bool known() const { return modified.tv_nsec != UTIME_OMIT || accessed.tv_nsec != UTIME_OMIT; }
    };

    /** The extended timestamp (UT) field's times, where the extra field holds one. */
    void readUnixTimes (const juce::uint8* extra, size_t extraSize, Times& times)
    {
        for (size_t at = 0; at + 4 <= extraSize;)
        {
            const auto id = read16 (extra + at), length = read16 (extra + at + 2);
            const auto end = std::min (extraSize, at + 4 + length);

            if (id == 0x5455 && at + 5 <= end)
            {
                const auto flags = extra[at + 4];
                auto field = at + 5;

                for (auto* time : { &times.modified, &times.accessed })
                {
                    const auto bit = time == &times.modified ? 1 : 2;

                    if ((flags & bit) == 0 || field + 4 > end)
                        continue;

                    *time = { (time_t) (juce::int32) read32 (extra + field), 0 };
                    field += 4;
                }

                return;
            }

            at += 4 + length;
        }
    }

    /** An entry's times: its local header's extended timestamp, else the central directory's,
        else the DOS date and time, which are local time.
    */
    Times timesOf (const Record& record, const juce::uint8* localExtra, size_t localExtraSize)
    {
        Times times;
        readUnixTimes (localExtra, localExtraSize, times);

        if (times.modified.tv_nsec == UTIME_OMIT)
            readUnixTimes (record.extra, record.extraSize, times);

        if (times.modified.tv_nsec == UTIME_OMIT)
        {
            const auto date = record.dosTime >> 16, time = record.dosTime & 0xffff;
            std::tm fields {};
            fields.tm_year = (int) ((date >> 9) & 0x7f) + 80;
            fields.tm_mon = (int) ((date >> 5) & 0x0f) - 1;
            fields.tm_mday = (int) (date & 0x1f);
            fields.tm_hour = (int) ((time >> 11) & 0x1f);
            fields.tm_min = (int) ((time >> 5) & 0x3f);
            fields.tm_sec = (int) ((time << 1) & 0x3e);
            fields.tm_isdst = -1;
            times.modified = { std::mktime (&fields), 0 };
        }

        return times;
    }

    juce::Result damaged (const juce::String& name, const juce::String& reason)
    {
        return juce::Result::fail ("damaged archive entry " + name + ": " + reason);
    }

    juce::Result cannotUnpack (const juce::String& name, int error)
    {
        if (isDiskFull (error))
            return juce::Result::fail ("disk full while writing " + name);

        return failWith ("cannot unpack " + name, error);
    }

    class Unpacker
    {
    public:
        Unpacker (const juce::uint8* zipToUse, size_t zipSizeToUse, int workFolderFd, const juce::String& bundle, PassControl* passControl,
                  size_t fileCount)
            : zip (zipToUse), zipSize (zipSizeToUse), workFd (workFolderFd), bundleName (bundle), control (passControl),
              flushFileSystem (fileCount > maxUnsynced)
        {
        }

        ~Unpacker()
        {
            for (const auto& file : unsynced)
                if (file.fd >= 0)
                    ::close (file.fd);

            closeFolders();
        }

        /** Unpacks one entry to stagedPath, relative to the work folder. */
        juce::Result unpack (const Record& record, const std::string& stagedPath)
        {
            const auto name = record.shownName();
            const auto kind = kindOf (record);
            const juce::uint8* data = nullptr;
            Times times;

            if (const auto found = findData (record, name, data, times); found.failed())
                return found;

            const auto slash = stagedPath.rfind ('/');
            const auto parentPath = slash == std::string::npos ? std::string() : stagedPath.substr (0, slash);
            const auto leaf = slash == std::string::npos ? stagedPath : stagedPath.substr (slash + 1);
            const auto parentFd = folderAt (parentPath);

            if (parentFd < 0)
                return cannotUnpack (name, errno);

            if (kind == Kind::folder)
                return makeFolder (record, name, parentFd, leaf, stagedPath, times);

            if (kind == Kind::link)
                return makeLink (record, name, data, parentFd, leaf, times);

            return makeFile (record, name, data, parentFd, leaf, times);
        }

        /** Folder modes and times, set once their contents are in: the deepest first. Then the
            files not yet flushed are: the changes to the folders go to the disk in the same
            journal commit, and flushing the folders afterwards finds nothing left to commit.
        */
        juce::Result finish()
        {
            for (auto it = folderFixes.rbegin(); it != folderFixes.rend(); ++it)
            {
                const auto fd = folderAt (it->first);
                const auto& times = it->second.times;
                const timespec both[] { times.accessed, times.modified };

                if (fd < 0
                    || (it->second.mode >= 0 && ::fchmod (fd, (mode_t) it->second.mode) != 0)
                    || (times.known() && ::futimens (fd, both) != 0))
                    return cannotUnpack (bundleName, errno);
            }

            return flushUnsynced();
        }

    private:
        struct FolderFix
        {
            int mode = -1;
            Times times;
        };

        const juce::uint8* zip;
        size_t zipSize;
        int workFd;
        juce::String bundleName;
        PassControl* control;

        std::map<std::string, int> folders;          // open folders below the work folder, by path
        std::map<std::string, FolderFix> folderFixes; // by path: what "finish" sets
        std::unique_ptr<inflate_state> inflater;
        std::vector<juce::uint8> buffer;

        struct Unsynced
        {
            int fd;
            juce::String name;
            juce::uint64 size;
        };

        // Files written whole and not yet flushed, kept open. They are flushed together: the
        // first flush commits them all, and each one after it finds its file on the disk already,
        // where a flush after every small file would wait for a commit of its own.
        std::vector<Unsynced> unsynced;
        static constexpr size_t maxUnsynced = 128;

        // Even a flush that finds its file on the disk asks the disk to empty its cache, some
        // 0.1 ms each: a bundle of thousands of small files spent a second on them. Its files are
        // closed once written (fd -1) and made durable by one flush of the file system instead,
        // which also waits for whatever else is being written there, so only bundles of more
        // files than one batch take it.
        const bool flushFileSystem;

        /** Flushes and closes every unsynced file, counting each a second time once it is on the
            disk: on a slow disk, flushing is most of the wait.
        */
        juce::Result flushUnsynced()
        {
            if (flushFileSystem)
            {
                if (unsynced.empty())
                    return juce::Result::ok();

                // A write-back error anywhere on the file system since the work folder was opened
                // is reported here, so nothing written can have failed unseen.
                if (::syncfs (workFd) != 0)
                    return isDiskFull (errno) ? juce::Result::fail ("disk full while writing " + bundleName)
                                              : failWith ("cannot write " + bundleName + " to disk", errno);

                juce::uint64 total = 0;

                for (const auto& file : unsynced)
                    total += file.size;

                unsynced.clear();
                return counted ((size_t) total);
            }

            auto result = juce::Result::ok();
            size_t done = 0;

            for (; done < unsynced.size() && result.wasOk(); ++done)
            {
                const auto& file = unsynced[done];

                if (::fsync (file.fd) != 0)
                    result = isDiskFull (errno) ? juce::Result::fail ("disk full while writing " + file.name)
                                                : failWith ("cannot write " + file.name + " to disk", errno);

                if (::close (file.fd) != 0 && result.wasOk())
                    result = cannotUnpack (file.name, errno);

                if (result.wasOk())
                    result = counted ((size_t) file.size);
            }

            unsynced.erase (unsynced.begin(), unsynced.begin() + (std::ptrdiff_t) done);
            return result;
        }

        void closeFolders()
        {
            for (const auto& folder : folders)
                ::close (folder.second);

            folders.clear();
        }

        /** The open folder at path (relative to the work folder, "" for the work folder itself),
            made when missing, as a folder its entries only imply. -1 with errno when it cannot be
            opened as a folder of its own: a link, say.
        */
        int folderAt (const std::string& path)
        {
            if (path.empty())
                return workFd;

            if (const auto found = folders.find (path); found != folders.end())
                return found->second;

            const auto slash = path.rfind ('/');
            const auto parent = folderAt (slash == std::string::npos ? std::string() : path.substr (0, slash));
            const auto leaf = slash == std::string::npos ? path : path.substr (slash + 1);

            if (parent < 0)
                return -1;

            constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            auto fd = ::openat (parent, leaf.c_str(), flags);

            if (fd < 0 && errno == ENOENT)
            {
                if (::mkdirat (parent, leaf.c_str(), 0777) != 0 && errno != EEXIST)
                    return -1;

                fd = ::openat (parent, leaf.c_str(), flags);
                struct stat info;

                // Made as the umask has it; should that leave no room to write its contents,
                // that room is only lent until the end.
                if (fd >= 0 && ::fstat (fd, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU)
                {
                    folderFixes[path].mode = (int) (info.st_mode & 07777);
                    ::fchmod (fd, (info.st_mode & 07777) | S_IRWXU);
                }
            }

            if (fd < 0)
                return -1;

            // Bundles hold few folders; a pathological archive must not run out of descriptors.
            if (folders.size() >= 256)
                closeFolders();

            folders[path] = fd;
            return fd;
        }

        /** Where the entry's data starts, from its local header, which must agree with the
            central directory.
        */
        juce::Result findData (const Record& record, const juce::String& name, const juce::uint8*& data, Times& times) const
        {
            constexpr size_t headerSize = 30;
            const auto at = record.localOffset;

            if (at > zipSize || zipSize - at < headerSize || read32 (zip + at) != 0x04034b50)
                return damaged (name, "no local header where the central directory points");

            const auto* local = zip + at;
            const auto nameSize = read16 (local + 26), extraSize = read16 (local + 28);

            if (zipSize - at - headerSize < (size_t) nameSize + extraSize)
                return damaged (name, "the local header runs past the end of the archive");

            const auto flags = read16 (local + 6);
            const auto crc = read32 (local + 14);
            juce::uint64 compressedSize = read32 (local + 18), size = read32 (local + 22);
            readZip64 (local + headerSize + nameSize, extraSize, { &size, &compressedSize });

            // With a data descriptor (flag 8) the local header may leave these 0.
            const auto agrees = [&flags] (juce::uint64 localValue, juce::uint64 recorded)
            {
                return localValue == recorded || ((flags & 8) != 0 && localValue == 0);
            };

            if (std::string_view (reinterpret_cast<const char*> (local + headerSize), nameSize) != record.name
                || read16 (local + 8) != record.method || ! agrees (crc, record.crc)
                || ! agrees (compressedSize, record.compressedSize) || ! agrees (size, record.size))
                return damaged (name, "the local header and the central directory disagree");

            if ((record.flags & 1) != 0)
                return damaged (name, "encrypted entries are not supported");

            if (record.method != 0 && record.method != 8)
                return damaged (name, "unsupported compression method " + juce::String (record.method));

            const auto dataAt = at + headerSize + nameSize + extraSize;

            if (record.compressedSize > zipSize - dataAt)
                return damaged (name, "its data runs past the end of the archive");

            data = zip + dataAt;
            times = timesOf (record, local + headerSize + nameSize, extraSize);
            return juce::Result::ok();
        }

        /** Hands the entry's unpacked bytes to take, block by block, then checks their size and
            CRC against the central directory.
        */
        template <typename Take>
        juce::Result produce (const Record& record, const juce::String& name, const juce::uint8* data, Take&& take)
        {
            juce::uint64 total = 0;
            juce::uint32 crc = 0;

            const auto give = [&] (const juce::uint8* bytes, size_t size)
            {
                total += size;

                if (total > record.size)
                    return damaged (name, "holds more than the " + juce::String ((juce::int64) record.size) + " bytes recorded");

                return take (bytes, size);
            };

            if (record.method == 0)
            {
                for (juce::uint64 done = 0; done < record.compressedSize;)
                {
                    const auto size = (size_t) std::min<juce::uint64> (blockSize, record.compressedSize - done);
                    crc = crc32_gzip_refl (crc, data + done, size);

                    if (const auto taken = give (data + done, size); taken.failed())
                        return taken;

                    done += size;
                }
            }
            else
            {
                if (inflater == nullptr)
                {
                    inflater = std::make_unique<inflate_state>();
                    buffer.resize (blockSize);
                }

                auto& state = *inflater;
                isal_inflate_init (&state);
                state.crc_flag = ISAL_GZIP_NO_HDR; // the zip's CRC-32, computed as it inflates
                auto inputLeft = record.compressedSize;
                const auto* input = data;

                for (;;)
                {
                    if (state.avail_in == 0 && inputLeft > 0)
                    {
                        const auto size = (juce::uint32) std::min<juce::uint64> (inputLeft, 1u << 30);
                        state.next_in = const_cast<juce::uint8*> (input);
                        state.avail_in = size;
                        input += size;
                        inputLeft -= size;
                    }

                    state.next_out = buffer.data();
                    state.avail_out = (juce::uint32) buffer.size();
                    const auto status = isal_inflate (&state);
                    const auto produced = buffer.size() - state.avail_out;

                    if (status < 0)
                        return damaged (name, "the compressed data is invalid");

                    if (produced > 0)
                        if (const auto taken = give (buffer.data(), produced); taken.failed())
                            return taken;

                    if (state.block_state == ISAL_BLOCK_FINISH)
                        break;

                    if (produced == 0 && state.avail_in == 0 && inputLeft == 0)
                        return damaged (name, "the compressed data ends early");
                }

                crc = state.crc;
            }

            if (total != record.size)
                return damaged (name, "holds " + juce::String ((juce::int64) total) + " bytes, recorded " + juce::String ((juce::int64) record.size));

            if (crc != record.crc)
                return damaged (name, "ZIP bad CRC: 0x" + juce::String::toHexString ((juce::int64) crc)
                                      + " should be 0x" + juce::String::toHexString ((juce::int64) record.crc));

            return juce::Result::ok();
        }

        /** Counts the bytes and says whether the pass asks to stop. */
        juce::Result counted (size_t size)
        {
            if (control == nullptr)
                return juce::Result::ok();

            control->unitsDone.fetch_add ((juce::int64) size, std::memory_order_relaxed);
            return stopWanted (control) ? stoppedResult (bundleName) : juce::Result::ok();
        }

        /** Only what is no folder gives way to a later entry of the same name, as a file is
            replaced; nothing is followed.
        */
        static bool clearedForReplacement (int parentFd, const std::string& leaf)
        {
            struct stat info;
            return ::fstatat (parentFd, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISDIR (info.st_mode)
                && ::unlinkat (parentFd, leaf.c_str(), 0) == 0;
        }

        static int modeOf (const Record& record, Kind kind)
        {
            if (record.madeOnUnix && (record.unixMode() & 07777) != 0)
                return (int) (record.unixMode() & installedModeBits);

            // What the zip format's own attributes say: a read-only flag at most.
            const auto mode = kind == Kind::folder ? 0775 : 0664;
            return (record.attributes & 1) != 0 ? mode & 0555 : mode;
        }

        juce::Result makeFolder (const Record& record, const juce::String& name, int parentFd, const std::string& leaf,
                                 const std::string& stagedPath, const Times& times)
        {
            // Room to write its contents until the end, when its own mode is set.
            if (::mkdirat (parentFd, leaf.c_str(), 0700) != 0)
            {
                struct stat info;

                if (errno != EEXIST || ::fstatat (parentFd, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                    return cannotUnpack (name, errno);

                if (! S_ISDIR (info.st_mode))
                {
                    if (! clearedForReplacement (parentFd, leaf) || ::mkdirat (parentFd, leaf.c_str(), 0700) != 0)
                        return cannotUnpack (name, errno);
                }
                else if ((info.st_mode & S_IRWXU) != S_IRWXU && ::fchmodat (parentFd, leaf.c_str(), (info.st_mode & 07777) | S_IRWXU, 0) != 0)
                {
                    return cannotUnpack (name, errno);
                }
            }

            folderFixes[stagedPath] = { modeOf (record, Kind::folder), times };
            return juce::Result::ok();
        }

        juce::Result makeLink (const Record& record, const juce::String& name, const juce::uint8* data, int parentFd,
                               const std::string& leaf, const Times& times)
        {
            if (record.size >= PATH_MAX)
                return cannotUnpack (name, ENAMETOOLONG);

            std::string target;
            const auto produced = produce (record, name, data, [&target] (const juce::uint8* bytes, size_t size)
            {
                target.append (reinterpret_cast<const char*> (bytes), size);
                return juce::Result::ok();
            });

            if (produced.failed())
                return produced;

            if (::symlinkat (target.c_str(), parentFd, leaf.c_str()) != 0
                && ! (errno == EEXIST && clearedForReplacement (parentFd, leaf) && ::symlinkat (target.c_str(), parentFd, leaf.c_str()) == 0))
                return cannotUnpack (name, errno);

            const timespec both[] { times.accessed, times.modified };

            if (times.known() && ::utimensat (parentFd, leaf.c_str(), both, AT_SYMLINK_NOFOLLOW) != 0)
                return cannotUnpack (name, errno);

            return juce::Result::ok();
        }

        juce::Result makeFile (const Record& record, const juce::String& name, const juce::uint8* data, int parentFd,
                               const std::string& leaf, const Times& times)
        {
            constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
            auto fd = ::openat (parentFd, leaf.c_str(), flags, 0600);

            if (fd < 0 && errno == EEXIST && clearedForReplacement (parentFd, leaf))
                fd = ::openat (parentFd, leaf.c_str(), flags, 0600);

            // The files waiting for their flush hold the descriptors the process may have.
            if (fd < 0 && errno == EMFILE && ! unsynced.empty())
            {
                if (const auto flushed = flushUnsynced(); flushed.failed())
                    return flushed;

                fd = ::openat (parentFd, leaf.c_str(), flags, 0600);
            }

            if (fd < 0)
                return cannotUnpack (name, errno);

            off_t written = 0, writebackFrom = 0;

            auto result = produce (record, name, data, [&] (const juce::uint8* bytes, size_t size)
            {
                for (auto left = size; left > 0;)
                {
                    const auto done = ::write (fd, bytes + (size - left), left);

                    if (done < 0 && errno == EINTR)
                        continue;

                    if (done <= 0)
                        return cannotUnpack (name, done < 0 ? errno : ENOSPC);

                    left -= (size_t) done;
                    written += done;
                }

                if (written - writebackFrom >= writebackStep)
                {
                    ::sync_file_range (fd, writebackFrom, written - writebackFrom, SYNC_FILE_RANGE_WRITE);
                    writebackFrom = written;
                }

                return counted (size);
            });

            // The flush of the file system takes small files' data in one go.
            if (result.wasOk() && written > writebackFrom && ! flushFileSystem)
                ::sync_file_range (fd, writebackFrom, written - writebackFrom, SYNC_FILE_RANGE_WRITE);

            const timespec both[] { times.accessed, times.modified };

            if (result.wasOk() && (::fchmod (fd, (mode_t) modeOf (record, Kind::file)) != 0
                                   || (times.known() && ::futimens (fd, both) != 0)))
                result = cannotUnpack (name, errno);

            if (result.failed())
            {
                ::close (fd);
                return result;
            }

            // On the disk before the bundle is swapped in: flushed with the others, at the end or
            // once too many wait.
            if (flushFileSystem)
            {
                if (::close (fd) != 0)
                    return cannotUnpack (name, errno);

                unsynced.push_back ({ -1, name, record.size });
                return juce::Result::ok();
            }

            unsynced.push_back ({ fd, name, record.size });
            return unsynced.size() < maxUnsynced ? juce::Result::ok() : flushUnsynced();
        }
    };
}

juce::Result StagedWriter::unpack (const void* zipData, size_t zipSize, const juce::File& workFolder, const char* stagedName,
                                   const juce::String& bundleName, PassControl* control)
{
    const auto* zip = static_cast<const juce::uint8*> (zipData);
    std::vector<Record> records;

    if (const auto failure = ZipDirectory::readDirectory (zip, zipSize, records); failure.isNotEmpty())
        return juce::Result::fail ("cannot read the archive of " + bundleName + ": " + failure);

    if (records.empty())
        return juce::Result::fail ("cannot read the archive of " + bundleName + ": it holds no entries");

    const auto workFd = ::open (nativePath (workFolder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (workFd < 0)
        return failWith ("cannot enter work folder " + workFolder.getFullPathName(), errno);

    auto result = juce::Result::ok();

    {
        const auto fileCount = (size_t) std::count_if (records.begin(), records.end(),
                                                       [] (const Record& r) { return kindOf (r) == Kind::file; });
        Unpacker unpacker (zip, zipSize, workFd, bundleName, control, fileCount);

        for (const auto& record : records)
        {
            if (stopWanted (control))
            {
                result = stoppedResult (bundleName);
                break;
            }

            std::string stagedPath;
            result = EntryRules::stagedPathOf (record, bundleName, stagedName, stagedPath);

            if (result.wasOk())
                result = unpacker.unpack (record, stagedPath);

            if (result.failed())
                break;
        }

        if (result.wasOk())
            result = unpacker.finish();
    }

    ::close (workFd);

    if (result.failed())
        return result;

    if (! standsThere (workFolder.getChildFile (stagedName)))
        return juce::Result::fail ("archive holds no " + bundleName);

    return result;
}
