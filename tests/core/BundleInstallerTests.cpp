/*
 * Drives the bundle installer against real folders. Each test builds a zip in memory from Entry
 * lists, passes it to BundleInstaller::install, uninstall or cleanUpInterruptedPass, and compares
 * the result with a tree laid out by hand through writeTree and read back with snapshot. The
 * helpers at the top build an LV2-shaped bundle, write the expected tree, read modes with lstat
 * and run outside commands. Later anonymous namespaces add a mount guard, a fork that drops root,
 * a child process holding a lock, and an fsync probe through /proc. Tests that need mount, strace,
 * root or a particular file-system feature skip themselves when it is missing.
 */
#include <gtest/gtest.h>

#include "ArchiveFixtures.h"
#include "TestHelpers.h"
#include "TreeFixtures.h"
#include "core/install/BundleInstaller.h"
#include "core/install/BundleLock.h"
#include "core/status/BundleCheck.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using namespace ArchiveFixtures;

namespace
{
    // Default bundle name for installZip, expectedTree and strayEntries. It matches the leading
    // component of every lv2Bundle entry, so all of those entries fall inside the bundle.
    const juce::String lv2Name { "Tavik.lv2" };

    /** An LV2-shaped bundle; each tag gives other bytes. */
    std::vector<Entry> lv2Bundle (const std::string& tag, size_t librarySize = 8192)
    {
        // The order is folder, manifest, dsp, library, and tests rely on it: oldEntries[3] is
        // taken as libTavik.so. dsp.ttl carries 20000 'x' bytes so that deflate has something to
        // shrink. The library is noise seeded from std::hash of the tag, so "old" and "new"
        // bundles of the same size still differ byte for byte.
        return { folder ("Tavik.lv2/"),
                 file ("Tavik.lv2/manifest.ttl", "# manifest " + tag + "\n"),
                 file ("Tavik.lv2/dsp.ttl", "# dsp " + tag + "\n" + std::string (20000, 'x')),
                 file ("Tavik.lv2/libTavik.so", noise (librarySize, static_cast<juce::int64> (std::hash<std::string>() (tag))), 0755) };
    }

    // Calls install with no PassControl and no Report, so these calls neither report progress nor
    // accept a stop request.
    juce::Result installZip (const juce::MemoryBlock& zip, const juce::File& installFolder, const juce::String& bundleName = lv2Name)
    {
        return BundleInstaller::install (zip.getData(), zip.getSize(), installFolder, bundleName);
    }

    // Uses lstat, not a call that follows links. A symlink, even a dangling one, therefore counts
    // as standing there, and its target is never looked at.
    bool standsThere (const juce::File& f)
    {
        struct stat info;
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0;
    }

    /** The tree unpacking these entries must give, laid out by hand next to the test's folders. */
    std::map<std::string, std::string> expectedTree (const std::vector<Entry>& entries, const juce::String& bundleName = lv2Name)
    {
        // The reference tree is written in its own temporary folder and only the bundle child is
        // snapshotted. EXPECT_TRUE is used because gtest's ASSERT macros cannot be used in a
        // function that returns a value.
        TemporaryFolder reference;
        EXPECT_TRUE (writeTree (reference.folder, entries));
        return snapshot (reference.folder.getChildFile (bundleName));
    }

    int modeOf (const juce::File& f)
    {
        struct stat info;
        // Returns the whole st_mode, file-type bits included, so callers compare with values such
        // as 040755 (a directory with rwxr-xr-x) or 0100644 (a regular file). Returns -1 when
        // nothing stands at the path.
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? static_cast<int> (info.st_mode) : -1;
    }

    struct ScopedUmask
    {
        // umask is process-wide, so the mask applies to everything created until the destructor
        // restores the previous value.
        explicit ScopedUmask (mode_t mask) : previous (::umask (mask)) {}
        ~ScopedUmask() { ::umask (previous); }
        mode_t previous;
    };

    int runCommand (const juce::StringArray& command, juce::String& output)
    {
        juce::ChildProcess process;

        // -1 stands for "could not start", which no exit code of a started process can be.
        if (! process.start (command))
            return -1;

        // Reads everything the child writes before waiting, so a chatty child cannot block on a
        // full pipe. The wait is then bounded at 20 seconds.
        output = process.readAllProcessOutput();
        process.waitForProcessToFinish (20000);
        return static_cast<int> (process.getExitCode());
    }
}

//==============================================================================
TEST (BundleInstaller, InstallsIntoAMissingFolderWithTheRecordedModes)
{
    TemporaryFolder temp;
    // Two levels below the temporary folder, both missing, so the install has to create "home" and
    // ".lv2" itself.
    const auto installFolder = temp.folder.getChildFile ("home/.lv2");

    // Modes must come from the archive, not from whatever mask the installer runs under.
    const ScopedUmask mask (077);
    // Under the 077 mask a created 0755 folder would come out 0700. The expected modes below would
    // then fail unless the installer applies each entry's recorded mode.
    auto entries = lv2Bundle ("new");
    entries.push_back (folder ("Tavik.lv2/presets/", 0750));
    entries.push_back (file ("Tavik.lv2/presets/default.ttl", "# preset\n", 0600));

    const auto result = installZip (makeZip (entries), installFolder);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto bundle = installFolder.getChildFile (lv2Name);
    EXPECT_EQ (snapshot (bundle), expectedTree (entries));

    // An empty path stands for the bundle folder itself. The high octal digits are the POSIX type
    // bits: 040000 for a directory, 0100000 for a regular file. manifest.ttl is made without a
    // mode and is expected at 0644.
    const std::pair<const char*, int> modes[] { { "", 040755 },
                                                { "libTavik.so", 0100755 },
                                                { "manifest.ttl", 0100644 },
                                                { "presets", 040750 },
                                                { "presets/default.ttl", 0100600 } };

    for (const auto& [path, mode] : modes)
        EXPECT_EQ (modeOf (*path == 0 ? bundle : bundle.getChildFile (path)), mode) << path;

    // After a successful pass the work folder that getWorkFolder names for this bundle must be
    // gone.
    EXPECT_FALSE (standsThere (BundleInstaller::getWorkFolder (installFolder, lv2Name)));
}

TEST (BundleInstaller, ReinstallLeavesNothingOfTheOldBundleAndNeverWritesItsFilesInPlace)
{
    TemporaryFolder temp;
    const auto installFolder = temp.folder.getChildFile (".lv2");
    auto oldEntries = lv2Bundle ("old", 4096);
    oldEntries.push_back (file ("Tavik.lv2/old-only.ttl", "# gone after the update\n"));
    ASSERT_TRUE (writeTree (installFolder, oldEntries));

    // A running host has the old library open; it must keep reading the old bytes.
    const auto library = installFolder.getChildFile ("Tavik.lv2/libTavik.so");
    // The open descriptor acts as a host with the old library loaded. Whatever the installer does
    // must leave this inode and its bytes untouched.
    const auto fd = ::open (library.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0);

    const auto newEntries = lv2Bundle ("new", 8192);
    const auto result = installZip (makeZip (newEntries), installFolder);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_EQ (snapshot (installFolder.getChildFile (lv2Name)), expectedTree (newEntries));
    EXPECT_FALSE (installFolder.getChildFile ("Tavik.lv2/old-only.ttl").exists());

    std::string stillMapped (8192, '\0');
    // Asking for 8192 bytes but expecting 4096 proves the descriptor still reaches the old
    // 4096-byte file. A file truncated and rewritten in place would yield the new 8192 bytes, or
    // fewer bytes that differ.
    const auto bytesRead = ::pread (fd, stillMapped.data(), stillMapped.size(), 0);
    ::close (fd);
    ASSERT_EQ (bytesRead, 4096);
    stillMapped.resize (4096);
    // oldEntries[3] is libTavik.so by lv2Bundle's order.
    EXPECT_EQ (stillMapped, oldEntries[3].content);

    // One child only: the bundle. No work folder or lock file is left beside it.
    EXPECT_EQ (installFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no work folder left";
}

TEST (BundleInstaller, ABundleThatIsAFileIsReplacedByAFile)
{
    TemporaryFolder temp;
    const auto installFolder = temp.folder.getChildFile (".clap");
    ASSERT_TRUE (writeTree (installFolder, { file ("Tavik.clap", "old library", 0755) }));

    const std::vector<Entry> entries { file ("Tavik.clap", noise (5000, 7), 0755) };
    const auto result = installZip (makeZip (entries), installFolder, "Tavik.clap");
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_EQ (snapshot (installFolder.getChildFile ("Tavik.clap")), expectedTree (entries, "Tavik.clap"));
    // Beyond the new file, the install folder holds nothing: no staging and no set-aside copy of
    // the old file.
    EXPECT_EQ (installFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (BundleInstaller, ALinkedBundleIsReplacedAsALinkAndItsTargetIsLeftAlone)
{
    struct Case
    {
        const char* what;
        bool targetExists;
    };

    // One pass with a link to a real folder and one with a link to nowhere. In both, the installer
    // must replace the link, not follow it.
    for (const auto& c : { Case { "link to a folder", true }, Case { "dangling link", false } })
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder temp;
        const auto installFolder = temp.folder.getChildFile (".lv2");
        const auto elsewhere = temp.folder.getChildFile ("elsewhere/Tavik.lv2");
        ASSERT_TRUE (installFolder.createDirectory().wasOk());

        if (c.targetExists)
        {
            ASSERT_TRUE (writeTree (elsewhere.getParentDirectory(), lv2Bundle ("linked")));
        }

        // The bundle's own path is made a symlink to the folder elsewhere, or to where that folder
        // would be.
        ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), installFolder.getChildFile (lv2Name).getFullPathName().toRawUTF8()), 0);
        const auto targetBefore = snapshot (elsewhere);

        const auto entries = lv2Bundle ("new");
        const auto result = installZip (makeZip (entries), installFolder);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        // 040755 means a real directory now stands where the link stood. A link would show type
        // bits 0120000.
        EXPECT_EQ (modeOf (installFolder.getChildFile (lv2Name)), 040755) << "a real folder in the link's place";
        EXPECT_EQ (snapshot (installFolder.getChildFile (lv2Name)), expectedTree (entries));
        // The target's contents are unchanged. For the dangling case the next check shows it still
        // does not exist, so nothing was written through the link.
        EXPECT_EQ (snapshot (elsewhere), targetBefore);
        EXPECT_EQ (elsewhere.exists(), c.targetExists);
    }
}

TEST (BundleInstaller, AnInstallFolderReachedThroughALinkServes)
{
    // A common set-up: ~/.lv2 linked to a folder on another disk.
    TemporaryFolder temp;
    const auto realFolder = temp.folder.getChildFile ("data/lv2");
    const auto installFolder = temp.folder.getChildFile (".lv2");
    ASSERT_TRUE (realFolder.createDirectory().wasOk());
    ASSERT_EQ (::symlink (realFolder.getFullPathName().toRawUTF8(), installFolder.getFullPathName().toRawUTF8()), 0);

    const auto entries = lv2Bundle ("new");
    const auto result = installZip (makeZip (entries), installFolder);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_EQ (snapshot (realFolder.getChildFile (lv2Name)), expectedTree (entries));
    // 0170000 masks the file-type bits and 0120000 is the symlink type: the install folder itself
    // must stay a link while the bundle lands in its target.
    EXPECT_EQ (modeOf (installFolder) & 0170000, 0120000) << "the install folder stays a link";
}

//==============================================================================
TEST (BundleInstaller, ADamagedArchiveFailsAndLeavesThePreviousBundleByteForByte)
{
    // A 60000-byte library gives the middle-of-file damage below room to land well inside the
    // data, in stored and deflated form alike.
    const auto newEntries = lv2Bundle ("new", 60000);

    struct Case
    {
        const char* what;
        Compression compression;
        std::function<void (juce::MemoryBlock&)> damage;
        const char* reason;
    };

    // Damage done to one entry, found first.
    const auto onEntry = [] (const char* entryName, std::function<void (juce::MemoryBlock&, const Location&)> damage)
    {
        return [entryName, damage] (juce::MemoryBlock& zip)
        {
            const auto at = locate (zip, entryName);
            ASSERT_TRUE (at.found);
            damage (zip, at);
        };
    };

    // Flips one byte at data + min(fromStart, compressedSize / 2). A fromStart of 1000000
    // therefore always clamps to the middle: for the stored 60000-byte library the byte at data +
    // 30000 changes.
    const auto flipByteOf = [onEntry] (const char* entryName, size_t fromStart)
    {
        return onEntry (entryName, [fromStart] (juce::MemoryBlock& zip, const Location& at)
                        { zip[at.data + std::min (fromStart, at.compressedSize / 2)] ^= 0x5a; });
    };

    // Every copy of a field (central directory, local header unless left 0, data descriptor), so
    // that the headers agree with each other and lie about the data.
    const auto changeRecorded = [onEntry] (const char* entryName, size_t central, size_t local, size_t descriptor)
    {
        return onEntry (entryName, [=] (juce::MemoryBlock& zip, const Location& at)
        {
            std::vector<size_t> fields { at.centralHeader + central };

            // A zero local field means the value was deferred to the data descriptor. It is left
            // at zero so the local header still defers instead of disagreeing.
            if (read32 (zip, at.localHeader + local) != 0)
                fields.push_back (at.localHeader + local);

            if (at.descriptor != 0)
                fields.push_back (at.descriptor + descriptor);

            // Adds one to each copy. For a CRC this is enough to mismatch, and for a size it
            // claims one byte more than the entry holds.
            for (const auto field : fields)
                write32 (zip, field, read32 (zip, field) + 1);
        });
    };

    // Each reason is matched as a prefix. Where the reported stage can vary with how the damaged
    // bytes decode, only the common start is given. For example, an early flip in a deflate stream
    // may surface as invalid data or as a bad CRC. A zip cut in half loses its central directory
    // at the end, and an archive with no entries is refused with the same "cannot read" message.
    const Case cases[] {
        { "flipped byte in a stored library", Compression::store,
          flipByteOf ("Tavik.lv2/libTavik.so", 1000000), "damaged archive entry Tavik.lv2/libTavik.so: ZIP bad CRC" },
        { "flipped byte in a deflated library", Compression::deflate,
          flipByteOf ("Tavik.lv2/libTavik.so", 1000000), "damaged archive entry Tavik.lv2/libTavik.so: ZIP bad CRC" },
        { "flipped byte early in deflated text", Compression::deflate,
          flipByteOf ("Tavik.lv2/dsp.ttl", 10), "damaged archive entry Tavik.lv2/dsp.ttl" },
        { "recorded CRC is wrong", Compression::store,
          changeRecorded ("Tavik.lv2/libTavik.so", 16, 14, 0), "damaged archive entry Tavik.lv2/libTavik.so: ZIP bad CRC" },
        { "recorded size is too large", Compression::store,
          changeRecorded ("Tavik.lv2/libTavik.so", 24, 22, 8), "damaged archive entry Tavik.lv2/libTavik.so" },
        { "central directory and local header disagree", Compression::store,
          onEntry ("Tavik.lv2/manifest.ttl", [] (juce::MemoryBlock& zip, const Location& at)
          {
              // Only the central copy of manifest.ttl's uncompressed size changes, so the two
              // headers of one entry disagree.
              write32 (zip, at.centralHeader + 24, read32 (zip, at.centralHeader + 24) + 1);
          }),
          "damaged archive" },
        { "recorded CRC is wrong in the central directory only", Compression::deflate,
          onEntry ("Tavik.lv2/dsp.ttl", [] (juce::MemoryBlock& zip, const Location& at)
          {
              // Only the central CRC of a deflated entry changes, which must still be caught as a
              // bad CRC after inflating.
              write32 (zip, at.centralHeader + 16, read32 (zip, at.centralHeader + 16) ^ 0x100);
          }),
          "damaged archive entry Tavik.lv2/dsp.ttl: ZIP bad CRC" },
        { "local header records another size", Compression::store,
          onEntry ("Tavik.lv2/libTavik.so", [] (juce::MemoryBlock& zip, const Location& at)
          {
              // The local uncompressed size is set to the central value plus one, so the two
              // records disagree in a way the entry's data alone cannot reveal.
              write32 (zip, at.localHeader + 22, read32 (zip, at.centralHeader + 24) + 1);
          }),
          "damaged archive entry Tavik.lv2/libTavik.so: the local header and the central directory disagree" },
        { "central directory points at no local header", Compression::store,
          onEntry ("Tavik.lv2/dsp.ttl", [] (juce::MemoryBlock& zip, const Location& at)
          {
              // The central directory's offset of the local header is moved one byte on, where no
              // local-header signature begins.
              write32 (zip, at.centralHeader + 42, static_cast<juce::uint32> (at.localHeader + 1));
          }),
          "damaged archive entry Tavik.lv2/dsp.ttl: no local header" },
        { "deflated data recorded shorter than it is", Compression::deflate,
          onEntry ("Tavik.lv2/libTavik.so", [] (juce::MemoryBlock& zip, const Location& at)
          {
              // Precondition: deflated entries defer their sizes to a data descriptor, so the
              // local compressed size reads 0. Halving the central compressed size then cuts the
              // stream short, with nothing else to contradict it.
              ASSERT_EQ (read32 (zip, at.localHeader + 18), 0u) << "the sizes are in a data descriptor";
              write32 (zip, at.centralHeader + 20, static_cast<juce::uint32> (at.compressedSize / 2));
          }),
          "damaged archive entry Tavik.lv2/libTavik.so: the compressed data ends early" },
        { "deflated data that is no deflate stream", Compression::deflate,
          onEntry ("Tavik.lv2/dsp.ttl", [] (juce::MemoryBlock& zip, const Location& at)
          {
              zip[at.data] = 0x07; // a last block of the reserved type 3
          }),
          "damaged archive entry Tavik.lv2/dsp.ttl: the compressed data is invalid" },
        { "stored data runs past the end of the archive", Compression::store,
          onEntry ("Tavik.lv2/libTavik.so", [] (juce::MemoryBlock& zip, const Location& at)
          {
              // Records a stored size equal to the whole archive. Counted from the entry's data,
              // that runs past the end of the buffer.
              write32 (zip, at.centralHeader + 20, static_cast<juce::uint32> (zip.getSize()));
          }),
          "damaged archive entry Tavik.lv2/libTavik.so" },
        { "archive cut in half", Compression::store,
          [] (juce::MemoryBlock& zip) { zip.setSize (zip.getSize() / 2); }, "cannot read the archive of Tavik.lv2" },
        { "not a zip", Compression::store,
          [] (juce::MemoryBlock& zip) { zip.replaceAll ("just text, not an archive", 25); }, "cannot read the archive of Tavik.lv2" },
        { "no entries", Compression::store,
          [] (juce::MemoryBlock& zip) { zip = makeZip ({}); }, "cannot read the archive of Tavik.lv2" },
    };

    // Each case starts from a fresh folder holding the old bundle.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder temp;
        const auto installFolder = temp.folder.getChildFile (".lv2");
        ASSERT_TRUE (writeTree (installFolder, lv2Bundle ("old")));
        // The snapshot covers the whole temporary folder, so any leftover work folder, lock file
        // or change to the old bundle fails the final comparison.
        const auto before = snapshot (temp.folder);

        auto zip = makeZip (newEntries, c.compression);
        c.damage (zip);

        const auto result = installZip (zip, installFolder);

        EXPECT_TRUE (result.failed());
        // The prefix check lets the message carry further detail after the expected reason.
        EXPECT_TRUE (result.getErrorMessage().startsWith (c.reason)) << result.getErrorMessage();
        EXPECT_EQ (snapshot (temp.folder), before) << "previous bundle as it was, no work folder";
    }
}

TEST (BundleInstaller, EntriesThatLeaveTheBundleAreRefusedAndNothingIsWrittenOutside)
{
    struct Case
    {
        const char* what;
        std::function<std::vector<Entry> (const juce::File& temp)> extraEntries;
        const char* reason;
    };

    // The cases differ in where they are caught. A leading ".." or a foreign top component fails
    // the name check ("lies outside"). "Tavik.lv2/../../escape.txt" starts with the bundle's
    // component and is refused only when unpacking. "Tavik.lv2.bak" shows the check compares whole
    // path components, not a string prefix. The absolute-path case checks only the start of the
    // message.
    const Case cases[] {
        { "leading ..", [] (const juce::File&) { return std::vector<Entry> { file ("../escape.txt", "x") }; },
          "archive entry ../escape.txt lies outside Tavik.lv2" },
        { ".. inside the bundle", [] (const juce::File&) { return std::vector<Entry> { file ("Tavik.lv2/../../escape.txt", "x") }; },
          "cannot unpack Tavik.lv2/../../escape.txt" },
        { "absolute path", [] (const juce::File& temp) { return std::vector<Entry> { file (temp.getChildFile ("escape.txt").getFullPathName(), "x") }; },
          "archive entry /" },
        { "another bundle", [] (const juce::File&) { return std::vector<Entry> { file ("Other.lv2/manifest.ttl", "x") }; },
          "archive entry Other.lv2/manifest.ttl lies outside Tavik.lv2" },
        { "a name that only starts like the bundle", [] (const juce::File&) { return std::vector<Entry> { file ("Tavik.lv2.bak/manifest.ttl", "x") }; },
          "archive entry Tavik.lv2.bak/manifest.ttl lies outside Tavik.lv2" },
        { "write through a link in the bundle", [] (const juce::File& temp)
          {
              // A link inside the bundle pointing at the existing "outside" folder, followed by a
              // file routed through that link. The second entry has to be refused rather than
              // written into "outside".
              return std::vector<Entry> { symlinkEntry ("Tavik.lv2/out", temp.getChildFile ("outside").getFullPathName().toStdString()),
                                          file ("Tavik.lv2/out/escape.txt", "x") };
          },
          "cannot unpack Tavik.lv2/out/escape.txt" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder temp;
        const auto installFolder = temp.folder.getChildFile (".lv2");
        ASSERT_TRUE (writeTree (installFolder, lv2Bundle ("old")));
        // "outside" exists, so a write followed through the link would succeed and show up in the
        // snapshot.
        ASSERT_TRUE (temp.folder.getChildFile ("outside").createDirectory().wasOk());
        const auto before = snapshot (temp.folder);

        auto entries = lv2Bundle ("new");
        // The escaping entries come after the bundle's proper ones, so refusing them means
        // discarding work already unpacked.
        const auto extra = c.extraEntries (temp.folder);
        entries.insert (entries.end(), extra.begin(), extra.end());

        const auto result = installZip (makeZip (entries), installFolder);

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().startsWith (c.reason)) << result.getErrorMessage();
        EXPECT_EQ (snapshot (temp.folder), before);
    }
}

TEST (BundleInstaller, EntriesKeepTheirKindModeAndTimeAndALinkItsTargetWhileADamagedLinkIsRefused)
{
    auto entries = lv2Bundle ("new");
    // A read-only folder still receives a file, and that file is itself read-only. The expected
    // tree holds only if the folder's mode is applied after its contents are in.
    entries.push_back (folder ("Tavik.lv2/presets/", 0555));
    entries.push_back (file ("Tavik.lv2/presets/default.ttl", "# preset\n", 0444));
    // A relative link target, resolved from the link's own folder.
    entries.push_back (symlinkEntry ("Tavik.lv2/current.ttl", "presets/default.ttl"));

    for (const auto compression : { Compression::store, Compression::deflate })
    {
        SCOPED_TRACE (compression == Compression::store ? "stored" : "deflated");
        TemporaryFolder temp;
        const auto installFolder = temp.folder.getChildFile (".lv2");
        const auto zip = makeZip (entries, compression);

        const auto result = installZip (zip, installFolder);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        const auto bundle = installFolder.getChildFile (lv2Name);
        EXPECT_EQ (snapshot (bundle), expectedTree (entries));

        // The archive's time (the fixtures' 1700000000), on folders set after their contents, and
        // on the link itself rather than on what it points to.
        for (const auto* path : { "", "presets", "presets/default.ttl", "libTavik.so", "current.ttl" })
        {
            struct stat info;
            // lstat reads the link's own timestamp, not that of the file it points to.
            ASSERT_EQ (::lstat ((*path == 0 ? bundle : bundle.getChildFile (path)).getFullPathName().toRawUTF8(), &info), 0) << path;
            EXPECT_EQ (info.st_mtim.tv_sec, 1700000000) << path;
        }

        // The link's target is its entry's data, checked like a file's.
        auto damagedZip = zip;
        const auto link = locate (damagedZip, "Tavik.lv2/current.ttl");
        ASSERT_TRUE (link.found);
        // A link's target text is its entry's data, so flipping one bit of it must be caught like
        // damage to a file.
        damagedZip[link.data] ^= 0x01;
        const auto before = snapshot (temp.folder);
        const auto damagedResult = installZip (damagedZip, installFolder);

        // A stored entry reaches the CRC check, while a deflated one may already fail in decoding,
        // so only the shared prefix is required there.
        EXPECT_TRUE (damagedResult.getErrorMessage().startsWith (compression == Compression::store
                                                                     ? "damaged archive entry Tavik.lv2/current.ttl: ZIP bad CRC"
                                                                     : "damaged archive entry Tavik.lv2/current.ttl"))
            << damagedResult.getErrorMessage();
        // The bundle installed earlier in this iteration must survive the failed pass unchanged.
        EXPECT_EQ (snapshot (temp.folder), before) << "installed bundle as it was, no work folder";
    }
}

TEST (BundleInstaller, SetUserAndSetGroupBitsAreNeverInstalledAndTheCheckAgrees)
{
    auto entries = lv2Bundle ("new");
    // 06755 asks for set-user-ID and set-group-ID on an executable. 02775 below asks for
    // set-group-ID on a folder.
    entries.push_back (file ("Tavik.lv2/helper", "#!/bin/sh\n", 06755));
    entries.push_back (folder ("Tavik.lv2/shared/", 02775));
    entries.push_back (file ("Tavik.lv2/shared/data.ttl", "# data\n", 0644));

    TemporaryFolder temp;
    const auto installFolder = temp.folder.getChildFile (".lv2");
    const auto zip = makeZip (entries);
    const auto result = installZip (zip, installFolder);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto bundle = installFolder.getChildFile (lv2Name);

    // Expected modes are the requested ones with those special bits cleared: 06755 becomes 0755
    // and 02775 becomes 0775.
    for (const auto& [path, mode] : { std::pair { "helper", 0755 }, std::pair { "shared", 0775 } })
    {
        struct stat info;
        ASSERT_EQ (::stat (bundle.getChildFile (path).getFullPathName().toRawUTF8(), &info), 0) << path;
        // The 07777 mask keeps the special bits in the comparison, so a surviving set-ID bit would
        // show.
        EXPECT_EQ (info.st_mode & 07777, (mode_t) mode) << path;
    }

    // BundleCheck compares the installed bundle with the same archive. Saying it is whole means it
    // treats the cleared set-ID bits the same way the installer does.
    const auto check = BundleCheck::check (zip.getData(), zip.getSize(), bundle);
    EXPECT_TRUE (check.whole) << check.problems.joinIntoString ("; ");
}

TEST (BundleInstaller, FilesOfEverySizeAroundTheUnpackBlocksComeOutWholeWithTheZipCrc)
{
    // The unpack works in blocks of 256 KiB and starts writeback every 8 MiB; the CRC-32 the
    // inflater computes as it goes must be the zip's own (zlib's), on every edge of a block.
    const size_t block = 256 * 1024;
    // Sizes sit on and beside one 256 KiB block, span several blocks, and end with 8 MiB + 3
    // blocks + 7 bytes (9175047), which crosses the 8 MiB writeback mark with an uneven tail.
    const std::vector<size_t> sizes { 0, 1, block - 1, block, block + 1, 3 * block, 8 * 1024 * 1024 + 3 * block + 7 };
    std::vector<Entry> entries { folder ("Tavik.lv2/") };

    for (size_t i = 0; i < sizes.size(); ++i)
    {
        // Half noise, half repetition: deflate blocks of both kinds.
        auto bytes = noise (sizes[i] / 2, static_cast<juce::int64> (i + 1));
        // Noise for half the file, then a run of one letter per index. For the 1-byte file, i is
        // 1: no noise bytes, then a single 'b'.
        bytes += std::string (sizes[i] - bytes.size(), static_cast<char> ('a' + i));
        entries.push_back (file ("Tavik.lv2/f" + juce::String (static_cast<int> (i)), bytes));

        const auto* data = reinterpret_cast<const juce::uint8*> (bytes.data());
        // zlib's CRC-32 starting from crc32(0, Z_NULL, 0), its initial value, taken as the
        // reference.
        const auto zlibCrc = static_cast<juce::uint32> (::crc32 (::crc32 (0L, Z_NULL, 0), data, static_cast<uInt> (bytes.size())));
        // ISA-L's reflected gzip CRC seeded with 0 must give zlib's value for every size,
        // including 0.
        EXPECT_EQ (crc32_gzip_refl (0, data, bytes.size()), zlibCrc) << sizes[i] << " bytes";

        // Inflated in blocks, as the unpack does, with the CRC computed inline.
        const auto zip = makeZip ({ file ("f", bytes) }, Compression::deflate);
        const auto at = locate (zip, "f");
        ASSERT_TRUE (at.found);
        // The inflater reads raw deflate data with no gzip header (ISAL_GZIP_NO_HDR) and still
        // keeps a running CRC of its output in state->crc.
        auto state = std::make_unique<inflate_state>();
        isal_inflate_init (state.get());
        state->crc_flag = ISAL_GZIP_NO_HDR;
        // Input starts at the entry's compressed data, found through the zip's own headers, and
        // spans exactly its compressed size.
        state->next_in = const_cast<juce::uint8*> (static_cast<const juce::uint8*> (zip.getData())) + at.data;
        state->avail_in = static_cast<juce::uint32> (at.compressedSize);
        std::vector<juce::uint8> out (block);
        std::string inflated;

        // Each round offers one fresh 256 KiB output block, as the unpack does, until the inflater
        // reports the final block finished.
        while (state->block_state != ISAL_BLOCK_FINISH)
        {
            state->next_out = out.data();
            state->avail_out = static_cast<juce::uint32> (out.size());
            ASSERT_GE (isal_inflate (state.get()), 0);
            const auto produced = out.size() - state->avail_out;
            // Without this check, a round that produces nothing before the end would make the loop
            // spin forever.
            ASSERT_TRUE (produced > 0 || state->block_state == ISAL_BLOCK_FINISH) << "stalled at " << inflated.size();
            inflated.append (reinterpret_cast<const char*> (out.data()), produced);
        }

        EXPECT_TRUE (inflated == bytes) << sizes[i] << " bytes";
        // The CRC kept across blocks must equal zlib's, and also the CRC the zip records at offset
        // 16 of the central header.
        EXPECT_EQ (state->crc, zlibCrc) << sizes[i] << " bytes";
        EXPECT_EQ (read32 (zip, at.centralHeader + 16), zlibCrc) << sizes[i] << " bytes";
    }

    for (const auto compression : { Compression::store, Compression::deflate })
    {
        SCOPED_TRACE (compression == Compression::store ? "stored" : "deflated");
        TemporaryFolder temp;
        const auto installFolder = temp.folder.getChildFile (".lv2");
        PassControl control;
        const auto zip = makeZip (entries, compression);
        const auto result = BundleInstaller::install (zip.getData(), zip.getSize(), installFolder, lv2Name, &control);

        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (snapshot (installFolder.getChildFile (lv2Name)), expectedTree (entries));
        // A pass given a PassControl counts its progress units up to twice the unpacked size the
        // installer computes for the same archive.
        EXPECT_EQ (control.unitsDone.load(), 2 * BundleInstaller::getUnpackedSize (zip.getData(), zip.getSize()));
    }
}

TEST (BundleInstaller, ThousandsOfFilesComeOutWholeWithFewDescriptorsToSpareAndNoneLeftOpen)
{
    // Files wait open for their flush, so that one commit takes many: the process's limit on
    // descriptors must still hold, and none may stay open afterwards.
    const auto openDescriptors = []
    {
        std::error_code error;
        // The directory iterator holds a descriptor while it counts. That one is included in every
        // count alike, so comparisons stay fair.
        return std::distance (std::filesystem::directory_iterator ("/proc/self/fd", error), std::filesystem::directory_iterator());
    };

    std::vector<Entry> entries { folder ("Tavik.lv2/") };

    for (int bank = 0; bank < 4; ++bank)
    {
        const auto bankName = "Tavik.lv2/presets " + juce::String (bank) + "/";
        entries.push_back (folder (bankName));

        // 1600 files in four folders whose names contain a space. Sizes run from 1 to 3000 bytes,
        // for example i = 100 gives 1 + 3700 % 3000 = 701. The seed is unique per bank and index.
        for (int i = 0; i < 400; ++i)
            entries.push_back (file (bankName + juce::String (i) + ".preset", noise ((size_t) (1 + i * 37 % 3000), bank * 1000 + i)));
    }

    struct Case
    {
        const char* what;
        long spare; // descriptors the process may still open
    };

    for (const auto& c : { Case { "descriptors to spare", 4096 }, Case { "few descriptors to spare", 40 } })
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder temp;
        const auto installFolder = temp.folder.getChildFile (".lv2");
        const auto zip = makeZip (entries);
        const auto before = openDescriptors();

        rlimit limit {};
        ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &limit), 0);
        const auto kept = limit;
        // The soft limit becomes the descriptors already open plus the spare count, capped at the
        // hard limit. With 40 spare, far fewer than the 1600 files can be open at once.
        limit.rlim_cur = std::min<rlim_t> (kept.rlim_max, (rlim_t) (before + c.spare));
        ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &limit), 0);

        PassControl control;
        // The limit is restored right after the call, before any ASSERT can return early and leave
        // the process short of descriptors.
        const auto result = BundleInstaller::install (zip.getData(), zip.getSize(), installFolder, lv2Name, &control);
        ::setrlimit (RLIMIT_NOFILE, &kept);

        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (snapshot (installFolder.getChildFile (lv2Name)), expectedTree (entries));
        EXPECT_EQ (control.unitsDone.load(), 2 * BundleInstaller::getUnpackedSize (zip.getData(), zip.getSize()));
        // The same count as before the pass: no descriptor opened by the install stays open.
        EXPECT_EQ (openDescriptors(), before);
    }
}

TEST (BundleInstaller, AnInstallFolderThatCannotBeAFolderFailsNamingIt)
{
    TemporaryFolder temp;
    const auto regularFile = temp.folder.getChildFile ("file");
    ASSERT_TRUE (regularFile.replaceWithText ("not a folder"));
    const auto before = snapshot (temp.folder);

    // First a folder path running through a regular file, then the regular file itself as the
    // install folder. Both must fail with ENOTDIR's text and create nothing.
    for (const auto& installFolder : { regularFile.getChildFile ("plugins/.lv2"), regularFile })
    {
        SCOPED_TRACE (installFolder.getFullPathName());
        const auto result = installZip (makeZip (lv2Bundle ("new")), installFolder);

        EXPECT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage(), "cannot create folder " + installFolder.getFullPathName() + ": Not a directory");
        EXPECT_EQ (snapshot (temp.folder), before);
    }
}

TEST (BundleInstaller, RefusesInstallFoldersThatAreNotAbsoluteAndNamesThatAreNotOneComponent)
{
    TemporaryFolder temp;

    // Restores the process's working folder on every exit from the test, since the cases below
    // change it.
    struct ScopedWorkingFolder
    {
        ~ScopedWorkingFolder() { previous.setAsCurrentWorkingDirectory(); }
        juce::File previous { juce::File::getCurrentWorkingDirectory() };
    } restoreWorkingFolder;

    // With the working folder set to the temporary folder, anything the installer resolved against
    // a relative path would appear there and fail the count below.
    ASSERT_TRUE (temp.folder.setAsCurrentWorkingDirectory());
    const auto zip = makeZip (lv2Bundle ("new"));

    struct Case
    {
        juce::File installFolder;
        juce::String bundleName;
    };

    // juce::File() has an empty path. createFileWithoutCheckingPath keeps "relative/.lv2"
    // relative. The names are empty, "..", and two components, none of which is a single valid
    // component.
    const Case cases[] {
        { juce::File(), lv2Name },
        { juce::File::createFileWithoutCheckingPath ("relative/.lv2"), lv2Name },
        { temp.folder.getChildFile (".lv2"), "" },
        { temp.folder.getChildFile (".lv2"), ".." },
        { temp.folder.getChildFile (".lv2"), "sub/Tavik.lv2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.installFolder.getFullPathName() + " | " + c.bundleName).toStdString());

        // Both install and uninstall are called for every case, and both must refuse.
        const auto installed = installZip (zip, c.installFolder, c.bundleName);
        const auto removed = BundleInstaller::uninstall (c.installFolder, c.bundleName);
        EXPECT_TRUE (installed.failed());
        EXPECT_TRUE (removed.failed());
        // A case may be refused for its folder or for its name. Either message is accepted as long
        // as the call failed.
        EXPECT_TRUE (installed.getErrorMessage().contains ("not an absolute path") || installed.getErrorMessage().startsWith ("invalid bundle name"))
            << installed.getErrorMessage();
        EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "nothing made in the working folder";
    }
}

TEST (BundleInstaller, AFullDiskFailsTheFormatAndLeavesThePreviousBundle)
{
    TemporaryFolder temp;
    const auto mountPoint = temp.folder.getChildFile ("small");
    ASSERT_TRUE (mountPoint.createDirectory().wasOk());

    juce::String output;

    // Mounting needs privileges, so the test is skipped with mount's output when the mount fails.
    if (runCommand ({ "mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mountPoint.getFullPathName() }, output) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << output;

    struct Unmount
    {
        // The guard unmounts when the test ends, even after a failed ASSERT.
        ~Unmount() { juce::String ignored; runCommand ({ "umount", path }, ignored); }
        juce::String path;
    } unmount { mountPoint.getFullPathName() };

    const auto installFolder = mountPoint.getChildFile (".lv2");
    ASSERT_TRUE (writeTree (installFolder, lv2Bundle ("old", 4096)));
    const auto before = snapshot (mountPoint);

    // A 256 KiB library cannot fit in a 64 KiB tmpfs, so the unpack runs out of space partway.
    const auto result = installZip (makeZip (lv2Bundle ("big", 256 * 1024)), installFolder);

    EXPECT_TRUE (result.failed());
    // The exact message names the entry being written when space ran out.
    EXPECT_EQ (result.getErrorMessage(), "disk full while writing Tavik.lv2/libTavik.so");
    // The snapshot covers the whole mount, so partly written staging left behind would show here.
    EXPECT_EQ (snapshot (mountPoint), before);

    // The staging's space was given back: an update that fits goes through.
    const auto fits = lv2Bundle ("fits", 4096);
    const auto second = installZip (makeZip (fits), installFolder);
    EXPECT_TRUE (second.wasOk()) << second.getErrorMessage();
    EXPECT_EQ (snapshot (installFolder.getChildFile (lv2Name)), expectedTree (fits));
}

TEST (BundleInstaller, APassKilledMidwayLeavesAWholeBundleAndTheNextPassCleansUp)
{
    const auto oldEntries = lv2Bundle ("old", 4096);
    // A 32 MiB stored library keeps the child's unpack running long enough to be killed at each
    // chosen moment.
    const auto newEntries = lv2Bundle ("new", 32 * 1024 * 1024);
    const auto newZip = makeZip (newEntries, Compression::store);
    const auto oldTree = expectedTree (oldEntries);
    const auto newTree = expectedTree (newEntries);

    // Killed as soon as the staging appears, and at later moments that may fall into unpacking,
    // flushing, the swap or after the end.
    for (const int delayMicroseconds : { 0, 2000, 10000, 40000, 150000 })
    {
        SCOPED_TRACE ("killed " + std::to_string (delayMicroseconds) + " us after the staging appeared");
        TemporaryFolder temp;
        const auto installFolder = temp.folder.getChildFile (".lv2");
        const auto workFolder = BundleInstaller::getWorkFolder (installFolder, lv2Name);
        ASSERT_TRUE (writeTree (installFolder, oldEntries));

        const auto child = ::fork();
        ASSERT_GE (child, 0);

        // The child reports only success or failure, and _exit skips gtest's and other atexit
        // handlers in the forked copy.
        if (child == 0)
            ::_exit (installZip (newZip, installFolder).wasOk() ? 0 : 1);

        int status = 0;
        bool exited = false;
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;

        // Polls every 50 µs, for up to 30 s, until the staging folder "new" exists or the child
        // has already exited.
        while (! standsThere (workFolder.getChildFile ("new")) && juce::Time::getMillisecondCounter() < deadline)
        {
            // A child that has already been reaped must not be killed or waited for again.
            if ((exited = (::waitpid (child, &status, WNOHANG) == child)))
                break;

            ::usleep (50);
        }

        // Only a running child is killed, after the chosen delay, and it is then reaped.
        if (! exited)
        {
            ::usleep (static_cast<useconds_t> (delayMicroseconds));
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
        }

        // With no delay the kill lands while unpacking, so the child must have died by the signal
        // and the work folder must still be there.
        if (delayMicroseconds == 0)
        {
            ASSERT_TRUE (WIFSIGNALED (status)) << "the child ended before it could be killed";
            EXPECT_TRUE (standsThere (workFolder)) << "killed while unpacking: the staging is left";
        }

        const auto bundle = snapshot (installFolder.getChildFile (lv2Name));
        // Whatever moment the kill hit, the bundle in place is the old one or the complete new
        // one, never a mix.
        EXPECT_TRUE (bundle == oldTree || bundle == newTree) << "neither the old bundle nor the complete new one";

        // The next install starts over from whatever the kill left, and must end with the new
        // bundle and no work folder.
        const auto next = installZip (newZip, installFolder);
        ASSERT_TRUE (next.wasOk()) << next.getErrorMessage();
        EXPECT_EQ (snapshot (installFolder.getChildFile (lv2Name)), newTree);
        EXPECT_FALSE (standsThere (workFolder));
    }
}

TEST (BundleInstaller, AHostLookingDuringAnUpdateAlwaysFindsABundle)
{
    TemporaryFolder temp;
    const auto installFolder = temp.folder.getChildFile (".lv2");

    {
        // Where two paths cannot be swapped in one step, the swap takes two renames and a host
        // may, for a moment, find no bundle; that is the accepted fallback, not tested here.
        const auto a = temp.folder.getChildFile ("a"), b = temp.folder.getChildFile ("b");
        // Two plain files are made so that renameat2 with RENAME_EXCHANGE can be probed on this
        // file system.
        ASSERT_TRUE (a.create().wasOk() && b.create().wasOk());

        if (::renameat2 (AT_FDCWD, a.getFullPathName().toRawUTF8(), AT_FDCWD, b.getFullPathName().toRawUTF8(), RENAME_EXCHANGE) != 0)
            GTEST_SKIP() << "this file system cannot swap two paths in one step";
    }

    // A big old bundle takes a while to delete: long enough to be seen if it went first.
    ASSERT_TRUE (writeTree (installFolder, lv2Bundle ("old", 16 * 1024 * 1024)));
    // The path a host would check: the bundle's manifest.
    const auto manifest = installFolder.getChildFile ("Tavik.lv2/manifest.ttl").getFullPathName().toStdString();

    std::atomic<bool> done { false };
    std::atomic<int> looks { 0 }, misses { 0 };

    // The host thread stats the manifest in a tight loop. A failed stat means the bundle's path
    // named nothing at that instant.
    std::thread host ([&]
    {
        while (! done)
        {
            struct stat info;
            ++looks;

            if (::stat (manifest.c_str(), &info) != 0)
                ++misses;
        }
    });

    const auto newEntries = lv2Bundle ("new", 16 * 1024 * 1024);

    for (int update = 0; update < 3; ++update)
    {
        // Three updates with the same content. Each one still replaces the whole 16 MiB bundle.
        const auto result = installZip (makeZip (newEntries, Compression::store), installFolder);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    done = true;
    host.join();

    // More than 1000 looks make the zero-miss result below meaningful.
    EXPECT_GT (looks.load(), 1000);
    EXPECT_EQ (misses.load(), 0);
}

//==============================================================================
TEST (BundleInstaller, ALeftoverWorkFolderIsCleanedUpAndASetAsideBundleIsPutBack)
{
    // What a killed pass can leave, by the layout the installer documents: "new" the unpacked
    // archive, "old" the bundle set aside during a two-step swap, "removed" one being uninstalled.
    struct Case
    {
        const char* what;
        bool bundleInPlace;
        const char* leftover;
        bool bundleAfterwards; // with the old contents
    };

    // The four leftover shapes. When the bundle is in place, the in-place copy is kept and the
    // set-aside one is dropped. When only a set-aside "old" exists, it is put back. A half-removed
    // bundle is finished off.
    const Case cases[] {
        { "half unpacked, old bundle in place", true, "new", true },
        { "old bundle set aside, nothing in place", false, "old", true },
        { "bundle in place, another still set aside", true, "old", true },
        { "half removed by an uninstall", false, "removed", false },
    };

    const auto oldEntries = lv2Bundle ("old");
    const auto oldTree = expectedTree (oldEntries);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder temp;
        const auto installFolder = temp.folder.getChildFile (".lv2");
        const auto workFolder = BundleInstaller::getWorkFolder (installFolder, lv2Name);
        ASSERT_TRUE (installFolder.createDirectory().wasOk());

        if (c.bundleInPlace)
        {
            ASSERT_TRUE (writeTree (installFolder, oldEntries));
        }

        // Only a set-aside "old" with nothing in place holds the real old contents, so that
        // putting it back can be checked. Every other leftover holds "junk", which must never end
        // up installed.
        auto leftover = lv2Bundle (juce::String (c.leftover) == "old" && ! c.bundleInPlace ? "old" : "junk");
        // Renaming the top component to "new", "old" or "removed" makes writeTree lay the entries
        // out directly as that subfolder of the work folder.
        for (auto& e : leftover)
            e.name = e.name.replace ("Tavik.lv2", c.leftover);

        ASSERT_TRUE (writeTree (workFolder, leftover));

        // Clean-up is run on its own first, as a program would at start-up.
        const auto result = BundleInstaller::cleanUpInterruptedPass (installFolder, lv2Name);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        EXPECT_FALSE (standsThere (workFolder));

        if (c.bundleAfterwards)
            EXPECT_EQ (snapshot (installFolder.getChildFile (lv2Name)), oldTree);
        else
            EXPECT_FALSE (standsThere (installFolder.getChildFile (lv2Name)));

        // An install over any leftover state ends with the new bundle and no work folder.
        ASSERT_TRUE (writeTree (workFolder, leftover));
        // The same leftover is laid out again, so the install itself must cope with it before
        // unpacking.
        const auto newEntries = lv2Bundle ("new");
        const auto installed = installZip (makeZip (newEntries), installFolder);
        ASSERT_TRUE (installed.wasOk()) << installed.getErrorMessage();
        EXPECT_EQ (snapshot (installFolder.getChildFile (lv2Name)), expectedTree (newEntries));
        EXPECT_FALSE (standsThere (workFolder));
    }
}

TEST (BundleInstaller, AFailedInstallAfterAKilledSwapStillLeavesTheSetAsideBundle)
{
    TemporaryFolder temp;
    const auto installFolder = temp.folder.getChildFile (".lv2");
    const auto workFolder = BundleInstaller::getWorkFolder (installFolder, lv2Name);
    auto aside = lv2Bundle ("old");

    for (auto& e : aside)
        e.name = e.name.replace ("Tavik.lv2", "old");

    ASSERT_TRUE (writeTree (workFolder, aside));

    auto damaged = makeZip (lv2Bundle ("new"), Compression::store);
    // One flipped byte inside the stored library makes the archive fail its CRC check only during
    // the unpack, after the pass has started.
    damaged[locate (damaged, "Tavik.lv2/libTavik.so").data + 100] ^= 1;

    // The failing install must still put back the bundle that a killed swap had set aside.
    EXPECT_TRUE (installZip (damaged, installFolder).failed());
    EXPECT_EQ (snapshot (installFolder.getChildFile (lv2Name)), expectedTree (lv2Bundle ("old")));
    EXPECT_FALSE (standsThere (workFolder));
}

TEST (BundleInstaller, ReadOnlyFoldersInsideABundleDoNotStopAnUnprivilegedUpdateOrRemoval)
{
    // Root may delete anything, so the steps run in a child that gives up root when it has it.
    TemporaryFolder temp;
    const auto installFolder = temp.folder.getChildFile (".lv2");
    const auto workFolder = BundleInstaller::getWorkFolder (installFolder, lv2Name);
    // The conventional user id of "nobody", used as the unprivileged user the child switches to.
    const uid_t nobody = 65534;

    if (::getuid() == 0)
    {
        // When running as root, the temporary folder goes to nobody so the child can still write
        // in it after dropping root.
        ASSERT_EQ (::chown (temp.folder.getFullPathName().toRawUTF8(), nobody, nobody), 0);
    }

    // The folder entry comes after its file: a read-only folder cannot be filled afterwards.
    auto oldEntries = lv2Bundle ("old");
    oldEntries.push_back (file ("Tavik.lv2/presets/default.ttl", "# preset\n"));
    // The file entry comes first so writeTree can create it before the folder is made read-only.
    oldEntries.push_back (folder ("Tavik.lv2/presets/", 0555));
    const auto newEntries = lv2Bundle ("new");
    const auto newZip = makeZip (newEntries);
    const auto newTree = expectedTree (newEntries);

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // setgid must come before setuid, since once the user id is nobody the group can no longer
        // be changed.
        if (::getuid() == 0 && (::setgid (nobody) != 0 || ::setuid (nobody) != 0))
            ::_exit (10);

        if (! writeTree (installFolder, oldEntries))
            ::_exit (11);

        if (installZip (newZip, installFolder).failed() || snapshot (installFolder.getChildFile (lv2Name)) != newTree)
            ::_exit (12);

        if (standsThere (workFolder))
            ::_exit (13); // the replaced bundle could not be deleted

        // The same read-only folder is laid out again in the new bundle, so the removal below also
        // meets it.
        if (! writeTree (installFolder, { folder ("Tavik.lv2/presets/", 0755), file ("Tavik.lv2/presets/default.ttl", "x"),
                                          folder ("Tavik.lv2/presets/", 0555) }))
            ::_exit (14);

        // Removal must succeed despite the read-only folder and leave no bundle.
        if (BundleInstaller::uninstall (installFolder, lv2Name).failed() || standsThere (installFolder.getChildFile (lv2Name)))
            ::_exit (15);

        ::_exit (standsThere (workFolder) ? 16 : 0);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    // Each failed step exits with its own code, listed here.
    EXPECT_EQ (WEXITSTATUS (status), 0) << "10 cannot drop root, 11/14 cannot lay out the bundle, 12 update failed, "
                                           "13 replaced bundle left, 15 removal failed, 16 removed bundle left";
}

//==============================================================================
TEST (BundleInstaller, UninstallRemovesWhateverStandsThereButNotWhatALinkPointsTo)
{
    struct Case
    {
        const char* what;
        std::function<bool (const juce::File& installFolder, const juce::File& elsewhere)> make;
    };

    // Creates the install folder and puts a symlink to target where the bundle belongs.
    const auto linkTo = [] (const juce::File& target, const juce::File& installFolder)
    {
        return installFolder.createDirectory().wasOk()
            && ::symlink (target.getFullPathName().toRawUTF8(), installFolder.getChildFile (lv2Name).getFullPathName().toRawUTF8()) == 0;
    };

    // Every kind of thing that can stand at the bundle's path, plus nothing there and no install
    // folder at all. Each case must end in success with nothing at the path.
    const Case cases[] {
        { "folder", [] (const juce::File& f, const juce::File&) { return writeTree (f, lv2Bundle ("old")); } },
        { "file", [] (const juce::File& f, const juce::File&) { return writeTree (f, { file ("Tavik.lv2", "a file") }); } },
        { "link to a folder", [=] (const juce::File& f, const juce::File& elsewhere) { return linkTo (elsewhere, f); } },
        { "dangling link", [=] (const juce::File& f, const juce::File& elsewhere) { return linkTo (elsewhere.getChildFile ("gone"), f); } },
        { "missing", [] (const juce::File& f, const juce::File&) { return f.createDirectory().wasOk(); } },
        { "missing install folder", [] (const juce::File&, const juce::File&) { return true; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder temp;
        const auto installFolder = temp.folder.getChildFile (".lv2");
        const auto elsewhere = temp.folder.getChildFile ("elsewhere/Tavik.lv2");
        // The linked bundle elsewhere is written in every case, so the link cases point at real
        // contents that must survive.
        ASSERT_TRUE (writeTree (elsewhere.getParentDirectory(), lv2Bundle ("linked")));
        ASSERT_TRUE (c.make (installFolder, elsewhere));
        // A neighbouring bundle is added wherever an install folder exists, to show that removal
        // touches only its own name.
        ASSERT_TRUE (installFolder.exists() ? writeTree (installFolder, { file ("Other.lv2/manifest.ttl", "stays") }) : true);

        const auto elsewhereBefore = snapshot (elsewhere);
        const auto othersBefore = snapshot (installFolder.getChildFile ("Other.lv2"));

        const auto result = BundleInstaller::uninstall (installFolder, lv2Name);

        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_FALSE (standsThere (installFolder.getChildFile (lv2Name)));
        EXPECT_FALSE (standsThere (BundleInstaller::getWorkFolder (installFolder, lv2Name)));
        // A link is removed as a link: the folder it points to keeps every file.
        EXPECT_EQ (snapshot (elsewhere), elsewhereBefore);
        EXPECT_EQ (snapshot (installFolder.getChildFile ("Other.lv2")), othersBefore);
    }
}

TEST (BundleInstaller, ABundleWithFoldersNestedDeeperThanAPathCanNameIsReplacedAndUninstalled)
{
    // The usual open-files limit, and one high enough that a walk holding a descriptor per level
    // would run out of stack first.
    for (const rlim_t openFiles : std::initializer_list<rlim_t> { 1024, 20000 })
    {
        SCOPED_TRACE ("open-files limit " + std::to_string (openFiles));
        // The fixture supplies a temporary folder suited to nesting deeper than a path can name.
        TreeFixtures::DeepTemporaryFolder temp;
        // The folder is handed to an unprivileged user for the child that does the work.
        ASSERT_TRUE (TreeFixtures::handToUnprivilegedUser (temp.folder));
        const auto installFolder = temp.folder.getChildFile (".lv2");
        const auto bundle = installFolder.getChildFile (lv2Name);
        const auto workFolder = BundleInstaller::getWorkFolder (installFolder, lv2Name);
        const auto oldZip = makeZip (lv2Bundle ("old"));
        const auto newEntries = lv2Bundle ("new");
        const auto newZip = makeZip (newEntries);
        const auto newTree = expectedTree (newEntries);

        // The body runs in a child under the given open-files limit and reports an empty string or
        // the first step that went wrong.
        const auto said = TreeFixtures::inChild ({ openFiles, true }, [&]() -> std::string
        {
            // The old bundle gets 19000 nested folders before it is replaced, so the replaced
            // bundle itself is too deep to name by path.
            if (installZip (oldZip, installFolder).failed() || ! TreeFixtures::makeNested (bundle, 19000))
                return "cannot lay out the old bundle";

            if (const auto replaced = installZip (newZip, installFolder); replaced.failed())
                return "install: " + replaced.getErrorMessage().toStdString();

            if (snapshot (bundle) != newTree || standsThere (workFolder))
                return "the install left more than the new bundle";

            if (! TreeFixtures::makeNested (bundle, 19000))
                return "cannot nest folders in the new bundle";

            if (const auto removed = BundleInstaller::uninstall (installFolder, lv2Name); removed.failed())
                return "uninstall: " + removed.getErrorMessage().toStdString();

            return standsThere (bundle) || standsThere (workFolder) ? "the uninstall left something" : "";
        });

        // An empty string means every step in the child succeeded.
        EXPECT_EQ (said, "");
    }
}

//==============================================================================
namespace
{
    /** What stands in the install folder besides the bundle: work folders, lock files. */
    juce::StringArray strayEntries (const juce::File& installFolder, const juce::String& bundleName = lv2Name)
    {
        juce::StringArray names;

        // Names are taken one level down only, without following into subfolders.
        for (const auto& f : installFolder.findChildFiles (juce::File::findFilesAndDirectories, false))
            if (f.getFileName() != bundleName)
                names.add (f.getFileName());

        return names;
    }

    struct ScopedMount
    {
        // The mount point's path is appended as the last argument, so a plain or bind mount needs
        // only its options here.
        ScopedMount (juce::StringArray arguments, const juce::File& where) : path (where.getFullPathName())
        {
            juce::String output;
            arguments.add (path);
            // mount's output is kept only to explain a skip.
            mounted = runCommand (arguments, output) == 0;
            error = output;
        }

        ~ScopedMount()
        {
            juce::String ignored;

            // Unmounts only what this guard mounted, so a failed mount does not unmount something
            // else at the path.
            if (mounted)
                runCommand ({ "umount", path }, ignored);
        }

        juce::String path, error;
        bool mounted = false;
    };

    /** Runs body in a child that has given up root, when the test runs as root; its exit status. */
    int asUnprivilegedUser (const std::function<int()>& body)
    {
        // A failed fork returns -1 to the parent. The waitpid below then fails and status stays 0,
        // which reads as a normal exit with code 0.
        const auto child = ::fork();

        if (child == 0)
        {
            const uid_t nobody = 65534;

            // Supplementary groups are dropped first, then the group, then the user, because after
            // setuid the other two would be refused. Exit code 100 means root could not be given
            // up.
            if (::getuid() == 0 && (::setgroups (0, nullptr) != 0 || ::setgid (nobody) != 0 || ::setuid (nobody) != 0))
                ::_exit (100);

            ::_exit (body());
        }

        int status = 0;
        ::waitpid (child, &status, 0);
        // A child killed by a signal reports 200 plus the signal, for example SIGALRM (14) gives
        // 214.
        return WIFEXITED (status) ? WEXITSTATUS (status) : 200 + WTERMSIG (status);
    }
}

TEST (BundleInstallerTogether, TwoPassesOnOneBundleEndWithOneWholeBundleAndTrueReports)
{
    // Threads of one process and separate processes, installing against installing and against
    // removing: a bundle at the end is exactly one of the two, never a mix or a shell.
    const auto oldEntries = lv2Bundle ("old", 512 * 1024), newEntries = lv2Bundle ("new", 768 * 1024);
    // Both stored, with libraries of 512 KiB and 768 KiB, so each pass takes long enough for the
    // two to overlap.
    const auto oldZip = makeZip (oldEntries, Compression::store), newZip = makeZip (newEntries, Compression::store);
    const auto oldTree = expectedTree (oldEntries), newTree = expectedTree (newEntries);

    enum class Second { install, uninstall };
    enum class Runner { threads, processes };

    for (const auto runner : { Runner::threads, Runner::processes })
    {
        for (const auto second : { Second::install, Second::uninstall })
        {
            SCOPED_TRACE (std::string (runner == Runner::threads ? "threads" : "processes") + ", new against "
                          + (second == Second::install ? "old" : "removal"));

            // Forty rounds vary how the two passes interleave.
            for (int round = 0; round < 40; ++round)
            {
                TemporaryFolder temp;
                const auto installFolder = temp.folder.getChildFile (".lv2");
                ASSERT_TRUE (writeTree (installFolder, lv2Bundle ("before", 4096)));

                // The first pass always installs the new bundle.
                const std::function<bool()> first = [&] { return installZip (newZip, installFolder).wasOk(); };
                // The other pass either installs the old bundle or removes the bundle.
                const std::function<bool()> other = [&]
                {
                    return second == Second::install ? installZip (oldZip, installFolder).wasOk()
                                                     : BundleInstaller::uninstall (installFolder, lv2Name).wasOk();
                };

                bool firstOk = false, otherOk = false;

                // Threads share one process, and with it any lock state, while processes share
                // only the folder.
                if (runner == Runner::threads)
                {
                    std::thread a ([&] { firstOk = first(); });
                    std::thread b ([&] { otherOk = other(); });
                    a.join();
                    b.join();
                }
                else
                {
                    // Each forked child exits with 0 for success and 1 for failure. _exit keeps
                    // the child from running the parent's test teardown.
                    const auto spawn = [] (const std::function<bool()>& body)
                    {
                        const auto pid = ::fork();

                        if (pid == 0)
                            ::_exit (body() ? 0 : 1);

                        return pid;
                    };

                    const auto a = spawn (first), b = spawn (other);
                    int statusA = 0, statusB = 0;
                    ::waitpid (a, &statusA, 0);
                    ::waitpid (b, &statusB, 0);
                    // Death by a signal counts as failure, like a non-zero exit.
                    firstOk = WIFEXITED (statusA) && WEXITSTATUS (statusA) == 0;
                    otherOk = WIFEXITED (statusB) && WEXITSTATUS (statusB) == 0;
                }

                // Both wait their turn: neither may fail, and the last one's bundle is what stays.
                ASSERT_TRUE (firstOk && otherOk) << "round " << round;
                const auto bundle = snapshot (installFolder.getChildFile (lv2Name));
                // For a removal racing an install, the empty map is what snapshot must give when
                // the removal went last.
                const auto otherTree = second == Second::install ? oldTree : std::map<std::string, std::string>();
                // The bundle must be exactly one pass's result, whichever finished last.
                ASSERT_TRUE (bundle == newTree || bundle == otherTree) << "round " << round << ": neither bundle whole";
                // No lock file, work folder or set-aside copy may remain after both passes.
                ASSERT_EQ (strayEntries (installFolder), juce::StringArray()) << "round " << round;
            }
        }
    }
}

TEST (BundleInstallerTogether, PassesInThreadsOfOneProcessUnpackIntoTheirOwnFoldersWhateverTheirStagingNames)
{
    // Two users' folders of one machine-wide pass: the same bundle and the same folder names
    // below different parents, so that every staged path relative to its install folder is the
    // same in both. Nothing may depend on a working folder the threads share.
    const auto entriesFor = [] (const std::string& tag)
    {
        // A 3 MiB library plus six preset folders of up to 240000 bytes each, with folder and file
        // modes alternating by index, so that each pass runs a while and stages many paths.
        auto entries = lv2Bundle (tag, 3 * 1024 * 1024);

        for (int i = 0; i < 6; ++i)
        {
            const auto sub = "Tavik.lv2/presets" + juce::String (i);
            entries.push_back (folder (sub + "/", i % 2 == 0 ? 0755 : 0750));
            // Each file starts with its tag, so the two bundles differ in every preset file as
            // well as in the library.
            entries.push_back (file (sub + "/p.ttl", tag + std::string (static_cast<size_t> (40000 * (i + 1)), static_cast<char> ('a' + i)),
                                     i % 2 == 0 ? 0644 : 0600));
        }

        return entries;
    };

    const auto firstEntries = entriesFor ("first"), secondEntries = entriesFor ("second");
    const auto firstZip = makeZip (firstEntries), secondZip = makeZip (secondEntries);
    const auto firstTree = expectedTree (firstEntries), secondTree = expectedTree (secondEntries);

    for (int round = 0; round < 6; ++round)
    {
        TemporaryFolder temp;
        const auto firstFolder = temp.folder.getChildFile ("a/.lv2"), secondFolder = temp.folder.getChildFile ("b/.lv2");
        // A start barrier: each thread counts itself in and spins until both have, so the two
        // installs begin together.
        std::atomic<int> ready { 0 };
        auto firstResult = juce::Result::ok(), secondResult = juce::Result::ok();

        // The result is written through a reference, so each thread fills its own Result.
        const auto run = [&ready] (const juce::MemoryBlock& zip, const juce::File& installFolder, juce::Result& result)
        {
            ready.fetch_add (1);

            while (ready.load() < 2)
                std::this_thread::yield();

            result = installZip (zip, installFolder);
        };

        // std::cref and std::ref make std::thread pass references to run instead of copies.
        std::thread a (run, std::cref (firstZip), std::cref (firstFolder), std::ref (firstResult));
        std::thread b (run, std::cref (secondZip), std::cref (secondFolder), std::ref (secondResult));
        a.join();
        b.join();

        ASSERT_TRUE (firstResult.wasOk()) << "round " << round << ": " << firstResult.getErrorMessage();
        ASSERT_TRUE (secondResult.wasOk()) << "round " << round << ": " << secondResult.getErrorMessage();
        ASSERT_EQ (snapshot (firstFolder.getChildFile (lv2Name)), firstTree) << "round " << round;
        ASSERT_EQ (snapshot (secondFolder.getChildFile (lv2Name)), secondTree) << "round " << round;
        ASSERT_EQ (strayEntries (firstFolder), juce::StringArray()) << "round " << round;
        ASSERT_EQ (strayEntries (secondFolder), juce::StringArray()) << "round " << round;
        // A staging path resolved against the shared working folder would leave a "new" entry
        // there.
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("new").exists()) << "nothing unpacked where the tests run";
    }
}

TEST (BundleInstallerTogether, APassThatCannotGetTheBundleSaysSoAndChangesNothing)
{
    TemporaryFolder temp;
    const auto installFolder = temp.folder.getChildFile (".lv2");
    const auto oldEntries = lv2Bundle ("old");
    ASSERT_TRUE (writeTree (installFolder, oldEntries));

    // This lock is held by the test itself for the whole test.
    const BundleLock held (installFolder, lv2Name, 0);
    ASSERT_TRUE (held.isHeld());

    // A 200 ms wait, so install and uninstall each give up quickly.
    PassControl impatient;
    impatient.lockWaitMs = 200;
    const auto newZip = makeZip (lv2Bundle ("new"));

    const auto start = juce::Time::getMillisecondCounter();
    const auto installed = BundleInstaller::install (newZip.getData(), newZip.getSize(), installFolder, lv2Name, &impatient);
    const auto removed = BundleInstaller::uninstall (installFolder, lv2Name, &impatient);
    const auto waited = juce::Time::getMillisecondCounter() - start;

    EXPECT_EQ (installed.getErrorMessage(), "another installer is working on Tavik.lv2");
    EXPECT_EQ (removed.getErrorMessage(), "another installer is working on Tavik.lv2");
    // Two calls, each waiting its 200 ms before giving up, take at least 400 ms together.
    EXPECT_GE (waited, 400u) << "each waits its bounded time first";
    EXPECT_EQ (snapshot (installFolder.getChildFile (lv2Name)), expectedTree (oldEntries));
}

TEST (BundleInstallerTogether, AStartDuringAPassLeavesItsWorkFolderAlone)
{
    // The clean-up a second program runs at its start must not take the running pass's staging
    // for a leftover.
    TemporaryFolder temp;
    const auto installFolder = temp.folder.getChildFile (".lv2");
    const auto workFolder = BundleInstaller::getWorkFolder (installFolder, lv2Name);
    ASSERT_TRUE (writeTree (installFolder, lv2Bundle ("old", 4096)));
    // A 48 MiB stored library keeps the child's pass running while the parent calls the clean-up.
    const auto newEntries = lv2Bundle ("new", 48 * 1024 * 1024);
    const auto newZip = makeZip (newEntries, Compression::store);

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
        ::_exit (installZip (newZip, installFolder).wasOk() ? 0 : 1);

    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    // Waits for the child's staging to appear, polling every 100 µs for up to 30 s.
    while (! standsThere (workFolder.getChildFile ("new")) && juce::Time::getMillisecondCounter() < deadline)
        ::usleep (100);

    // Recorded before the clean-up runs, so the check below reports a pass that ended too soon
    // instead of blaming the clean-up.
    const auto stagedWhileRunning = standsThere (workFolder.getChildFile ("new"));
    // The clean-up runs while the child's pass holds its staging and must neither fail nor disturb
    // it.
    const auto cleaned = BundleInstaller::cleanUpInterruptedPass (installFolder, lv2Name);

    int status = 0;
    ::waitpid (child, &status, 0);

    EXPECT_TRUE (stagedWhileRunning) << "the pass ended before the second start could look";
    EXPECT_TRUE (cleaned.wasOk()) << cleaned.getErrorMessage();
    // The running pass still completes successfully after the clean-up.
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "the running pass failed";
    EXPECT_EQ (snapshot (installFolder.getChildFile (lv2Name)), expectedTree (newEntries));
    EXPECT_EQ (strayEntries (installFolder), juce::StringArray());
}

//==============================================================================
TEST (BundleInstallerOddDisks, RemovalOnAFullDiskNeedsNoNewSpace)
{
    struct Case
    {
        const char* what;
        const char* options;
        bool fillBlocks;
    };

    // A 256 KiB tmpfs filled with data, and a 4 MiB tmpfs limited to 64 inodes filled with empty
    // files.
    const Case cases[] { { "no free blocks", "size=256k", true }, { "no free inodes", "size=4m,nr_inodes=64", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder temp;
        const auto mountPoint = temp.folder.getChildFile ("small");
        ASSERT_TRUE (mountPoint.createDirectory().wasOk());
        const ScopedMount mount ({ "mount", "-t", "tmpfs", "-o", c.options, "tmpfs" }, mountPoint);

        if (! mount.mounted)
            GTEST_SKIP() << "cannot mount a small tmpfs here: " << mount.error;

        const auto installFolder = mountPoint.getChildFile (".lv2");
        ASSERT_TRUE (writeTree (installFolder, lv2Bundle ("old", 4096)));
        ASSERT_TRUE (writeTree (installFolder, { file ("Other.lv2/manifest.ttl", "stays") }));

        // Blocks: one file grows until the disk refuses. Inodes: empty files until none is left.
        const std::string block (4096, 'f');
        // The filler is opened in both cases. For inodes it is just one more empty file.
        auto fd = ::open (mountPoint.getChildFile ("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE (fd, 0);

        // Appends 4 KiB at a time until a write is refused, which leaves no free block.
        while (c.fillBlocks && ::write (fd, block.data(), block.size()) > 0) {}

        ::close (fd);

        // Creates empty files until one cannot be created, which leaves no free inode. The 100000
        // bound ends the loop if that never happens.
        for (int i = 0; ! c.fillBlocks && i < 100000; ++i)
        {
            // Each file is closed at once, so only inodes are used up, not descriptors.
            fd = ::open (mountPoint.getChildFile ("filler" + juce::String (i)).getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);

            if (fd < 0)
                break;

            ::close (fd);
        }

        // A tmpfs gives a new folder without a free block, but no file without a free inode.
        const auto probe = mountPoint.getChildFile ("probe");
        // Blocks case: a one-byte file must not come out whole, since creating it may still
        // succeed with size 0. Inodes case: mkdir must fail.
        ASSERT_FALSE (c.fillBlocks ? probe.replaceWithText ("x") && probe.getSize() == 1
                                   : ::mkdir (probe.getFullPathName().toRawUTF8(), 0700) == 0) << "the disk is not full";
        // Removes the probe file if it was created, so it does not skew the later count.
        probe.deleteFile();

        const auto removed = BundleInstaller::uninstall (installFolder, lv2Name);

        EXPECT_TRUE (removed.wasOk()) << removed.getErrorMessage();
        EXPECT_FALSE (standsThere (installFolder.getChildFile (lv2Name)));
        // Only the neighbouring bundle is left in the install folder. The filler files sit one
        // level up, on the mount itself.
        EXPECT_EQ (strayEntries (installFolder), juce::StringArray ("Other.lv2"));
    }
}

TEST (BundleInstallerOddDisks, AFolderMountedInsideABundleKeepsItsFiles)
{
    TemporaryFolder temp;
    const auto installFolder = temp.folder.getChildFile (".lv2");
    const auto presets = temp.folder.getChildFile ("my-presets");
    ASSERT_TRUE (writeTree (installFolder, lv2Bundle ("old")));
    ASSERT_TRUE (writeTree (installFolder, { folder ("Tavik.lv2/presets/") }));
    ASSERT_TRUE (writeTree (presets, { file ("mine.ttl", "# a preset of the user's own\n") }));

    // Binds the user's own preset folder over the bundle's presets folder.
    const ScopedMount mount ({ "mount", "--bind", presets.getFullPathName() }, installFolder.getChildFile ("Tavik.lv2/presets"));

    if (! mount.mounted)
        GTEST_SKIP() << "cannot bind-mount here: " << mount.error;

    const auto before = snapshot (installFolder.getChildFile (lv2Name));
    const auto presetsBefore = snapshot (presets);
    const auto updated = installZip (makeZip (lv2Bundle ("new")), installFolder);
    const auto removed = BundleInstaller::uninstall (installFolder, lv2Name);

    // Both update and removal must refuse, naming the mount point, instead of deleting the user's
    // files through it.
    for (const auto& result : { updated, removed })
        EXPECT_TRUE (result.getErrorMessage().endsWith ("Tavik.lv2/presets is a mount point")) << result.getErrorMessage();

    // The user's files are untouched, the bundle is as it was, and no work folder or lock file
    // remains.
    EXPECT_EQ (snapshot (presets), presetsBefore);
    EXPECT_EQ (snapshot (installFolder.getChildFile (lv2Name)), before);
    EXPECT_EQ (strayEntries (installFolder), juce::StringArray());
}

TEST (BundleInstallerOddDisks, AReadOnlyTopFolderAndAnotherUsersLeftoverDoNotBlockAUser)
{
    // As an ordinary user: root could move and delete all of this anyway.
    TemporaryFolder temp;
    const auto installFolder = temp.folder.getChildFile (".lv2");
    const auto workFolder = BundleInstaller::getWorkFolder (installFolder, lv2Name);
    const auto newEntries = lv2Bundle ("new");
    const auto newZip = makeZip (newEntries);
    const auto newTree = expectedTree (newEntries);

    ASSERT_TRUE (installFolder.createDirectory().wasOk());

    // The other user's leftover can only be arranged with root. Without root the test checks the
    // read-only top folder alone.
    const bool asRoot = ::getuid() == 0;

    if (asRoot)
    {
        // A leftover of a pass run as root: not the user's to delete.
        ASSERT_TRUE (writeTree (workFolder, { file ("new/libTavik.so", "root's") }));
        // 0755 lets others read the leftover but not delete anything in it, so the unprivileged
        // user cannot remove it.
        ASSERT_EQ (::chmod (workFolder.getFullPathName().toRawUTF8(), 0755), 0);
        // The temporary and install folders go to nobody, so the dropped child owns the place it
        // installs to.
        ASSERT_EQ (::chown (temp.folder.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        ASSERT_EQ (::chown (installFolder.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    }

    const auto status = asUnprivilegedUser ([&]
    {
        auto oldEntries = lv2Bundle ("old");
        // The bundle's own folder entry comes last with 0555, so writeTree fills it before making
        // it read-only.
        oldEntries.push_back (folder ("Tavik.lv2/", 0555));

        if (! writeTree (installFolder, oldEntries))
            return 11;

        // The Report receives notes about what a pass met but could not handle, such as the
        // leftover.
        BundleInstaller::Report report;
        const auto updated = BundleInstaller::install (newZip.getData(), newZip.getSize(), installFolder, lv2Name, nullptr, &report);

        if (updated.failed() || snapshot (installFolder.getChildFile (lv2Name)) != newTree)
            return 12;

        // When a leftover exists, the note must name its work folder.
        if (asRoot && ! report.note.contains (workFolder.getFullPathName()))
            return 13; // the leftover goes unmentioned

        // The new bundle's top folder is made read-only again before removal.
        if (! writeTree (installFolder, { folder ("Tavik.lv2/", 0555) }))
            return 14;

        if (BundleInstaller::uninstall (installFolder, lv2Name).failed() || standsThere (installFolder.getChildFile (lv2Name)))
            return 15;

        return 0;
    });

    EXPECT_EQ (status, 0) << "11 cannot lay out the bundle, 12 update failed, 13 leftover not mentioned, 14 layout, 15 removal failed";

    juce::StringArray expectedStray;

    if (asRoot)
        expectedStray.add (workFolder.getFileName());

    // As root, the other user's leftover is the only thing besides the bundle allowed to stay.
    EXPECT_EQ (strayEntries (installFolder), expectedStray) << "only the other user's leftover may stay";
}

//==============================================================================
namespace
{
    /** Whether a thread of this process is in fsync on that file, as /proc shows it: the call's
        number, then its first argument, the descriptor.
    */
    bool isFlushing (pid_t thread, const juce::File& file)
    {
        // Linux shows the system call a thread is in as its number followed by its arguments in
        // hexadecimal.
        std::ifstream stream ("/proc/self/task/" + std::to_string (thread) + "/syscall");
        long number = -1;
        std::string descriptor;

        // A tid of 0 means the worker thread has not yet stored its id.
        if (thread == 0 || ! (stream >> number >> descriptor) || number != SYS_fsync)
            return false;

        std::error_code error;
        // The first argument is parsed as base 16, which also accepts a "0x" prefix. The fd link
        // is read to learn which file the descriptor refers to.
        const auto target = std::filesystem::read_symlink ("/proc/self/fd/" + std::to_string (std::stol (descriptor, nullptr, 16)), error);
        // equivalent compares the files themselves, not their path spellings.
        return ! error && std::filesystem::equivalent (target, file.getFullPathName().toStdString(), error);
    }
}

TEST (BundleInstallerSlowDisk, AStopAskedDuringTheLastFlushKeepsTheOldBundle)
{
    // The disk is slowed from outside: this test runs itself again under strace, which holds the
    // fsync of the bundle's last staged file for two seconds, in a folder named in the environment.
    const auto* slowedFolder = std::getenv ("VK_SLOW_FLUSH_FOLDER");
    // The staged copy of manifest.ttl, named as strace's path filter so that only its fsync is
    // delayed.
    const auto stagedIn = [] (const juce::File& home)
    {
        return BundleInstaller::getWorkFolder (home.getChildFile (".lv2"), lv2Name).getChildFile ("new/manifest.ttl");
    };

    if (slowedFolder == nullptr)
    {
        juce::String output;

        // A trial run of strace on true, so a system where strace cannot attach skips the test.
        if (runCommand ({ "strace", "-f", "-qq", "-o", "/dev/null", "true" }, output) != 0)
            GTEST_SKIP() << "strace cannot trace here: " << output;

        TemporaryFolder temp;
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        ::setenv ("VK_SLOW_FLUSH_FOLDER", temp.folder.getFullPathName().toRawUTF8(), 1);
        // Reruns this binary under strace, filtered to this one test. strace holds each traced
        // fsync on the staged file for 2000000 µs, which is 2 s. The environment variable set just
        // before tells the inner run that it is the slowed one.
        const auto status = runCommand ({ "strace", "-f", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                                          "-e", "inject=fsync:delay_exit=2000000", "-P", stagedIn (temp.folder).getFullPathName(),
                                          juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                          juce::String ("--gtest_filter=") + test->test_suite_name() + "." + test->name() },
                                        output);
        ::unsetenv ("VK_SLOW_FLUSH_FOLDER");

        // The inner run must exit 0 and report this single test as passed.
        EXPECT_TRUE (status == 0 && output.contains ("[  PASSED  ] 1 test.")) << "under strace, exit status " << status << ":\n" << output;
        return;
    }

    const juce::File home (juce::String::fromUTF8 (slowedFolder));
    const auto installFolder = home.getChildFile (".lv2");
    const auto staged = stagedIn (home);
    ASSERT_TRUE (writeTree (installFolder, lv2Bundle ("old")));
    const auto oldTree = snapshot (installFolder.getChildFile (lv2Name));

    // One file in a folder: the folder is flushed first, the file last.
    const auto zip = makeZip ({ folder ("Tavik.lv2/"), file ("Tavik.lv2/manifest.ttl", "# manifest new\n") });
    // stopRequested is set from the test thread while the pass runs in another thread.
    PassControl control;
    // Holds the worker thread's kernel id, which isFlushing needs to read its /proc entry.
    std::atomic<pid_t> worker { 0 };
    std::atomic<bool> ended { false };
    auto result = juce::Result::ok();

    std::thread pass ([&]
    {
        // The id is stored before install starts, so it is set by the time a flush can be seen.
        worker = ::gettid();
        result = BundleInstaller::install (zip.getData(), zip.getSize(), installFolder, lv2Name, &control);
        ended = true;
    });

    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    bool flushing = false;

    // Waits, polling each millisecond for up to 30 s, until the worker is seen inside fsync of the
    // staged file.
    while (! (flushing = isFlushing (worker, staged)) && ! ended && juce::Time::getMillisecondCounter() < deadline)
        ::usleep (1000);

    // The stop is requested while the flush is held, before the pass can reach its swap.
    control.stopRequested = true;

    // /proc says "running" for a thread on a CPU at that instant, even inside the held fsync: a
    // few reads over 200 ms (of the 2 s held) tell a flush still going from one that has ended.
    bool stillFlushing = false;

    // Up to 200 reads 1 ms apart, stopping at the first that finds the flush still going or once
    // the pass has ended.
    for (int read = 0; read < 200 && ! stillFlushing && ! ended; ++read)
        if (! (stillFlushing = isFlushing (worker, staged)))
            ::usleep (1000);

    pass.join();

    // Without having seen the flush, the stop may have landed anywhere, so the checks below would
    // not test this moment.
    ASSERT_TRUE (flushing) << "the pass was never seen flushing " << staged.getFullPathName();
    ASSERT_TRUE (stillFlushing) << "the flush was over before the stop was asked";
    // The exact message tells the pass stopped before touching the bundle.
    EXPECT_EQ (result.getErrorMessage().toStdString(), "stopped before Tavik.lv2 was changed");
    EXPECT_EQ (snapshot (installFolder.getChildFile (lv2Name)), oldTree) << "the old bundle is in place";
    EXPECT_EQ (strayEntries (installFolder), juce::StringArray()) << "no work folder";
}

//==============================================================================
namespace
{
    // The name of the lock file BundleLock uses for this bundle, used to plant objects at that
    // path and to expect it as the only stray entry.
    const juce::String lockName = BundleLock::getLockFileName (lv2Name);

    /** A process that holds a lock until the returned guard ends it. */
    struct OtherProcess
    {
        /** hold runs in the child and returns true once it holds what it holds. */
        explicit OtherProcess (const std::function<bool()>& hold)
        {
            // ready carries one byte from child to parent: 'y' if hold succeeded. release is never
            // written; the child blocks reading it until the parent closes its end.
            int ready[2], release[2];

            // If a pipe cannot be made, no child is forked, pid stays -1 and holding stays false.
            if (::pipe (ready) != 0 || ::pipe (release) != 0)
                return;

            // The child inherits whatever hold opens or locks, and keeps it until it exits.
            pid = ::fork();

            if (pid == 0)
            {
                ::close (ready[0]);
                ::close (release[1]);
                // Runs in the child, so what it opens or locks belongs to the child process.
                const char held = hold() ? 'y' : 'n';
                [[maybe_unused]] const auto written = ::write (ready[1], &held, 1);
                char ignored;
                // Returns when the parent closes its write end, since read then reports end of
                // file.
                [[maybe_unused]] const auto read = ::read (release[0], &ignored, 1); // until the parent closes its end
                ::_exit (0);
            }

            ::close (ready[1]);
            ::close (release[0]);
            // The parent keeps the write end of release. Closing it is what ends the child.
            releaseFd = release[1];
            char held = 'n';
            // Anything but one 'y' byte, including end of file from a child that died early,
            // counts as not holding.
            holding = ::read (ready[0], &held, 1) == 1 && held == 'y';
            ::close (ready[0]);
        }

        ~OtherProcess()
        {
            // Closing first releases the child. Waiting before closing would block forever.
            if (releaseFd >= 0)
                ::close (releaseFd);

            // Reaps the child, so whatever it held is released before the next case.
            if (pid > 0)
                ::waitpid (pid, nullptr, 0);
        }

        pid_t pid = -1;
        int releaseFd = -1;
        bool holding = false;
    };

    bool lockFolder (const juce::File& folder)
    {
        // The descriptor is deliberately never closed, because closing it would drop the flock.
        const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY); // kept until the process ends
        return fd >= 0 && ::flock (fd, LOCK_EX) == 0;
    }

    bool plantSocket (const juce::File& where)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto path = where.getFullPathName().toStdString();

        // sun_path must fit the path and its terminating null.
        if (path.size() >= sizeof (address.sun_path))
            return false;

        std::strcpy (address.sun_path, path.c_str());
        const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Binding creates a socket file at the path. It stays after the descriptor is closed.
        const auto bound = fd >= 0 && ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
        ::close (fd);
        return bound;
    }
}

TEST (BundleInstallerPlanted, NothingAtTheLockPathMakesAnInstallerWaitOrWriteThroughIt)
{
    // Planted by someone else in a folder the user installs to; the user runs the installer.
    struct Case
    {
        const char* what;
        std::function<bool (const juce::File& at, const juce::File& elsewhere)> plant;
        bool needsRoot;
    };

    // Each case puts something other than the installer's own lock file at the lock path: a FIFO,
    // a socket, a folder, a link to a file elsewhere, or another user's file writable by all. The
    // last needs root to give the file away.
    const Case cases[] {
        { "FIFO", [] (const juce::File& at, const juce::File&) { return ::mkfifo (at.getFullPathName().toRawUTF8(), 0666) == 0; }, false },
        { "socket", [] (const juce::File& at, const juce::File&) { return plantSocket (at); }, false },
        { "directory", [] (const juce::File& at, const juce::File&) { return at.createDirectory().wasOk(); }, false },
        { "symlink to a file elsewhere", [] (const juce::File& at, const juce::File& elsewhere)
          {
              // The link's target holds known text, so a write through the link would show.
              return elsewhere.replaceWithText ("not a lock") && ::symlink (elsewhere.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()) == 0;
          }, false },
        { "another user's file, writable by all", [] (const juce::File& at, const juce::File&)
          {
              // The owner id is not the one the child switches to, so the file belongs to someone
              // else.
              return at.replaceWithText ("someone else's") && ::chown (at.getFullPathName().toRawUTF8(), 65533, 65533) == 0
                  && ::chmod (at.getFullPathName().toRawUTF8(), 0666) == 0;
          }, true },
    };

    const bool asRoot = ::getuid() == 0;
    const auto newEntries = lv2Bundle ("new");
    const auto newZip = makeZip (newEntries);
    const auto newTree = expectedTree (newEntries);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Cases that need root are reported as not run instead of failing.
        if (c.needsRoot && ! asRoot)
        {
            std::cout << "  not run without root: " << c.what << "\n";
            continue;
        }

        TemporaryFolder temp;
        const auto installFolder = temp.folder.getChildFile (".lv2");
        const auto planted = installFolder.getChildFile (lockName);
        const auto elsewhere = temp.folder.getChildFile ("elsewhere");
        ASSERT_TRUE (installFolder.createDirectory().wasOk());
        ASSERT_TRUE (c.plant (planted, elsewhere));

        // As root, the folders go to nobody so the unprivileged child can install into them.
        if (asRoot)
        {
            ASSERT_EQ (::chown (temp.folder.getFullPathName().toRawUTF8(), 65534, 65534), 0);
            ASSERT_EQ (::chown (installFolder.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        }

        // The planted object's mode and text are recorded, so any change the passes make to it
        // shows.
        const auto plantedMode = modeOf (planted);
        const auto elsewhereBefore = elsewhere.loadFileAsString();
        // Only the other user's file can be read without blocking or failing: reading a FIFO would
        // wait for a writer.
        const auto plantedText = c.needsRoot ? planted.loadFileAsString() : juce::String();

        const auto status = asUnprivilegedUser ([&]
        {
            ::alarm (60); // a hang ends the child, and the case fails with 214

            PassControl control;
            control.lockWaitMs = 10000;
            // Clean-up, install and removal together must take less than one 10 s lock wait, so
            // none of them waited on the planted object.
            const auto start = juce::Time::getMillisecondCounter();

            if (BundleInstaller::cleanUpInterruptedPass (installFolder, lv2Name).failed())
                return 11;

            if (BundleInstaller::install (newZip.getData(), newZip.getSize(), installFolder, lv2Name, &control).failed()
                || snapshot (installFolder.getChildFile (lv2Name)) != newTree)
                return 12;

            if (BundleInstaller::uninstall (installFolder, lv2Name, &control).failed() || standsThere (installFolder.getChildFile (lv2Name)))
                return 13;

            // Nobody else was there: no step may have waited for the lock.
            return juce::Time::getMillisecondCounter() - start < (juce::uint32) control.lockWaitMs ? 0 : 14;
        });

        // 214 is 200 plus SIGALRM from the alarm, a child that hung.
        EXPECT_EQ (status, 0) << "11 start's clean-up, 12 install, 13 removal failed, 14 a step waited, 214 hung";
        EXPECT_EQ (modeOf (planted), plantedMode) << "the planted object was changed";
        EXPECT_EQ (elsewhere.loadFileAsString(), elsewhereBefore);
        // For the other user's file, unchanged text shows nothing was written through it.
        EXPECT_EQ (c.needsRoot ? planted.loadFileAsString() : juce::String(), plantedText) << "written through";
        // The planted object stays, and nothing else does.
        EXPECT_EQ (strayEntries (installFolder), juce::StringArray (lockName)) << "nothing else left";
    }
}

TEST (BundleInstallerTogether, ABusyBundleNamesWhoHoldsItWhileWaitingAndAfter)
{
    struct Case
    {
        const char* what;
        bool plantFifo;       // no lock file can be had: every installer locks the folder instead
        bool holderIsInstaller;
        juce::String expected; // "<pid>" stands for the holder's process id
    };

    // The holder's process name and pid appear only when the holder is another installer with a
    // real lock file. With a FIFO at the lock path, installers fall back to locking the folder,
    // and the message then cannot name the holder.
    const Case cases[] {
        { "another installer", false, true, "another installer (core_tests, pid <pid>) is working on Tavik.lv2" },
        { "a process that locked the folder", false, false, "the folder is locked by another process" },
        { "another installer without a lock file", true, true, "the folder is locked by another process" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder temp;
        const auto installFolder = temp.folder.getChildFile (".lv2");
        ASSERT_TRUE (writeTree (installFolder, lv2Bundle ("old")));
        const auto before = snapshot (installFolder.getChildFile (lv2Name));
        const auto newZip = makeZip (lv2Bundle ("new"));

        if (c.plantFifo)
        {
            // A FIFO at the lock path leaves no lock file to take, so every installer locks the
            // folder instead.
            ASSERT_EQ (::mkfifo (installFolder.getChildFile (lockName).getFullPathName().toRawUTF8(), 0644), 0);
        }

        const OtherProcess other ([&]
        {
            if (! c.holderIsInstaller)
                return lockFolder (installFolder);

            // Static, so the lock outlives this lambda and stays held until the child exits.
            static std::unique_ptr<BundleLock> lock; // held until the child ends
            lock = std::make_unique<BundleLock> (installFolder, lv2Name, 0);
            return lock->isHeld();
        });

        ASSERT_TRUE (other.holding);
        // The child's pid is known only after the fork, so it is filled into the expected message
        // here.
        const auto expected = c.expected.replace ("<pid>", juce::String (other.pid));

        PassControl control;
        control.lockWaitMs = 300;
        juce::StringArray waits;
        std::mutex waitsLock;
        // The callback may run on another thread, so the list is guarded by a mutex. Only lines
        // announcing a wait are kept.
        control.onWait = [&] (const juce::String&, bool waiting, const juce::String& line)
        {
            const std::scoped_lock l (waitsLock);

            if (waiting)
                waits.add (line);
        };

        const auto start = juce::Time::getMillisecondCounter();
        const auto installed = BundleInstaller::install (newZip.getData(), newZip.getSize(), installFolder, lv2Name, &control);
        const auto removed = BundleInstaller::uninstall (installFolder, lv2Name, &control);
        const auto waited = juce::Time::getMillisecondCounter() - start;

        EXPECT_EQ (installed.getErrorMessage(), expected);
        EXPECT_EQ (removed.getErrorMessage(), expected);
        // Install and removal each announce one wait, with the same holder named as in the final
        // error.
        EXPECT_EQ (waits, juce::StringArray ("waiting up to 1 s: " + expected, "waiting up to 1 s: " + expected));
        // Two bounded waits of 300 ms make at least 600 ms.
        EXPECT_GE (waited, 600u) << "each waits its bounded time";
        EXPECT_LT (waited, 20000u) << "and no longer";
        EXPECT_EQ (snapshot (installFolder.getChildFile (lv2Name)), before);
    }
}

TEST (BundleInstaller, AReplacementInPlaceKilledHalfWayEndsAsTheNewBundleAtTheNextStart)
{
    // Where the old bundle cannot be moved aside, it is removed in place after the whole new one
    // was named "ready". A kill in between leaves the layouts below.
    struct Case
    {
        const char* what;
        std::vector<Entry> inPlace;
        const char* leftover;
        bool newAfterwards; // otherwise nothing in place
    };

    // A kill after the new bundle was named "ready" means the old one was already being removed in
    // place. The clean-up must finish by moving the new bundle in, even over a partly removed old
    // one. A "new" staging that never became ready is simply discarded.
    const Case cases[] {
        { "old bundle removed, new one ready", {}, "ready", true },
        { "old bundle partly removed, new one ready", { folder ("Tavik.lv2/"), file ("Tavik.lv2/dsp.ttl", "# dsp old\n") }, "ready", true },
        { "unpacked but not yet ready, nothing in place", {}, "new", false },
    };

    const auto newEntries = lv2Bundle ("new");
    const auto newTree = expectedTree (newEntries);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder temp;
        const auto installFolder = temp.folder.getChildFile (".lv2");
        const auto workFolder = BundleInstaller::getWorkFolder (installFolder, lv2Name);
        ASSERT_TRUE (installFolder.createDirectory().wasOk());
        ASSERT_TRUE (writeTree (installFolder, c.inPlace));

        // The staged copy is renamed to the leftover's name, so writeTree lays it out as that
        // subfolder of the work folder.
        auto staged = newEntries;
        for (auto& e : staged)
            e.name = e.name.replace ("Tavik.lv2", c.leftover);

        ASSERT_TRUE (writeTree (workFolder, staged));

        // No install follows. The clean-up alone must reach the expected state.
        const auto result = BundleInstaller::cleanUpInterruptedPass (installFolder, lv2Name);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        if (c.newAfterwards)
            EXPECT_EQ (snapshot (installFolder.getChildFile (lv2Name)), newTree);
        else
            EXPECT_FALSE (standsThere (installFolder.getChildFile (lv2Name)));

        EXPECT_EQ (strayEntries (installFolder), juce::StringArray());
    }
}

TEST (BundleInstallerOddDisks, OverlayfsWithTheOldBundleInTheLowerLayerUpdatesAndRemoves)
{
    // Live systems and containers: a folder of the lower layer cannot be renamed (without the
    // mount's redirect_dir, off here as it is by default), so nothing can swap it or set it aside.
    TemporaryFolder temp;
    // The overlay's lower and upper layers, its work folder and the merged view the installer
    // works in.
    const auto lower = temp.folder.getChildFile ("lower"), upper = temp.folder.getChildFile ("upper"),
               overlayWork = temp.folder.getChildFile ("work"), merged = temp.folder.getChildFile ("merged");

    const auto oldFolderBundle = lv2Bundle ("old");
    const std::vector<Entry> oldFileBundle { file ("Tavik.clap", "old library", 0755) };

    // Separate user folders for the update and the removal, so each meets an old bundle still in
    // the lower layer.
    for (const auto* user : { "update", "remove" })
    {
        ASSERT_TRUE (writeTree (lower.getChildFile (user).getChildFile (".lv2"), oldFolderBundle));
        ASSERT_TRUE (writeTree (lower.getChildFile (user).getChildFile (".clap"), oldFileBundle));
    }

    // A lower-layer folder used only to learn whether this overlay refuses to rename such folders.
    ASSERT_TRUE (writeTree (lower, { folder ("probe/folder/") }));
    ASSERT_TRUE (upper.createDirectory().wasOk() && overlayWork.createDirectory().wasOk() && merged.createDirectory().wasOk());

    // redirect_dir=off is what makes lower-layer folders impossible to rename.
    const ScopedMount mount ({ "mount", "-t", "overlay", "overlay", "-o",
                               "lowerdir=" + lower.getFullPathName() + ",upperdir=" + upper.getFullPathName()
                                 + ",workdir=" + overlayWork.getFullPathName() + ",redirect_dir=off" },
                             merged);

    if (! mount.mounted)
        GTEST_SKIP() << "the kernel refuses an overlayfs mount here: " << mount.error;

    const auto probe = merged.getChildFile ("probe/folder");

    // Only an EXDEV refusal shows the condition under test. A successful rename, or any other
    // error, leads to a skip.
    if (::rename (probe.getFullPathName().toRawUTF8(), probe.getSiblingFile ("moved").getFullPathName().toRawUTF8()) == 0 || errno != EXDEV)
        GTEST_SKIP() << "this overlayfs moves folders of its lower layer";

    const auto newFolderBundle = lv2Bundle ("new");
    const std::vector<Entry> newFileBundle { file ("Tavik.clap", noise (5000, 3), 0755) };

    struct Case
    {
        juce::String bundleName, folderName;
        const std::vector<Entry>& newEntries;
    };

    // A folder bundle and a file bundle. A single lower-layer file can still be renamed, so only
    // the folder case depends on the in-place path.
    for (const auto& c : { Case { lv2Name, ".lv2", newFolderBundle }, Case { "Tavik.clap", ".clap", newFileBundle } })
    {
        SCOPED_TRACE (c.bundleName);
        const auto updated = merged.getChildFile ("update").getChildFile (c.folderName);
        const auto removedFrom = merged.getChildFile ("remove").getChildFile (c.folderName);
        const auto zip = makeZip (c.newEntries);

        const auto installed = BundleInstaller::install (zip.getData(), zip.getSize(), updated, c.bundleName);
        EXPECT_TRUE (installed.wasOk()) << installed.getErrorMessage();
        EXPECT_EQ (snapshot (updated.getChildFile (c.bundleName)), expectedTree (c.newEntries, c.bundleName));
        EXPECT_EQ (strayEntries (updated, c.bundleName), juce::StringArray());

        const auto removed = BundleInstaller::uninstall (removedFrom, c.bundleName);
        EXPECT_TRUE (removed.wasOk()) << removed.getErrorMessage();
        EXPECT_FALSE (standsThere (removedFrom.getChildFile (c.bundleName)));
        EXPECT_EQ (strayEntries (removedFrom, c.bundleName), juce::StringArray());
    }
}

TEST (BundleInstallerOddDisks, AnOldBundleTheUserCannotFullyRemoveIsNotedByThePassThatMetIt)
{
    // An inner folder of root's inside the user's bundle: the user may move the bundle but not
    // empty that folder.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give the bundle a folder of root's";

    for (const bool uninstall : { false, true })
    {
        SCOPED_TRACE (uninstall ? "uninstall" : "update");
        TemporaryFolder temp;
        const auto installFolder = temp.folder.getChildFile (".lv2");
        const auto workFolder = BundleInstaller::getWorkFolder (installFolder, lv2Name);
        auto oldEntries = lv2Bundle ("old");
        oldEntries.push_back (file ("Tavik.lv2/presets/root.ttl", "# root's\n"));
        ASSERT_TRUE (writeTree (installFolder, oldEntries));

        // Everything the user needs goes to nobody, except the presets folder and root.ttl, which
        // stay root's. The user can move the bundle but cannot empty that folder.
        for (const auto* path : { "", "/.lv2", "/.lv2/Tavik.lv2", "/.lv2/Tavik.lv2/manifest.ttl", "/.lv2/Tavik.lv2/dsp.ttl", "/.lv2/Tavik.lv2/libTavik.so" })
            ASSERT_EQ (::chown ((temp.folder.getFullPathName() + path).toRawUTF8(), 65534, 65534), 0) << path;

        const auto newZip = makeZip (lv2Bundle ("new"));
        const auto status = asUnprivilegedUser ([&]
        {
            BundleInstaller::Report report;
            const auto result = uninstall ? BundleInstaller::uninstall (installFolder, lv2Name, nullptr, &report)
                                          : BundleInstaller::install (newZip.getData(), newZip.getSize(), installFolder, lv2Name, nullptr, &report);
            const auto what = uninstall ? "the removed Tavik.lv2" : "the replaced Tavik.lv2";
            // The note names the copy that stays, where it stays, and the first file that could
            // not be removed with its error.
            const auto expected = juce::String (what) + " is not fully removable and stays in " + workFolder.getFullPathName()
                                  + ": cannot remove " + workFolder.getFullPathName() + (uninstall ? "/removed" : "/old") + "/presets/root.ttl: Permission denied";

            // The pass itself must succeed. Only the note reports the part that could not be
            // removed.
            if (result.failed())
                return 11;

            std::cout << "  note: " << report.note << std::endl;
            return report.note == expected ? 0 : 12;
        });

        EXPECT_EQ (status, 0) << "11 the pass failed, 12 not the note expected";

        // What stays is named for what it holds.
        const auto setAside = workFolder.getChildFile (uninstall ? "removed" : "old");
        // The root-owned file survives in the set-aside copy, named "removed" or "old" after what
        // it holds.
        EXPECT_EQ (setAside.getChildFile ("presets/root.ttl").loadFileAsString(), "# root's\n");
        // Only that one copy remains in the work folder.
        EXPECT_EQ (workFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}
