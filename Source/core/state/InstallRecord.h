#pragma once

#include <juce_core/juce_core.h>

#include "core/formats/PluginFormats.h"

#include <array>
#include <optional>
#include <vector>

/** What this installer placed where, per user, so that no copy it made is forgotten when a
    folder changes.

    The record is ${XDG_STATE_HOME:-~/.local/state}/vk_installer/<product>.json: for each format,
    every bundle placed and not removed since, with the product's version and the time. Beside it,
    <product>.log holds one line per format and pass (time, action, format, bundle, result), its
    oldest lines dropped past maxLogBytes. Both are written whole through a temporary file and a
    rename, under a flock on their folder, so two passes at once each add what they did.

    Another user may have planted anything there. The folder is used only when it is a real folder
    of the caller's own, reached through no one else's link; the files in it are read as
    UntrustedFile reads them, and written through the folder's descriptor. A missing, unreadable,
    hand-broken, oversized or too deeply nested record reads as empty and is rebuilt by the next
    pass, which says what was lost; nothing here ever fails a pass.
*/
namespace InstallRecord
{
    /** The device and inode of a placed bundle itself (a link is itself, not what it leads to):
        what stands at a recorded path is the copy placed there only while they match.
    */
    /** What a copy was when it was placed: where it stands on disk, and a digest of its files'
        names, kinds and sizes. A copy put in its place after ours was removed may get the same
        inode back; it is not ours unless its files are too.
    */
    struct Identity
    {
        juce::uint64 device = 0, inode = 0;
        std::optional<juce::uint64> files; // absent in records older than the field

        bool operator== (const Identity& other) const noexcept
        {
            return device == other.device && inode == other.inode
                && (! files.has_value() || ! other.files.has_value() || *files == *other.files);
        }

        bool operator!= (const Identity& other) const noexcept { return ! operator== (other); }

        /** By lstat and a walk of the bundle; nothing when nothing stands there. */
        static std::optional<Identity> of (const juce::File& bundle);
    };

    struct Entry
    {
        juce::File bundle;
        juce::String version; // empty when unknown
        juce::String time;    // UTC, e.g. "2026-12-13T16:30:00Z"
        std::optional<Identity> placed; // absent in records older than the field
    };

    /** Indexed by format (0 VST3, 1 CLAP, 2 LV2). */
    using Record = PerFormat<std::vector<Entry>>;

    inline constexpr juce::int64 maxLogBytes = 64 * 1024;

    /** ${XDG_STATE_HOME}/vk_installer, or ~/.local/state/vk_installer when XDG_STATE_HOME is unset
        or not absolute; File() without a usable home folder.
    */
    juce::File getFolder();

    /** From now on in this process, the record and the log are the system's, in
        /var/lib/vk_installer: for passes over the folders every user's hosts search.
    */
    void useSystemFolder() noexcept;

    /** Whether useSystemFolder was called: this run acts for every user (--system). */
    bool isSystemWide() noexcept;

    /** From now on in this process, nothing is noted: no record, no log, no state folder. A
        packager staging bundles into a package's tree wants no trace of the staging.
    */
    void keepNoRecord() noexcept;

    /** False once keepNoRecord was called. */
    bool isKept() noexcept;

    juce::File getRecordFile (const juce::String& productName);
    juce::File getLogFile (const juce::String& productName);

    /** Never fails: whatever cannot be read is left out. An entry counts only when its bundle is
        an absolute path ending in productName + the format's extension.
    */
    Record read (const juce::File& recordFile, const juce::String& productName);

    /** As above, and why the record could not be read at all ("a link", "larger than 1048576
        bytes", "not valid JSON: …", or why its folder is not used): empty when it was read, or
        when there is none yet.
    */
    Record read (const juce::File& recordFile, const juce::String& productName, juce::String& whyUnreadable);

    /** The record as it is written: indented, or on one line where that alone stays within what
        read() takes; empty where neither does.
    */
    juce::String toJson (const Record& record, const juce::String& productName);

    /** What one format of a pass did to one bundle. */
    struct Change
    {
        int format = 0;
        bool uninstall = false;
        juce::File bundle;
        bool succeeded = false;
        bool bundleWasThere = false; // uninstall: there was something to remove
        juce::String failure;        // the reason, when it did not succeed
        std::optional<Identity> placed; // install: what now stands at bundle
        juce::String left;           // uninstall: why the bundle was left in place, for the log
    };

    /** Adds or refreshes the bundle of each successful install, drops that of each successful
        uninstall (a failed one changes nothing), and logs every change. Takes the lock, waiting
        a few seconds at most. Nothing to do for no changes. A bundle left in place counts as the
        change says: succeeded to drop its entry, not to keep it.

        Fails, saying what is not kept in the record and why, when the folder may not be used or
        the record cannot be written, and also when the record was written but what it held before
        could not be read: the copies placed before are then no longer known.
    */
    juce::Result noteChanges (const juce::String& productName, const juce::String& productVersion,
                              const std::vector<Change>& changes);

    /** A copy of the product other than the one in the folder in use. */
    struct OtherCopy
    {
        juce::File bundle;
        juce::String version; // empty when unknown
        juce::String origin;  // earlierInstall, or where hosts search (HostFolders::Place::origin)
    };

    /** The origin of a copy this installer placed in a folder no longer in use. */
    inline const char* const earlierInstall = "earlierInstall";

    /** The recorded bundles of one format that stand outside folderInUse (compared as paths and as
        the same folder on disk), in the record's order. Reads only; takes no lock.
    */
    std::vector<OtherCopy> findEarlierCopies (const juce::String& productName, int format, const juce::File& folderInUse);

    /** Every recorded folder of one format other than folderInUse, whether or not its bundle is
        still there, in the record's order.
    */
    juce::Array<juce::File> getEarlierFolders (const juce::String& productName, int format, const juce::File& folderInUse);

    /** As getEarlierFolders, with each folder's first recorded entry. */
    std::vector<Entry> getEarlierEntries (const juce::String& productName, int format, const juce::File& folderInUse);
}
