#include "InstallRecord.h"

#include "InstallSettings.h"
#include "core/files/FileTree.h"
#include "core/formats/PluginFormats.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace InstallRecord
{
    namespace
    {
        // Far above any real record: anything larger was not written by this installer.
        constexpr juce::int64 maxRecordBytes = 1024 * 1024;
        constexpr int lockWaitMs = 10000;

        juce::String getUtcTime()
        {
            const auto now = std::time (nullptr);
            std::tm parts {};
            char text[32] {};
            ::gmtime_r (&now, &parts);
            std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &parts);
            return text;
        }

        juce::String getBundleName (const juce::String& productName, int format)
        {
            return productName + format_extensions[format];
        }

        bool sameFolder (const juce::File& a, const juce::File& b)
        {
            if (a == b)
                return true;

            struct stat infoA, infoB;
            return ::stat (a.getFullPathName().toRawUTF8(), &infoA) == 0
                && ::stat (b.getFullPathName().toRawUTF8(), &infoB) == 0
                && infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
        }

        using FileTree::standsThere;

        juce::String readSmallFile (const juce::File& f, juce::int64 limit)
        {
            struct stat info;

            if (::stat (f.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > limit)
                return {};

            juce::MemoryBlock bytes;

            if (! f.loadFileAsData (bytes) || (juce::int64) bytes.getSize() > limit)
                return {};

            return bytes.toString();
        }

        /** Whole or not at all: a reader sees the old file or the new one, never half of one. */
        bool writeWhole (const juce::File& target, const juce::String& text)
        {
            const juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

            {
                juce::FileOutputStream out (temp.getFile());

                if (! out.openedOk() || ! out.write (text.toRawUTF8(), text.getNumBytesAsUTF8()))
                    return false;

                out.flush(); // fsync, so that a crash after the rename leaves the new content

                if (out.getStatus().failed())
                    return false;
            }

            return temp.overwriteTargetFileWithTemporary();
        }

        /** An exclusive flock on the record's folder; the kernel drops it with the process. */
        class FolderLock
        {
        public:
            explicit FolderLock (const juce::File& folder)
                : fd (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
            {
                for (int waited = 0; fd >= 0 && ! held; waited += 20)
                {
                    held = ::flock (fd, LOCK_EX | LOCK_NB) == 0;

                    if (! held && (errno != EWOULDBLOCK || waited >= lockWaitMs))
                        break;

                    if (! held)
                        ::usleep (20 * 1000);
                }
            }

            ~FolderLock()
            {
                if (fd >= 0)
                    ::close (fd);
            }

            bool isHeld() const noexcept { return held; }

        private:
            int fd;
            bool held = false;

            JUCE_DECLARE_NON_COPYABLE (FolderLock)
        };

        juce::String oneLine (const juce::String& text)
        {
            juce::String result;

            for (auto p = text.getCharPointer(); ! p.isEmpty();)
            {
                const auto c = p.getAndAdvance();
                result += juce::String::charToString (c < 0x20 || c == 0x7f ? juce::juce_wchar ('?') : c);
            }

            return result;
        }

        juce::String describe (const Change& change)
        {
            if (! change.succeeded)
                return "failed: " + change.failure;

            if (change.uninstall)
                return change.bundleWasThere ? "removed" : "not there";

            return "installed";
        }

        juce::String makeLogLine (const juce::String& time, const Change& change)
        {
            juce::StringArray fields { time, change.uninstall ? "uninstall" : "install", format_names[change.format],
                                       change.bundle.getFullPathName(), describe (change) };

            for (auto& field : fields)
                field = oneLine (field);

            return fields.joinIntoString ("\t") + "\n";
        }

        /** The log with the new lines at its end, cut at a line's start to stay within the bound. */
        juce::String appendToLog (const juce::String& log, const juce::String& lines)
        {
            const auto whole = (log.isEmpty() || log.endsWithChar ('\n') ? log : log + "\n") + lines;
            const auto bytes = whole.toStdString();

            if ((juce::int64) bytes.size() <= maxLogBytes)
                return whole;

            const auto cut = bytes.find ('\n', bytes.size() - (size_t) maxLogBytes - 1);

            if (cut == std::string::npos)
                return {};

            return juce::String::fromUTF8 (bytes.data() + cut + 1, (int) (bytes.size() - cut - 1));
        }

        void apply (Record& record, const Change& change, const juce::String& version, const juce::String& time)
        {
            auto& entries = record[(size_t) change.format];

            if (! change.succeeded)
                return;

            entries.erase (std::remove_if (entries.begin(), entries.end(),
                                           [&change] (const Entry& e) { return e.bundle == change.bundle; }),
                           entries.end());

            if (! change.uninstall)
                entries.push_back ({ change.bundle, version, time });
        }
    }

    namespace
    {
        std::atomic<bool> systemWide { false };
    }

    void useSystemFolder() noexcept
    {
        systemWide = true;
    }

    juce::File getFolder()
    {
        if (systemWide)
            return juce::File ("/var/lib/vk_installer");

        // The XDG rule: a relative XDG_STATE_HOME is invalid and ignored.
        if (const auto* state = std::getenv ("XDG_STATE_HOME"); state != nullptr && *state == '/')
            if (const auto folder = InstallSettings::toFolder (juce::String::fromUTF8 (state)); folder != juce::File())
                return folder.getChildFile ("vk_installer");

        const auto home = InstallSettings::getHomeFolder();
        return home != juce::File() ? home.getChildFile (".local/state/vk_installer") : juce::File();
    }

    juce::File getRecordFile (const juce::String& productName)
    {
        const auto folder = getFolder();
        return folder != juce::File() ? folder.getChildFile (productName + ".json") : juce::File();
    }

    juce::File getLogFile (const juce::String& productName)
    {
        const auto folder = getFolder();
        return folder != juce::File() ? folder.getChildFile (productName + ".log") : juce::File();
    }

    Record read (const juce::File& recordFile, const juce::String& productName)
    {
        Record record;

        if (recordFile == juce::File())
            return record;

        juce::var root;

        if (juce::JSON::parse (readSmallFile (recordFile, maxRecordBytes), root).failed())
            return record;

        const auto formats = root.getProperty ("formats", {});

        for (int format = 0; format < numPluginFormats; ++format)
        {
            const auto* list = formats.getProperty (format_names[format], {}).getArray();

            if (list == nullptr)
                continue;

            for (const auto& item : *list)
            {
                const auto path = item.getProperty ("bundle", {});
                const auto version = item.getProperty ("version", {});
                const auto time = item.getProperty ("time", {});

                if (! path.isString())
                    continue;

                // Only this format's bundle, by a path as this installer writes it: a hand-made
                // entry naming anything else is never acted on.
                const auto bundle = InstallSettings::toFolder (path.toString());

                if (bundle == juce::File() || bundle.getFullPathName() != path.toString()
                    || bundle.getFileName() != getBundleName (productName, format))
                    continue;

                auto& entries = record[(size_t) format];

                if (std::none_of (entries.begin(), entries.end(), [&bundle] (const Entry& e) { return e.bundle == bundle; }))
                    entries.push_back ({ bundle, version.isString() ? version.toString() : juce::String(),
                                         time.isString() ? time.toString() : juce::String() });
            }
        }

        return record;
    }

    juce::String toJson (const Record& record, const juce::String& productName)
    {
        auto* formats = new juce::DynamicObject();

        for (int format = 0; format < numPluginFormats; ++format)
        {
            juce::Array<juce::var> list;

            for (const auto& entry : record[(size_t) format])
            {
                auto* item = new juce::DynamicObject();
                item->setProperty ("bundle", entry.bundle.getFullPathName());
                item->setProperty ("version", entry.version);
                item->setProperty ("time", entry.time);
                list.add (juce::var (item));
            }

            formats->setProperty (format_names[format], list);
        }

        auto* root = new juce::DynamicObject();
        root->setProperty ("product", productName);
        root->setProperty ("formats", juce::var (formats));
        return juce::JSON::toString (juce::var (root), false) + "\n";
    }

    juce::Result noteChanges (const juce::String& productName, const juce::String& productVersion,
                              const std::vector<Change>& changes)
    {
        if (changes.empty())
            return juce::Result::ok();

        const auto folder = getFolder();

        if (folder == juce::File())
            return juce::Result::fail ("no home folder to keep it in");

        if (const auto made = FileTree::createFolders (folder); made.failed())
            return made;

        const FolderLock lock (folder);

        if (! lock.isHeld())
            return juce::Result::fail ("another installer kept " + folder.getFullPathName() + " locked");

        const auto recordFile = getRecordFile (productName);
        const auto logFile = getLogFile (productName);
        const auto time = getUtcTime();
        auto record = read (recordFile, productName);
        juce::String lines;

        for (const auto& change : changes)
        {
            apply (record, change, productVersion, time);
            lines << makeLogLine (time, change);
        }

        if (! writeWhole (recordFile, toJson (record, productName)))
            return juce::Result::fail ("cannot write " + recordFile.getFullPathName());

        // A log too large to be this installer's is started again.
        if (! writeWhole (logFile, appendToLog (readSmallFile (logFile, 4 * maxLogBytes), lines)))
            return juce::Result::fail ("cannot write " + logFile.getFullPathName());

        return juce::Result::ok();
    }

    std::vector<OtherCopy> findEarlierCopies (const juce::String& productName, int format, const juce::File& folderInUse)
    {
        std::vector<OtherCopy> copies;
        const auto record = read (getRecordFile (productName), productName);

        for (const auto& entry : record[(size_t) format])
            if (standsThere (entry.bundle) && ! sameFolder (entry.bundle.getParentDirectory(), folderInUse))
                copies.push_back ({ entry.bundle, entry.version, earlierInstall });

        return copies;
    }

    juce::Array<juce::File> getEarlierFolders (const juce::String& productName, int format, const juce::File& folderInUse)
    {
        juce::Array<juce::File> folders;
        const auto record = read (getRecordFile (productName), productName);

        for (const auto& entry : record[(size_t) format])
            if (! sameFolder (entry.bundle.getParentDirectory(), folderInUse))
                folders.addIfNotAlreadyThere (entry.bundle.getParentDirectory());

        return folders;
    }
}
