/*
 * Keeps, per product, a JSON record of the bundles this installer placed and a tab-separated log
 * of every change, in a state folder chosen by getPlace: /var/lib when system-wide, else
 * XDG_STATE_HOME or the home. Reading goes through parse, which refuses records that cannot be
 * read, contain NUL bytes, are nested too deep or are malformed, and keeps only entries naming the
 * format's own bundle. noteChanges locks the folder, reads the record again under that lock,
 * merges the pass's successful changes with apply, then rewrites the record and appends to the
 * log. The find and get functions read the record afresh to list copies outside the folder in use.
 * useSystemFolder and keepNoRecord change every later call: the first moves the place, the second
 * makes noteChanges write nothing.
 */
#include "InstallRecord.h"

#include "InstallSettings.h"
#include "core/files/FileTree.h"
#include "core/files/UntrustedFile.h"
#include "core/formats/NestingDepth.h"
#include "core/formats/PluginFormats.h"
#include "core/formats/Utf8Text.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace InstallRecord
{
    namespace
    {
        // Far above any real record: anything larger or deeper was not written by this installer.
        constexpr juce::int64 maxRecordBytes = 1024 * 1024;
        // Checked on the text before parsing: a record nested deeper is refused without being
        // parsed.
        constexpr int maxRecordDepth = 64;
        // How long noteChanges waits for another process's lock, polling every 20 ms: about 500
        // tries.
        constexpr int lockWaitMs = 10000;

        // Process-wide switches, atomic so any thread may read them; system-wide starts off and
        // the record starts kept.
        std::atomic<bool> systemWide { false };
        std::atomic<bool> kept { true };

        /** The state folder as the folder its caller chose (the home, XDG_STATE_HOME) and the
            folders below it, which this installer makes and may not find as links.
        */
        struct Place
        {
            juce::File base;
            // Kept as names rather than one path: getFolder joins them with "/", while the opening
            // calls receive them separately.
            juce::StringArray below;
        };

        Place getPlace()
        {
            // System-wide ignores the environment: the place is fixed.
            if (systemWide)
                return { juce::File ("/var/lib"), { "vk_installer" } };

            // The XDG rule: a relative XDG_STATE_HOME is invalid and ignored.
            if (const auto* state = std::getenv ("XDG_STATE_HOME"); state != nullptr && *state == '/')
                if (const auto folder = InstallSettings::toFolder (Utf8Text::fromBytes (state)); folder != juce::File())
                    return { folder, { "vk_installer" } };

            const auto home = InstallSettings::getHomeFolder();
            // No home gives an empty Place, which getFolder turns into File() and noteChanges
            // refuses.
            return home != juce::File() ? Place { home, { ".local", "state", "vk_installer" } } : Place();
        }

        juce::String getUtcTime()
        {
            const auto now = std::time (nullptr);
            std::tm parts {};
            char text[32] {};
            ::gmtime_r (&now, &parts);
            // Seconds-precision UTC as YYYY-MM-DDTHH:MM:SSZ, 20 characters, well inside the
            // buffer; stamped on record entries and log lines.
            std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &parts);
            return text;
        }

        juce::String getBundleName (const juce::String& productName, int format)
        {
            return productName + format_extensions[format];
        }

        bool sameFolder (const juce::File& a, const juce::File& b)
        {
            // Equal paths short-circuit; otherwise the same device and inode count as the same
            // folder, so one reached by another path or a link matches. If either stat fails, they
            // differ.
            if (a == b)
                return true;

            struct stat infoA, infoB;
            return ::stat (Utf8Text::toBytes (a).c_str(), &infoA) == 0
                && ::stat (Utf8Text::toBytes (b).c_str(), &infoB) == 0
                && infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
        }

        using FileTree::standsThere;

        /** An exclusive flock on the record's folder; the kernel drops it with the process. */
        class FolderLock
        {
        public:
            explicit FolderLock (const UntrustedFile::Folder& folder)
                : fd (folder.getFd())
            {
                // Non-blocking tries every 20 ms; a negative descriptor never tries, leaving the
                // lock unheld.
                for (int waited = 0; fd >= 0 && ! held; waited += 20)
                {
                    held = ::flock (fd, LOCK_EX | LOCK_NB) == 0;

                    // Gives up at once on any error other than EWOULDBLOCK, or once lockWaitMs of
                    // waiting has passed.
                    if (! held && (errno != EWOULDBLOCK || waited >= lockWaitMs))
                        break;

                    if (! held)
                        ::usleep (20 * 1000);
                }
            }

            ~FolderLock()
            {
                // Unlocks only what it took; the descriptor is not closed here.
                if (held)
                    ::flock (fd, LOCK_UN);
            }

            bool isHeld() const noexcept { return held; }

        private:
            const int fd;
            bool held = false;

            JUCE_DECLARE_NON_COPYABLE (FolderLock)
        };

        juce::String oneLine (const juce::String& text)
        {
            juce::String result;

            for (auto p = text.getCharPointer(); ! p.isEmpty();)
            {
                const auto c = p.getAndAdvance();
                // Control characters, tab and newline included, become '?', so a field can never
                // add a column or a line to the log.
                result += juce::String::charToString (c < 0x20 || c == 0x7f ? juce::juce_wchar ('?') : c);
            }

            return result;
        }

        juce::String describe (const Change& change)
        {
            // Precedence: a bundle left behind, then a failure, then the uninstall's outcome, else
            // installed.
            if (change.left.isNotEmpty())
                return "left: " + change.left;

            if (! change.succeeded)
                return "failed: " + change.failure;

            if (change.uninstall)
                return change.bundleWasThere ? "removed" : "not there";

            return "installed";
        }

        juce::String makeLogLine (const juce::String& time, const Change& change)
        {
            // One log line per change: time, direction, format, bundle path and outcome, joined by
            // tabs.
            juce::StringArray fields { time, change.uninstall ? "uninstall" : "install", format_names[change.format],
                                       change.bundle.getFullPathName(), describe (change) };

            for (auto& field : fields)
                field = oneLine (field);

            return fields.joinIntoString ("\t") + "\n";
        }

        /** The log with the new lines at its end, cut at a line's start to stay within the bound. */
        juce::String appendToLog (const juce::String& log, const juce::String& lines)
        {
            // A log lacking its final newline gets one first, so the new lines never join its last
            // line.
            const auto whole = (log.isEmpty() || log.endsWithChar ('\n') ? log : log + "\n") + lines;
            const auto bytes = Utf8Text::toBytes (whole);

            if ((juce::int64) bytes.size() <= maxLogBytes)
                return whole;

            // Searches for a newline from where the last maxLogBytes+1 bytes begin and keeps what
            // follows it, so the kept part is at most maxLogBytes and starts a line. With a bound
            // of 10 and 25 bytes, the search starts at byte 14.
            const auto cut = bytes.find ('\n', bytes.size() - (size_t) maxLogBytes - 1);

            // No newline in that tail means even the newest line is too long: the log restarts
            // empty, dropping the new lines too.
            if (cut == std::string::npos)
                return {};

            return Utf8Text::fromBytes (bytes.data() + cut + 1, bytes.size() - cut - 1);
        }

        /** The entries of a record as read; whyUnreadable says why none could be, when there was
            a record.
        */
        /** The optional "device" and "inode" of an entry: both whole numbers, or neither counts. */
        std::optional<Identity> readIdentity (const juce::var& item)
        {
            const auto device = item.getProperty ("device", {});
            const auto inode = item.getProperty ("inode", {});
            // Only JSON integers count; doubles and strings leave no identity.
            const auto isWhole = [] (const juce::var& v) { return v.isInt() || v.isInt64(); };

            if (! isWhole (device) || ! isWhole (inode))
                return {};

            // Written as signed 64-bit numbers: the bits round-trip whatever the value.
            Identity identity { (juce::uint64) (juce::int64) device, (juce::uint64) (juce::int64) inode, {} };
            const auto files = item.getProperty ("files", {}).toString();

            // The digest is optional: only exactly 16 lowercase hex digits, the form toJson
            // writes, set it. Anything else leaves it unset while device and inode still count.
            if (files.length() == 16 && files.containsOnly ("0123456789abcdef"))
                identity.files = (juce::uint64) files.getHexValue64();

            return identity;
        }

        Record parse (const UntrustedFile::Contents& contents, const juce::String& productName, juce::String& whyUnreadable)
        {
            Record record;
            PerFormat<std::set<juce::String>> seen;

            // A missing record is no error: empty, with no reason given.
            if (contents.status == UntrustedFile::Contents::Status::missing)
                return record;

            if (! contents.wasRead())
            {
                whyUnreadable = contents.reason;
                return record;
            }

            // The framework's text ends at a NUL byte: what follows would go unseen.
            if (contents.bytes.find ('\0') != std::string::npos)
            {
                whyUnreadable = "not text";
                return record;
            }

            const auto text = Utf8Text::fromBytes (contents.bytes.data(), contents.bytes.size());
            juce::var root;

            if (! NestingDepth::isJsonAtMost (text, maxRecordDepth))
            {
                whyUnreadable = "nested deeper than " + juce::String (maxRecordDepth) + " levels";
                return record;
            }

            if (const auto parsed = juce::JSON::parse (text, root); parsed.failed())
            {
                whyUnreadable = "not valid JSON: " + parsed.getErrorMessage();
                return record;
            }

            if (root.getDynamicObject() == nullptr)
            {
                // Whitespace-only text reads as "empty"; any other valid non-object, such as [] or
                // 3, as "not a JSON object".
                whyUnreadable = text.trim().isEmpty() ? "empty" : "not a JSON object";
                return record;
            }

            const auto formats = root.getProperty ("formats", {});

            for (int format = 0; format < numPluginFormats; ++format)
            {
                // A format that is absent or not an array is skipped; the other formats are still
                // read.
                const auto* list = formats.getProperty (format_names[format], {}).getArray();

                if (list == nullptr)
                    continue;

                for (const auto& item : *list)
                {
                    const auto path = Utf8Text::getPath (item, "bundle");
                    const auto version = item.getProperty ("version", {});
                    const auto time = item.getProperty ("time", {});

                    if (path.isEmpty())
                        continue;

                    // Only this format's bundle, by a path as this installer writes it: a hand-made
                    // entry naming anything else is never acted on.
                    const auto bundle = InstallSettings::toFolder (path);

                    // The path must come back unchanged from toFolder and end in the product's
                    // bundle name for this format (name plus the format's extension); otherwise
                    // the entry is dropped.
                    if (bundle == juce::File() || bundle.getFullPathName() != path
                        || bundle.getFileName() != getBundleName (productName, format))
                        continue;

                    // A repeated path keeps its first entry and drops the later ones.
                    if (! seen[(size_t) format].insert (bundle.getFullPathName()).second)
                        continue;

                    // A version or time that is not a string becomes empty instead of dropping the
                    // entry.
                    record[(size_t) format].push_back ({ bundle, version.isString() ? version.toString() : juce::String(),
                                                         time.isString() ? time.toString() : juce::String(),
                                                         readIdentity (item) });
                }
            }

            return record;
        }

        /** The changes applied in one go: a record of many thousand entries costs no more than a
            look-up per change.
        */
        void apply (Record& record, const std::vector<Change>& changes, const juce::String& version, const juce::String& time)
        {
            // Per format and bundle, the last successful change's entry, or none to drop it.
            PerFormat<std::map<juce::String, std::optional<Entry>>> outcome;
            PerFormat<std::vector<juce::String>> addedInOrder;

            for (const auto& change : changes)
            {
                // Failed changes leave the record as it was; only the log notes them.
                if (! change.succeeded)
                    continue;

                const auto path = change.bundle.getFullPathName();
                auto& last = outcome[(size_t) change.format][path];
                // Each successful change resets the bundle's outcome: a later uninstall cancels an
                // earlier install in the same batch, and a later install replaces its entry.
                last.reset();

                if (! change.uninstall)
                {
                    last = Entry { change.bundle, version, time, change.placed };
                    // Install order per format, repeats included; only the first of each path is
                    // appended below.
                    addedInOrder[(size_t) change.format].push_back (path);
                }
            }

            for (size_t format = 0; format < record.size(); ++format)
            {
                auto& entries = record[format];
                const auto& changed = outcome[format];

                // Every entry whose bundle any successful change touched is removed, whether
                // installed or uninstalled; the rest keep their order.
                entries.erase (std::remove_if (entries.begin(), entries.end(),
                                               [&changed] (const Entry& e) { return changed.count (e.bundle.getFullPathName()) != 0; }),
                               entries.end());

                std::set<juce::String> added;

                // New entries are appended in first-install order, each once, carrying the last
                // outcome. Install A, install B, uninstall A appends only B; install A, uninstall
                // A, install A appends A once. Every path here is in the map, so at() finds it.
                for (const auto& path : addedInOrder[format])
                    if (const auto& entry = changed.at (path); entry.has_value() && added.insert (path).second)
                        entries.push_back (*entry);
            }
        }
    }

    std::optional<Identity> Identity::of (const juce::File& bundle)
    {
        struct stat info;

        // lstat identifies a link as itself, not its target; a bundle that does not stand has no
        // identity.
        if (::lstat (Utf8Text::toBytes (bundle).c_str(), &info) != 0)
            return {};

        std::vector<std::string> lines;
        // Each entry contributes its relative path, file type and, for regular files only, size,
        // separated by NUL bytes. Times and contents do not enter, so content changed at the same
        // sizes keeps the digest.
        const auto walked = FileTree::visit (bundle, [&lines] (int, const std::string&, const juce::String& relativePath, const struct statx& entry)
        {
            lines.push_back (Utf8Text::toBytes (relativePath) + '\0' + std::to_string (entry.stx_mode & S_IFMT) + '\0'
                             + std::to_string (S_ISREG (entry.stx_mode) ? entry.stx_size : 0));
        });

        // Device and inode stand even when the walk fails; the digest is then left unset.
        Identity identity { (juce::uint64) info.st_dev, (juce::uint64) info.st_ino, {} };

        // FNV-1a over the sorted lines: the same files give the same digest in any order of listing.
        if (walked.wasOk())
        {
            std::sort (lines.begin(), lines.end());
            juce::uint64 digest = 0xcbf29ce484222325ull;

            // Each line is hashed with its newline, so the boundaries between lines count.
            for (const auto& line : lines)
                for (const auto c : line + '\n')
                    digest = (digest ^ (unsigned char) c) * 0x100000001b3ull;

            identity.files = digest;
        }

        return identity;
    }

    bool isSystemWide() noexcept
    {
        return systemWide;
    }

    void useSystemFolder() noexcept
    {
        systemWide = true;
    }

    void keepNoRecord() noexcept
    {
        kept = false;
    }

    bool isKept() noexcept
    {
        return kept;
    }

    juce::File getFolder()
    {
        const auto place = getPlace();
        // With home /home/ann this gives /home/ann/.local/state/vk_installer; an empty place gives
        // File().
        return place.base != juce::File() ? place.base.getChildFile (place.below.joinIntoString ("/")) : juce::File();
    }

    juce::File getRecordFile (const juce::String& productName)
    {
        const auto folder = getFolder();
        // The record is the product's name plus .json, and the log beside it the name plus .log.
        return folder != juce::File() ? folder.getChildFile (productName + ".json") : juce::File();
    }

    juce::File getLogFile (const juce::String& productName)
    {
        const auto folder = getFolder();
        return folder != juce::File() ? folder.getChildFile (productName + ".log") : juce::File();
    }

    Record read (const juce::File& recordFile, const juce::String& productName)
    {
        juce::String whyUnreadable;
        // For callers that need no reason.
        return read (recordFile, productName, whyUnreadable);
    }

    Record read (const juce::File& recordFile, const juce::String& productName, juce::String& whyUnreadable)
    {
        // Cleared first, so a reused string carries only this read's reason.
        whyUnreadable = {};

        if (recordFile == juce::File())
            return {};

        // The state folder is reached as noteChanges reaches it: through no one else's link.
        const auto place = getPlace();
        // The record in the state folder is reached through its base and names, as noteChanges
        // reaches it; any other record file through its own parent.
        const auto folder = recordFile.getParentDirectory() == getFolder() ? UntrustedFile::openOwnFolder (place.base, place.below, false)
                                                                             : UntrustedFile::openFolderOf (recordFile);

        if (! folder.isOpen())
        {
            // A missing folder just means no record; any other failure is reported.
            if (! folder.isMissing())
                whyUnreadable = folder.getResult().getErrorMessage();

            return {};
        }

        return parse (UntrustedFile::readAt (folder.getFd(), recordFile.getFileName().toStdString(), maxRecordBytes),
                      productName, whyUnreadable);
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
                Utf8Text::setPath (*item, "bundle", entry.bundle);
                item->setProperty ("version", entry.version);
                item->setProperty ("time", entry.time);

                if (entry.placed.has_value())
                {
                    // Stored as signed 64-bit numbers, and readIdentity casts them back, so values
                    // above the signed range survive.
                    item->setProperty ("device", (juce::int64) entry.placed->device);
                    item->setProperty ("inode", (juce::int64) entry.placed->inode);

                    if (entry.placed->files.has_value())
                        item->setProperty ("files", juce::String::toHexString ((juce::int64) *entry.placed->files).paddedLeft ('0', 16));
                }
                list.add (juce::var (item));
            }

            formats->setProperty (format_names[format], list);
        }

        auto* root = new juce::DynamicObject();
        root->setProperty ("product", productName);
        root->setProperty ("formats", juce::var (formats));
        const juce::var json (root);

        // Never more than the next pass reads: a record that would forget every copy it names.
        for (const auto onOneLine : { false, true })
            if (auto text = juce::JSON::toString (json, onOneLine) + "\n"; text.getNumBytesAsUTF8() <= (size_t) maxRecordBytes)
                return text;

        return {};
    }

    juce::Result noteChanges (const juce::String& productName, const juce::String& productVersion,
                              const std::vector<Change>& changes)
    {
        // Nothing to note, or no record kept: success without touching disk.
        if (changes.empty() || ! kept)
            return juce::Result::ok();

        const auto place = getPlace();

        if (place.base == juce::File())
            return juce::Result::fail ("no home folder to keep it in");

        // The folder the caller chose is made as asked; the ones below it only by name, never
        // through a link that is not the caller's own.
        FileTree::createFolders (place.base);
        const auto folder = UntrustedFile::openOwnFolder (place.base, place.below, true);

        if (! folder.isOpen())
            return folder.getResult();

        // Held until return, so the read, the merge and both writes happen under one lock and two
        // installers cannot lose each other's entries.
        const FolderLock lock (folder);

        if (! lock.isHeld())
            return juce::Result::fail ("another installer kept " + getFolder().getFullPathName() + " locked");

        const auto recordFile = getRecordFile (productName);
        const auto logFile = getLogFile (productName);
        const auto time = getUtcTime();
        juce::String whyUnreadable;
        // Read again under the lock instead of reusing an earlier read, so entries another process
        // wrote in the meantime are kept.
        auto record = parse (UntrustedFile::readAt (folder.getFd(), recordFile.getFileName().toStdString(), maxRecordBytes),
                             productName, whyUnreadable);
        juce::String lines;

        // Every new entry takes the product's version and this pass's time.
        apply (record, changes, productVersion, time);

        // Every change is logged, failed and left ones included, though only successful ones reach
        // the record.
        for (const auto& change : changes)
            lines << makeLogLine (time, change);

        const auto json = toJson (record, productName);

        // The record as it was stays, readable, and names every copy it named.
        if (json.isEmpty())
            return juce::Result::fail (recordFile.getFullPathName() + " would grow past " + juce::String (maxRecordBytes)
                                       + " bytes, more than is read back");

        if (const auto written = UntrustedFile::writeWholeAt (folder, recordFile.getFileName().toStdString(), json.toStdString());
            written.failed())
            return juce::Result::fail ("cannot write " + recordFile.getFullPathName() + ": " + written.getErrorMessage());

        // A log that is too large or no plain file is not this installer's: it is started again.
        const auto oldLog = UntrustedFile::readAt (folder.getFd(), logFile.getFileName().toStdString(), 4 * maxLogBytes);
        // A log up to four times the bound is still read and then trimmed by appendToLog.
        const auto log = appendToLog (oldLog.wasRead() ? Utf8Text::fromBytes (oldLog.bytes.data(), oldLog.bytes.size())
                                                       : juce::String(),
                                      lines);

        if (const auto written = UntrustedFile::writeWholeAt (folder, logFile.getFileName().toStdString(), Utf8Text::toBytes (log));
            written.failed())
            return juce::Result::fail ("cannot write " + logFile.getFullPathName() + ": " + written.getErrorMessage());

        // Kept, but what the record held before is gone: the pass's note says so.
        if (whyUnreadable.isNotEmpty())
            return juce::Result::fail ("the copies placed before this pass, since the record could not be read ("
                                       + whyUnreadable + ") and was started again");

        return juce::Result::ok();
    }

    std::vector<OtherCopy> findEarlierCopies (const juce::String& productName, int format, const juce::File& folderInUse)
    {
        std::vector<OtherCopy> copies;
        const auto record = read (getRecordFile (productName), productName);

        // Lists only bundles that still stand and sit outside the folder in use, compared by
        // device and inode. Each keeps the record's version and is marked earlierInstall.
        for (const auto& entry : record[(size_t) format])
            if (standsThere (entry.bundle) && ! sameFolder (entry.bundle.getParentDirectory(), folderInUse))
                copies.push_back ({ entry.bundle, entry.version, earlierInstall });

        return copies;
    }

    juce::Array<juce::File> getEarlierFolders (const juce::String& productName, int format, const juce::File& folderInUse)
    {
        juce::Array<juce::File> folders;

        // One folder per entry, already de-duplicated by getEarlierEntries.
        for (const auto& entry : getEarlierEntries (productName, format, folderInUse))
            folders.add (entry.bundle.getParentDirectory());

        return folders;
    }

    std::vector<Entry> getEarlierEntries (const juce::String& productName, int format, const juce::File& folderInUse)
    {
        std::vector<Entry> entries;
        std::set<juce::String> folders;
        const auto record = read (getRecordFile (productName), productName);

        for (const auto& entry : record[(size_t) format])
        {
            const auto folder = entry.bundle.getParentDirectory();

            // Unlike findEarlierCopies, entries need not stand. Only the first entry per parent
            // folder is kept, compared by path text, so two entries in one old folder give one.
            if (! sameFolder (folder, folderInUse) && folders.insert (folder.getFullPathName()).second)
                entries.push_back (entry);
        }

        return entries;
    }
}
